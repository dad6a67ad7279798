// The Apps view: filters, search, sorting, rows and their processes, polling,
// and ending an app from a row.
import assert from 'node:assert/strict';
import { test } from './harness.mjs';
import { GiB, MiB, settingsAnswer } from './fixtures.mjs';

function group(key, fields = {}) {
  return {
    about: '', can_end: true, count: 1, cpu: 0, cwd: '', disk_bps: 0, exe: '', gpu: 0, key, kind: 'app', mem: 0, name: key,
    orphan: false, pids: [], procs: [], run_secs: 60, series: [], vram: 0, ...fields,
  };
}

function proc(pid, name, fields = {}) {
  return { cmd: '', cpu: 0, disk_bps: 0, mem: 0, name, pid, ...fields };
}

const answer = (groups, memTotal = 16 * GiB) => ({ groups, memTotal, ncpu: 8 });

// Opens the page on the Apps view with the fake backend answering `apps`.
async function openApps(t, groups, options = {}) {
  const page = await t.open({ hash: '#apps', answers: { apps: answer(groups), ...options.answers }, ...options });
  await page.waitForSelector('#app-rows tr.pc, #app-rows .empty');
  return page;
}

// Answers the next polls with these groups and draws them now.
function poll(page, groups) {
  return page.evaluate(a => {
    TVK_MOCK.set('apps', a);
    return views.apps.refresh();
  }, answer(groups));
}

const keys = page => page.$$eval('#app-rows > tr.pc:not(.expand) [data-toggle]', bs => bs.map(b => b.dataset.toggle));
const countText = page => page.textContent('#app-count');

test('each app row shows its name, kind, processes, loads and End button', async t => {
  const page = await openApps(t, [
    group('chrome', {
      name: 'Google Chrome', about: '23 tabs', exe: 'C:\\chrome.exe', count: 3, cpu: 12.25, mem: 4 * GiB,
      disk_bps: 1025, gpu: 3, vram: 100 * MiB, series: [1, 2, 3],
    }),
    group('code', { name: 'Visual Studio Code', exe: 'C:\\Code.exe', kind: 'dev', orphan: true, disk_bps: 1024, gpu: 0.4, vram: 60 * MiB }),
    group('msmpeng', { name: 'Microsoft Defender', kind: 'system', gpu: 0.4, vram: 40 * MiB }),
  ]);
  const rows = await page.$$eval('#app-rows > tr', trs => trs.map(tr => [...tr.children].map(td => td.textContent)));
  assert.deepEqual(rows, [
    ['▸', 'Google Chrome23 tabs', 'App', '3', '12.3%', '4.0 GB', '1.0 KB/s', '3%', 'End'],
    ['▸', 'Visual Studio CodeC:\\Code.exe', 'Developer Left running', '1', '0.0%', '0 B', '–', '60.0 MB', 'End'],
    ['▸', 'Microsoft Defender', 'Windows', '1', '0.0%', '0 B', '–', '–', ''],
  ]);
  const details = await page.$$eval('#app-rows > tr', trs => trs.map(tr => {
    const td = i => tr.children[i];
    return {
      sub: td(1).querySelector('.sub') && td(1).querySelector('.sub').title,
      orphan: td(2).querySelector('.orphan') && td(2).querySelector('.orphan').title,
      memTip: td(5).title,
      gpuTip: td(7).getAttribute('title'),
      gpuMuted: Boolean(td(7).querySelector('.muted')),
      end: td(8).querySelector('[data-end]') && [td(8).querySelector('[data-end]').dataset.end, td(8).querySelector('[data-end]').dataset.name],
    };
  }));
  assert.deepEqual(details, [
    { sub: '23 tabs', orphan: null, memTip: '25% of memory', gpuTip: '100 MB of graphics memory', gpuMuted: false, end: ['chrome', 'Google Chrome'] },
    { sub: 'C:\\Code.exe', orphan: 'The terminal or app that launched it has closed', memTip: '0% of memory',
      gpuTip: '60.0 MB of graphics memory', gpuMuted: true, end: ['code', 'Visual Studio Code'] },
    { sub: null, orphan: null, memTip: '0% of memory', gpuTip: '40.0 MB of graphics memory', gpuMuted: false, end: null },
  ]);
  assert.equal(await countText(page), '3 apps, 5 processes');
  assert.equal(await page.$$eval('#app-rows .cpu-cell svg.spark', s => s.length), 3, 'a sparkline per row');
  assert.equal(await page.$$eval('.apps-table thead th', ths => ths.length), 9);
  assert.deepEqual(await page.$$eval('.apps-table thead [data-sort]', bs => bs.map(b => [b.textContent, b.dataset.sort, b.getAttribute('aria-sort')])),
    [['CPU', 'cpu', 'descending'], ['Memory', 'mem', null], ['Disk', 'disk', null], ['Graphics', 'gpu', null]]);
  assert.equal(await page.$eval('[data-sort="gpu"]', b => b.title), "Busiest graphics engine this app uses, like Task Manager's GPU column");
});

test('memory share falls back to a total of one byte when the answer has none', async t => {
  const page = await openApps(t, [group('a', { mem: 3 })], { answers: { apps: { groups: [group('a', { mem: 3 })], ncpu: 8 } } });
  assert.equal(await page.$eval('#app-rows > tr > td:nth-child(6)', td => td.title), '300% of memory');
});

test('sparklines follow the series: none for fewer than two values, every value otherwise', async t => {
  const series = Array.from({ length: 40 }, (_, i) => i);
  const page = await openApps(t, [group('a', { cpu: 3, series }), group('b', { cpu: 2, series: [5] }), group('c', { cpu: 1, series: null })]);
  const sparks = await page.$$eval('#app-rows .spark', ss => ss.map(s => [s.getAttribute('width'), s.getAttribute('height'),
    s.querySelector('.line') ? s.querySelector('.line').getAttribute('d').split('L').length : 0]));
  assert.deepEqual(sparks, [['70', '18', 40], ['70', '18', 0], ['70', '18', 0]]);

  // Kept rows redraw their curves: gone, new, and moved.
  await poll(page, [group('a', { cpu: 3, series: [1] }), group('b', { cpu: 2, series: [0, 100] }), group('c', { cpu: 1, series: [0, 50, 100] })]);
  const paths = await page.$$eval('#app-rows .spark', ss => ss.map(s => [...s.children].map(p => [p.namespaceURI, p.getAttribute('class'), p.getAttribute('d')])));
  const svg = 'http://www.w3.org/2000/svg';
  assert.deepEqual(paths, [
    [],
    [[svg, 'area', 'M0.0,17.0 L70.0,1.0 L70,18 L0,18 Z'], [svg, 'line', 'M0.0,17.0 L70.0,1.0']],
    [[svg, 'area', 'M0.0,17.0 L35.0,9.0 L70.0,1.0 L70,18 L0,18 Z'], [svg, 'line', 'M0.0,17.0 L35.0,9.0 L70.0,1.0']],
  ]);
});

test('the filters keep their kinds; Developer covers developer tools, local AI and coding agents', async t => {
  const kinds = ['app', 'game', 'system', 'dev', 'ai', 'agent', 'other'];
  const page = await openApps(t, kinds.map((kind, i) => group(kind, { kind, cpu: 10 - i, count: i + 1 })));
  const cases = [
    ['app', ['app', 'game'], '2 apps, 3 processes'],
    ['system', ['system'], '1 apps, 3 processes'],
    ['dev', ['dev', 'ai', 'agent'], '3 apps, 15 processes'],
    ['all', kinds, '7 apps, 28 processes'],
  ];
  for (const [filter, want, count] of cases) {
    await page.click(`[data-filter="${filter}"]`);
    assert.deepEqual(await keys(page), want, filter);
    assert.equal(await countText(page), count);
    assert.deepEqual(await page.$$eval('[data-filter]', bs => bs.filter(b => b.getAttribute('aria-pressed') === 'true').map(b => b.dataset.filter)), [filter]);
  }
  assert.equal(await page.$eval('.tabs', el => el.getAttribute('aria-label')), 'Show');
  assert.deepEqual(await page.$$eval('[data-filter]', bs => bs.map(b => b.textContent)), ['All', 'Your apps', 'Windows', 'Developer']);

  await poll(page, [group('app', { kind: 'app' })]);
  await page.click('[data-filter="system"]');
  assert.equal(await page.textContent('#app-rows'), 'No apps match “”.', 'a filter that leaves nothing, with no search');
  assert.equal(await page.evaluate(() => appCount), 1, 'the count is of every group, not the shown ones');
});

test('search finds an app by its name, its key or one of its processes', async t => {
  const page = await openApps(t, [
    group('gc', { name: 'Google Chrome', cpu: 5 }),
    group('chromedriver', { name: 'Driver', cpu: 4 }),
    group('host', { name: 'Host', cpu: 3, procs: [proc(10, 'helper.exe'), proc(11, 'CHROME.EXE')] }),
    group('MyChromeKey', { name: 'Upper key', cpu: 2 }),
    group('steam', { name: 'Steam', cpu: 1, procs: [proc(12, 'steam.exe')] }),
  ]);
  const cases = [
    ['chrome', ['gc', 'chromedriver', 'host']],
    ['  ChRoMe  ', ['gc', 'chromedriver', 'host']],
    ['mychromekey', []], // the key is compared as the program gives it
    ['MyChromeKey', []], // and the search text is lower-cased
    ['upper', ['MyChromeKey']],
    ['STEAM.exe', ['steam']],
    ['', ['gc', 'chromedriver', 'host', 'MyChromeKey', 'steam']],
  ];
  for (const [q, want] of cases) {
    await page.fill('#app-q', q);
    assert.deepEqual(await keys(page), want, JSON.stringify(q));
  }
  await page.fill('#app-q', 'Zoom ');
  assert.equal(await page.textContent('#app-rows'), 'No apps match “Zoom ”.');
  assert.equal(await page.$eval('#app-rows td', td => [td.className, td.colSpan].join()), 'empty,9');
  assert.deepEqual(await page.$eval('#app-q', i => [i.placeholder, i.getAttribute('aria-label')]), ['Find an app', 'Find an app']);

  // The search, filter and sort stay for the life of the page.
  await page.fill('#app-q', 'chrome');
  await page.click('[data-filter="app"]');
  await page.click('[data-sort="mem"]');
  await page.evaluate(() => { location.hash = '#overview'; });
  await page.waitForSelector('#verdict');
  await page.evaluate(() => { location.hash = '#apps'; });
  await page.waitForSelector('#app-rows tr.pc');
  assert.equal(await page.inputValue('#app-q'), 'chrome');
  assert.equal(await page.getAttribute('[data-filter="app"]', 'aria-pressed'), 'true');
  assert.equal(await page.getAttribute('[data-sort="mem"]', 'aria-sort'), 'descending');
  assert.deepEqual(await keys(page), ['gc', 'chromedriver', 'host']);
});

test('sorting puts the largest first; graphics load decides before graphics memory', async t => {
  // Wide enough for the disk and graphics columns.
  const page = await openApps(t, [
    group('a', { cpu: 1, mem: 300, disk_bps: 10, gpu: 2, vram: 4 * GiB }),
    group('b', { cpu: 3, mem: 100, disk_bps: 30, gpu: 3, vram: 100 * MiB }),
    group('c', { cpu: 2, mem: 200, disk_bps: 20, gpu: 0, vram: 2 * GiB }),
    group('d', { cpu: 2, mem: 200, disk_bps: 20, gpu: 0, vram: 3 * GiB }),
    group('e', { cpu: null, mem: 'x', disk_bps: null }),
  ], { viewport: { width: 1400, height: 860 } });
  const cases = [
    ['mem', ['a', 'c', 'd', 'b', 'e']],
    ['disk', ['b', 'c', 'd', 'a', 'e']],
    ['gpu', ['b', 'a', 'd', 'c', 'e']],
    ['gpu', ['b', 'a', 'd', 'c', 'e']], // a second click changes nothing
    ['cpu', ['b', 'c', 'd', 'a', 'e']], // ties keep the answer's order
  ];
  for (const [sort, want] of cases) {
    await page.click(`[data-sort="${sort}"]`);
    assert.deepEqual(await keys(page), want, sort);
    assert.deepEqual(await page.$$eval('[aria-sort]', bs => bs.map(b => b.dataset.sort)), [sort]);
  }
});

test('a row opens to its processes, with "and N more" for a group of 40', async t => {
  const procs = Array.from({ length: 25 }, (_, i) => proc(1000 + i, `worker${i}.exe`,
    { cpu: 25 - i, mem: (25 - i) * MiB, cmd: `C:\\w\\worker${i}.exe --flag ${'x'.repeat(200)}` }));
  const page = await openApps(t, [group('farm', { name: 'Farm', count: 40, procs }), group('one', { procs: [proc(7, 'one.exe')] })]);
  await page.click('[data-toggle="farm"]');
  const chev = await page.$eval('[data-toggle="farm"]', b => [b.textContent, b.getAttribute('aria-expanded'), b.getAttribute('aria-label')]);
  assert.deepEqual(chev, ['▾', 'true', 'Show processes']);
  const expand = await page.$eval('#app-rows tr.expand', tr => ({
    cls: tr.className, span: tr.firstElementChild.colSpan,
    rows: [...tr.querySelectorAll('tr')].map(r => [...r.children].map(td => td.textContent)),
    firstCmd: tr.querySelector('.cmd').title,
    cmdHeight: tr.querySelector('.cmd').getBoundingClientRect().height,
  }));
  const rowColour = await page.$eval('#app-rows tr.pc', tr => tr.className);
  assert.equal(expand.cls, 'expand ' + rowColour, 'the process row takes its app\'s colour');
  assert.equal(expand.span, 9);
  assert.equal(expand.rows.length, 26);
  assert.deepEqual(expand.rows[0], ['1000', `worker0.exeC:\\w\\worker0.exe --flag ${'x'.repeat(200)}`, '25.0%', '25.0 MB']);
  assert.deepEqual(expand.rows[25], ['and 15 more']);
  assert.equal(expand.firstCmd, `C:\\w\\worker0.exe --flag ${'x'.repeat(200)}`);
  assert.equal(expand.cmdHeight, 12, 'the command line is one cut line');

  await page.click('[data-toggle="one"]');
  assert.equal(await page.locator('#app-rows tr.expand').count(), 2);
  assert.equal(await page.$eval('[data-toggle="one"]', b => b.closest('tr').nextElementSibling.querySelectorAll('tr').length), 1,
    'no "more" row when every process is listed');
  await page.click('[data-toggle="farm"]');
  assert.deepEqual(await page.$eval('[data-toggle="farm"]', b => [b.textContent, b.getAttribute('aria-expanded')]), ['▸', 'false']);
  assert.equal(await page.locator('#app-rows tr.expand').count(), 1);
});

test('an open row stays open across polls, also when its app is missing from one', async t => {
  const page = await openApps(t, [group('chrome', { cpu: 5, procs: [proc(1, 'chrome.exe')] }), group('b', { cpu: 1 })]);
  await page.click('[data-toggle="chrome"]');
  await poll(page, [group('chrome', { cpu: 9, procs: [proc(1, 'chrome.exe'), proc(2, 'chrome.exe')], count: 2 }), group('b')]);
  assert.deepEqual(await page.$$eval('#app-rows tr.expand tr', rs => rs.length), 2, 'drawn from the new answer');
  assert.equal(await page.getAttribute('[data-toggle="chrome"]', 'aria-expanded'), 'true');

  await poll(page, [group('b')]);
  assert.equal(await page.locator('#app-rows tr.expand').count(), 0);
  await poll(page, [group('b'), group('chrome', { procs: [proc(3, 'chrome.exe')] })]);
  assert.equal(await page.getAttribute('[data-toggle="chrome"]', 'aria-expanded'), 'true', 'back, and open again');
  assert.equal(await page.locator('#app-rows tr.expand').count(), 1);
});

test('rows follow each new order, open ones with their processes, and kept apps keep their rows', async t => {
  // Tall enough for all 50 rows to be drawn at once.
  const page = await openApps(t, [], { viewport: { width: 1400, height: 2600 } });
  // cpu falls along the given order, so the view sorts the keys as listed.
  const draw = order => poll(page, order.map((k, i) => group(k, { cpu: 100 - i, procs: [proc(i + 10, `${k}.exe`)] })));
  const rowsNow = () => page.$$eval('#app-rows > tr', trs => trs.map(tr => (tr.classList.contains('expand')
    ? '+' + tr.previousElementSibling.querySelector('[data-toggle]').dataset.toggle
    : tr.querySelector('[data-toggle]').dataset.toggle + (tr.dataset.seen ? '' : '*'))));
  const markSeen = () => page.evaluate(() => { for (const tr of document.querySelectorAll('#app-rows > tr')) tr.dataset.seen = '1'; });
  await page.evaluate(() => { views.apps.open.add('c'); views.apps.open.add('f'); });
  // New rows are marked with *; expanded rows follow their app's row.
  const cases = [
    [['a', 'b', 'c', 'd', 'e', 'f'], ['a*', 'b*', 'c*', '+c', 'd*', 'e*', 'f*', '+f']],
    [['f', 'e', 'd', 'c', 'b', 'a'], ['f', '+f', 'e', 'd', 'c', '+c', 'b', 'a']],
    [['e', 'd', 'c', 'b', 'a', 'f'], ['e', 'd', 'c', '+c', 'b', 'a', 'f', '+f']],
    [['g', 'e', 'c', 'a', 'h'], ['g*', 'e', 'c', '+c', 'a', 'h*']],
    [['a', 'f', 'c'], ['a', 'f*', '+f', 'c', '+c']],
  ];
  for (const [order, want] of cases) {
    await draw(order);
    assert.deepEqual(await rowsNow(), want, order.join());
    await markSeen();
  }
  // Shuffles of 40 apps, some coming and going, always end in the right order.
  let seed = 7;
  const random = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
  const pool = Array.from({ length: 50 }, (_, i) => 'k' + i);
  for (let round = 0; round < 15; round++) {
    const order = pool.filter(() => random() < 0.8).sort(() => random() - 0.5);
    await draw(order);
    assert.deepEqual(await keys(page), order, `round ${round}`);
  }
});

test('the keyboard focus stays on its row control across a poll', async t => {
  const page = await openApps(t, [group('a', { cpu: 2 }), group('b', { cpu: 1 })]);
  await page.focus('[data-toggle="b"]');
  await poll(page, [group('a', { cpu: 1 }), group('b', { cpu: 2 })]);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.toggle), 'b');
  await page.keyboard.press('Enter');
  assert.equal(await page.getAttribute('[data-toggle="b"]', 'aria-expanded'), 'true');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.toggle), 'b');
});

test('a focused row in sight stays where it was drawn while polls sort it up and down the list', async t => {
  // A window 768 px high, as the program's smallest, and 300 apps: each poll
  // sorts the focused app to another place, among rows with and without a
  // line under the name, so some heights are guesses until drawn.
  const page = await openApps(t, [], { viewport: { width: 1280, height: 768 } });
  const frames = () => page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(r)))));
  const sortedTo = (at, round) => {
    const others = Array.from({ length: 299 }, (_, i) => `g${(i * 7 + round * 31) % 299}`);
    others.splice(at, 0, 'focus');
    return others.map((k, i) => group(k, { cpu: 1000 - i, ...(k.length % 2 ? { exe: `C:\\${k}.exe` } : {}) }));
  };
  await poll(page, sortedTo(5, 0));
  await frames();
  await page.focus('[data-toggle="focus"]');
  const place = () => page.evaluate(() => {
    const main = $('#main');
    const view = main.getBoundingClientRect();
    const top = view.top + main.clientTop;
    const row = document.activeElement.closest('tr');
    // Every 20 px of the visible part of the list holds a drawn row.
    const box = $('#app-rows').getBoundingClientRect();
    let blank = 0;
    for (let y = Math.max(box.top, top) + 1; y < Math.min(box.bottom, top + main.clientHeight); y += 20) {
      if (!document.elementFromPoint(box.left + 100, y)?.closest('#app-rows > tr.pc')) blank++;
    }
    const end = main.scrollTop <= 0 ? 'top' : main.scrollTop >= main.scrollHeight - main.clientHeight - 1 ? 'bottom' : null;
    return { focused: document.activeElement.dataset.toggle, at: row.getBoundingClientRect().top - top, blank, end };
  });
  let was = await place();
  assert.ok(was.at > 300 && was.at < 600 && was.end === 'top', JSON.stringify(was));
  // [where the app is sorted to, the end of the list that stops the scroll
  // short of keeping the row in place]
  const cases = [[250, null], [40, null], [299, 'bottom'], [120, null], [0, 'top'], [180, null], [6, null]];
  for (const [round, [at, end]] of cases.entries()) {
    await poll(page, sortedTo(at, round + 1));
    await frames();
    const now = await place();
    const what = `sorted to ${at}: ${JSON.stringify(was)} then ${JSON.stringify(now)}`;
    assert.equal(now.focused, 'focus', what);
    assert.equal(now.blank, 0, what);
    assert.ok(now.at >= 0 && now.at < 768 - 100, `in sight, ${what}`);
    if (end) assert.equal(now.end, end, what);
    else assert.ok(Math.abs(now.at - was.at) <= 1, `where it was drawn, ${what}`);
    was = now;
  }

  // Scrolled away from the focused row, the user's view stays as it is.
  await page.evaluate(() => { $('#main').scrollTop = 6000; });
  await frames();
  const scrolled = await page.evaluate(() => $('#main').scrollTop);
  await poll(page, sortedTo(200, 9));
  await frames();
  assert.equal(await page.evaluate(() => $('#main').scrollTop), scrolled);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.toggle), 'focus');
});

test('row colours stay with the app and never repeat within three rows', async t => {
  const groups = ['chrome', 'code', 'steam', 'spotify', 'slack', 'zoom'].map((k, i) => group(k, { cpu: 10 - i }));
  const page = await openApps(t, groups);
  const colours = await page.$$eval('#app-rows > tr.pc', trs => trs.map(tr => tr.className));
  const want = await page.evaluate(ks => procColors(ks).map(c => `pc pc${c}`), groups.map(g => g.key));
  assert.deepEqual(colours, want);
  colours.forEach((c, i) => assert.ok(c !== colours[i - 1] && c !== colours[i - 2]));
});

test('the view asks every 3 seconds while on screen and visible, and sets the app count', async t => {
  const page = await t.open({ clock: new Date('2024-06-03T10:00:00+02:00'), hash: '#apps', answers: { apps: answer([group('a'), group('b')]) } });
  await page.waitForSelector('#app-rows tr.pc');
  await t.pause();
  await page.clock.runFor(200);
  const asked = async () => page.evaluate(() => {
    const n = TVK_MOCK.calls.filter(c => c.cmd === 'apps').length;
    TVK_MOCK.calls.length = 0;
    return n;
  });
  await asked();
  await page.clock.runFor(30000);
  assert.equal(await asked(), 10, 'ten 3-second polls; the shell\'s 15-second count poll stays quiet');
  assert.equal(await page.evaluate(() => appCount), 2);

  await page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  await page.clock.runFor(30000);
  assert.equal(await asked(), 0, 'nothing while hidden');
  await page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'visible' });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  await asked();
  await page.clock.runFor(9000);
  assert.equal(await asked(), 3, 'shown again, the view polls again');
  await page.evaluate(() => { location.hash = '#storage'; });
  await page.clock.runFor(30000);
  assert.equal(await asked(), 2, 'elsewhere only the shell\'s count poll');
});

test('the view asks as often as the program samples, and its lede says how often', async t => {
  // [the interval setting (none: no settings yet), polls in 30 s, the lede's figure]
  for (const [interval, polls, secs] of [[2, 15, 2], [10, 3, 10], [3, 10, 3], [null, 10, 3]]) {
    const answers = { apps: answer([group('a')]) };
    if (interval !== null) answers.get_settings = settingsAnswer({ interval_secs: interval });
    else answers.get_settings = () => new Promise(() => {});
    const page = await t.open({ clock: new Date('2024-06-03T10:00:00+02:00'), hash: '#apps', answers });
    await page.waitForSelector('#app-rows tr.pc');
    await page.waitForFunction(s => $('#app-lede').textContent.endsWith(`Updates every ${s} seconds.`), secs);
    await t.pause();
    await page.clock.runFor(200);
    await page.evaluate(() => { TVK_MOCK.calls.length = 0; });
    await page.clock.runFor(30000);
    assert.equal(await page.evaluate(() => TVK_MOCK.calls.filter(c => c.cmd === 'apps').length), polls, `interval ${interval}`);
    assert.equal(await page.textContent('#app-lede'), `Every process, grouped under the app that started it. Updates every ${secs} seconds.`);
  }
});

test('a failing poll shows its message until the next answer; a late answer is kept but not drawn', async t => {
  const page = await openApps(t, [group('a')]);
  await page.evaluate(() => TVK_MOCK.fail('apps', 'The monitor is <busy>'));
  await page.evaluate(() => views.apps.refresh());
  assert.deepEqual(await page.$eval('#app-rows', b => [b.children.length, b.querySelector('td').className, b.querySelector('td').colSpan, b.textContent]),
    [1, 'error', 9, 'The monitor is <busy>']);
  assert.equal(await page.evaluate(() => views.apps.data.groups.length), 1, 'the last answer is kept');
  assert.equal(await page.evaluate(() => appCount), 1);
  await poll(page, [group('a'), group('b')]);
  assert.deepEqual(await keys(page), ['a', 'b']);

  await page.evaluate(() => {
    TVK_MOCK.set('apps', () => new Promise(resolve => { window.__answer = resolve; }));
    views.apps.refresh();
    location.hash = '#startup';
  });
  await page.waitForFunction(() => current === 'startup' && window.__answer);
  await page.evaluate(g => window.__answer({ groups: g, memTotal: 1 }), [group('late')]);
  await page.waitForFunction(() => views.apps.data.groups[0].key === 'late');
  assert.equal(await page.locator('#app-rows').count(), 0);
  assert.equal(await page.evaluate(() => appCount), 1);
});

test('End on a row confirms, ends the app and asks for the list again', async t => {
  const page = await openApps(t, [group('chrome', { name: 'Google Chrome', cpu: 4 }), group('b')]);
  await page.evaluate(() => { TVK_MOCK.calls.length = 0; });
  await page.click('#app-rows [data-end="chrome"]');
  // The name is isolated from the text around it.
  assert.equal(await page.textContent('#modal-title'), 'End \u2068Google Chrome\u2069?');
  await page.evaluate(g => TVK_MOCK.set('apps', { groups: g, memTotal: 1 }), [group('b')]);
  await page.click('#modal-ok');
  await page.waitForFunction(() => $('#toast').textContent === 'Ended \u2068Google Chrome\u2069');
  await page.waitForFunction(() => !$('#app-rows [data-end="chrome"]'));
  const calls = await page.evaluate(() => TVK_MOCK.calls.map(c => c.cmd));
  assert.ok(calls.lastIndexOf('apps') > calls.indexOf('end_group'), calls.join());
  assert.deepEqual(await t.calls('end_group'), [{ key: 'chrome' }]);
});

test('End is offered only where the program can end the app, shows that it runs, and runs once per app', async t => {
  const page = await openApps(t, [
    group('chrome', { name: 'Google Chrome', cpu: 4 }), group('trovik', { name: 'Trovik', cpu: 3, can_end: false }),
    group('explorer', { kind: 'system', cpu: 2 }), group('old', { cpu: 1, can_end: undefined }),
  ]);
  assert.deepEqual(await page.$$eval('#app-rows [data-end]', bs => bs.map(b => b.dataset.end)), ['chrome']);

  await page.evaluate(() => TVK_MOCK.set('end_group', () => new Promise(resolve => { window.__ended = resolve; })));
  await page.click('#app-rows [data-end="chrome"]');
  await page.click('#modal-ok');
  await page.waitForFunction(() => window.__ended);
  const end = () => page.$eval('#app-rows [data-end="chrome"]', b => [b.disabled, b.classList.contains('busy'), b.getAttribute('aria-busy')]);
  assert.deepEqual(await end(), [true, true, 'true']);
  // A poll meanwhile draws it busy still; pressed again, nothing is asked.
  await page.evaluate(() => views.apps.refresh());
  assert.deepEqual(await end(), [true, true, 'true']);
  await page.$eval('#app-rows [data-end="chrome"]', b => b.dispatchEvent(new MouseEvent('click', { bubbles: true })));
  assert.equal(await page.isHidden('#modal'), true, 'no second question');
  assert.equal((await t.calls('end_group')).length, 1);
  await page.evaluate(() => window.__ended({ killed: 1, remaining: [], total: 1 }));
  await page.waitForFunction(() => $('#toast').textContent === 'Ended \u2068Google Chrome\u2069');
  await page.waitForFunction(() => !$('#app-rows [data-end="chrome"]').disabled);
  assert.deepEqual(await end(), [false, false, null]);
});

const H = '<img src=x onerror="window.__pwned=1">"\'</script><script>window.__pwned=2</script>' +
  '" onmouseover="window.__pwned=3" x="\' autofocus onfocus=\'window.__pwned=4\'<svg onload=window.__pwned=5>&amp;';

test('hostile names, keys, commands and search text stay text in the Apps view', async t => {
  const hostile = group(H, {
    name: H, about: H, exe: H, kind: H, count: 3, cpu: 5, gpu: 1, vram: GiB, series: [H, 1, 2],
    procs: [proc(H, H, { cmd: H, cpu: H, mem: H })],
  });
  const page = await openApps(t, [hostile, group('x', { kind: 'agent', orphan: true })], { fails: { end_group: H } });
  await page.click('#app-rows .chev');
  await page.fill('#app-q', H);
  await page.fill('#app-q', '');
  const q = '</td><b>' + H.slice(0, 10);
  await page.fill('#app-q', q);
  assert.equal(await page.textContent('#app-rows'), `No apps match “${q}”.`);
  await page.fill('#app-q', '');
  assert.equal(await page.$eval('#app-rows tr.pc .name-cell', td => td.firstChild.textContent), H);
  assert.equal(await page.$eval('#app-rows tr.expand .cmd', s => s.title), H);
  assert.equal(await page.$eval('#app-rows [data-end]', b => b.dataset.end), H);
  await page.click('#app-rows [data-end]');
  assert.equal(await page.textContent('#modal-title'), `End \u2068${H}\u2069?`);
  await page.click('#modal-ok');
  await page.waitForFunction(text => $('#toast').textContent === text, H);
  await page.hover('#app-rows tr.pc .name-cell');
  const audit = await page.evaluate(() => ({
    pwned: window.__pwned,
    handlers: [...document.querySelectorAll('*')].flatMap(el => [...el.attributes].filter(a => /^on/i.test(a.name)).map(a => el.tagName)),
    images: document.querySelectorAll('img').length,
    svgs: [...document.querySelectorAll('svg')].filter(s => !s.closest('.side a, .spark')).length,
  }));
  assert.deepEqual(audit, { pwned: undefined, handlers: [], images: 1, svgs: 0 });
});


test('a long list draws the rows in sight as it scrolls, keeps the focus and counts every app', async t => {
  const many = n => Array.from({ length: n }, (_, i) => group(`g${i}`, { cpu: 1000 - i, count: 2 }));
  const page = await openApps(t, many(300));
  assert.equal(await countText(page), '300 apps, 600 processes');
  const drawn = await keys(page);
  assert.ok(drawn.length < 100 && drawn[0] === 'g0', `${drawn.length} rows drawn`);
  // Whatever the scroll position, the visible part is covered by consecutive
  // apps in order, without a blank stretch.
  const inSight = () => page.evaluate(() => {
    const main = $('#main');
    const box = $('#app-rows').getBoundingClientRect();
    const view = main.getBoundingClientRect();
    const out = [];
    for (let y = Math.max(box.top, view.top) + 1; y < Math.min(box.bottom, view.bottom); y += 20) {
      const tr = document.elementFromPoint(box.left + 100, y)?.closest('#app-rows > tr.pc');
      if (!tr) out.push(null);
      else if (!tr.classList.contains('expand')) out.push(tr.querySelector('[data-toggle]').dataset.toggle);
    }
    return out;
  });
  const settle = top => page.evaluate(y => new Promise(resolve => {
    $('#main').scrollTop = y;
    // The redraw follows in a frame after the scroll; wait for two more.
    requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  }), top);
  for (const top of [0, 2000, 7777, 1e9, 500]) {
    await settle(top);
    const seen = await inSight();
    assert.ok(seen.length > 5 && !seen.includes(null), `${top}: ${seen}`);
    const numbers = [...new Set(seen)].map(k => Number(k.slice(1)));
    numbers.forEach((n, i) => assert.ok(i === 0 || n === numbers[i - 1] + 1, `${top}: ${numbers}`));
    if (top === 1e9) assert.equal(numbers.at(-1), 299, 'the end of the list');
  }

  // A focused row stays drawn when scrolled away and through a poll.
  await settle(0);
  await page.focus('[data-toggle="g1"]');
  await settle(1e9);
  await poll(page, many(300).map(g => ({ ...g, cpu: g.cpu / 2 })));
  assert.equal(await page.evaluate(() => document.activeElement.dataset.toggle), 'g1');
  assert.ok((await keys(page)).includes('g299'));
  await page.keyboard.press('Enter');
  assert.equal(await page.getAttribute('[data-toggle="g1"]', 'aria-expanded'), 'true');
  await settle(0);
  assert.deepEqual([...new Set(await inSight())].slice(0, 3), ['g0', 'g1', 'g2']);
  assert.equal(await page.locator('#app-rows tr.expand').count(), 1, 'the open row is drawn with its app');

  // A search shrinks the list and the count with it.
  await page.fill('#app-q', 'g29');
  assert.deepEqual(await keys(page), ['g29', ...Array.from({ length: 10 }, (_, i) => `g29${i}`)]);
  assert.equal(await countText(page), '11 apps, 22 processes');
});

test('apps new to a poll are drawn at the height of the drawn rows of their shape, so the list is drawn once a poll', async t => {
  // Rows with a line under the name and rows without, in turn; each poll
  // brings apps not seen before to the top, as a busy PC does.
  const many = (from, n) => Array.from({ length: n }, (_, i) =>
    group(`g${from + i}`, { cpu: 1000 - from - i, ...(i % 2 ? {} : { exe: `C:\\g${from + i}.exe` }) }));
  const page = await openApps(t, many(1000, 300));
  const frames = () => page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(r)))));
  // The first draw guesses every row's height, and the next frame's fits the measured ones.
  await frames();
  await frames();
  await page.evaluate(() => {
    // Only the polls below draw.
    clearInterval(viewTimer);
    window.draws = 0;
    const draw = views.apps.draw;
    views.apps.draw = function (...args) {
      draws++;
      return draw.apply(this, args);
    };
  });
  for (const from of [900, 800, 700]) {
    await poll(page, [...many(from, 12), ...many(1000, 300)]);
    await frames();
  }
  assert.equal(await page.evaluate(() => draws), 3, 'one draw a poll');
  assert.deepEqual((await keys(page)).slice(0, 3), ['g700', 'g701', 'g702']);
});

test('a narrowing main area closes the cells up, then gives up the count and after it the kind, beside the sidebar and under it', async t => {
  // [window width in px, text size, cells closed up, count shown, kind shown].
  // The Apps view's width is its main area's: the window less the sidebar
  // (14.5rem) and the padding (6rem) while the sidebar is a column, above
  // 47.5rem; less 2rem of padding under it. It closes up at 44rem, gives
  // the count up at 36rem and the kind at 30rem.
  const cases = [
    [1033, 100, false, true, true],
    [1032, 100, true, true, true],
    [905, 100, true, true, true],
    [904, 100, true, false, true],
    [809, 100, true, false, true],
    [808, 100, true, false, false],
    [761, 100, true, false, false], // the last width with the sidebar as a column
    [760, 100, false, true, true], // the sidebar on top: the main area is 45.5rem
    [737, 100, false, true, true],
    [736, 100, true, true, true],
    [609, 100, true, true, true],
    [608, 100, true, false, true],
    [513, 100, true, false, true],
    [512, 100, true, false, false],
    [1291, 125, false, true, true],
    [1290, 125, true, true, true],
    [1010, 125, true, false, false],
  ];
  const page = await openApps(t, [group('chrome', { name: 'Google Chrome', count: 3 })]);
  // The page measures the width itself: the main area is no query container here either.
  assert.equal(await page.$eval('#main', m => getComputedStyle(m).containerType), 'normal');
  for (const [width, size, tight, count, kind] of cases) {
    await page.setViewportSize({ width, height: 700 });
    await page.evaluate(async value => {
      if (appSettings && appSettings.text_size !== value) await setSetting('text_size', value);
      await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
    }, size);
    const got = await page.evaluate(() => {
      const shown = name => [...document.querySelectorAll(`.apps-table .${name}`)].map(c => getComputedStyle(c).display !== 'none');
      return {
        tight: getComputedStyle($('#app-rows .c-name')).paddingLeft === `${0.375 * parseFloat(getComputedStyle(document.documentElement).fontSize)}px`,
        count: shown('c-count'),
        kind: shown('c-kind'),
      };
    });
    assert.deepEqual(got, { tight, count: [count, count], kind: [kind, kind] }, `${width} px at ${size} %`);
  }
});
