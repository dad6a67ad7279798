// The layout of every view with long lists of long names (the mock's "?long"
// answers) at the largest window the page is made for, at 1024×700 and at
// the window's minimum, 900×600, at each text size of the settings, in both
// themes, and in Linux's words at the largest and the smallest: no header
// cell drawn over another, no word broken inside, no text squeezed to a word
// per line, no name cut to a few letters, no figure split from its unit, and
// no button or figure outside what can be seen across
// (the checks of layout-faults.js, which the shell tests run in the real
// window too). Each view's screenshot goes to tests/page/out/ for people to
// look at.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { OUT, ROOT, pageViews, test } from './harness.mjs';

const SIZES = [[1600, 1000], [1024, 700], [900, 600]];
const TEXT_SIZES = [90, 100, 110, 125];
// Themes change no size: the dark one is drawn at the default and the largest text.
const THEMES = { 90: ['light'], 100: ['light', 'dark'], 110: ['light'], 125: ['light', 'dark'] };
// Every size and text size with Windows' words, and Linux's (which differ)
// at the two ends.
const RUNS = [
  ...SIZES.flatMap(([width, height]) => TEXT_SIZES.flatMap(size => THEMES[size].map(theme =>
    ({ system: 'windows', width, height, size, theme })))),
  { system: 'linux', width: 1600, height: 1000, size: 100, theme: 'light' },
  { system: 'linux', width: 900, height: 600, size: 125, theme: 'light' },
];
const CHECKS = readFileSync(path.join(ROOT, 'tests/page/layout-faults.js'), 'utf8');

// The view is drawn once nothing in it is loading any more, its fonts are in
// and two frames have been laid out since, as the shell tests wait in the
// real window. A busy machine may take long to get there, and only a view
// that never ends loading waits out the limit.
async function settle(page, view) {
  await page.evaluate(v => { location.hash = v; }, view);
  await page.waitForFunction(v => current === v && !document.querySelector('#main .loading'), view, { timeout: 300000 });
  await page.evaluate(async () => {
    await document.fonts.ready;
    await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
  });
}

test('layout: long lists in every view, at every window size and text size, keep their names, figures and buttons', async t => {
  const faults = [];
  for (const { system, width, height, size, theme } of RUNS) {
    const linux = system === 'linux';
    const page = await t.open({ query: linux ? '?long&linux' : '?long', viewport: { width, height }, colorScheme: theme });
    await page.evaluate(value => setSetting('text_size', value), size);
    for (const view of await pageViews(page)) {
      await settle(page, view);
      const where = `${view} at ${width}×${height}, ${size} %, ${theme}${linux ? ', Linux' : ''}`;
      faults.push(...(await page.evaluate(`${CHECKS}\nlayoutFaults()`)).map(f => `${where}: ${f}`));
      const shot = `layout-${view}-${width}-${size}-${theme}${linux ? '-linux' : ''}`;
      await page.screenshot({ path: path.join(OUT, `${shot}.png`) });
      // And the first table, which the top of a view often leaves below the fold.
      if (await page.evaluate(() => { const table = $('#main table'); table?.scrollIntoView(); return !!table; })) {
        await page.screenshot({ path: path.join(OUT, `${shot}-table.png`) });
      }
    }
  }
  assert.equal(faults.length, 0, `${faults.length} layout faults:\n${faults.join('\n')}`);
});

// Every width from the window's least to 1720 pixels, 16 apart, at the
// default and the largest text size, with scroll bars that take no room
// (overlay ones, as most Linux desktops draw) and with classic ones (as
// Windows does): a figure split from its unit, a name cut short or a button
// out of sight shows at a few widths only, which three sizes would miss. Each
// view is entered once and the window narrowed and widened under it; the four
// kinds of window run side by side.
export const SWEEP_WIDTHS = [...Array.from({ length: 52 }, (_, i) => 900 + 16 * i), 1720];

test('layout sweep: every view at every width from the least to 1720 px, at 100 and 125 %, with and without classic scroll bars', async t => {
  const sweep = async (scrollBars, size) => {
    const page = await t.open({ query: '?long', viewport: { width: SWEEP_WIDTHS[0], height: 800 }, scrollBars });
    await page.evaluate(value => { TVK_MOCK.delay = 0; return setSetting('text_size', value); }, size);
    await page.evaluate(`${CHECKS}\n0`);
    const faults = [];
    for (const view of await pageViews(page)) {
      await page.evaluate(v => viewFaults([v]), view);
      for (const width of SWEEP_WIDTHS) {
        await page.setViewportSize({ width, height: 800 });
        const found = await page.evaluate(async () => {
          await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
          return layoutFaults();
        });
        faults.push(...found.map(f => `${view} at ${width} px, ${size} %, ${scrollBars} scroll bars: ${f}`));
      }
    }
    return faults;
  };
  const runs = ['overlay', 'classic'].flatMap(bars => [100, 125].map(size => sweep(bars, size)));
  const faults = (await Promise.all(runs)).flat();
  assert.equal(faults.length, 0, `${faults.length} layout faults:\n${faults.join('\n')}`);
});
