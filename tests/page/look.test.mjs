// The look: the policy the page lives under, themes, the narrow layout,
// reduced motion, the display font and the icons the build makes, and a
// screenshot of each theme for people to look at (tests/page/out/).
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { BUILD, OUT, POLICY, ROOT, test } from './harness.mjs';
import { settingsAnswer } from './fixtures.mjs';
import { SIZE_RULE_CASES, readSizeRuleCases } from './size-rule-cases.mjs';

test('the page is served under its policy, which refuses inline scripts and handlers', async t => {
  const page = await t.open();
  const response = await page.request.get(page.url());
  assert.equal(response.headers()['content-security-policy'], POLICY);
  assert.ok(POLICY.startsWith("default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self';"));

  // The detector the other tests rely on does see a refused handler.
  t.allowViolations = true;
  await page.evaluate(() => {
    const box = document.createElement('div');
    box.innerHTML = '<img src="data:image/gif;base64,R0lGODlhAQABAAAAACw=" onerror="window.__ran=1" onload="window.__ran=1">';
    document.body.append(box);
  });
  await page.waitForTimeout(200);
  assert.equal(await page.evaluate(() => window.__ran), undefined);
  assert.ok(t.violations.length >= 1, 'the refused handler was reported');

  // Inline style attributes are allowed: the bars draw their widths so.
  await page.waitForSelector('#vitals .bar > i');
  const width = await page.$eval('#vitals .bar > i', i => i.getBoundingClientRect().width);
  assert.ok(width > 0);
});

const token = (page, name) => page.evaluate(n => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);

test('the theme follows Windows unless the setting forces light or dark', async t => {
  const cases = [
    ['dark', 'system', '#0b1813', 'dark'],
    ['light', 'system', '#eef3ef', 'light'],
    ['dark', 'light', '#eef3ef', 'light'],
    ['light', 'dark', '#0b1813', 'dark'],
  ];
  for (const [windows, theme, bg, scheme] of cases) {
    const page = await t.open({ colorScheme: windows, answers: { get_settings: settingsAnswer({ theme }) } });
    await page.waitForFunction(() => appSettings !== null);
    assert.equal(await token(page, '--bg'), bg, `${windows} Windows, theme ${theme}`);
    assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme), scheme);
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor),
      bg === '#0b1813' ? 'rgb(11, 24, 19)' : 'rgb(238, 243, 239)');
  }
});

test('a system theme follows Windows as it changes, from before the first paint', async t => {
  // Taken when the body is inserted, before any of it can be painted and
  // before the settings arrive.
  const atFirstBody = () => new MutationObserver((changes, observer) => {
    if (!document.body) return;
    observer.disconnect();
    window.__firstLook = document.documentElement.getAttribute('data-look');
  }).observe(document, { childList: true, subtree: true });
  const page = await t.open({ colorScheme: 'dark', init: atFirstBody, answers: { get_settings: settingsAnswer({ theme: 'system' }) } });
  await page.waitForFunction(() => appSettings !== null);
  assert.equal(await page.evaluate(() => window.__firstLook), 'dark');
  const shown = async () => ({
    ...(await page.evaluate(() => ({ theme: document.documentElement.getAttribute('data-theme'),
      look: document.documentElement.getAttribute('data-look') }))),
    bg: await token(page, '--bg'),
  });
  assert.deepEqual(await shown(), { theme: null, look: 'dark', bg: '#0b1813' });
  // The media query's change event can come frames after emulateMedia
  // returns: wait for it (the page's own listener, added first, runs first).
  const windows = async scheme => {
    const changed = page.evaluate(() => new Promise(resolve => systemDark.addEventListener('change', () => resolve(), { once: true })));
    await page.emulateMedia({ colorScheme: scheme });
    await changed;
  };
  await windows('light');
  assert.deepEqual(await shown(), { theme: null, look: 'light', bg: '#eef3ef' });

  // A chosen theme stays whatever Windows does, until "system" again.
  await page.evaluate(() => applyUi({ ...appSettings, theme: 'light' }));
  await windows('dark');
  assert.deepEqual(await shown(), { theme: 'light', look: 'light', bg: '#eef3ef' });
  await page.evaluate(() => applyUi({ ...appSettings, theme: 'system' }));
  assert.deepEqual(await shown(), { theme: null, look: 'dark', bg: '#0b1813' });
});

test('at 760 pixels or less the sidebar is a row at the top, its live figures on a line of their own', async t => {
  // [window, text size, the sidebar a row]: 900 at 125 % leaves 720 pixels of text.
  const cases = [[[760, 700], 100, true], [[761, 700], 100, false], [[900, 600], 125, true], [[900, 600], 110, false]];
  for (const [[width, height], size, row] of cases) {
    const page = await t.open({ viewport: { width, height }, answers: { get_settings: settingsAnswer({ text_size: size }) } });
    await page.waitForFunction(want => getComputedStyle(document.documentElement).fontSize === want, `${16 * size / 100}px`);
    await page.waitForSelector('#vitals .vital-row', { state: 'attached' });
    const got = await page.evaluate(() => {
      const box = el => el.getBoundingClientRect();
      const seen = el => el.checkVisibility() && box(el).width > 0 && box(el).height > 0;
      const rows = [...document.querySelectorAll('#vitals .vital-row')];
      return {
        direction: getComputedStyle($('.side')).flexDirection,
        privacy: getComputedStyle($('.privacy')).display !== 'none',
        // Each figure with its label and its bar, whole inside the window's
        // width (a sidebar column scrolls down to them).
        shown: rows.map(r => [r.querySelector('.lbl span').textContent, [r, r.querySelector('.num'), r.querySelector('.bar')]
          .every(el => seen(el) && box(el).left >= 0 && box(el).right <= innerWidth)]),
        bottom: box($('#vitals')).bottom,
        tops: [...new Set(rows.map(r => Math.round(box(r).top)))].length,
        belowLinks: box($('#vitals')).top >= Math.max(...[...document.querySelectorAll('.side a')].map(a => box(a).bottom)),
        sideBottom: box($('.side')).bottom,
        mainTop: box($('#main')).top,
      };
    });
    const where = `${width}×${height} at ${size} %`;
    assert.equal(got.direction, row ? 'row' : 'column', where);
    assert.deepEqual(got.shown, [['CPU', true], ['Memory', true], ['Graphics', true], ['C: drive', true]], where);
    assert.equal(got.belowLinks, true, where);
    assert.equal(got.privacy, !row, where);
    if (row) {
      assert.equal(got.tops, 1, `${where}: the figures share one line`);
      assert.ok(got.bottom <= height, `${where}: the figures are in sight`);
      assert.ok(got.mainTop >= got.sideBottom - 1, 'the main area sits below the sidebar');
      // The row is as tall as what it holds (not drawn over the main area).
      assert.ok(got.bottom <= got.sideBottom + 1, `${where}: the sidebar holds its figures`);
    }
  }
});

test('in a short window the sidebar\'s last live figure is in sight, up to the largest text size', async t => {
  // [window, text size]: with the graphics card's figure the sidebar holds four.
  const cases = [[[1024, 700], 125], [[1024, 640], 125], [[1024, 731], 125], [[1366, 768], 125], [[900, 600], 110], [[1240, 820], 100]];
  for (const [[width, height], size] of cases) {
    const page = await t.open({ viewport: { width, height }, answers: { get_settings: settingsAnswer({ text_size: size }) } });
    await page.waitForFunction(want => getComputedStyle(document.documentElement).fontSize === want, `${16 * size / 100}px`);
    await page.waitForFunction(() => document.querySelectorAll('#vitals .vital-row').length === 4);
    await page.evaluate(() => document.fonts.ready);
    const got = await page.evaluate(() => ({
      last: $('#vitals .vital-row:last-child').getBoundingClientRect().bottom,
      side: $('.side').getBoundingClientRect().bottom,
    }));
    assert.ok(got.last <= got.side, `${width}×${height} at ${size} %: the last figure ends at ${got.last}, the sidebar at ${got.side}`);
  }
});

test('no query container is left, and the size rules follow the window, the main area and the text size', async t => {
  // A query container makes every redraw inside it cost its style and layout
  // twice: the page switches the sheet's container rules itself.
  const page = await t.open({ viewport: { width: 940, height: 700 }, answers: { get_settings: settingsAnswer({ text_size: 125 }) } });
  await page.waitForFunction(() => getComputedStyle(document.documentElement).fontSize === '20px');
  const state = () => page.evaluate(() => ({
    containers: [document.body, $('#main')].map(el => getComputedStyle(el).containerType),
    left: [...document.styleSheets].flatMap(s => [...s.cssRules]).filter(r => r instanceof CSSContainerRule).length,
    side: getComputedStyle($('.side')).flexDirection,
  }));
  // 940 pixels at 125 % are 47 rem: the narrow layout.
  assert.deepEqual(await state(), { containers: ['normal', 'normal'], left: 0, side: 'row' });
  // The text size alone changes the width in rem; the window stays as it is.
  await page.evaluate(() => applyUi({ ...appSettings, text_size: 100 }));
  assert.equal((await state()).side, 'column');
  await page.setViewportSize({ width: 700, height: 700 });
  await page.waitForFunction(() => getComputedStyle($('.side')).flexDirection === 'row');
  // A main-area rule: the Startup table's cells are tighter in a narrow main
  // area (44 rem or less), and back when the window grows.
  await page.evaluate(() => { location.hash = '#startup'; });
  const padding = () => page.$eval('.startup-table td', td => getComputedStyle(td).paddingLeft);
  await page.waitForSelector('.startup-table td');
  assert.equal(await padding(), '6px');
  await page.setViewportSize({ width: 1400, height: 700 });
  await page.waitForFunction(() => getComputedStyle($('.side')).flexDirection === 'column');
  assert.notEqual(await padding(), '6px');
});

test('a size rule outside the dialect is a fault, reported at load; every rule of the sheet is taken', async t => {
  const page = await t.open();
  const got = await page.evaluate(`(${readSizeRuleCases})(${JSON.stringify(SIZE_RULE_CASES)})`);
  assert.deepEqual(got, SIZE_RULE_CASES.map(([, want]) => want));
  // Every container rule the sheet holds is one the page switches.
  const sheet = readFileSync(path.join(ROOT, 'ui/app.css'), 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');
  const written = sheet.match(/@container\b/g).length;
  assert.deepEqual(await page.evaluate(() => [sizeRules.length, readSizeRules(document.styleSheets).faults]), [written, []]);

  // A fault in the page's own sheet is a page error as it loads, and the
  // rest of the page runs.
  for (const [css, fault] of SIZE_RULE_CASES.filter(([, want]) => typeof want === 'string')) {
    const faulty = await t.open({ init: () => {} });
    await faulty.route('**/app.css', async route => {
      const response = await route.fetch();
      await route.fulfill({ response, body: `${await response.text()}\n${css}\n` });
    });
    t.errors.length = 0;
    await faulty.reload();
    await faulty.waitForSelector('#verdict h1');
    assert.deepEqual(t.errors.map(e => e.split('\n')[0]), [`page error: Error: ${fault}`], css);
    t.errors.length = 0;
  }
});

test('reduced motion stops transitions and slows the spinner to one turn in 2 s', async t => {
  const cases = [
    [{}, false, '0.8s', '0.4s'],
    [{ reducedMotion: 'reduce' }, false, '2s', '0s'],
    [{ answers: { get_settings: settingsAnswer({ reduce_motion: true }) } }, true, '2s', '0s'],
  ];
  for (const [options, viaSetting, spin, transition] of cases) {
    const page = await t.open(options);
    if (viaSetting) await page.waitForFunction(() => document.documentElement.classList.contains('reduce-motion'));
    await page.evaluate(() => $('#main').insertAdjacentHTML('beforeend', '<p class="loading"><span class="spinner" id="sp"></span>Loading</p>'));
    await page.waitForSelector('#vitals .bar > i');
    const got = await page.evaluate(() => ({
      spin: getComputedStyle($('#sp')).animationDuration,
      name: getComputedStyle($('#sp')).animationName,
      bar: getComputedStyle($('#vitals .bar > i')).transitionDuration,
    }));
    assert.deepEqual(got, { spin, name: 'spin', bar: transition }, JSON.stringify(options));
  }
});

test('text size scales the page, and the breakpoints follow the width it leaves', async t => {
  // [window, text size, sidebar width, sidebar as a row, Overview in one column]
  const cases = [
    [[1240, 820], 100, 232, false, false],
    [[1240, 820], 125, 290, false, true], // 992 px of text at 125 %: below the 1100 px breakpoint
    [[1000, 700], 90, 208.8, false, false], // 1111 px at 90 %
    [[900, 600], 110, 255.2, false, true],
    [[900, 600], 125, 900, true, true], // 720 px at 125 %: the sidebar is a row
  ];
  for (const [[width, height], size, side, row, oneColumn] of cases) {
    const page = await t.open({ viewport: { width, height }, answers: { get_settings: settingsAnswer({ text_size: size }) } });
    await page.waitForFunction(want => getComputedStyle(document.documentElement).fontSize === want, `${16 * size / 100}px`);
    await page.waitForSelector('#causes > li');
    const got = await page.evaluate(() => ({
      side: Math.round($('.side').getBoundingClientRect().width * 10) / 10,
      row: getComputedStyle($('.side')).flexDirection === 'row',
      oneColumn: getComputedStyle($('.overview-grid')).gridTemplateColumns.split(' ').length === 1,
      shellHeight: $('.shell').getBoundingClientRect().height,
      wider: document.documentElement.scrollWidth > innerWidth,
    }));
    assert.deepEqual(got, { side, row, oneColumn, shellHeight: height, wider: false }, `${width}×${height} at ${size} %`);
  }
});

test('the display font and the icon are the build\'s files', async t => {
  const page = await t.open();
  for (const weight of ['regular', 'bold']) {
    const woff = readFileSync(path.join(BUILD, 'page/fonts', `adventor-${weight}.woff`));
    assert.equal(woff.subarray(0, 4).toString('latin1'), 'wOFF', `${weight} is a WOFF file`);
  }
  const loaded = await page.evaluate(async () => {
    await document.fonts.load('400 16px Adventor');
    await document.fonts.load('700 16px Adventor');
    return [...document.fonts].filter(f => f.family === 'Adventor' && f.status === 'loaded').map(f => f.weight).sort();
  });
  assert.deepEqual(loaded, ['400', '700']);
  await page.waitForSelector('#verdict h1');
  assert.match(await page.$eval('#verdict h1', h => getComputedStyle(h).fontFamily), /^Adventor,/);
  const licence = await page.request.get(new URL('fonts/GUST-FONT-LICENSE.txt', page.url()).href);
  assert.equal(licence.status(), 200);
  assert.match(await licence.text(), /GUST Font License/);
  assert.deepEqual(await page.$eval('.brand img', i => [i.complete, i.naturalWidth, i.naturalHeight]), [true, 128, 128]);
});

test('the application icon file holds all seven sizes as PNG images', async () => {
  const ico = readFileSync(path.join(BUILD, 'icons/icon.ico'));
  assert.deepEqual([ico.readUInt16LE(0), ico.readUInt16LE(2)], [0, 1]);
  const count = ico.readUInt16LE(4);
  const sizes = [];
  let end = 6 + 16 * count;
  for (let i = 0; i < count; i++) {
    const entry = 6 + 16 * i;
    const size = ico[entry] || 256;
    const [planes, bits, bytes, offset] = [ico.readUInt16LE(entry + 4), ico.readUInt16LE(entry + 6),
      ico.readUInt32LE(entry + 8), ico.readUInt32LE(entry + 12)];
    assert.deepEqual([ico[entry + 1] || 256, planes, bits], [size, 1, 32]);
    assert.equal(offset, end, 'images follow one another');
    const png = ico.subarray(offset, offset + bytes);
    assert.equal(png.subarray(1, 4).toString('latin1'), 'PNG');
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [size, size]);
    sizes.push(size);
    end = offset + bytes;
  }
  assert.equal(end, ico.length);
  assert.deepEqual(sizes, [16, 24, 32, 48, 64, 128, 256]);
  for (const [file, size] of [['32x32.png', 32], ['128x128.png', 128], ['128x128@2x.png', 256]]) {
    const png = readFileSync(path.join(BUILD, 'icons', file));
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [size, size], file);
  }
});

test('screenshots of each theme', async t => {
  const shots = [
    ['overview-light.png', { colorScheme: 'light' }],
    ['overview-dark.png', { colorScheme: 'dark' }],
    ['overview-narrow-dark.png', { colorScheme: 'dark', viewport: { width: 720, height: 900 } }],
    ['overview-light-confirm.png', { colorScheme: 'light', confirm: true }],
  ];
  for (const [file, options] of shots) {
    const page = await t.open({ ...options, viewport: options.viewport || { width: 1240, height: 820 } });
    await page.waitForSelector('#quick-startup .quick-row');
    await page.waitForFunction(() => lastHistory !== null);
    await page.evaluate(() => document.fonts.ready);
    if (options.confirm) await page.click('#causes [data-end]');
    await page.waitForTimeout(500);
    await page.screenshot({ path: path.join(OUT, file) });
  }
});

test('the sidebar drawing starts below the brand and never repeats above it', async t => {
  const page = await t.open({ viewport: { width: 1240, height: 820 } });
  await page.waitForSelector('.side .brand');
  // The strips as drawn, with the sidebar's content hidden, against the same
  // strips on the plain sidebar colour.
  await page.addStyleTag({ content: '.side > * { visibility: hidden !important; }' });
  const strip = y => page.screenshot({ clip: { x: 0, y, width: 231, height: 90 } });
  const [top, below] = [await strip(0), await strip(90)];
  await page.addStyleTag({ content: '.side { background: var(--board) !important; }' });
  assert.ok(top.equals(await strip(0)), 'nothing is drawn behind the brand');
  assert.ok(!below.equals(await strip(90)), 'the drawing is there below it');
});
