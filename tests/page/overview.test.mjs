// The Overview view, the End flow, the quick startup switches and the tool
// buttons, drawn from fixtures of the program's answers.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { ROOT, test } from './harness.mjs';
import { GiB, MiB, culprit, episode, finding, historyAnswer, overviewAnswer, startupItem } from './fixtures.mjs';

// Draws the Overview from answer o as if it had just been entered with it.
async function show(page, o) {
  await page.evaluate(answer => {
    TVK_MOCK.set('overview', answer);
    lastOverview = answer;
    if (location.hash !== '#overview') location.hash = '#overview';
    go();
  }, o);
  await page.waitForSelector('#verdict h1');
}

function verdict(page) {
  return page.evaluate(() => ({
    pill: $('#verdict .status').textContent,
    pillClass: $('#verdict .status').className,
    title: $('#verdict h1').textContent,
    lede: $('#verdict .lede').textContent,
  }));
}

function causes(page) {
  return page.$$eval('#causes > li', items => items.map(li => ({
    cls: li.className,
    rank: li.querySelector('.rank').textContent,
    title: li.querySelector('h2').textContent,
    likelihood: li.querySelector('.likelihood') ? li.querySelector('.likelihood').textContent : null,
    width: li.querySelector('.likelihood .bar > i') ? li.querySelector('.likelihood .bar > i').style.width : null,
    summary: li.querySelector('.summary') ? li.querySelector('.summary').textContent : null,
    evidence: [...li.querySelectorAll('.evidence li')].map(e => e.textContent),
    fixes: [...li.querySelectorAll('.fix p')].map(e => e.textContent),
    actions: [...li.querySelectorAll('.cause-actions > *')].map(el => ({
      tag: el.tagName.toLowerCase(), cls: el.className, text: el.textContent,
      ...Object.fromEntries(['href', 'data-end', 'data-name', 'data-tool', 'title']
        .filter(a => el.hasAttribute(a)).map(a => [a, el.getAttribute(a)])),
    })),
  })));
}

test('the verdict and status follow the sample count and the findings', async t => {
  const page = await t.open();
  const high = finding({ level: 'high', score: 80 });
  const medium = finding({ level: 'medium', score: 40, id: 'memory_hog', title: 'WSL is holding 4 GB of memory' });
  const low = finding({ level: 'low', score: 20, id: 'uptime', title: "Your PC hasn't restarted in 9 days" });
  const calm = "Nothing has hogged the processor, memory or disk in the last {}. If it felt slow earlier, leave this open; it keeps watching.";
  const ranked = 'Ranked from most to least likely, based on the last {} of activity.';
  const watching = 'The first diagnosis takes about ten seconds. It gets sharper the longer Trovik runs.';
  const clear = finding({ level: 'ok', score: 0, id: 'all_clear', title: 'Nothing is slowing your PC down right now' });
  const cases = [
    [{ samples: 2, findings: [high] }, ['Checking', 'status wait', 'Watching your PC…', watching]],
    [{ samples: 100, findings: [] }, ['Running smoothly', 'status', "Your PC isn't being slowed down right now", calm.replace('{}', '5 minutes')]],
    [{ samples: 20, interval: 3, findings: [low, finding({ level: 'ok', score: 0, id: 'all_clear' })] },
      ['Running smoothly', 'status', "Your PC isn't being slowed down right now", calm.replace('{}', '60 seconds')]],
    // The span is the program's window, 300 seconds' worth of passes at any interval.
    [{ samples: 300, interval: 2, findings: [medium, low] }, ['Some strain', 'status medium', 'One thing is slowing your PC down', ranked.replace('{}', '5 minutes')]],
    [{ samples: 300, interval: 10, findings: [medium] }, ['Some strain', 'status medium', 'One thing is slowing your PC down', ranked.replace('{}', '5 minutes')]],
    [{ samples: 120, interval: 2, findings: [] }, ['Running smoothly', 'status', "Your PC isn't being slowed down right now", calm.replace('{}', '4 minutes')]],
    [{ samples: 3, interval: 10, findings: [high, { ...high, title: 'Steam is using 30% of your CPU' }] },
      ['Under strain', 'status high', '2 things are slowing your PC down', ranked.replace('{}', '30 seconds')]],
    [{ samples: 50, findings: [low, medium] }, ['Running smoothly', 'status', 'One thing is slowing your PC down', ranked.replace('{}', '3 minutes')]],
    // Before the tenth sample the processor as a whole has not been judged:
    // no all-clear yet, while a finding already found is shown.
    [{ samples: 9, findings: [low, clear] }, ['Checking', 'status wait', 'Watching your PC…', watching], [low.title]],
    [{ samples: 3, findings: [clear] }, ['Checking', 'status wait', 'Watching your PC…', watching], []],
    [{ samples: 5, findings: [medium, clear] }, ['Some strain', 'status medium', 'One thing is slowing your PC down', ranked.replace('{}', '15 seconds')],
      [medium.title, clear.title]],
    [{ samples: 10, findings: [clear] }, ['Running smoothly', 'status', "Your PC isn't being slowed down right now", calm.replace('{}', '30 seconds')],
      [clear.title]],
  ];
  for (const [fields, [pill, pillClass, title, lede], titles] of cases) {
    await show(page, overviewAnswer(fields));
    assert.deepEqual(await verdict(page), { pill, pillClass, title, lede }, JSON.stringify(fields.samples));
    if (titles) assert.deepEqual((await causes(page)).map(c => c.title), titles, `the list at ${fields.samples} samples`);
  }
});

test('the lede names the span of the findings\' own texts on every poll', async t => {
  const page = await t.open();
  const disk = secs => finding({
    id: 'disk_busy', level: 'medium', score: 45, title: 'Backup is constantly reading and writing the disk',
    evidence: [`Averaged 80.0 MB/s over the last ${secs} seconds`],
  });
  const lede = secs => `Ranked from most to least likely, based on the last ${secs} seconds of activity.`;
  await show(page, overviewAnswer({ samples: 21, findings: [disk(63)] }));
  assert.equal((await verdict(page)).lede, lede(63));
  // The same finding a few polls later: its evidence and the lede move together.
  await page.evaluate(answer => { TVK_MOCK.set('overview', answer); views.overview.update(answer); },
    overviewAnswer({ samples: 24, findings: [disk(72)] }));
  assert.equal((await verdict(page)).lede, lede(72));
  assert.deepEqual((await causes(page))[0].evidence, ['Averaged 80.0 MB/s over the last 72 seconds']);
});

test('before the first answer the view says it is looking', async t => {
  const page = await t.open({ setup: mock => mock.set('overview', () => new Promise(() => {})) });
  await page.waitForSelector('#verdict .loading .spinner');
  assert.equal(await page.textContent('#verdict'), 'Looking at what your PC is doing…');
  assert.equal(await page.locator('#causes > li').count(), 0);
});

test('a failed first answer ends the loading line with the failure and a way to try again', async t => {
  const page = await t.open({ fails: { overview: 'The monitor <b>stopped</b>' } });
  await page.waitForSelector('#verdict .error');
  assert.equal(await page.textContent('#verdict .error'), 'The monitor <b>stopped</b>');
  assert.equal(await page.locator('#main .loading').count(), 0);
  // Trying again once the program answers draws the verdict.
  await page.evaluate(answer => TVK_MOCK.set('overview', answer), overviewAnswer({ samples: 50 }));
  await page.click('#verdict [data-refresh]');
  await page.waitForSelector('#verdict h1');
  assert.equal(await page.locator('#verdict .error').count(), 0);
});

test('the sidebar shows no processor or graphics load before the first sample', async t => {
  const vitals = page => page.$$eval('#vitals .vital-row', rows => rows.map(r => [r.querySelector('.lbl span').textContent,
    r.querySelector('.num').textContent, r.querySelector('.bar > i').style.width]));
  const page = await t.open({ answers: { overview: overviewAnswer({ samples: 0, cpu: 0, gpu: 0 }) } });
  await page.waitForSelector('#vitals .vital-row');
  assert.deepEqual(await vitals(page), [['CPU', '–', '0%'], ['Memory', '50%', '50%'], ['Graphics', '–', '0%'], ['C: drive', '100 GB free', '75%']]);
  await page.evaluate(answer => { TVK_MOCK.set('overview', answer); return pollOverview(); }, overviewAnswer({ samples: 1, cpu: 0, gpu: 7 }));
  assert.deepEqual((await vitals(page)).map(r => r[1]), ['0%', '50%', '7%', '100 GB free']);
});

test('each finding shows its rank, likelihood, explanation, evidence and fixes', async t => {
  const page = await t.open();
  await show(page, overviewAnswer({
    findings: [
      finding({ level: 'high', score: 150, summary: 'Chrome has kept your processor busy.', evidence: ['Averaged 41%', '3 processes'], fixes: ['Close it.', 'Or end it.'] }),
      finding({ level: 'medium', score: 40, id: 'disk_busy', title: 'Windows Update is constantly reading and writing the disk', transient: true }),
      finding({ level: 'low', score: 12, id: 'uptime', title: "Your PC hasn't restarted in 9 days" }),
      finding({ level: 'ok', score: 0, id: 'all_clear', title: 'Nothing is slowing your PC down right now', evidence: ['Memory 40% used'] }),
    ],
  }));
  const got = await causes(page);
  assert.deepEqual(got.map(c => [c.cls, c.rank, c.likelihood, c.width]), [
    ['cause high first', '1', 'Likely cause', '100%'],
    ['cause medium', '2', 'Possible cause', '40%'],
    ['cause low', '3', 'Minor', '12%'],
    ['cause ok', '✓', null, null],
  ]);
  assert.equal(await page.$eval('#causes .likelihood', l => l.title), 'How likely this is to be slowing you down');
  assert.equal(await page.$eval('#causes .likelihood .bar', b => b.className), 'bar', 'the bar itself never turns amber or red');
  assert.equal(got[0].summary, 'Chrome has kept your processor busy.');
  assert.deepEqual(got[0].evidence, ['Averaged 41%', '3 processes']);
  assert.deepEqual(got[0].fixes, ['Close it.', 'Or end it.']);
  assert.equal(got[1].title, 'Windows Update is constantly reading and writing the disk' + 'Usually finishes on its own');
  assert.equal(await page.$eval('#causes li:nth-child(2) h2 .tag', e => e.textContent), 'Usually finishes on its own');
  assert.deepEqual([got[1].summary, got[1].evidence, got[1].fixes], [null, [], []]);
  assert.equal(await page.$eval('#causes li:nth-child(1) .rank', r => r.getAttribute('aria-hidden')), 'true');
});

test('a finding\'s action becomes the matching button or link', async t => {
  const page = await t.open();
  const wsl = 'Opens %USERPROFILE%\\.wslconfig in Notepad. Run wsl --shutdown afterwards.';
  const cases = [
    [{ action: 'end_group', group_key: 'chrome' },
      [{ tag: 'button', cls: 'btn danger', text: 'End Google Chrome', 'data-end': 'chrome', 'data-name': 'Google Chrome' }]],
    [{ action: 'end_group', group_key: null }, []],
    [{ action: 'end_group', group_key: '' }, []],
    [{ action: 'end_group', group_key: 'steam', title: 'Steam' },
      [{ tag: 'button', cls: 'btn danger', text: 'End Steam', 'data-end': 'steam', 'data-name': 'Steam' }]],
    [{ action: 'end_group', group_key: 'vmmemwsl', title: 'WSL is holding 4.2 GB of memory' }, [
      { tag: 'button', cls: 'btn danger', text: 'End WSL', 'data-end': 'vmmemwsl', 'data-name': 'WSL' },
      { tag: 'button', cls: 'btn', text: 'Limit WSL memory', 'data-tool': 'wslconfig', title: wsl },
    ]],
    [{ action: null, group_key: 'vmmem' }, [{ tag: 'button', cls: 'btn', text: 'Limit WSL memory', 'data-tool': 'wslconfig', title: wsl }]],
    [{ action: 'open_storage' }, [{ tag: 'a', cls: 'btn primary', text: 'Open Storage', href: '#storage' }]],
    [{ action: 'open_startup' }, [{ tag: 'a', cls: 'btn primary', text: 'Review startup apps', href: '#startup' }]],
    [{ action: 'open_apps' }, [{ tag: 'a', cls: 'btn', text: 'See every app', href: '#apps' }]],
    [{ action: 'open_graphics' }, [{ tag: 'a', cls: 'btn primary', text: 'Open Graphics', href: '#graphics' }]],
    [{ action: 'tool:power_settings' }, [{ tag: 'button', cls: 'btn primary', text: 'Open power settings', 'data-tool': 'power_settings' }]],
    [{ action: 'tool:reliability' }, [{ tag: 'button', cls: 'btn primary', text: 'Open Reliability Monitor', 'data-tool': 'reliability' }]],
    [{ action: 'tool:disk_management' }, [{ tag: 'button', cls: 'btn primary', text: 'Open Disk Management', 'data-tool': 'disk_management' }]],
    [{ action: 'tool:game_mode' }, [{ tag: 'button', cls: 'btn primary', text: 'Open', 'data-tool': 'game_mode' }]],
    [{ action: 'tool:constructor' }, [{ tag: 'button', cls: 'btn primary', text: 'Open', 'data-tool': 'constructor' }]],
    [{ action: 'reboot' }, []],
  ];
  await show(page, overviewAnswer({ findings: cases.map(([fields], i) => finding({ ...fields, title: fields.title ?? `Google Chrome is using ${i}% of your CPU` })) }));
  const got = await causes(page);
  cases.forEach(([fields, want], i) => assert.deepEqual(got[i].actions, want, JSON.stringify(fields)));
  assert.equal(await page.locator('#causes li:last-child .cause-actions').count(), 0, 'no empty action row');
});

test('a card keeps its nodes while its finding and app stay, whatever its title, level and figures do', async t => {
  const page = await t.open({ answers: { startup: { items: [startupItem('Spotify')], services: [], tasks: [] } } });
  const base = [
    finding({ level: 'high', score: 70, evidence: ['Averaged 41%'], action: 'end_group', group_key: 'chrome' }),
    finding({ id: 'startup', level: 'medium', score: 40, title: '10 programs start automatically', action: 'open_startup' }),
  ];
  await show(page, overviewAnswer({ findings: base, samples: 100 }));
  await page.waitForSelector('#quick-startup .quick-row');
  // Marks the cards and the heading as nodes (not attributes, which a redraw sets as drawn).
  const mark = () => page.evaluate(() => { for (const el of [...$('#causes').children, $('#verdict h1')]) el.mark = true; });
  const kept = () => page.evaluate(() => [...$('#causes').children, $('#verdict h1')].map(el => el.mark === true));
  const startupCalls = async () => (await t.calls('startup')).length;
  // The view's own poll then brings the same answer, whenever it comes.
  const update = o => page.evaluate(answer => {
    TVK_MOCK.set('overview', answer);
    views.overview.update(answer);
  }, o);
  await mark();
  const asked = await startupCalls();

  const cases = [
    [{ score: 42, evidence: ['Averaged 42%'] }, [true, true, true]],
    [{ summary: 'new', fixes: ['x'], transient: true }, [true, true, true]],
    [{ title: 'Google Chrome is using 57% of your CPU' }, [true, true, true]],
    [{ level: 'medium' }, [true, true, true]],
    // Another app or another finding is another card.
    [{ group_key: 'steam' }, [false, true, true]],
    [{ id: 'cpu_saturated' }, [false, true, true]],
  ];
  for (const [change, want] of cases) {
    await update(overviewAnswer({ samples: 100, findings: [{ ...base[0], ...change }, base[1]] }));
    assert.deepEqual(await kept(), want, JSON.stringify(change));
    const first = (await causes(page))[0];
    if (change.title) assert.equal(first.title, change.title);
    if (change.evidence) assert.deepEqual(first.evidence, change.evidence);
    if (change.fixes) assert.deepEqual([first.summary, first.fixes], ['new', ['x']]);
    await update(overviewAnswer({ samples: 100, findings: base }));
    await mark();
  }
  // A change of rank moves the cards, which keep their nodes and numbers follow.
  await update(overviewAnswer({ samples: 100, findings: [base[1], base[0]] }));
  assert.deepEqual(await kept(), [true, true, true]);
  assert.deepEqual((await causes(page)).map(c => [c.rank, c.cls]), [['1', 'cause medium first'], ['2', 'cause high']]);
  await page.waitForTimeout(100);
  assert.equal(await startupCalls(), asked, 'startup is asked once, when its finding first appears');
  assert.equal(await page.$$eval('#quick-startup .quick-row', r => r.length), 1, 'its switches stay');
});

// Six findings, taller than the window, whose titles carry live figures.
function busyFindings(step) {
  const apps = [['chrome', 'Google Chrome', 41], ['steam', 'Steam', 33], ['teams', 'Microsoft Teams', 27],
    ['code', 'Visual Studio Code', 19], ['spotify', 'Spotify', 12], ['edge', 'Microsoft Edge', 8]];
  return apps.map(([key, name, cpu], i) => finding({
    group_key: key, action: 'end_group', level: i < 2 ? 'high' : 'medium', score: 90 - 10 * i,
    title: `${name} is using ${cpu + step}% of your CPU`, summary: `${name} has kept your processor busy.`,
    evidence: [`Averaged ${cpu + step}% over the last 5 minutes`, `${3 + i} processes`], fixes: ['Close what you are not using.'],
  }));
}

test('polls whose titles change keep the keyboard focus and the scroll position where the user left them', async t => {
  const page = await t.open({ viewport: { width: 1280, height: 600 } });
  await show(page, overviewAnswer({ findings: busyFindings(0) }));
  // Scrolled so that the card above the focused one is the first in sight,
  // the one a browser anchors the scroll position to.
  await page.evaluate(() => {
    const main = $('#main');
    main.scrollTop += $('#causes > li:nth-child(2)').getBoundingClientRect().top - main.getBoundingClientRect().top + 30;
  });
  const button = await page.evaluateHandle(() => $('#causes [data-end="teams"]'));
  await button.focus();
  const place = () => page.evaluate(b => ({
    focused: document.activeElement === b, scroll: $('#main').scrollTop, top: Math.round(b.getBoundingClientRect().top),
  }), button);
  const before = await place();
  assert.equal(before.focused, true);
  assert.ok(before.scroll > 0, 'the list scrolls');
  const poll = o => page.evaluate(answer => { TVK_MOCK.set('overview', answer); return pollOverview(); }, o);
  for (const step of [2, 5]) {
    await poll(overviewAnswer({ findings: busyFindings(step) }));
    assert.deepEqual(await place(), before, `the titles moved by ${step} points`);
    assert.equal(await page.$eval('#causes > li:nth-child(3) h2', h => h.textContent), `Microsoft Teams is using ${27 + step}% of your CPU`);
  }
  // The focused card moves up a rank: the focus goes with it, and the card
  // stays where it was drawn, the list scrolling under it.
  const swapped = busyFindings(6);
  [swapped[1], swapped[2]] = [swapped[2], swapped[1]];
  await poll(overviewAnswer({ findings: swapped }));
  // (To the pixel: the scroll position is whole pixels, the card's top not.)
  const stays = (now, what) => assert.ok(now.focused && Math.abs(now.top - before.top) <= 1, `${what}: ${JSON.stringify(now)}`);
  let now = await place();
  stays(now, 'the moved card stays where it was drawn');
  assert.ok(now.scroll < before.scroll);
  assert.equal(await page.$eval('#causes > li:nth-child(2) [data-end]', b => b.dataset.end), 'teams');
  // A card comes in above it, and goes again: it stays where it was drawn.
  const above = finding({ id: 'memory_low', level: 'high', score: 99, title: 'Memory is almost full', summary: 'Apps are waiting on the disk.',
    evidence: ['92% of memory in use'], fixes: ['Close what you are not using.'] });
  for (const findings of [[above, ...swapped], swapped]) {
    await poll(overviewAnswer({ findings }));
    stays(await place(), `with ${findings.length} cards`);
  }
  // Tab goes on from there, not from the top of the page.
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => $('#causes > li:nth-child(3)').contains(document.activeElement)), true);
});

test('the verdict leaves "Checking" once the first diagnosis is in, though the findings stay', async t => {
  const page = await t.open();
  const same = [finding({ id: 'system_hdd', level: 'medium', score: 45, title: 'Windows is installed on a hard drive' })];
  await show(page, overviewAnswer({ samples: 1, findings: same }));
  assert.equal((await verdict(page)).pill, 'Checking');
  // The mock answers the same, so the view's own poll cannot draw the first answer again.
  await page.evaluate(answer => { TVK_MOCK.set('overview', answer); views.overview.update(answer); },
    overviewAnswer({ samples: 3, findings: same }));
  assert.deepEqual(await verdict(page), {
    pill: 'Some strain', pillClass: 'status medium', title: 'One thing is slowing your PC down',
    lede: 'Ranked from most to least likely, based on the last 9 seconds of activity.',
  });
});

test('the startup finding offers switches for the three biggest startup apps that are on', async t => {
  const items = [
    startupItem('Alpha', { runningMem: 100 * MiB }),
    startupItem('Beta'),
    startupItem('Gamma', { runningMem: 300 * MiB, root: 'HKLM:', sub: 'Run32', valueName: 'GammaValue' }),
    startupItem('Delta', { runningMem: 200 * MiB }),
    startupItem('Off', { enabled: false, runningMem: 900 * MiB }),
    startupItem('Text', { enabled: 'true', runningMem: 800 * MiB }),
  ];
  const page = await t.open({ answers: { startup: { items, services: null, tasks: null } } });
  const startupFinding = finding({ id: 'startup', level: 'medium', title: '10 programs start automatically', action: 'open_startup' });
  await show(page, overviewAnswer({ findings: [startupFinding] }));
  await page.waitForSelector('#quick-startup .quick-row');
  assert.equal(await page.$eval('#quick-startup p', p => p.textContent), 'The biggest ones that are on:');
  const rows = await page.$$eval('#quick-startup .quick-row', rs => rs.map(r => {
    const box = r.querySelector('input');
    return [box.checked, box.dataset.root, box.dataset.sub, box.dataset.vname, box.dataset.name,
      box.getAttribute('aria-label'), r.querySelector('.q-name').textContent, r.querySelector('.num').textContent];
  }));
  assert.deepEqual(rows, [
    [true, 'HKLM:', 'Run32', 'GammaValue', 'Gamma', 'Start Gamma at sign-in', 'Gamma', '300 MB'],
    [true, 'HKCU:', 'Run', 'Delta', 'Delta', 'Start Delta at sign-in', 'Delta', '200 MB'],
    [true, 'HKCU:', 'Run', 'Alpha', 'Alpha', 'Start Alpha at sign-in', 'Alpha', '100 MB'],
  ]);

  // Each answer is drawn in the task that gives it: once the mock has given
  // it, the switches are what that answer makes them, however busy the machine.
  const answered = () => page.evaluate(() => window.__startupAnswers || 0);
  const redrawWith = async answer => {
    const before = await answered();
    await page.evaluate(a => {
      TVK_MOCK.set('startup', () => {
        window.__startupAnswers = (window.__startupAnswers || 0) + 1;
        if (typeof a === 'string') throw new Error(a);
        return a;
      });
      go();
    }, answer);
    await page.waitForFunction(n => (window.__startupAnswers || 0) > n, before);
  };
  for (const [list, want] of [
    [[startupItem('One'), startupItem('Two', { runningMem: 0 })], ['Not running now', 'Not running now']],
    [[startupItem('Off', { enabled: false })], []],
  ]) {
    await redrawWith({ items: list, services: [], tasks: [] });
    assert.deepEqual(await page.$$eval('#quick-startup .num', ns => ns.map(n => n.textContent)), want);
    if (!want.length) assert.equal(await page.isVisible('#quick-startup'), false);
  }

  await redrawWith('PowerShell is missing');
  assert.equal(await page.$eval('#quick-startup', b => b.innerHTML), '');
  assert.equal(await page.isVisible('#toast'), false, 'a failing startup call shows no message');
});

test('a startup switch changes the item, asks Windows for all-users items and goes back on failure', async t => {
  const page = await t.open();
  const run = async (fields, answers) => {
    await page.evaluate(([f, a]) => {
      TVK_MOCK.calls.length = 0;
      for (const cmd of ['set_startup', 'set_startup_admin']) {
        TVK_MOCK.set(cmd, typeof a[cmd] === 'string' ? () => { throw new Error(a[cmd]); } : a[cmd]);
      }
      $('#main').innerHTML = `<span class="switch"><input type="checkbox" id="sw" checked data-root="${f.root}" data-sub="Run" data-vname="AppValue" data-name="App"><span></span></span>`;
    }, [fields, answers]);
    await page.click('#sw');
    assert.equal(await page.isChecked('#sw'), false);
    await page.evaluate(() => views.startup.toggle($('#sw')));
    return page.evaluate(() => ({
      checked: $('#sw').checked, disabled: $('#sw').disabled, toast: $('#toast').textContent,
      calls: TVK_MOCK.calls.filter(c => c.cmd.startsWith('set_startup')).map(c => [c.cmd, c.args]),
    }));
  };
  const args = root => ({ root, sub: 'Run', name: 'AppValue', enable: false });
  const ok = { ok: true };
  const cases = [
    [{ root: 'HKCU:' }, { set_startup: ok }, false, '\u2068App\u2069 will no longer start when you sign in', ['set_startup']],
    [{ root: 'HKLM:' }, { set_startup_admin: ok }, false, '\u2068App\u2069 will no longer start when you sign in', ['set_startup_admin']],
    [{ root: 'HKCU:' }, { set_startup: { ok: false, error: 'needs_admin' }, set_startup_admin: ok }, false,
      '\u2068App\u2069 will no longer start when you sign in', ['set_startup', 'set_startup_admin']],
    [{ root: 'HKLM:' }, { set_startup_admin: { ok: false, error: 'cancelled' } }, true,
      "\u2068App\u2069 wasn't changed because the Windows prompt was declined.", ['set_startup_admin']],
    [{ root: 'HKCU:' }, { set_startup: { ok: false, error: 'The item is gone.' } }, true, 'The item is gone.', ['set_startup']],
    [{ root: 'HKCU:' }, { set_startup: { ok: false } }, true, "Couldn't change it.", ['set_startup']],
    [{ root: 'HKCU:' }, { set_startup: 'invalid args `enable` for command `set_startup`' }, true,
      'invalid args `enable` for command `set_startup`', ['set_startup']],
  ];
  for (const [fields, answers, checked, message, commands] of cases) {
    const got = await run(fields, answers);
    const label = JSON.stringify(answers);
    assert.equal(got.checked, checked, label);
    assert.equal(got.disabled, false, label);
    assert.equal(got.toast, message, label);
    assert.deepEqual(got.calls, commands.map(c => [c, args(fields.root)]), label);
  }

  // An all-users item says why the Windows prompt comes before it asks.
  await page.evaluate(() => TVK_MOCK.set('set_startup_admin', () => new Promise(() => {})));
  await page.evaluate(() => {
    $('#main').innerHTML = '<input type="checkbox" id="sw" data-root="HKLM:" data-sub="Run" data-vname="V" data-name="Zoom">';
  });
  await page.click('#sw');
  await page.evaluate(() => { views.startup.toggle($('#sw')); });
  await page.waitForFunction(() => $('#toast').textContent === '\u2068Zoom\u2069 starts for all users. Click Yes on the Windows prompt to change it.');
  assert.equal(await page.isDisabled('#sw'), true, 'disabled while the change runs');
  // A checkbox without the item's attributes is left alone.
  await page.evaluate(() => { $('#main').innerHTML = '<input type="checkbox" id="plain">'; return views.startup.toggle($('#plain')); });
});

test('the End flow confirms, ends the app and says how it went', async t => {
  const start = new Date('2024-06-03T10:00:00+02:00');
  const page = await t.open({ clock: start });
  await show(page, overviewAnswer({ findings: [finding({ action: 'end_group', group_key: 'chrome' })] }));
  // Hidden, the page's own polls stay quiet, so every call below is the flow's.
  await page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
  });
  await t.pause();
  // The name is isolated from the text around it.
  const chrome = '\u2068Google Chrome\u2069';
  const end = async (answers, { name = chrome, accept = true } = {}) => {
    await page.evaluate(a => {
      TVK_MOCK.calls.length = 0;
      for (const [cmd, v] of Object.entries(a)) TVK_MOCK.set(cmd, typeof v === 'string' ? () => { throw new Error(v); } : v);
      $('#toast').hidden = true;
    }, answers);
    await page.click('#causes [data-end]');
    const dialog = await page.evaluate(() => [$('#modal-title').textContent, $('#modal-body').textContent, $('#modal-ok').textContent, $('#modal-ok').className]);
    assert.deepEqual(dialog, [`End ${name}?`, `This closes ${name} and every process it started. Anything unsaved in it will be lost.`, `End ${name}`, 'btn danger']);
    await page.click(accept ? '#modal-ok' : '#modal-cancel');
    await page.clock.runFor(300);
    return page.evaluate(() => ({
      toast: $('#toast').hidden ? null : $('#toast').textContent,
      calls: TVK_MOCK.calls.filter(c => c.cmd !== 'get_history' && c.cmd !== 'startup').map(c => [c.cmd, c.args]),
      enabled: !$('#causes [data-end]').disabled,
    }));
  };
  const endCall = ['end_group', { key: 'chrome' }];
  const cases = [
    [{ end_group: { killed: 3, remaining: [], total: 3 } }, `Ended ${chrome}`, [endCall, ['overview', {}]]],
    [{ end_group: { killed: 1, remaining: [12, 13], total: 3 }, end_pids_admin: { ok: true, remaining: [] } },
      `Ended ${chrome}`, [endCall, ['end_pids_admin', { pids: [12, 13] }], ['overview', {}]]],
    [{ end_group: { remaining: [12] }, end_pids_admin: { error: 'cancelled', ok: false, remaining: [12] } },
      `${chrome} is still running because the Windows prompt was declined.`, [endCall, ['end_pids_admin', { pids: [12] }], ['overview', {}]]],
    [{ end_group: { remaining: [12] }, end_pids_admin: { ok: true, remaining: [12] } },
      `${chrome} is protected, usually by its anti-cheat, so Windows won't let other apps close it. Quit from inside it or press Alt+F4.`,
      [endCall, ['end_pids_admin', { pids: [12] }], ['overview', {}]]],
    [{ end_group: { remaining: [12] }, end_pids_admin: { error: 'elevation failed', ok: false, remaining: [12] } },
      `${chrome} is protected, usually by its anti-cheat, so Windows won't let other apps close it. Quit from inside it or press Alt+F4.`,
      [endCall, ['end_pids_admin', { pids: [12] }], ['overview', {}]]],
    [{ end_group: 'Trovik cannot end Windows itself.' }, 'Trovik cannot end Windows itself.', [endCall]],
    [{ end_group: { remaining: [12] }, end_pids_admin: 'task 7 panicked' }, 'task 7 panicked', [endCall, ['end_pids_admin', { pids: [12] }]]],
    [{ end_group: { killed: 1, total: 1 } }, `Ended ${chrome}`, [endCall, ['overview', {}]]],
  ];
  for (const [answers, message, calls] of cases) {
    const got = await end(answers);
    assert.deepEqual(got, { toast: message, calls, enabled: true }, JSON.stringify(answers));
  }
  // The prompt toast comes first while the elevated end runs.
  await page.evaluate(() => {
    TVK_MOCK.set('end_group', { remaining: [5] });
    TVK_MOCK.set('end_pids_admin', () => new Promise(resolve => { window.__admin = resolve; }));
  });
  await page.click('#causes [data-end]');
  await page.click('#modal-ok');
  await page.clock.runFor(300);
  assert.equal(await page.textContent('#toast'), `${chrome} is running as administrator. Click Yes on the Windows prompt to close it.`);
  assert.equal(await page.isDisabled('#causes [data-end]'), true, 'the button waits for the end');
  assert.equal(await page.getAttribute('#causes [data-end]', 'aria-busy'), 'true');
  // One end of an app at a time: pressed again meanwhile, nothing is asked.
  await page.$eval('#causes [data-end]', b => b.dispatchEvent(new MouseEvent('click', { bubbles: true })));
  assert.equal(await page.isHidden('#modal'), true);
  await page.evaluate(() => window.__admin({ ok: true, remaining: [] }));
  await page.clock.runFor(300);
  assert.equal(await page.textContent('#toast'), `Ended ${chrome}`);
  assert.equal(await page.isDisabled('#causes [data-end]'), false);

  await page.evaluate(() => { TVK_MOCK.calls.length = 0; });
  await show(page, overviewAnswer({ findings: [finding({ action: 'end_group', group_key: 'chrome' })] }));
  const declined = await end({ end_group: { remaining: [] } }, { accept: false });
  assert.equal(declined.calls.filter(c => c[0] === 'end_group').length, 0, 'Cancel ends nothing');
});

test('an End button without a name speaks of "this app"', async t => {
  const page = await t.open({ hash: '#apps' });
  await page.waitForFunction(() => current === 'apps');
  await page.evaluate(() => $('#main').insertAdjacentHTML('beforeend', '<button data-end="chrome"><b>End</b></button>'));
  await page.click('#main [data-end] b');
  assert.equal(await page.textContent('#modal-title'), 'End this app?');
  assert.equal(await page.textContent('#modal-body'), 'This closes this app and every process it started. Anything unsaved in it will be lost.');
  await page.click('#modal-ok');
  await page.waitForFunction(() => $('#toast').textContent === 'Ended this app');
});

test('a tool button opens its tool and shows why when it cannot', async t => {
  const page = await t.open();
  await show(page, overviewAnswer({ findings: [finding({ action: 'tool:power_settings', title: 'Your processor is held back' })] }));
  await page.click('#causes [data-tool]');
  await page.waitForFunction(() => TVK_MOCK.calls.some(c => c.cmd === 'open_tool'));
  assert.deepEqual(await t.calls('open_tool'), [{ which: 'power_settings' }]);
  await page.evaluate(() => TVK_MOCK.fail('open_tool', 'Unknown tool.'));
  await page.click('#causes [data-tool]');
  await page.waitForFunction(() => !$('#toast').hidden && $('#toast').textContent === 'Unknown tool.');
});

function aside(page) {
  return page.$$eval('#live dl', lists => lists.map(dl =>
    [...dl.querySelectorAll('dt')].map(dt => [dt.textContent, dt.nextElementSibling.textContent])));
}

test('the Lately panel tells the last slowdown, the week, the uptime and what runs', async t => {
  const now = Date.parse('2024-06-03T15:00:00+02:00') / 1000;
  const since = now - 604800;
  const page = await t.open({ clock: new Date(now * 1000), fails: { get_history: 'no history yet', apps: 'not yet' } });
  await t.pause();
  const o = overviewAnswer({ uptime: 3 * 3600 + 60, processCount: 250 });
  await show(page, o);
  let [lately] = await aside(page);
  assert.deepEqual(lately, [['Last slowdown', 'Loading…'], ['This week', '…'], ['Up for', '3 hr'], ['Running', '250 processes']]);

  const draw = async (history, fields = {}, count = 0) => {
    await page.evaluate(([h, c]) => {
      lastHistory = h;
      noteApps({ groups: Array.from({ length: c }, (_, i) => ({ count: i === 0 ? 243 : 1 })) });
    }, [history, count]);
    await page.evaluate(answer => views.overview.live(answer), { ...o, ...fields });
    return (await aside(page))[0];
  };
  const ep = (start, end, names = []) => episode(start, end, { culprits: names.map(n => culprit(n)) });

  lately = await draw(historyAnswer(now, {
    since, current: ep(now - 120, now, ['Google Chrome']),
    episodes: [ep(now - 7200, now - 7000, ['Steam']), ep(now - 86400, now - 86000), ep(since - 500, since - 100)],
  }), {}, 8);
  // The slowdown going on now counts in the week, as History lists it. Apps
  // and processes are counted from the same apps answer, not the
  // overview's process count polled apart from it.
  assert.deepEqual(lately, [['Last slowdown', 'Happening now: Google Chrome See History'], ['This week', '3 slowdowns'],
    ['Up for', '3 hr'], ['Running', '8 apps, 250 processes']]);
  assert.equal(await page.$eval('#live .lately .hot', b => b.textContent), 'Happening now');
  assert.equal(await page.$eval('#live .lately a', a => a.getAttribute('href')), '#history');

  lately = await draw(historyAnswer(now, { since, episodes: [ep(now - 7200, now - 7000, ['Steam'])] }), { uptime: 604800 });
  assert.deepEqual(lately[0], ['Last slowdown', 'Today, 1:00\u00a0PM: Steam See History']);
  assert.deepEqual(lately[1], ['This week', '1 slowdown']);
  assert.deepEqual(lately[2], ['Up for', '7 days (a restart clears out leftovers)']);

  lately = await draw(historyAnswer(now, { since, episodes: [ep(now - 86400 - 3600, now - 86000)] }), { uptime: 604799 });
  assert.deepEqual(lately[0], ['Last slowdown', 'Yesterday, 2:00\u00a0PM See History']);
  assert.deepEqual(lately[2], ['Up for', '7 days']);

  lately = await draw(historyAnswer(now, { since, current: ep(now - 60, now), episodes: [] }));
  assert.deepEqual(lately.slice(0, 2), [['Last slowdown', 'Happening now See History'], ['This week', '1 slowdown']]);

  lately = await draw(historyAnswer(now, { since, episodes: [ep(since - 900, since - 1)] }));
  assert.deepEqual(lately.slice(0, 2), [['Last slowdown', 'None in the last 7 days'], ['This week', '0 slowdowns']]);
  assert.equal(await page.locator('#live .lately a').count(), 0);
  // The overview's own count, polled apart, does not mix in.
  lately = await draw(historyAnswer(now, { since, episodes: [] }), { processCount: 260 }, 8);
  assert.deepEqual(lately.at(-1), ['Running', '8 apps, 250 processes']);
  // Before the first sample there is nothing running to count.
  lately = await draw(historyAnswer(now, { since, episodes: [] }), { samples: 0, processCount: 0 }, 0);
  assert.deepEqual(lately.map(([label]) => label), ['Last slowdown', 'This week', 'Up for']);
});

test('the This PC panel sums up the hardware, with or without the system facts', async t => {
  const page = await t.open();
  await show(page, overviewAnswer({ system: null, memTotal: 16 * GiB, cpuBrand: '  Intel(R) Core(TM) i7-9750H CPU @ 2.60GHz  ' }));
  assert.deepEqual((await aside(page))[1], [['Processor', 'Intel Core i7-9750H'], ['Memory', '16.0 GB']]);

  await show(page, overviewAnswer({
    memTotal: 32 * GiB,
    system: {
      manufacturer: 'LENOVO', model: 'ThinkPad P1', cpu: 'Intel(R) Xeon(R) W-10855M CPU @ 2.80GHz', cores: 6, threads: 12,
      ramSticks: [{ size: 16 * GiB }, { size: 16 * GiB }], ramSlots: 4,
      gpus: [{ name: 'NVIDIA Quadro T2000', vram: 4 * GiB }, { name: 'Intel(R) UHD Graphics 630', vram: 536870912 }],
      drives: [{ letter: 'C:', media: 'SSD' }, { letter: 'D:', media: 'Unknown' }],
      os: 'Microsoft Windows 11 Pro', build: '22631',
    },
  }));
  assert.deepEqual((await aside(page))[1], [
    ['Model', 'LENOVO ThinkPad P1'],
    ['Processor', 'Intel Xeon W-10855M, 6 cores / 12 threads'],
    ['Memory', '32.0 GB, 2 of 4 slots used'],
    ['Graphics', 'NVIDIA Quadro T2000 (4.0 GB), Intel(R) UHD Graphics 630'],
    ['Drives', 'C: SSD, D:'],
    ['Windows', 'Windows 11 Pro (build 22631)'],
  ]);

  await show(page, overviewAnswer({ cpuBrand: 'Fallback CPU', system: { model: '', cpu: '', ramSticks: [{ size: GiB }], ramSlots: 0, gpus: [], drives: [], os: '' } }));
  assert.deepEqual((await aside(page))[1], [['Processor', 'Fallback CPU'], ['Memory', '16.0 GB, 1 of 1 slots used']]);
});

test('the aside follows every poll while the list stays as drawn', async t => {
  const page = await t.open({ fails: { apps: 'not yet' } });
  const findings = [finding()];
  await show(page, overviewAnswer({ findings, processCount: 100 }));
  await page.evaluate(() => { $('#causes > li').mark = true; });
  await page.evaluate(o => TVK_MOCK.set('overview', o), overviewAnswer({ findings, processCount: 321 }));
  await page.evaluate(() => pollOverview());
  assert.deepEqual((await aside(page))[0].at(-1), ['Running', '321 processes']);
  assert.equal(await page.evaluate(() => $('#causes > li').mark), true);
});

// At the widths where the aside's panels are narrow (1366 and 1600 px), a
// count is never split from its noun: "1427 / processes", "8 / cores".
test('the aside keeps every count with its noun', async t => {
  const checks = readFileSync(path.join(ROOT, 'tests/page/layout-faults.js'), 'utf8');
  const page = await t.open({ fails: { apps: 'not yet' }, viewport: { width: 1366, height: 768 } });
  await show(page, overviewAnswer({
    processCount: 1427, memTotal: 64 * GiB,
    system: { cpu: 'AMD Ryzen 9 7945HX with Radeon Graphics', cores: 8, threads: 16, ramSticks: [], gpus: [], drives: [] },
  }));
  const faults = [];
  for (const [width, height] of [[1366, 768], [1600, 1000]]) {
    for (let w = width - 48; w <= width + 48; w += 8) {
      await page.setViewportSize({ width: w, height });
      await page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))));
      faults.push(...await page.evaluate(`${checks}\nlayoutFaults()`));
    }
  }
  assert.deepEqual([...new Set(faults)].filter(f => /split/.test(f)), []);
});

test('an overview answer that arrives after leaving the view is kept but not drawn', async t => {
  const page = await t.open({ hash: '#apps' });
  await page.waitForFunction(() => current === 'apps');
  await page.evaluate(o => TVK_MOCK.set('overview', o), overviewAnswer({ processCount: 999 }));
  await page.evaluate(() => pollOverview());
  assert.equal(await page.evaluate(() => lastOverview.processCount), 999);
  assert.equal(await page.locator('#causes').count(), 0);
  assert.equal(await page.$eval('#main h1', h => h.textContent), 'Apps');
});
