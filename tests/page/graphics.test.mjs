// The Graphics view: the report's cards, checks by audience, apps, game
// panel and local-AI panels, and the actions its checks name.
import assert from 'node:assert/strict';
import { test } from './harness.mjs';
import { GiB, MiB, gpuAdapter, gpuApp, gpuCheck, graphicsAnswer } from './fixtures.mjs';

// Opens the Graphics view with the answer and waits for it to be drawn.
async function openWith(t, answer, options = {}) {
  const page = await t.open({ hash: '#graphics', ...options, answers: { graphics: answer, ...(options.answers || {}) } });
  await page.waitForSelector('#gfx-body section');
  return page;
}

// Draws the view again from a new answer. The mock gives the same answer
// from now on, and a poll still in flight ends first, so that the view's own
// 3 s poll cannot draw an older answer over this one.
async function redraw(page, answer) {
  await page.evaluate(a => TVK_MOCK.set('graphics', a), answer);
  await page.waitForFunction(() => !views.graphics.busy);
  await page.evaluate(a => {
    views.graphics.data = a;
    views.graphics.render();
  }, answer);
}

function tabs(page) {
  return page.$$eval('[data-gfx-filter]', list => list.map(b => ({
    id: b.dataset.gfxFilter, text: b.textContent, pressed: b.getAttribute('aria-pressed'),
    hot: b.querySelector('.count') ? b.querySelector('.count').classList.contains('hot') : null,
  })));
}

function shownChecks(page) {
  return page.$$eval('.checks > li', list => list.map(li => li.querySelector('h3').textContent));
}

test('the view asks for a full report on entry and polls without one', async t => {
  const page = await openWith(t, graphicsAnswer(), { clock: new Date('2024-06-01T12:00:00Z') });
  await t.pause();
  assert.deepEqual(await t.calls('graphics'), [{ full: true }]);
  assert.equal(await page.textContent('#main h1'), 'Graphics');
  assert.equal(await page.textContent('#main .lede'),
    "Your graphics card: what's using it, whether it's set up right, and what's holding your games back. Works with NVIDIA, AMD and Intel.");
  await page.clock.runFor(3100);
  await page.waitForFunction(() => TVK_MOCK.calls.filter(c => c.cmd === 'graphics').length === 2);
  assert.deepEqual(await t.calls('graphics'), [{ full: true }, { full: false }]);
  // "Check again" enters the view again, with a full report.
  await page.click('[data-refresh]');
  await page.waitForFunction(() => TVK_MOCK.calls.filter(c => c.cmd === 'graphics').length === 3);
  assert.deepEqual((await t.calls('graphics'))[2], { full: true });
});

test('a poll asked for while a report is in flight is dropped, and a full check waits for it', async t => {
  const page = await t.open({ hash: '#graphics', setup: mock => {
    window.__release = [];
    mock.set('graphics', () => new Promise(resolve => window.__release.push(resolve)));
  } });
  await page.waitForFunction(() => window.__release.length === 1);
  assert.equal(await page.textContent('#gfx-body'), 'Checking drivers, displays and settings…');
  await page.evaluate(() => { views.graphics.refresh(false); views.graphics.refresh(true); views.graphics.refresh(true); });
  assert.deepEqual(await t.calls('graphics'), [{ full: true }]);
  // Once it is back, the full checks asked for meanwhile run as one.
  await page.evaluate(() => window.__release[0](null));
  await page.waitForFunction(() => window.__release.length === 2);
  assert.deepEqual(await t.calls('graphics'), [{ full: true }, { full: true }]);
  // Then the polls go through again (the view's own may come first).
  await page.evaluate(() => window.__release[1](null));
  await page.waitForFunction(() => !views.graphics.busy);
  await page.evaluate(() => { views.graphics.refresh(false); });
  const later = (await t.calls('graphics')).slice(2);
  assert.ok(later.length >= 1 && later.every(c => c.full === false), JSON.stringify(later));
});

test('a failed report shows its text until the next one arrives', async t => {
  const page = await t.open({ hash: '#graphics', fails: { graphics: 'The report broke.' } });
  await page.waitForSelector('#gfx-body .error');
  assert.equal(await page.textContent('#gfx-body'), 'The report broke.');
  await page.evaluate(() => TVK_MOCK.reset());
  await page.evaluate(() => views.graphics.refresh(false));
  await page.waitForSelector('#gfx-body section');
});

test('tabs count the problems of their audience; checks of everyone show under every tab', async t => {
  const checks = [
    gpuCheck({ level: 'bad', audience: 'gaming', title: 'Doom is running on the built-in graphics chip' }),
    gpuCheck({ level: 'warn', audience: 'all', title: 'The driver is 8 months old' }),
    gpuCheck({ level: 'warn', audience: 'creating', title: 'OBS is encoding video on your processor' }),
    gpuCheck({ level: 'info', audience: 'gaming', title: 'Hardware-accelerated GPU scheduling is off' }),
    gpuCheck({ level: 'good', audience: 'ai', title: 'CUDA 12.6 is available' }),
  ];
  const page = await openWith(t, graphicsAnswer({ checks }));
  assert.deepEqual(await tabs(page), [
    { id: 'all', text: 'Everything3', pressed: 'true', hot: true },
    { id: 'gaming', text: 'Gaming2', pressed: 'false', hot: true },
    { id: 'creating', text: 'Creating2', pressed: 'false', hot: false },
    { id: 'ai', text: 'Local AI1', pressed: 'false', hot: false },
  ]);
  assert.equal((await shownChecks(page)).length, 5);
  const expected = {
    gaming: ['Doom is running on the built-in graphics chip', 'The driver is 8 months old', 'Hardware-accelerated GPU scheduling is off'],
    creating: ['The driver is 8 months old', 'OBS is encoding video on your processor'],
    ai: ['The driver is 8 months old', 'CUDA 12.6 is available'],
  };
  for (const [tab, titles] of Object.entries(expected)) {
    await page.click(`[data-gfx-filter="${tab}"]`);
    assert.deepEqual(await shownChecks(page), titles, tab);
  }
  // The tab stays through redraws and visits.
  await redraw(page, graphicsAnswer({ checks }));
  assert.equal(await page.$eval('[aria-pressed="true"]', b => b.dataset.gfxFilter), 'ai');
  await page.evaluate(() => { location.hash = '#overview'; });
  await page.waitForFunction(() => current === 'overview');
  await page.evaluate(() => { location.hash = '#graphics'; });
  await page.waitForSelector('.checks');
  assert.equal(await page.$eval('[aria-pressed="true"]', b => b.dataset.gfxFilter), 'ai');

  await redraw(page, graphicsAnswer({ checks: [checks[0]] }));
  assert.equal(await page.textContent('#gfx-body section:nth-of-type(2) .empty'),
    'Nothing to check here yet. Checks for creators and local AI appear when those apps are running.');
  assert.deepEqual((await tabs(page)).map(x => x.text), ['Everything1', 'Gaming1', 'Creating', 'Local AI']);
});

test('each check is drawn by level with its detail, fix and at most one button', async t => {
  const page = await openWith(t, graphicsAnswer({ checks: [
    gpuCheck({ level: 'bad', title: 'A', detail: 'Detail A', fix: 'Fix A' }),
    gpuCheck({ level: 'warn', title: 'B' }), gpuCheck({ level: 'info', title: 'C' }),
    gpuCheck({ level: 'good', title: 'D' }), gpuCheck({ level: 'odd', title: 'E' }),
  ] }));
  const items = await page.$$eval('.checks > li', list => list.map(li => ({
    cls: li.className, mark: li.querySelector('.dot').textContent,
    paragraphs: [...li.querySelectorAll('p')].map(p => [p.className, p.textContent]),
  })));
  assert.deepEqual(items, [
    { cls: 'bad', mark: '!', paragraphs: [['muted', 'Detail A'], ['', 'Fix A']] },
    { cls: 'warn', mark: '!', paragraphs: [] },
    { cls: 'info', mark: 'i', paragraphs: [] },
    { cls: 'good', mark: '✓', paragraphs: [] },
    { cls: 'odd', mark: '', paragraphs: [] },
  ]);
});

test('a check\'s action becomes the button of its prefix', async t => {
  const cases = [
    [{ action: 'tool:display_advanced', action_label: 'Open display settings' },
      { cls: 'btn', text: 'Open display settings', 'data-tool': 'display_advanced' }],
    [{ action: 'url:https://www.nvidia.com/en-us/drivers/', action_label: 'Get the latest driver' },
      { cls: 'btn', text: 'Get the latest driver', 'data-href': 'https://www.nvidia.com/en-us/drivers/' }],
    [{ action: 'gpu_pref:C:\\Games\\Foo\\foo.exe', action_label: 'Use the NVIDIA GeForce RTX 4060' },
      { cls: 'btn primary', text: 'Use the NVIDIA GeForce RTX 4060', 'data-gpu-pref': 'C:\\Games\\Foo\\foo.exe' }],
    [{ action: 'end:chrome', action_label: 'End Google Chrome' },
      { cls: 'btn danger', text: 'End Google Chrome', 'data-end': 'chrome', 'data-name': 'Google Chrome' }],
    [{ action: 'end:chrome', action_label: 'Close it' },
      { cls: 'btn danger', text: 'Close it', 'data-end': 'chrome', 'data-name': 'Close it' }],
    [{ action: 'tool:game_mode', action_label: null }, { cls: 'btn', text: 'Fix it', 'data-tool': 'game_mode' }],
    [{ action: 'open_graphics', action_label: 'Open' }, null],
    [{ action: null, action_label: 'Label' }, null],
  ];
  const page = await openWith(t, graphicsAnswer({ checks: cases.map(([fields], i) => gpuCheck({ title: `Check ${i}`, ...fields })) }));
  const buttons = await page.$$eval('.checks > li', list => list.map(li => {
    const all = li.querySelectorAll('button');
    if (all.length === 0) return null;
    const b = all[0];
    return { count: all.length, cls: b.className, text: b.textContent,
      ...Object.fromEntries(['data-tool', 'data-href', 'data-gpu-pref', 'data-end', 'data-name']
        .filter(a => b.hasAttribute(a)).map(a => [a, b.getAttribute(a)])) };
  }));
  cases.forEach(([fields, want], i) => {
    assert.deepEqual(buttons[i], want === null ? null : { count: 1, ...want }, JSON.stringify(fields));
  });

  // The tool button and the End flow are the page's own.
  await page.click('.checks [data-tool]');
  await page.waitForFunction(() => TVK_MOCK.calls.some(c => c.cmd === 'open_tool'));
  assert.deepEqual(await t.calls('open_tool'), [{ which: 'display_advanced' }]);
  await page.click('.checks li:nth-child(4) [data-end]');
  assert.equal(await page.textContent('#modal-title'), 'End \u2068Google Chrome\u2069?');
  await page.click('#modal-cancel');
});

test('a url: button opens the address through the program and says why it could not', async t => {
  const page = await openWith(t, graphicsAnswer({ checks: [gpuCheck({ action: 'url:https://www.amd.com/x', action_label: 'Get it' })] }));
  await page.click('[data-href]');
  await page.waitForFunction(() => TVK_MOCK.calls.some(c => c.cmd === 'open_url'));
  assert.deepEqual(await t.calls('open_url'), [{ url: 'https://www.amd.com/x' }]);
  await page.evaluate(() => TVK_MOCK.fail('open_url', 'Only web addresses can be opened.'));
  await page.click('[data-href]');
  await page.waitForFunction(() => $('#toast').textContent === 'Only web addresses can be opened.');
});

// Whether the view asked for a full check after the last set_gpu_pref call
// (its 3 s polls ask for less); run in the page.
function checkedSincePref() {
  const calls = TVK_MOCK.calls;
  const at = calls.findLastIndex(c => c.cmd === 'set_gpu_pref');
  return at >= 0 && calls.slice(at + 1).some(c => c.cmd === 'graphics' && c.args.full === true);
}

test('a gpu_pref: button sets the graphics card for the game and checks again', async t => {
  const check = gpuCheck({ level: 'bad', action: 'gpu_pref:C:\\Games\\Foo\\foo.exe', action_label: 'Use the card' });
  const page = await openWith(t, graphicsAnswer({ checks: [check] }));
  await page.click('[data-gpu-pref]');
  await page.waitForFunction(() => !$('#toast').hidden);
  assert.equal(await page.textContent('#toast'), '\u2068foo.exe\u2069 will use the graphics card from now on. Restart it to switch.');
  assert.deepEqual(await t.calls('set_gpu_pref'), [{ exe: 'C:\\Games\\Foo\\foo.exe', pref: 2 }]);
  await page.waitForFunction(checkedSincePref);

  await page.evaluate(() => TVK_MOCK.set('set_gpu_pref', { ok: false, error: 'Not now.' }));
  await page.click('[data-gpu-pref]');
  await page.waitForFunction(() => $('#toast').textContent === 'Not now.');
  await page.evaluate(() => TVK_MOCK.set('set_gpu_pref', { ok: false }));
  await page.click('[data-gpu-pref]');
  await page.waitForFunction(() => $('#toast').textContent === "Couldn't change it.");

  await page.evaluate(() => TVK_MOCK.fail('set_gpu_pref', "Trovik couldn't find that app's program file."));
  await page.click('[data-gpu-pref]');
  await page.waitForFunction(() => $('#toast').textContent === "Trovik couldn't find that app's program file.");
  assert.equal(await page.$eval('[data-gpu-pref]', b => b.disabled), false, 'the button is back');
  assert.equal(await page.evaluate(checkedSincePref), false, 'no new check after a failed call');
});

test('a check asked for while a poll is under way runs once the poll is back', async t => {
  const check = gpuCheck({ level: 'bad', action: 'gpu_pref:C:\\Games\\Foo\\foo.exe', action_label: 'Use the card' });
  const answer = graphicsAnswer({ checks: [check] });
  const page = await openWith(t, answer);
  // A poll that answers only when the test lets it.
  await page.evaluate(a => {
    TVK_MOCK.set('graphics', () => new Promise(resolve => { window.answerPoll = () => resolve(a); }));
    views.graphics.refresh(false);
  }, answer);
  await page.waitForFunction(() => typeof window.answerPoll === 'function');
  await page.click('[data-gpu-pref]');
  await page.waitForFunction(() => !$('#toast').hidden);
  assert.equal(await page.evaluate(checkedSincePref), false, 'no second report while one is under way');
  await page.evaluate(a => { TVK_MOCK.set('graphics', a); window.answerPoll(); }, answer);
  await page.waitForFunction(checkedSincePref);
});

test('without live counters a note says so, and so does the empty apps table', async t => {
  const page = await openWith(t, graphicsAnswer({ counters: false, adapters: [gpuAdapter({ live: false, busy: 0 })] }));
  assert.equal(await page.textContent('#gfx-body > .note'),
    "Windows isn't reporting live graphics use on this PC, so busy and memory figures are missing. That needs Windows 10 (version 1709 or newer) and a current graphics driver. The checks below still work.");
  assert.ok((await page.textContent('#gfx-body')).includes("Live graphics use isn't available on this PC."));
  const card = await page.$eval('.gpu-cards .panel', c => ({
    busy: c.querySelector('.gpu-busy').textContent, spark: !!c.querySelector('.spark'), engines: !!c.querySelector('.engines'),
  }));
  assert.deepEqual(card, { busy: '–', spark: false, engines: false });
  await redraw(page, graphicsAnswer());
  assert.equal(await page.locator('#gfx-body > .note').count(), 0);
  assert.ok((await page.textContent('#gfx-body')).includes('Nothing is using the graphics card right now.'));
});

test('adapter cards show load, memory, engines and what nvidia-smi knows', async t => {
  const now = Math.floor(Date.now() / 1000);
  const nvidia = { clock: 2505.4, clockMax: 3105, fan: 44.6, name: 'NVIDIA GeForce RTX 4060', pcieGen: 1, pcieGenMax: 4,
    pcieWidth: 8, pcieWidthMax: null, power: 115.2, powerLimit: 115, temp: 61.5 };
  const page = await openWith(t, graphicsAnswer({
    adapters: [
      gpuAdapter({ driverTs: now - 180 * 86400, nvidia, shared: 300 * MiB, dedicated: 7.5 * GiB }),
      gpuAdapter({ name: 'Intel(R) UHD Graphics', integrated: true, main: false, driverNvidia: null, driver: '31.0.101.5333',
        driverTs: now - 179 * 86400, shared: 600 * MiB, live: false }),
    ],
  }));
  const cards = await page.$$eval('.gpu-cards > .panel', list => list.map(c => ({
    cls: c.className, name: c.querySelector('h3').textContent, role: c.querySelector('.card-head p').textContent,
    busy: c.querySelector('.card-head .r').textContent, spark: c.querySelector('.spark') ? c.querySelector('.spark').getAttribute('width') + 'x' + c.querySelector('.spark').getAttribute('height') : null,
    memory: c.querySelector('.gpu-memory p, .card-head + p, p:not(.muted)') ? [...c.querySelectorAll('p')].map(p => p.textContent).filter(x => /memory/.test(x)) : [],
    memoryBar: c.querySelector('.gpu-memory .bar') ? c.querySelector('.gpu-memory .bar').className : null,
    engines: [...c.querySelectorAll('.engines .kv')].map(r => r.textContent),
    facts: [...c.querySelectorAll('.facts dt')].map(dt => dt.textContent + ': ' + dt.nextElementSibling.textContent),
  })));
  const date = await page.evaluate(ts => new Date(ts * 1000).toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' }), now - 180 * 86400);
  const date179 = await page.evaluate(ts => new Date(ts * 1000).toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' }), now - 179 * 86400);
  assert.deepEqual(cards[0], {
    cls: 'panel main', name: 'NVIDIA GeForce RTX 4060', role: 'Graphics card, used for games', busy: '12%busy',
    spark: '280x34', memory: ['7.5 GB of 8.0 GB graphics memory, plus 300 MB borrowed from system memory'],
    memoryBar: 'bar bad',
    engines: ['3D12%', 'Compute0%', 'Video encode0%', 'Video decode0%'],
    facts: [
      `Driver: 560.94 (${date}, 6 months old)`, 'Temperature: 62°C, fan 45%', 'Power: 115 W of 115 W',
      'Clock: 2505 MHz (max 3105)', 'PCIe link: Gen 1 x8 (card supports Gen 4 x?; it slows the link when idle)',
    ],
  });
  assert.deepEqual(cards[1], {
    cls: 'panel', name: 'Intel UHD Graphics', role: 'Built into the processor', busy: '–', spark: null,
    memory: ['Uses system memory: 600 MB right now'], memoryBar: null, engines: [],
    facts: [`Driver: 31.0.101.5333 (${date179})`],
  });
  await redraw(page, graphicsAnswer({ adapters: [gpuAdapter({ shared: 200 * MiB, dedicated: GiB, nvidia: { temp: null, power: 80, powerLimit: 0, clock: null, pcieGen: null } })] }));
  assert.deepEqual(await page.$$eval('.facts dt', l => l.map(d => d.textContent + ': ' + d.nextElementSibling.textContent)),
    ['Driver: 560.94', 'Power: 80 W']);
  assert.equal(await page.$eval('.gpu-memory p', p => p.textContent), '1.0 GB of 8.0 GB graphics memory');
  await redraw(page, graphicsAnswer({ adapters: [] }));
  assert.ok((await page.textContent('#gfx-body')).includes("Windows didn't report a graphics card."));
});

test('displays are listed under the cards with the rate they could run at', async t => {
  const page = await openWith(t, graphicsAnswer({ displays: [
    { adapter: 'x', height: 1440, hz: 60, max_hz: 165, name: 'Generic PnP Monitor', primary: true, width: 2560 },
    { adapter: 'x', height: 1080, hz: 144, max_hz: 144, name: '', primary: false, width: 1920 },
  ] }));
  assert.equal(await page.textContent('.displays'),
    'Generic PnP Monitor: 2560×1440 at 60 Hz (can do 165 Hz) · Display 2: 1920×1080 at 144 Hz');
  assert.deepEqual(await page.$$eval('.displays b', l => l.map(b => b.textContent)), ['Generic PnP Monitor', 'Display 2']);
});

test('the apps table shows load, memory, the chip and video work, and End for all but Windows', async t => {
  const page = await openWith(t, graphicsAnswer({ twoChips: true, apps: [
    gpuApp('doom', { name: 'DOOM', game: true, kind: 'game', gpu: 96.4, vram: 6 * GiB }),
    gpuApp('obs', { name: 'OBS Studio', chipIntegrated: true, chip: 'Intel(R) UHD Graphics', engines: { encode: 12, decode: 1 } }),
    gpuApp('dwm', { name: 'Desktop Window Manager', kind: 'system', exe: '', chip: null, chipIntegrated: null, vram: 0, gpu: 0.6 }),
  ] }));
  assert.deepEqual(await page.$$eval('.gfx-apps th', l => l.map(th => th.textContent)),
    ['App', '', 'Graphics', 'Graphics memory', 'Runs on', 'Video', '']);
  const rows = await page.$$eval('.gfx-apps tbody tr', list => list.map(tr => ({
    cls: tr.className, cells: [...tr.children].map(td => td.textContent),
    name: tr.querySelector('.name-cell').title,
    tip: tr.querySelector('.sub') ? tr.querySelector('.sub').title : null,
    end: tr.querySelector('[data-end]') ? [tr.querySelector('[data-end]').dataset.end, tr.querySelector('[data-end]').dataset.name] : null,
  })));
  const colors = await page.evaluate(() => procColors(['doom', 'obs', 'dwm']));
  assert.deepEqual(rows, [
    { cls: `pc pc${colors[0]}`, cells: ['DOOMC:\\Apps\\doom.exe', 'Playing', '96%', '6.0 GB', 'NVIDIA GeForce RTX 4060', '', 'End'], name: 'DOOM', tip: 'C:\\Apps\\doom.exe', end: ['doom', 'DOOM'] },
    { cls: `pc pc${colors[1]}`, cells: ['OBS StudioC:\\Apps\\obs.exe', 'App', '20%', '500 MB', 'Built-in chip', 'Encoding Playing video', 'End'], name: 'OBS Studio', tip: 'C:\\Apps\\obs.exe', end: ['obs', 'OBS Studio'] },
    { cls: `pc pc${colors[2]}`, cells: ['Desktop Window Manager', 'Windows', '1%', '–', '', '', ''], name: 'Desktop Window Manager', tip: null, end: null },
  ]);
  await redraw(page, graphicsAnswer({ twoChips: false, apps: [gpuApp('a')] }));
  assert.equal(await page.locator('.gfx-apps th').count(), 6, 'no "Runs on" column with one chip');
});

test('the game panel shows the verdict, the meters, the tips and the apps running beside it', async t => {
  const verdict = { core: 99, cpu: 45, detail: 'One processor core is at 99% while the graphics card waits at 62%. Games often lean on a single core.',
    game: 'Cyberpunk 2077', game_key: 'cyberpunk2077', gpu: 61.6, limit: 'cpu', tips: ['One', 'Two', 'Three'], title: 'Cyberpunk 2077 is limited by your processor' };
  const others = [
    { cpu: 3, gpu: 4.4, key: 'chrome', name: 'Google Chrome', vram: 600 * MiB },
    { cpu: 0, gpu: 0.5, key: 'wallpaper', name: 'Wallpaper Engine', vram: 400 * MiB },
    { cpu: 0, gpu: 2, key: 'obs', name: 'OBS', vram: 0 },
  ];
  const page = await openWith(t, graphicsAnswer({ verdict, others }));
  const panel = await page.$eval('.play', p => ({
    tag: p.querySelector('.chip.game').textContent, title: p.querySelector('h2').textContent,
    detail: p.querySelector('h2 + p').textContent,
    meters: [...p.querySelectorAll('.meter')].map(m => [m.className, m.querySelector('.lbl span').textContent, m.querySelector('.num').textContent, m.querySelector('.bar').className]),
    tips: [...p.querySelectorAll('.tips li')].map(li => li.textContent),
    others: [...p.querySelectorAll('.kv')].map(k => [k.firstElementChild.textContent, k.querySelector('[data-end]').dataset.end, k.querySelector('[data-end]').dataset.name]),
  }));
  assert.deepEqual(panel, {
    tag: 'Playing now: Cyberpunk 2077', title: verdict.title, detail: verdict.detail,
    meters: [['meter', 'Graphics card', '62%', 'bar'], ['meter limit', 'Processor', '45%', 'bar'], ['meter limit', 'Busiest processor core', '99%', 'bar']],
    tips: ['One', 'Two', 'Three'],
    others: [['Google Chrome 4% graphics, 600 MB', 'chrome', 'Google Chrome'], ['Wallpaper Engine 400 MB', 'wallpaper', 'Wallpaper Engine'], ['OBS 2% graphics', 'obs', 'OBS']],
  });
  assert.equal(await page.$eval('.play', p => p.textContent.includes('Also running while you play')), true);
  await redraw(page, graphicsAnswer({ verdict: { ...verdict, limit: 'gpu' } }));
  assert.deepEqual(await page.$$eval('.meter', l => l.map(m => m.className)), ['meter limit', 'meter', 'meter']);
  assert.equal(await page.$eval('.play', p => p.textContent.includes('Also running while you play')), false);
  await redraw(page, graphicsAnswer());
  assert.equal(await page.locator('.play').count(), 0);
});

// A PC that reports no graphics figures (Linux, or Windows without the
// graphics counters) sends gpu null: no graphics meter, which empty would
// read as a card with room to spare.
test('the game panel without a graphics figure shows no graphics meter', async t => {
  const verdict = { core: 100, cpu: 100, detail: 'The processor is at 100% (busiest core 100%).', game: 'Spinner', game_key: 'spinner',
    gpu: null, limit: 'unknown', tips: [], title: "Trovik can't tell what limits Spinner here" };
  const page = await openWith(t, graphicsAnswer({ verdict, counters: false, adapters: [] }));
  assert.deepEqual(await page.$$eval('.play .meter', l => l.map(m => [m.className, m.querySelector('.lbl span').textContent])),
    [['meter', 'Processor'], ['meter', 'Busiest processor core']]);
  assert.equal(await page.$eval('.play', p => /graphics card (waits|has room)/.test(p.textContent)), false);
  assert.equal(await page.locator('.play .tips').count(), 0);
});

// The mock's game card for each limit, at every width of the sweep and at
// 952 px, at the largest text size: each meter's label stays on one line.
test('the game card of each limit keeps its meters whole at every width', async t => {
  const widths = [952, ...Array.from({ length: 52 }, (_, i) => 900 + 16 * i), 1720];
  const faults = [];
  for (const limit of ['gpu', 'cpu', 'neither', 'unknown']) {
    const page = await t.open({ hash: '#graphics', query: `?limit=${limit}`, viewport: { width: 900, height: 800 } });
    await page.evaluate(() => setSetting('text_size', 125));
    await page.waitForSelector('.play .meter', { timeout: 120000 });
    assert.equal(await page.locator('.play .meter').count(), limit === 'unknown' ? 2 : 3, limit);
    for (const width of widths) {
      await page.setViewportSize({ width, height: 800 });
      faults.push(...(await page.evaluate(async () => {
        await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
        const lines = el => {
          const range = document.createRange();
          range.selectNodeContents(el);
          return new Set([...range.getClientRects()].filter(r => r.width > 0).map(r => Math.round(r.top))).size;
        };
        return [...document.querySelectorAll('.play .meter .lbl span')].filter(s => lines(s) > 1).map(s => s.textContent);
      })).map(label => `${limit} at ${width} px: "${label}" is broken over lines`));
    }
  }
  assert.deepEqual(faults, []);
});

test('the local AI panels: what fits, the loaded models and the tools', async t => {
  const fit = { max_q4: 10.8, rows: [
    { fp16: true, label: '1B', params: 1, q4: true, q8: true }, { fp16: false, label: '3–4B', params: 4, q4: true, q8: true },
    { fp16: false, label: '7–8B', params: 8, q4: true, q8: false }, { fp16: false, label: '12–14B', params: 14, q4: false, q8: false },
    { fp16: false, label: '24–32B', params: 32, q4: false, q8: false }, { fp16: false, label: '70B', params: 70, q4: false, q8: false },
  ], vram: 8 * GiB };
  const page = await openWith(t, graphicsAnswer({
    fit, fitCard: 'NVIDIA(R) GeForce RTX 4060',
    models: [{ name: 'llama3.1:8b', size: 5 * GiB, vram: 4 * GiB }, { name: 'empty', size: 0, vram: 1 }],
    ai: { cuda: '12.6', docker: true, wsl: true, wsl_cuda: false, wsl_gpu: true },
  }));
  const panels = await page.$$eval('.dev-grid > .panel', l => l.map(p => p.querySelector('h3').textContent));
  assert.deepEqual(panels, ['What fits on your NVIDIA GeForce RTX 4060 (8.0 GB)', 'Loaded models', 'AI tools and your graphics card']);
  assert.deepEqual(await page.$$eval('.fit tbody tr', l => l.map(tr => [...tr.children].map(td => `${td.className}:${td.textContent}`).join(' '))), [
    ':1B y:✓ y:✓ y:✓', ':3–4B y:✓ y:✓ n:–', ':7–8B y:✓ n:– n:–', ':12–14B n:– n:– n:–', ':24–32B n:– n:– n:–', ':70B n:– n:– n:–',
  ]);
  const fitNote = ' Bigger models still run, but the part that doesn\'t fit runs on the processor, several times slower.';
  assert.equal(await page.$eval('.dev-grid > .panel:first-child > p', p => p.textContent),
    "Models up to about 10B parameters fit entirely in graphics memory as 4-bit versions (like Ollama's defaults), with room for a normal-length chat." + fitNote);
  assert.deepEqual(await page.$$eval('.model .kv', l => l.map(k => k.textContent)),
    ['llama3.1:8b5.0 GB, 80% on the graphics card', 'empty0 B, 0% on the graphics card']);
  assert.equal(await page.$eval('.dev-grid > .panel:nth-child(2) > p', p => p.innerHTML), '<code>ollama stop &lt;model&gt;</code> frees its graphics memory now.');
  assert.deepEqual(await page.$$eval('.dev-grid > .panel:nth-child(3) .kv', l => l.map(k => k.textContent)),
    ['CUDA (NVIDIA)12.6', 'WSL can use itYes', 'Docker can use itNo']);

  await redraw(page, graphicsAnswer({ fit: { ...fit, max_q4: 0.8 }, fitCard: 'Small' }));
  assert.equal(await page.$eval('.dev-grid > .panel:first-child > p', p => p.textContent),
    "Your graphics card has too little memory for most local models; they'll run on the processor." + fitNote);
  assert.ok((await page.textContent('.dev-grid')).includes('No models loaded in Ollama right now.'));
  assert.deepEqual(await page.$$eval('.dev-grid > .panel:nth-child(3) .kv', l => l.map(k => k.textContent)),
    ['CUDA (NVIDIA)Not available', "WSL can use itWSL isn't installed", "Docker can use itDocker isn't installed"]);
  await redraw(page, graphicsAnswer({ fit: { ...fit, vram: 0 }, fitCard: 'None' }));
  assert.deepEqual(await page.$$eval('.dev-grid > .panel', l => l.map(p => p.querySelector('h3').textContent)),
    ['Loaded models', 'AI tools and your graphics card']);
});

test('with no model loaded the panel says whether Ollama runs, as the apps answer shows it', async t => {
  const app = (key, name, procs = []) => ({ count: 1, key, kind: 'app', name, procs: procs.map((n, i) => ({ name: n, pid: i + 1 })) });
  const cases = [
    [[app('chrome', 'Google Chrome', ['chrome.exe']), app('ollama', 'Ollama', ['ollama.exe'])], 'No models loaded in Ollama right now.'],
    [[app('helper', 'Helper', ['OLLAMA_LLAMA_SERVER.exe'])], 'No models loaded in Ollama right now.'],
    [[app('chrome', 'Google Chrome', ['chrome.exe']), null], "Ollama isn't running."],
    [null, 'No local models loaded right now.'], // no apps answer yet
  ];
  for (const [groups, want] of cases) {
    const setup = groups ? null : mock => mock.set('apps', () => new Promise(() => {}));
    const page = await openWith(t, graphicsAnswer(), { setup, answers: groups ? { apps: { groups, memTotal: GiB, ncpu: 4 } } : {} });
    await page.waitForFunction(text => [...document.querySelectorAll('.dev-grid > .panel')]
      .some(p => p.querySelector('h3').textContent === 'Loaded models' && p.querySelector('.empty')?.textContent === text), want);
  }
});

test('with no graphics card reported the view says so once', async t => {
  const page = await openWith(t, graphicsAnswer({ counters: false, adapters: [], fit: null, fitCard: null }));
  const body = await page.textContent('#gfx-body');
  assert.equal(body.split("Windows didn't report a graphics card.").length, 2, body);
  assert.ok(!/isn't reporting live graphics|Live graphics use isn't available/.test(body), body);
  assert.deepEqual(await page.$$eval('#gfx-body h2', hs => hs.map(h => h.textContent)), ['Checks', 'Local AI']);
  // Apps the counters still see are listed, card or not.
  await redraw(page, graphicsAnswer({ counters: true, adapters: [], apps: [gpuApp('chrome')] }));
  assert.deepEqual(await page.$$eval('#gfx-body h2', hs => hs.map(h => h.textContent)), ['Checks', 'Apps using the graphics card', 'Local AI']);
});

test('a redraw keeps the scroll position', async t => {
  const apps = Array.from({ length: 40 }, (_, i) => gpuApp(`app${i}`));
  const page = await openWith(t, graphicsAnswer({ apps }), { viewport: { width: 1000, height: 500 } });
  await page.evaluate(() => { $('#main').scrollTop = 700; });
  const before = await page.evaluate(() => $('#main').scrollTop);
  assert.ok(before > 0);
  await redraw(page, graphicsAnswer({ apps }));
  assert.equal(await page.evaluate(() => $('#main').scrollTop), before);
});

test('a hostile model or adapter name stays text', async t => {
  const H = '<img src=x onerror="window.__pwned=1">"\'<b>';
  const page = await openWith(t, graphicsAnswer({
    adapters: [gpuAdapter({ name: H, driver: H, driverNvidia: null, nvidia: { temp: 50, pcieGen: H, pcieWidth: H, pcieGenMax: 4 } })],
    models: [{ name: H, size: GiB, vram: GiB }], fit: { max_q4: 1, rows: [{ label: H, q4: true }], vram: GiB }, fitCard: H,
    checks: [gpuCheck({ title: H, detail: H, fix: H, level: H, audience: H, action: `end:${H}`, action_label: `End ${H}` })],
    displays: [{ name: H, width: H, height: 1, hz: 60, max_hz: 60 }],
  }));
  assert.equal(await page.$eval('.gpu-cards h3', h => h.textContent), shortGpuText(H));
  assert.equal(await page.$eval('.model b', b => b.textContent), H);
  assert.equal(await page.$eval('.checks h3', h => h.textContent), H);
  assert.equal(await page.$eval('.checks [data-end]', b => b.dataset.name), H);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.locator('#gfx-body img, #gfx-body b b').count(), 0);
});

// shortGpu of the hostile text: trade marks dropped, blanks folded.
function shortGpuText(s) {
  return s.replace(/\(R\)|\(TM\)|\(tm\)/g, '').replace(/\s+/g, ' ').trim();
}
