// A quiet page: a poll that brings what is already on screen changes nothing
// in the document, a poll that moves one figure changes that figure only, the
// keyboard focus survives a redraw, and nothing animates while the window is
// hidden in the tray.
import assert from 'node:assert/strict';
import { test } from './harness.mjs';
import { GiB, finding, gpuApp, graphicsAnswer, historyAnswer, overviewAnswer } from './fixtures.mjs';

const NOW = 1717400000;

// Counts the changes made to the document from here on, by kind and place.
function watch(page) {
  return page.evaluate(() => {
    window.changes = [];
    new MutationObserver(list => {
      for (const m of list) {
        const el = m.target.nodeType === Node.ELEMENT_NODE ? m.target : m.target.parentElement;
        window.changes.push(`${m.type} ${m.attributeName || ''} in ${el ? el.closest('[id]')?.id || el.tagName : '?'}`);
      }
    }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  });
}

// The changes seen, once two frames have passed (a redraw may wait for one).
function changes(page) {
  return page.evaluate(() => new Promise(done =>
    requestAnimationFrame(() => requestAnimationFrame(() => done(window.changes)))));
}

const apps = [
  { about: '', count: 2, cpu: 12, cwd: '', disk_bps: 0, exe: 'C:\\a.exe', gpu: 0, key: 'alpha', kind: 'app', mem: GiB,
    name: 'Alpha', orphan: false, pids: [1, 2], procs: [], run_secs: 60, series: [1, 5, 3], vram: 0 },
  { about: '', count: 1, cpu: 3, cwd: '', disk_bps: 0, exe: 'C:\\b.exe', gpu: 0, key: 'beta', kind: 'dev', mem: GiB / 2,
    name: 'Beta', orphan: false, pids: [3], procs: [], run_secs: 60, series: [0, 0, 1], vram: 0 },
];
const answers = {
  overview: overviewAnswer({ findings: [finding({ evidence: ['It used 41% for 5 minutes'] })] }),
  get_history: historyAnswer(NOW, { points: [{ cpu: 10, cpu_max: 20, gpu: 0, mem: 50, ts: NOW - 3600 }, { cpu: 12, cpu_max: 30, gpu: 0, mem: 51, ts: NOW - 1800 }] }),
  apps: { groups: apps, memTotal: 16 * GiB, ncpu: 8 },
  graphics: graphicsAnswer({ apps: [gpuApp('game'), gpuApp('editor')] }),
};

// Each polling view, with what its timers run and a sign that it is drawn.
const VIEWS = [
  ['overview', '#causes > li', () => Promise.all([pollOverview(), pollHistoryBadge()])],
  ['apps', '#app-rows tr.pc', () => Promise.all([pollOverview(), views.apps.refresh()])],
  ['graphics', '#gfx-body section', () => Promise.all([pollOverview(), views.graphics.refresh(false)])],
  ['history', '#hist-chart svg', () => Promise.all([pollOverview(), views.history.refresh(true)])],
];

test('a poll that brings the same answers changes nothing on the page, in every polling view', async t => {
  for (const [view, drawn, poll] of VIEWS) {
    const page = await t.open({ hash: `#${view}`, answers });
    await page.waitForSelector(drawn);
    await page.evaluate(poll);
    await changes(page);
    await watch(page);
    await page.evaluate(poll);
    assert.deepEqual(await changes(page), [], `${view}: nothing is set again`);
  }
});

test('a poll that moves one figure changes that figure only, and its bar glides', async t => {
  const page = await t.open({ hash: '#graphics', answers });
  await page.waitForSelector('#gfx-body section');
  await page.evaluate(() => pollOverview());
  const bar = await page.evaluateHandle(() => $('#vitals .bar > i'));
  await watch(page);
  await page.evaluate(o => {
    TVK_MOCK.set('overview', o);
    return pollOverview();
  }, { ...answers.overview, cpu: 55 });
  assert.deepEqual(await changes(page), ['characterData  in vitals', 'attributes style in vitals']);
  assert.equal(await page.evaluate(b => b === $('#vitals .bar > i') && b.style.width, bar), '55%', 'the same bar, wider');

  // A move of a few points is set at once, and one under half a point not at
  // all: a glide of a pixel or two would draw the window for nothing.
  const moves = [[55.3, '55%', ''], [58, '58%', 'none'], [70, '70%', ''], [71.5, '71.5%', 'none']];
  for (const [cpu, width, transition] of moves) {
    await page.evaluate(o => {
      TVK_MOCK.set('overview', o);
      return pollOverview();
    }, { ...answers.overview, cpu });
    assert.deepEqual(await page.evaluate(b => [b.style.width, b.style.transition], bar), [width, transition], `to ${cpu}`);
  }

  // In the Graphics view only the app's own figures change.
  await watch(page);
  await page.evaluate(g => {
    TVK_MOCK.set('graphics', g);
    return views.graphics.refresh(false);
  }, graphicsAnswer({ apps: [gpuApp('game', { gpu: 64 }), gpuApp('editor')] }));
  const seen = await changes(page);
  assert.ok(seen.length > 0 && seen.length <= 4, seen.join('\n'));
  assert.ok(seen.every(c => c.startsWith('characterData') || c.startsWith('attributes style')), seen.join('\n'));
});

test('the Overview\'s likelihood bars move as the sidebar\'s do', async t => {
  const page = await t.open({ answers });
  await page.waitForSelector('#causes .likelihood .bar > i');
  const bar = await page.evaluateHandle(() => $('#causes .likelihood .bar > i'));
  // [score, width, transition]: a glide from a move of five points or more,
  // a jump from a smaller one, nothing from one under half a point.
  const moves = [[70.3, '70%', ''], [62, '62%', ''], [64, '64%', 'none'], [64.4, '64%', 'none'], [90, '90%', '']];
  for (const [score, width, transition] of moves) {
    await page.evaluate(o => {
      TVK_MOCK.set('overview', o);
      return pollOverview();
    }, { ...answers.overview, findings: [finding({ score, evidence: ['It used 41% for 5 minutes'] })] });
    assert.deepEqual(await page.evaluate(b => b === $('#causes .likelihood .bar > i') && [b.style.width, b.style.transition], bar),
      [width, transition], `to ${score}`);
  }
});

test('a poll draws the Overview and the sidebar in frames of their own', async t => {
  const page = await t.open({ answers });
  await page.waitForSelector('#causes > li');
  await page.evaluate(() => pollOverview());
  // Each change with the number of the frame it was made before.
  await page.evaluate(() => {
    window.frame = 0;
    const count = () => {
      frame++;
      requestAnimationFrame(count);
    };
    requestAnimationFrame(count);
    window.madeIn = {};
    new MutationObserver(list => {
      for (const m of list) {
        const el = m.target.nodeType === Node.ELEMENT_NODE ? m.target : m.target.parentElement;
        const where = el.closest('#vitals') ? 'vitals' : el.closest('#causes') ? 'causes' : 'other';
        (madeIn[where] ||= new Set()).add(frame);
      }
    }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  await page.evaluate(o => {
    TVK_MOCK.set('overview', o);
    return pollOverview();
  }, { ...answers.overview, cpu: 80, findings: [finding({ title: 'Google Chrome is using 47% of your CPU', evidence: ['It used 41% for 5 minutes'] })] });
  const made = await page.evaluate(() => Object.fromEntries(Object.entries(madeIn).map(([k, v]) => [k, [...v]])));
  assert.equal(made.causes.length, 1, JSON.stringify(made));
  assert.equal(made.vitals.length, 1, JSON.stringify(made));
  assert.ok(made.vitals[0] >= made.causes[0] + 2, `the sidebar two frames after the view: ${JSON.stringify(made)}`);
});

test('the keyboard focus stays on a Graphics button while the view redraws around it', async t => {
  const page = await t.open({ hash: '#graphics', answers });
  await page.waitForSelector('#gfx-body [data-end="editor"]');
  await page.focus('#gfx-body [data-end="editor"]');
  await page.evaluate(g => {
    TVK_MOCK.set('graphics', g);
    return views.graphics.refresh(false);
  }, graphicsAnswer({ apps: [gpuApp('game', { gpu: 90, vram: 3 * GiB }), gpuApp('editor', { gpu: 2 })] }));
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-end')), 'editor');
});

test('the Overview\'s aside and the sidebar badges keep their nodes across polls', async t => {
  const page = await t.open({ answers });
  await page.waitForSelector('#live .facts');
  await page.evaluate(() => Promise.all([pollOverview(), pollHistoryBadge()]));
  const running = async () => Number((await page.textContent('#live .lately dd:last-of-type')).match(/(\d+) processes$/)[1]);
  const before = await running();
  await watch(page);
  // The Running line counts the processes of the apps answer: one more in it.
  await page.evaluate(a => {
    noteApps(a);
    return pollOverview();
  }, { ...answers.apps, groups: answers.apps.groups.map((g, i) => (i ? g : { ...g, count: g.count + 1 })) });
  assert.deepEqual(await changes(page), ['characterData  in live']);
  assert.equal(await running(), before + 1);
});

test('nothing animates while the window is hidden, and all runs again once it is shown', async t => {
  // A view that is still loading shows its spinner.
  const page = await t.open({ hash: '#graphics', answers, delay: 600000 });
  await page.waitForSelector('#gfx-body .spinner');
  const states = () => page.evaluate(() => document.getAnimations().map(a => a.playState));
  const hide = hidden => page.evaluate(h => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
  assert.ok((await states()).includes('running'));
  await hide(true);
  const hidden = await states();
  assert.ok(hidden.length > 0 && hidden.every(s => s === 'paused'), hidden.join());
  await hide(false);
  assert.ok((await states()).every(s => s === 'running'));
});
