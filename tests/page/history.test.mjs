// The History view: the chart's geometry, the table view, the slowdowns by
// day, suggestions and automations, clearing, polling, and hostile names,
// drawn from fixtures of the get_history answer under a fixed clock.
import assert from 'node:assert/strict';
import path from 'node:path';
import { OUT, test } from './harness.mjs';
import { GiB, MiB, culprit, episode, historyAnswer, settingsRecord } from './fixtures.mjs';

// Monday 3 June 2024, 15:00 in Berlin (13:00 UTC), a multiple of 1800 s.
const NOW = Date.parse('2024-06-03T15:00:00+02:00') / 1000;
const DAY = 86400;

function point(ts, cpu, mem, fields = {}) {
  return { cpu, cpu_max: cpu + 10, gpu: 0, mem, ts, ...fields };
}

function dayAnswer(fields = {}) {
  return historyAnswer(NOW, { bucket: 300, since: NOW - DAY, settings: settingsRecord(), ...fields });
}

// Opens the page on the History view with this answer to get_history, and
// waits until it is drawn.
async function openHistory(t, answer, options = {}) {
  const page = await t.open({
    clock: new Date(NOW * 1000), hash: '#history', ...options,
    answers: { get_history: answer, ...options.answers },
  });
  await page.waitForSelector('#hist-body section');
  return page;
}

// The chart's SVG as plain values.
function chart(page) {
  return page.$eval('#hist-chart svg', svg => {
    const attrs = (el, names) => Object.fromEntries(names.map(n => [n, el.getAttribute(n)]));
    return {
      width: Number(svg.getAttribute('width')),
      height: Number(svg.getAttribute('height')),
      label: svg.getAttribute('aria-label'),
      client: svg.parentElement.clientWidth,
      grid: [...svg.querySelectorAll('line.grid')].map(l => attrs(l, ['x1', 'x2', 'y1'])),
      axis: [...svg.querySelectorAll('text.axis-label')].map(l => [l.textContent, l.getAttribute('x'), l.getAttribute('y')]),
      bands: [...svg.querySelectorAll('rect.episode')].map(r => ({
        ...attrs(r, ['x', 'y', 'width', 'height', 'rx']), title: r.querySelector('title').textContent,
      })),
      series: [...svg.querySelectorAll('path.series')].map(p => [p.getAttribute('class'), p.getAttribute('d')]),
      ends: [...svg.querySelectorAll('text.end-label')].map(l => [l.textContent, l.getAttribute('x'), l.getAttribute('y')]),
      hit: attrs(svg.querySelector('rect.hit'), ['x', 'width', 'height']),
    };
  });
}

const round2 = v => Math.round(v * 100) / 100;

test('the chart is drawn to its geometry: grid, bands, time labels, broken lines and end labels', async t => {
  const since = NOW - DAY;
  const points = [
    point(NOW - 3600, 20, 40), // joined to the next (one bucket apart)
    point(NOW - 3300, 30, 40),
    point(NOW - 2700, 40, 40), // two buckets after the one before: joined
    point(NOW - 1800, 10, 40), // three buckets after: the line breaks
    point(NOW - 1500, 50, 55),
  ];
  const page = await openHistory(t, dayAnswer({
    points,
    episodes: [
      episode(NOW - 1200, NOW - 1190, { reason: 'memory' }), // 10 s: drawn 3 px wide
      episode(since - 600, since + 1200), // began before the range: starts at the left edge
      episode(since - 900, since - 1), // ended before the range: no band
    ],
    current: episode(NOW - 3000, NOW, { reason: 'both' }),
  }));
  const c = await chart(page);
  const W = c.width;
  assert.equal(W, c.client, 'as wide as its box');
  assert.equal(c.height, 220);
  assert.equal(c.label, 'Processor and memory use over the last 24 hours');
  const X = ts => 34 + (ts - since) / DAY * (W - 130);
  const Y = v => 10 + (1 - v / 100) * 186;

  assert.deepEqual(c.grid, [0, 50, 100].map(v => ({ x1: '34', x2: String(W - 96), y1: String(round2(Y(v))) })));
  assert.deepEqual(c.axis.slice(0, 3), [['0%', '28', '200'], ['50%', '28', '107'], ['100%', '28', '14']]);
  // Every 4 hours of Unix time, Berlin's clock: 18:00 on Sunday is the first.
  assert.deepEqual(c.axis.slice(3).map(a => a[0]), ['6 PM', '10 PM', '2 AM', '6 AM', '10 AM', '2 PM']);
  assert.equal(c.axis[3][1], String(round2(X(Date.parse('2024-06-02T18:00:00+02:00') / 1000))));
  assert.equal(c.axis[3][2], '214');

  assert.deepEqual(c.bands.map(b => [b.x, b.width]), [
    [String(round2(X(NOW - 3000))), String(round2(X(NOW) - X(NOW - 3000)))],
    [String(round2(X(NOW - 1200))), '3'],
    ['34', String(round2(X(since + 1200) - 34))],
  ]);
  assert.deepEqual(c.bands.map(b => [b.y, b.height, b.rx]), Array(3).fill(['10', '186', '2']));
  assert.deepEqual(c.bands.map(b => b.title), [
    'Processor and memory maxed out 2:10\u00a0PM–3:00\u00a0PM', 'Memory ran out 2:40\u00a0PM–2:40\u00a0PM', 'Processor maxed out 2:50\u00a0PM–3:20\u00a0PM',
  ]);

  assert.deepEqual(c.series.map(s => s[0]), ['series mem', 'series cpu'], 'processor drawn last, no graphics');
  const cpu = c.series[1][1];
  assert.equal(cpu.replace(/[^ML]/g, ''), 'MLLML');
  assert.equal(cpu.split(/[ML]/)[1], `${round2(X(NOW - 3600 + 150))},${round2(Y(20))}`);

  // Processor 50 and memory 55 end 9.3 px apart: memory (higher) moves up 7,
  // the processor down 7.
  assert.deepEqual(c.ends, [
    ['Processor 50%', String(W - 88), String(round2(Y(50) + 7 + 4))],
    ['Memory 55%', String(W - 88), String(round2(Y(55) - 7 + 4))],
  ]);
  assert.deepEqual(c.hit, { x: '34', width: String(W - 130), height: '220' });
});

// Drawn in pixels at its width, the chart follows a narrower or wider window
// at once, not at the next poll (15 s later, the clock stands still here).
test('the chart is drawn again when its width changes', async t => {
  const page = await openHistory(t, dayAnswer({ points: [point(NOW - 600, 30, 30), point(NOW - 300, 40, 40)] }),
    { viewport: { width: 1400, height: 800 } });
  await t.pause();
  const asked = (await t.calls('get_history')).length;
  const before = await chart(page);
  assert.equal(before.width, before.client);
  for (const width of [1000, 1600]) {
    await page.setViewportSize({ width, height: 800 });
    await page.waitForFunction(() => {
      const svg = $('#hist-chart svg');
      return svg && Number(svg.getAttribute('width')) === svg.parentElement.clientWidth;
    }, null, { timeout: 120000, polling: 100 });
    const c = await chart(page);
    assert.notEqual(c.width, before.width, `at ${width} px`);
    assert.deepEqual(c.hit, { x: '34', width: String(c.width - 130), height: '220' });
  }
  assert.equal((await t.calls('get_history')).length, asked, 'no poll drew it');
});

test('end labels at the same height: the processor below, memory above', async t => {
  const page = await openHistory(t, dayAnswer({ points: [point(NOW - 600, 30, 30), point(NOW - 300, 40, 40)] }));
  const { ends } = await chart(page);
  const y = 10 + 0.6 * 186;
  assert.deepEqual(ends.map(e => e[2]), [String(round2(y + 7 + 4)), String(round2(y - 7 + 4))]);
});

test('the week has a label at each local midnight', async t => {
  const page = await openHistory(t, historyAnswer(NOW, {
    points: [point(NOW - 7200, 10, 20, { gpu: 3 }), point(NOW - 1800, 10, 20)],
  }));
  await page.click('[data-range="week"]');
  await page.waitForFunction(() => TVK_MOCK.calls.some(c => c.cmd === 'get_history' && c.args.range === 'week'));
  await page.waitForFunction(() => views.history.dataRange === 'week');
  const c = await chart(page);
  assert.equal(c.label, 'Processor, memory and graphics use over the last 7 days');
  assert.deepEqual(c.axis.slice(3).map(a => a[0]), ['Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun', 'Mon']);
  const X = ts => 34 + (ts - (NOW - 604800)) / 604800 * (c.width - 130);
  assert.equal(c.axis[3][1], String(round2(X(Date.parse('2024-05-28T00:00:00+02:00') / 1000))));
  assert.deepEqual(c.series.map(s => s[0]), ['series gpu', 'series mem', 'series cpu']);
  assert.deepEqual(await page.$$eval('.tabs button', b => b.map(x => [x.textContent, x.getAttribute('aria-pressed')])),
    [['24 hours', 'false'], ['7 days', 'true']]);
  assert.equal(await page.$eval('.chart-head h2', h => h.textContent), 'Processor, memory and graphics');
  assert.deepEqual(await page.$$eval('.legend .key', k => k.map(x => x.textContent)), ['Processor', 'Memory', 'Graphics', 'Overloaded']);
});

test('the table view lists the points newest first; without graphics load it has no graphics column', async t => {
  const points = [point(NOW - 900, 12.4, 50.5, { cpu_max: 80.6 }), point(NOW - 600, 20, 61)];
  const page = await openHistory(t, dayAnswer({ points }));
  assert.equal(await page.$eval('.chart-head h2', h => h.textContent), 'CPU and memory');
  assert.deepEqual(await page.$$eval('.legend .key', k => k.map(x => x.textContent)), ['Processor', 'Memory', 'Overloaded']);
  assert.equal(await page.$eval('.table-view', d => d.open), false);
  await page.click('.table-view summary');
  const table = await page.$$eval('.table-view tr', rows => rows.map(r => [...r.children].map(c => c.textContent)));
  assert.deepEqual(table, [
    ['Time', 'Processor avg', 'Processor peak', 'Memory'],
    ['Today 2:50\u00a0PM', '20%', '30%', '61%'],
    ['Today 2:45\u00a0PM', '12%', '81%', '51%'],
  ]);

  await page.evaluate(p => { TVK_MOCK.set('get_history', p); views.history.refresh(); }, dayAnswer({ points: [points[0]] }));
  await page.waitForFunction(() => $('#hist-chart .empty'));
  assert.equal(await page.textContent('#hist-chart'), 'The chart fills in as Trovik runs. Check back in a few minutes.');
  assert.equal(await page.locator('.table-view tbody tr').count(), 1, 'a single point still has its row');
});

test('hovering the chart shows the nearest point and the slowdown under it', async t => {
  const points = [point(NOW - 1500, 20, 40, { gpu: 7, cpu_max: 35 }), point(NOW - 1200, 90, 70, { gpu: 4 })];
  const page = await openHistory(t, dayAnswer({
    points,
    episodes: [episode(NOW - 1190, NOW - 900, { culprits: [culprit('Google Chrome')] })],
  }));
  const hover = async ts => {
    const { left, top, width } = await page.$eval('#hist-chart svg', s => s.getBoundingClientRect().toJSON());
    const W = await page.$eval('#hist-chart svg', s => Number(s.getAttribute('width')));
    const x = 34 + (ts - (NOW - DAY)) / DAY * (W - 130);
    await page.mouse.move(left + x * width / W, top + 100);
    return page.$eval('#hist-chart', el => ({
      tip: el.querySelector('.tip').hidden ? null : el.querySelector('.tip').innerText.split('\n'),
      hover: el.querySelector('.hover').getAttribute('visibility'),
      cross: el.querySelector('.cross').getAttribute('x1'),
      dots: [...el.querySelectorAll('.dot')].map(d => d.getAttribute('cy')),
    }));
  };
  let seen = await hover(NOW - 1490);
  assert.deepEqual(seen.tip, ['Today 2:35\u00a0PM', 'Processor 20% (peak 35%)', 'Memory 40%', 'Graphics 7%']);
  assert.equal(seen.hover, 'visible');
  assert.deepEqual(seen.dots, [String(round2(10 + 0.8 * 186)), String(round2(10 + 0.6 * 186))]);
  seen = await hover(NOW - 1100);
  assert.deepEqual(seen.tip, ['Today 2:40\u00a0PM', 'Processor 90% (peak 100%)', 'Memory 70%', 'Graphics 4%', 'Overloaded: Google Chrome']);

  await page.mouse.move(5, 5);
  seen = await page.$eval('#hist-chart', el => [el.querySelector('.tip').hidden, el.querySelector('.hover').getAttribute('visibility')]);
  assert.deepEqual(seen, [true, 'hidden']);
});

test('slowdowns are grouped by day with their reason, peaks and culprits', async t => {
  const at = iso => Date.parse(iso) / 1000;
  const page = await openHistory(t, dayAnswer({
    points: [point(NOW - 600, 10, 10), point(NOW - 300, 10, 10)],
    episodes: [
      episode(at('2024-06-03T14:10:00+02:00'), at('2024-06-03T14:16:30+02:00'), {
        reason: 'memory', peak_cpu: 71.4, peak_mem: 96.6, peak_gpu: 0.6,
        culprits: [culprit('Google Chrome', { cpu_avg: 31.5, mem_peak: 3.4 * GiB, gpu_avg: 4.9 }),
          culprit('Elden Ring', { kind: 'game', cpu_avg: 40, mem_peak: 512 * MiB, gpu_avg: 5 })],
      }),
      episode(at('2024-06-03T09:00:00+02:00'), at('2024-06-03T09:00:40+02:00'), { reason: 'cpu', peak_mem: 60.2, peak_gpu: 1 }),
      episode(at('2024-06-02T18:00:00+02:00'), at('2024-06-02T19:30:00+02:00'), { reason: 'odd' }),
      episode(NOW - DAY - 600, NOW - DAY - 1, { culprits: [culprit('Too old')] }),
    ],
  }));
  const days = await page.$$eval('.day-head', h => h.map(x => x.textContent));
  assert.deepEqual(days, ['Today', 'Yesterday']);
  const rows = await page.$$eval('.episode-row', rows => rows.map(r => ({
    when: [...r.querySelector('.when').children].map(c => c.textContent),
    line: r.children[1].firstElementChild.textContent,
    chips: [...r.querySelectorAll('.chip')].map(c => [c.className, c.textContent]),
  })));
  assert.deepEqual(rows, [
    {
      when: ['2:10\u00a0PM – 2:16\u00a0PM', '7 min'],
      line: 'Memory ran out: CPU peaked at 71%, memory 97% full',
      chips: [['chip', 'Google Chrome 32% CPU, 3.4 GB'], ['chip game', 'Elden Ring 40% CPU, 512 MB, 5% graphics']],
    },
    { when: ['9:00\u00a0AM – 9:00\u00a0AM', '40 sec'], line: 'Processor maxed out: CPU peaked at 99%, memory 60%, graphics card 1%', chips: [] },
    { when: ['6:00\u00a0PM – 7:30\u00a0PM', '2 hr'], line: 'Overloaded: CPU peaked at 99%, memory 70% full', chips: [] },
  ]);
});

test('a time keeps its AM or PM and a percentage its word at every width, in the fonts of Debian', async t => {
  // The widest times of the day, in the when column's fixed 10rem, and
  // chips long enough to break inside.
  const at = text => Date.parse(text) / 1000;
  const long = 'Microsoft Flight Simulator 2024 Community Edition';
  const page = await openHistory(t, dayAnswer({
    current: episode(NOW - 600, NOW, { culprits: [culprit(long, { cpu_avg: 28 })] }),
    episodes: [
      episode(at('2024-06-02T22:55:00+02:00'), at('2024-06-02T23:42:00+02:00'), {
        reason: 'both', culprits: [culprit(long, { kind: 'game', cpu_avg: 28, gpu_avg: 88 }), culprit('Google Chrome', { cpu_avg: 100 })],
      }),
      episode(at('2024-06-03T10:58:00+02:00'), at('2024-06-03T11:47:00+02:00'), { reason: 'memory', peak_mem: 100 }),
    ],
  }));
  // The page's sans-serif here is the one Debian gives every program.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('DOM.enable');
  await cdp.send('CSS.enable');
  const { root } = await cdp.send('DOM.getDocument');
  const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector: '.episode-row .when b' });
  const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
  assert.deepEqual(fonts.map(f => f.familyName), ['DejaVu Sans']);
  // Each piece that must stay whole and the lines it is drawn on, wherever
  // the page put it: in one text or across the elements it is marked up in.
  const split = () => page.evaluate(() => {
    const pieces = /\d{1,2}:\d{2}\s[AP]M|\d+%\s(?:CPU|graphics|full)/g;
    const out = [];
    for (const box of document.querySelectorAll('.episode-row, .now-banner')) {
      const nodes = [];
      const walk = document.createTreeWalker(box, NodeFilter.SHOW_TEXT);
      let text = '';
      for (let n = walk.nextNode(); n; n = walk.nextNode()) {
        nodes.push([n, text.length]);
        text += n.data;
      }
      const spot = i => {
        const [n, from] = nodes.findLast(([, start]) => start <= i);
        return [n, i - from];
      };
      for (const m of text.matchAll(pieces)) {
        const range = document.createRange();
        range.setStart(...spot(m.index));
        range.setEnd(...spot(m.index + m[0].length - 1));
        range.setEnd(range.endContainer, range.endOffset + 1);
        const tops = new Set([...range.getClientRects()].filter(r => r.width > 0).map(r => Math.round(r.top)));
        if (tops.size > 1) out.push(m[0]);
      }
    }
    return out;
  });
  const widths = [];
  for (let width = 360; width <= 1600; width += 8) widths.push(width);
  const faults = [];
  for (const width of widths) {
    await page.setViewportSize({ width, height: 900 });
    await page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))));
    const pieces = await split();
    if (pieces.length) faults.push(`${width} px: ${pieces.join(', ')}`);
  }
  assert.deepEqual(faults, []);
  // The time's blank is one that never breaks, in the text as in the view.
  assert.equal(await page.$eval('.episode-row:not(.ongoing) .when b', b => b.textContent), '10:58\u00a0AM – 11:47\u00a0AM');
});

test('with nothing in the range: the range text, or that recording starts now', async t => {
  const page = await openHistory(t, dayAnswer({ episodes: [episode(NOW - 2 * DAY, NOW - 2 * DAY + 60)] }));
  const text = () => page.$eval('#hist-body section:nth-of-type(2) .empty', p => p.textContent);
  assert.equal(await text(), 'No slowdowns in the last 24 hours. Overloads that last 20 seconds or more show up here.');
  assert.equal(await page.$eval('#hist-chart', c => c.textContent), 'The chart fills in as Trovik runs. Check back in a few minutes.');
  assert.equal(await page.locator('.table-view').count(), 0, 'no points, no table');

  await page.evaluate(a => { TVK_MOCK.set('get_history', a); }, historyAnswer(NOW));
  await page.click('[data-range="week"]');
  await page.waitForFunction(() => views.history.dataRange === 'week');
  assert.equal(await text(), 'No slowdowns in the last 7 days. Overloads that last 20 seconds or more show up here.');

  await page.evaluate(a => { TVK_MOCK.set('get_history', a); views.history.refresh(); }, historyAnswer(NOW, { recordingSince: null }));
  await page.waitForFunction(() => /Recording starts now/.test($('#hist-body').textContent));
  assert.equal(await text(), 'Recording starts now. Overloads that last 20 seconds or more will show up here, with the apps that caused them.');
});

test('an ongoing slowdown leads with a banner', async t => {
  const page = await openHistory(t, dayAnswer({
    current: episode(NOW - 300, NOW, { culprits: [culprit('Google Chrome', { cpu_avg: 44.5 }), culprit('Teams')] }),
  }));
  assert.equal(await page.$eval('.now-banner', b => b.getAttribute('role')), 'status');
  assert.equal(await page.$eval('.now-banner', b => b.textContent), 'Overloaded right now since 2:55\u00a0PM, mostly Google Chrome (45% CPU)See why');
  assert.equal(await page.$eval('.now-banner a', a => a.getAttribute('href')), '#overview');

  await page.evaluate(a => { TVK_MOCK.set('get_history', a); views.history.refresh(); },
    dayAnswer({ current: episode(NOW - 300, NOW) }));
  await page.waitForFunction(() => !/mostly/.test($('.now-banner').textContent));
  assert.equal(await page.$eval('.now-banner span', b => b.textContent), 'Overloaded right now since 2:55\u00a0PM');
});

test('the slowdown going on now leads the list, and the sidebar counts what the list shows', async t => {
  const cases = [
    // [closed slowdowns, the one going on now, rows of today, badge]
    [[], episode(NOW - 300, NOW - 3, { culprits: [culprit('Google Chrome')] }), ['2:55\u00a0PM – now'], '1'],
    [[episode(NOW - 7200, NOW - 7000)], episode(NOW - 300, NOW - 3), ['2:55\u00a0PM – now', '1:00\u00a0PM – 1:03\u00a0PM'], '2'],
    [[episode(NOW - 7200, NOW - 7000)], null, ['1:00\u00a0PM – 1:03\u00a0PM'], '1'],
  ];
  for (const [episodes, current, today, badge] of cases) {
    const answer = dayAnswer({ episodes, current });
    const page = await openHistory(t, answer);
    await page.waitForFunction(n => $('#badge-history').textContent === n, badge);
    const rows = await page.$$eval('.episode-row', list => list.map(r => r.querySelector('.when b').textContent));
    assert.deepEqual(rows, today, JSON.stringify(current));
    assert.equal(await page.$eval('.day-head', h => h.textContent), 'Today');
    if (current) assert.equal(await page.$eval('.episode-row', r => r.className), 'episode-row ongoing');
  }
});

test('suggestions: buttons by action, and what each one does', async t => {
  const page = await openHistory(t, dayAnswer({
    suggestions: [
      { id: 'game_boost', title: 'Turn on Game boost', detail: 'Two of three.', action: 'game_boost', action_label: 'Turn on Game boost' },
      { id: 'game_settings', title: 'Give it headroom', detail: 'Cap it.', action: 'tool:game_mode', action_label: 'Open Game Mode settings' },
      { id: 'app:x', title: 'X keeps slowing your PC down', detail: 'X was busy.', action: 'open_startup', action_label: null },
      { id: 'y', title: 'No action', detail: 'Just words.', action: null, action_label: null },
    ],
  }), { fails: { open_tool: 'No Game Mode here.' } });
  const blocks = await page.$$eval('.suggestion', s => s.map(x => [x.querySelector('h3').textContent, x.querySelector('p').textContent,
    x.querySelector('button') ? [x.querySelector('button').className, x.querySelector('button').textContent] : null]));
  assert.deepEqual(blocks, [
    ['Turn on Game boost', 'Two of three.', ['btn primary', 'Turn on Game boost']],
    ['Give it headroom', 'Cap it.', ['btn', 'Open Game Mode settings']],
    ['X keeps slowing your PC down', 'X was busy.', ['btn', 'Do it']],
    ['No action', 'Just words.', null],
  ]);

  await page.click('[data-suggest="tool:game_mode"]');
  await page.waitForFunction(() => $('#toast').textContent === 'No Game Mode here.');
  assert.deepEqual(await t.calls('open_tool'), [{ which: 'game_mode' }]);

  const before = (await t.calls('get_history')).length;
  await page.click('[data-suggest="game_boost"]');
  await page.waitForFunction(() => $('#toast').textContent === 'Game boost is on');
  assert.deepEqual(await t.calls('set_setting'), [{ name: 'game_boost', value: true }]);
  await page.waitForFunction(n => TVK_MOCK.calls.filter(c => c.cmd === 'get_history').length > n, before);

  await page.evaluate(() => TVK_MOCK.fail('set_setting', "Windows didn't allow the change."));
  await page.waitForSelector('[data-suggest="game_boost"]:not([disabled])');
  await page.click('[data-suggest="game_boost"]');
  await page.waitForFunction(() => $('#toast').textContent === "Windows didn't allow the change.");
  assert.equal(await page.$eval('[data-suggest="game_boost"]', b => b.disabled), false, 'enabled again');

  await page.click('[data-suggest="open_startup"]');
  await page.waitForFunction(() => current === 'startup');
});

test('with no suggestions the view says so', async t => {
  const page = await openHistory(t, dayAnswer({ suggestions: [] }));
  assert.equal(await page.$eval('.suggestions', s => s.textContent), 'Nothing to suggest yet. Suggestions come from the slowdowns recorded above.');
});

test('automations: switches follow the settings; a rejected switch goes back with a toast', async t => {
  const page = await openHistory(t, dayAnswer({ settings: settingsRecord({ alerts: true, game_boost: false, start_login: false }) }),
    { fails: { set_setting: "Windows didn't allow the change." } });
  const switches = () => page.$$eval('.auto-row', rows => rows.map(r => [r.querySelector('h3').textContent,
    r.querySelector('input').getAttribute('data-setting'), r.querySelector('input').getAttribute('aria-label'), r.querySelector('input').checked]));
  assert.deepEqual(await switches(), [
    ['Overload alerts', 'alerts', 'Overload alerts', true],
    ['Game boost', 'game_boost', 'Game boost', false],
    ['Start with Windows', 'start_login', 'Start with Windows', false],
  ]);
  await page.click('[data-setting="start_login"]');
  await page.waitForFunction(() => $('#toast').textContent === "Windows didn't allow the change.");
  assert.equal(await page.isChecked('[data-setting="start_login"]'), false, 'the switch went back');
  assert.equal(await page.isDisabled('[data-setting="start_login"]'), false);
  assert.deepEqual(await t.calls('set_setting'), [{ name: 'start_login', value: true }]);

  await page.evaluate(() => TVK_MOCK.reset());
  await page.click('[data-setting="alerts"]');
  await page.waitForFunction(() => $('#toast').textContent === 'Overload alerts off');
});

test('boost lines: the game and the apps that stepped aside, and the game tip', async t => {
  const page = await openHistory(t, dayAnswer({
    boost: { active: true, game: 'Elden Ring', apps: ['Google Chrome', 'Spotify'] },
    verdict: { title: 'Your graphics card is the limit' },
  }));
  assert.equal(await page.$eval('.boost-on', p => p.textContent), 'Active: Elden Ring is running; Google Chrome, Spotify stepped aside.');
  assert.equal(await page.$eval('.verdict-line', p => p.textContent), 'Right now: Your graphics card is the limit. See what to change');
  assert.equal(await page.$eval('.verdict-line a', a => a.getAttribute('href')), '#graphics');
  assert.equal(await page.$eval('.boost-on', p => p.previousElementSibling.querySelector('input').getAttribute('data-setting')), 'game_boost');

  await page.evaluate(a => { TVK_MOCK.set('get_history', a); views.history.refresh(); },
    dayAnswer({ boost: { active: true, game: 'Elden Ring', apps: [] } }));
  await page.waitForFunction(() => !$('.verdict-line'));
  assert.equal(await page.$eval('.boost-on', p => p.textContent), 'Active: Elden Ring is running.');

  await page.evaluate(a => { TVK_MOCK.set('get_history', a); views.history.refresh(); },
    dayAnswer({ boost: { active: true, game: null, apps: ['Spotify'] } }));
  await page.waitForFunction(() => !$('.boost-on'));
});

test('Clear history asks first, then clears and draws again', async t => {
  const page = await openHistory(t, dayAnswer({ episodes: [episode(NOW - 600, NOW - 500)] }));
  await page.click('#clear-hist');
  assert.equal(await page.textContent('#modal-title'), 'Clear history?');
  assert.equal(await page.textContent('#modal-body'), 'This deletes every recorded slowdown and the CPU and memory timeline. Your settings stay.');
  assert.equal(await page.$eval('#modal-ok', b => [b.textContent, b.className].join('|')), 'Clear history|btn danger');
  await page.click('#modal-cancel');
  await page.waitForTimeout(100);
  assert.deepEqual(await t.calls('clear_history'), []);

  await page.evaluate(a => TVK_MOCK.set('clear_history', () => { TVK_MOCK.set('get_history', a); return { ok: true }; }),
    dayAnswer({ recordingSince: null }));
  await page.click('#clear-hist');
  await page.click('#modal-ok');
  await page.waitForFunction(() => $('#toast').textContent === 'History cleared');
  await page.waitForFunction(() => /Recording starts now/.test($('#hist-body').textContent));
  assert.deepEqual(await t.calls('clear_history'), [{}]);

  await page.evaluate(() => TVK_MOCK.fail('clear_history', "Couldn't clear it."));
  await page.click('#clear-hist');
  await page.click('#modal-ok');
  await page.waitForFunction(() => $('#toast').textContent === "Couldn't clear it.");
});

test('the view asks every 15 seconds while shown, never while hidden; a failure shows its message', async t => {
  const page = await openHistory(t, dayAnswer());
  await t.pause();
  await page.clock.runFor(200);
  const asked = () => page.evaluate(() => TVK_MOCK.calls.filter(c => c.cmd === 'get_history' && c.args.range === 'day').length);
  const start = await asked();
  await page.clock.runFor(15000);
  assert.equal(await asked(), start + 1);
  await page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  await page.clock.runFor(60000);
  assert.equal(await asked(), start + 1, 'nothing while hidden');

  await page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'visible' });
    document.dispatchEvent(new Event('visibilitychange'));
    TVK_MOCK.fail('get_history', 'The history is busy.');
  });
  await page.clock.runFor(15100);
  assert.equal(await page.$eval('#hist-body', b => b.innerHTML), '<p class="error">The history is busy.</p>');
});

test('a poll with new points keeps the opened table, the keyboard focus and the scroll position', async t => {
  // Each poll the points move on by one: their figures change, not their count.
  const points = step => Array.from({ length: 40 }, (_, i) => point(NOW - 300 * (40 - i - step), 20 + (i + step) % 30, 50 + (i + step) % 20));
  const answer = step => dayAnswer({
    now: NOW + 300 * step, points: points(step), episodes: [episode(NOW - 7200, NOW - 6900, { culprits: [culprit('Google Chrome')] })],
    suggestions: [{ id: 'game_boost', title: 'Turn on Game boost', detail: 'Two of three.', action: 'game_boost', action_label: 'Turn on Game boost' }],
  });
  const page = await openHistory(t, answer(0), { viewport: { width: 1280, height: 600 } });
  await page.click('.table-view summary');
  await page.evaluate(() => { $('#main').scrollTop = $('#main').scrollHeight; });
  const button = await page.evaluateHandle(() => $('[data-suggest="game_boost"]'));
  await button.focus({ preventScroll: true });
  const state = () => page.evaluate(b => ({
    open: $('.table-view').open, focused: document.activeElement === b, scroll: $('#main').scrollTop,
  }), button);
  const before = await state();
  assert.ok(before.scroll > 1000, `scrolled into the table (${before.scroll})`);
  for (const step of [1, 2]) {
    await page.evaluate(a => { TVK_MOCK.set('get_history', a); return views.history.refresh(true); }, answer(step));
    assert.equal(await page.$eval('.table-view tbody td.r', td => td.textContent), `${20 + (39 + step) % 30}%`, 'drawn anew');
    assert.deepEqual(await state(), before, `poll ${step}`);
  }
});

test('an answer that arrives after leaving the view is kept but not drawn', async t => {
  const page = await openHistory(t, dayAnswer(), { answers: {} });
  await page.evaluate(late => {
    TVK_MOCK.delay = 300;
    TVK_MOCK.set('get_history', late);
    views.history.refresh();
    location.hash = '#overview';
  }, dayAnswer({ recordingSince: 1 }));
  await page.waitForFunction(() => current === 'overview');
  // Checked once the late answer is in, however long that takes.
  await page.waitForFunction(() => views.history.data.recordingSince === 1);
  assert.equal(await page.locator('#hist-body').count(), 0);
  assert.equal(await page.locator('#verdict').count(), 1);
});

const H = '<img src=x onerror="window.__pwned=1">"\'<script>window.__pwned=2</script><svg onload=window.__pwned=3>&amp;';

test('hostile names from the program stay text, in the tooltip too', async t => {
  const bad = culprit(H, { kind: H, gpu_avg: 9 });
  const page = await openHistory(t, dayAnswer({
    points: [point(NOW - 600, 50, 50, { gpu: 2 }), point(NOW - 300, 60, 50)],
    current: episode(NOW - 900, NOW, { culprits: [bad], reason: H }),
    episodes: [episode(NOW - 3600, NOW - 3000, { culprits: [bad], reason: H })],
    suggestions: [{ id: H, title: H, detail: H, action: H, action_label: H }],
    boost: { active: true, game: H, apps: [H, H] },
    verdict: { title: H },
    settings: { alerts: H, game_boost: H, start_login: H },
  }));
  const { left, top, width } = await page.$eval('#hist-chart svg', s => s.getBoundingClientRect().toJSON());
  const W = await page.$eval('#hist-chart svg', s => Number(s.getAttribute('width')));
  await page.mouse.move(left + (W - 100) * width / W, top + 100);
  await page.waitForSelector('#hist-chart .tip:not([hidden])');

  assert.ok((await page.$eval('.now-banner', b => b.textContent)).includes(`mostly ${H} (40% CPU)`));
  assert.equal(await page.$eval('.chip b', b => b.textContent), H);
  assert.ok((await page.$eval('#hist-chart .tip', b => b.textContent)).endsWith(`Overloaded: ${H}`));
  assert.equal(await page.$eval('.suggestion h3', b => b.textContent), H);
  assert.equal(await page.$eval('.suggestion button', b => b.getAttribute('data-suggest')), H);
  assert.ok((await page.$eval('.boost-on', b => b.textContent)).includes(`${H}, ${H} stepped aside`));
  assert.equal(await page.$eval('.verdict-line b', b => b.textContent), H);
  await page.click('.suggestion button');

  const audit = await page.evaluate(() => ({
    pwned: window.__pwned,
    handlers: [...document.querySelectorAll('*')].flatMap(el =>
      [...el.attributes].filter(a => /^on/i.test(a.name)).map(a => `${el.tagName} ${a.name}`)),
    images: document.querySelectorAll('img').length,
    scripts: document.querySelectorAll('script').length,
    svgs: [...document.querySelectorAll('svg')].filter(s => !s.closest('.side a')).length,
  }));
  assert.deepEqual(audit, { pwned: undefined, handlers: [], images: 1, scripts: 13, svgs: 1 });
});

test('screenshots of the History view', async t => {
  for (const [file, colorScheme, range] of [['history-light.png', 'light', 'day'], ['history-week-dark.png', 'dark', 'week']]) {
    const page = await t.open({ clock: new Date(NOW * 1000), hash: '#history', colorScheme, viewport: { width: 1240, height: 1400 } });
    await page.waitForSelector('#hist-chart svg');
    if (range === 'week') {
      await page.click('[data-range="week"]');
      await page.waitForFunction(() => views.history.dataRange === 'week');
    }
    await page.evaluate(() => document.fonts.ready);
    const { left, top, width } = await page.$eval('#hist-chart svg', s => s.getBoundingClientRect().toJSON());
    await page.mouse.move(left + width * 0.6, top + 100);
    await page.waitForTimeout(300);
    await page.screenshot({ path: path.join(OUT, file) });
  }
});
