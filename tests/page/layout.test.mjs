// The layout of every view with long lists of long names (the mock's "?long"
// answers) at the largest window the page is made for, at 1024×700 and at
// the window's minimum, 900×600, at each text size of the settings, in both
// themes: no header cell drawn over another, no word broken inside, no text
// squeezed to a word per line, no name cut to a few letters, no figure split
// from its unit, and no button or figure outside what can be seen across
// (the checks of layout-faults.js, which the shell tests run in the real
// window too). Each view's screenshot goes to tests/page/out/ for people to
// look at.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { OUT, ROOT, test } from './harness.mjs';

const VIEWS = ['overview', 'history', 'apps', 'graphics', 'storage', 'startup', 'dev', 'settings'];
const SIZES = [[1600, 1000], [1024, 700], [900, 600]];
const TEXT_SIZES = [90, 100, 110, 125];
// Themes change no size: the dark one is drawn at the default and the largest text.
const THEMES = { 90: ['light'], 100: ['light', 'dark'], 110: ['light'], 125: ['light', 'dark'] };
const CHECKS = readFileSync(path.join(ROOT, 'tests/page/layout-faults.js'), 'utf8');

// The view is drawn once nothing in it is loading any more.
async function settle(page, view) {
  await page.evaluate(v => { location.hash = v; }, view);
  await page.waitForFunction(v => current === v && !document.querySelector('#main .loading'), view, { timeout: 10000 });
  await page.evaluate(() => document.fonts.ready);
  await page.waitForTimeout(200);
}

test('layout: long lists in every view, at every window size and text size, keep their names, figures and buttons', async t => {
  const faults = [];
  for (const [width, height] of SIZES) {
    for (const size of TEXT_SIZES) {
      for (const theme of THEMES[size]) {
        const page = await t.open({ query: '?long', viewport: { width, height }, colorScheme: theme });
        await page.evaluate(value => setSetting('text_size', value), size);
        for (const view of VIEWS) {
          await settle(page, view);
          const where = `${view} at ${width}×${height}, ${size} %, ${theme}`;
          faults.push(...(await page.evaluate(`${CHECKS}\nlayoutFaults()`)).map(f => `${where}: ${f}`));
          const shot = `layout-${view}-${width}-${size}-${theme}`;
          await page.screenshot({ path: path.join(OUT, `${shot}.png`) });
          // And the first table, which the top of a view often leaves below the fold.
          if (await page.evaluate(() => { const table = $('#main table'); table?.scrollIntoView(); return !!table; })) {
            await page.screenshot({ path: path.join(OUT, `${shot}-table.png`) });
          }
        }
      }
    }
  }
  assert.equal(faults.length, 0, `${faults.length} layout faults:\n${faults.join('\n')}`);
});
