// The shared helpers' exact rules, each as a table of cases run in the page.
import assert from 'node:assert/strict';
import { test } from './harness.mjs';

const KiB = 1024;
const TiB = 1024 ** 4;

// Runs fn(...args) in the page for every row and compares with the expected
// value; all mismatches are reported together.
async function table(page, fnName, rows) {
  // The helpers are function declarations, so they are properties of window.
  // Markup is compared as its text.
  const got = await page.evaluate(([name, list]) => list.map(([args]) => {
    const value = window[name](...args);
    return value instanceof Markup ? String(value) : value;
  }), [fnName, rows]);
  const wrong = rows
    .map(([args, want], i) => ({ args, want, got: got[i] }))
    .filter(r => JSON.stringify(r.got) !== JSON.stringify(r.want));
  assert.deepEqual(wrong, [], `${fnName} rows that differ`);
}

test('esc replaces each special character and turns any value into text', async t => {
  const page = await t.open();
  await table(page, 'esc', [
    [['&'], '&amp;'], [['<'], '&lt;'], [['>'], '&gt;'], [['"'], '&quot;'], [["'"], '&#39;'],
    [['a<b>"c"&\'d\''], 'a&lt;b&gt;&quot;c&quot;&amp;&#39;d&#39;'],
    [['&amp;'], '&amp;amp;'], [[null], ''], [[undefined], ''], [[0], '0'], [[false], 'false'], [[12.5], '12.5'],
    [['plain text'], 'plain text'],
  ]);
});

test('fmtBytes picks the unit and the decimals', async t => {
  const page = await t.open();
  await table(page, 'fmtBytes', [
    [[0], '0 B'], [[1023], '1023 B'], [[1024], '1.0 KB'], [[1536], '1.5 KB'],
    [[99.94 * KiB], '99.9 KB'], [[100 * KiB], '100 KB'], [[1048576], '1.0 MB'], [[1.25 * 1024 ** 3], '1.3 GB'],
    [[TiB], '1.0 TB'], [[1024 * TiB], '1024 TB'], [[5000 * TiB], '5000 TB'],
    [['1024'], '0 B'], [[null], '0 B'], [[undefined], '0 B'], [[NaN], '0 B'],
  ]);
});

test('fmtPct rounds to a whole percent', async t => {
  const page = await t.open();
  await table(page, 'fmtPct', [
    [[42.4], '42%'], [[42.5], '43%'], [[0], '0%'], [[100], '100%'], [[99.99], '100%'],
    [[null], '0%'], [['7'], '0%'], [[NaN], '0%'],
  ]);
});

test('fmtDur reads seconds, minutes, hours and days', async t => {
  const page = await t.open();
  await table(page, 'fmtDur', [
    [[0], '0 sec'], [[89], '89 sec'], [[89.4], '89 sec'], [[89.5], '2 min'], [[90], '2 min'],
    [[5399], '90 min'], [[5400], '2 hr'], [[86400], '24 hr'], [[172799], '48 hr'], [[172800], '2 days'],
    [[604800], '7 days'], [[null], '0 sec'],
  ]);
});

test('fmtSpan gives whole seconds below 90, else whole minutes', async t => {
  const page = await t.open();
  await table(page, 'fmtSpan', [
    [[29, 3], '87 seconds'], [[30, 3], '2 minutes'], [[100, 3], '5 minutes'], [[2, 2.5], '5 seconds'],
    [[0, 3], '0 seconds'], [[100, 10], '17 minutes'],
  ]);
});

test('bar clamps, rounds to one decimal and colours by its thresholds', async t => {
  const page = await t.open();
  const html = (cls, width) => `<div class="bar${cls}"><i style="width:${width}%"></i></div>`;
  await table(page, 'bar', [
    [[75], html(' warn', '75.0')], [[74.99], html('', '75.0')], [[90], html(' bad', '90.0')],
    [[150], html(' bad', '100.0')], [[-5], html('', '0.0')], [[NaN], html('', '0.0')],
    [[33.333], html('', '33.3')], [[50, 40, 60], html(' warn', '50.0')], [[100, 90, 101], html(' warn', '100.0')],
    [[100, 101, 101], html('', '100.0')],
  ]);
});

test('spark draws a line and an area scaled to the larger of max and the values', async t => {
  const page = await t.open();
  const svg = (w, h, inner = '') =>
    `<svg class="spark" width="${w}" height="${h}" viewBox="0 0 ${w} ${h}" aria-hidden="true" focusable="false">${inner}</svg>`;
  const paths = (line, w, h) => `<path class="area" d="${line} L${w},${h} L0,${h} Z"/><path class="line" d="${line}"/>`;
  await table(page, 'spark', [
    [[[]], svg(120, 28)],
    [[[50]], svg(120, 28)],
    [[[0, 100]], svg(120, 28, paths('M0.0,27.0 L120.0,1.0', 120, 28))],
    [[[0, 50, 100], 70, 18], svg(70, 18, paths('M0.0,17.0 L35.0,9.0 L70.0,1.0', 70, 18))],
    [[[0, 200]], svg(120, 28, paths('M0.0,27.0 L120.0,1.0', 120, 28))],
    [[[10, null, 10], 100, 28, 0], svg(100, 28, paths('M0.0,1.0 L50.0,27.0 L100.0,1.0', 100, 28))],
    [[[0, 0], 10, 10, 0], svg(10, 10, paths('M0.0,9.0 L10.0,9.0', 10, 10))],
  ]);
});

test('shortGpu drops trade marks and extra blanks', async t => {
  const page = await t.open();
  await table(page, 'shortGpu', [
    [['Intel(R) UHD Graphics'], 'Intel UHD Graphics'],
    [['  NVIDIA GeForce(TM)  RTX 4060 (tm) '], 'NVIDIA GeForce RTX 4060'],
    [['AMD Radeon(TM) Graphics'], 'AMD Radeon Graphics'],
    [[null], ''],
  ]);
});

test('kindTag labels known kinds and escapes unknown ones', async t => {
  const page = await t.open();
  await table(page, 'kindTag', [
    [['dev'], '<span class="kind dev">Developer</span>'],
    [['system'], '<span class="kind system">Windows</span>'],
    [['agent'], '<span class="kind agent">Coding agent</span>'],
    [['ai'], '<span class="kind ai">Local AI</span>'],
    [['x"<y'], '<span class="kind x&quot;&lt;y">x&quot;&lt;y</span>'],
    [['constructor'], '<span class="kind constructor">constructor</span>'],
  ]);
});

// The same hash done with arbitrary-precision integers, to check the 32-bit
// wrap-around on long keys.
function referenceColor(key) {
  let h = 0n;
  for (const ch of key.toLowerCase()) h = (h * 31n + BigInt(ch.charCodeAt(0))) % 4294967296n;
  return Number(h % 8n);
}

test('procColor hashes the lower-cased key into eight colours', async t => {
  const page = await t.open();
  const long = 'C:\\Program Files\\Some Vendor\\A Very Long Application Name\\app.exe:project-with-a-long-name';
  await table(page, 'procColor', [
    [[''], 0], [['a'], 1], [['ab'], 1], [['Chrome'], referenceColor('chrome')],
    [['\u{1F600}'], 0xD83D % 8], [[long], referenceColor(long)], [['vmmemwsl'], referenceColor('vmmemwsl')],
  ]);
});

test('procColors never repeats a colour within three rows', async t => {
  const page = await t.open();
  const c = referenceColor('a');
  await table(page, 'procColors', [
    [[['a', 'a', 'a']], [c, (c + 1) % 8, (c + 2) % 8]],
    [[['a', 'a', 'a', 'a']], [c, (c + 1) % 8, (c + 2) % 8, c]],
    [[[]], []],
  ]);
  // Also for keys that only collide after wrapping: every row differs from
  // the two above it.
  const keys = Array.from({ length: 40 }, (_, i) => 'app' + (i % 5));
  const colours = await page.evaluate(k => procColors(k), keys);
  colours.forEach((col, i) => {
    assert.ok(col >= 0 && col < 8);
    assert.notEqual(col, colours[i - 1]);
    assert.notEqual(col, colours[i - 2]);
  });
});

test('toast shows plain text, replaces the one showing and hides after its time', async t => {
  const page = await t.open({ clock: new Date('2024-06-03T10:00:00+02:00') });
  await page.evaluate(() => toast('<b>first</b>', 5000));
  assert.equal(await page.textContent('#toast'), '<b>first</b>');
  assert.equal(await page.locator('#toast b').count(), 0);
  await page.clock.runFor(3000);
  await page.evaluate(() => toast('second'));
  assert.equal(await page.textContent('#toast'), 'second');
  await page.clock.runFor(2500);
  assert.equal(await page.isVisible('#toast'), true, 'the new toast restarted the time');
  await page.clock.runFor(1100);
  assert.equal(await page.isVisible('#toast'), false);
});

test('confirmBox answers true for OK, false for Cancel and Escape, and ignores the backdrop', async t => {
  const page = await t.open();
  const ask = danger => page.evaluate(d => { window.__answer = confirmBox('End <x>?', 'Body "y"', 'End it', d); }, danger);
  const answer = () => page.evaluate(() => window.__answer);

  await ask(true);
  assert.equal(await page.textContent('#modal-title'), 'End <x>?');
  assert.equal(await page.textContent('#modal-body'), 'Body "y"');
  assert.equal(await page.textContent('#modal-ok'), 'End it');
  assert.equal(await page.getAttribute('#modal-ok', 'class'), 'btn danger');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'modal-ok');
  assert.equal(await page.evaluate(() => $('.shell').inert), true, 'the page behind cannot take the focus');
  await page.mouse.click(5, 5);
  assert.equal(await page.isVisible('#modal'), true, 'a click on the backdrop does nothing');
  await page.click('#modal-ok');
  assert.equal(await answer(), true);
  assert.equal(await page.isVisible('#modal'), false);
  assert.equal(await page.evaluate(() => $('.shell').inert), false);

  await ask(false);
  assert.equal(await page.getAttribute('#modal-ok', 'class'), 'btn primary');
  await page.click('#modal-cancel');
  assert.equal(await answer(), false);

  await ask(true);
  await page.keyboard.press('Escape');
  assert.equal(await answer(), false);
  assert.equal(await page.isVisible('#modal'), false);

  // A second question while one is open answers the first with false.
  await page.evaluate(() => {
    window.__first = confirmBox('One', '');
    window.__second = confirmBox('Two', '');
  });
  assert.equal(await page.evaluate(() => window.__first), false);
  await page.click('#modal-ok');
  assert.equal(await page.evaluate(() => window.__second), true);
});

test('dayName, timeFmt and hourFmt follow the local day, also across daylight saving time', async t => {
  // Berlin moved its clocks forward on 31 March 2024, so that day had 23 hours.
  const page = await t.open({ clock: new Date('2024-04-01T00:30:00+02:00'), timezone: 'Europe/Berlin' });
  await page.clock.pauseAt(new Date('2024-04-01T00:40:00+02:00'));
  const ts = iso => Date.parse(iso) / 1000;
  await table(page, 'dayName', [
    [[ts('2024-04-01T00:05:00+02:00')], 'Today'],
    [[ts('2024-03-31T23:55:00+02:00')], 'Yesterday'],
    [[ts('2024-03-31T00:10:00+01:00')], 'Yesterday'],
    [[ts('2024-03-30T23:50:00+01:00')], 'Saturday, Mar 30'],
    [[ts('2024-03-25T12:00:00+01:00')], 'Monday, Mar 25'],
  ]);
  await table(page, 'timeFmt', [[[ts('2024-03-31T16:05:00+02:00')], '4:05\u00a0PM'], [[ts('2024-03-31T09:30:00+02:00')], '9:30\u00a0AM']]);
  await table(page, 'hourFmt', [[[ts('2024-03-31T16:05:00+02:00')], '4 PM']]);
  assert.deepEqual(await page.evaluate(() => REASON), {
    cpu: 'Processor maxed out', memory: 'Memory ran out', both: 'Processor and memory maxed out',
  });
});

test('dayName says Yesterday for late last night on the day after clocks go back', async t => {
  // Berlin moved its clocks back on 27 October 2024: that day had 25 hours.
  const page = await t.open({ clock: new Date('2024-10-28T08:00:00+01:00'), timezone: 'Europe/Berlin' });
  const ts = iso => Date.parse(iso) / 1000;
  await table(page, 'dayName', [
    [[ts('2024-10-27T23:59:00+01:00')], 'Yesterday'],
    [[ts('2024-10-27T00:30:00+02:00')], 'Yesterday'],
    [[ts('2024-10-26T23:30:00+02:00')], 'Saturday, Oct 26'],
  ]);
});
