// The layout of every view with long lists of long names (the mock's "?long"
// answers), in both themes, at the largest and the smallest window the page
// is made for: no header cell drawn over another, no table cell's text broken
// inside a word, and no button or figure outside what can be seen across.
// Each view's screenshot goes to tests/page/out/ for people to look at.
import assert from 'node:assert/strict';
import path from 'node:path';
import { OUT, test } from './harness.mjs';

const VIEWS = ['overview', 'history', 'apps', 'graphics', 'storage', 'startup', 'dev', 'settings'];
const SIZES = [[1600, 1000], [1024, 700]];
const THEMES = ['light', 'dark'];

// Runs in the page: what is wrong with the layout of #main, as short texts.
function layoutFaults() {
  const faults = [];
  const label = el => {
    const text = (el.textContent || '').trim().replace(/\s+/g, ' ').slice(0, 40);
    return `${el.tagName.toLowerCase()}${el.className ? '.' + String(el.className).split(' ').join('.') : ''} "${text}"`;
  };
  const shown = el => {
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== 'hidden';
  };
  const textRect = el => {
    const range = document.createRange();
    range.selectNodeContents(el);
    const rects = [...range.getClientRects()].filter(r => r.width > 0);
    if (!rects.length) return null;
    return { left: Math.min(...rects.map(r => r.left)), right: Math.max(...rects.map(r => r.right)) };
  };

  // Header cells: neither a cell nor its text reaches into the next one's.
  for (const row of document.querySelectorAll('#main thead tr')) {
    const cells = [...row.children].filter(shown);
    for (let i = 0; i + 1 < cells.length; i++) {
      const [a, b] = [cells[i], cells[i + 1]];
      const ra = a.getBoundingClientRect();
      const rb = b.getBoundingClientRect();
      const ta = textRect(a);
      const tb = textRect(b);
      if (ra.right > rb.left + 1) faults.push(`header ${label(a)} overlaps ${label(b)}`);
      else if (ta && ta.right > rb.left + 1) faults.push(`header text ${label(a)} is drawn over ${label(b)}`);
      else if (tb && tb.left < ra.right - 1) faults.push(`header text ${label(b)} is drawn over ${label(a)}`);
    }
  }

  // Table cells: a word that spans two lines was broken inside it.
  const words = /\S+/g;
  for (const cell of document.querySelectorAll('#main td, #main th')) {
    if (!shown(cell)) continue;
    const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const parent = node.parentElement;
      if (!parent || !shown(parent)) continue;
      for (const m of node.data.matchAll(words)) {
        const range = document.createRange();
        range.setStart(node, m.index);
        range.setEnd(node, m.index + m[0].length);
        const tops = new Set([...range.getClientRects()].filter(r => r.width > 0).map(r => Math.round(r.top)));
        if (tops.size > 1) {
          faults.push(`the word "${m[0].slice(0, 30)}" is broken in ${label(cell)}`);
          break;
        }
      }
    }
  }

  // Buttons and figures: inside the window and inside every box that clips them.
  const clipRight = el => {
    let right = document.documentElement.clientWidth;
    for (let up = el.parentElement; up; up = up.parentElement) {
      const style = getComputedStyle(up);
      if (style.overflowX !== 'visible') right = Math.min(right, up.getBoundingClientRect().right);
    }
    return right;
  };
  for (const el of document.querySelectorAll('#main button, #main a.btn, #main .num, #main td.r')) {
    if (!shown(el)) continue;
    const r = el.getBoundingClientRect();
    if (r.right > clipRight(el) + 1) faults.push(`${label(el)} ends at ${Math.round(r.right)}, outside the visible width`);
  }
  return [...new Set(faults)];
}

// The view is drawn once nothing in it is loading any more.
async function settle(page, view) {
  await page.evaluate(v => { location.hash = v; }, view);
  await page.waitForFunction(v => current === v && !document.querySelector('#main .loading'), view, { timeout: 10000 });
  await page.evaluate(() => document.fonts.ready);
  await page.waitForTimeout(200);
}

test('layout: long lists in every view, both themes, both window sizes, keep their columns and buttons', async t => {
  const faults = [];
  for (const [width, height] of SIZES) {
    for (const theme of THEMES) {
      const page = await t.open({ query: '?long', viewport: { width, height }, colorScheme: theme });
      for (const view of VIEWS) {
        await settle(page, view);
        const where = `${view} at ${width}×${height}, ${theme}`;
        faults.push(...(await page.evaluate(layoutFaults)).map(f => `${where}: ${f}`));
        await page.screenshot({ path: path.join(OUT, `layout-${view}-${width}-${theme}.png`) });
        // And the first table, which the top of a view often leaves below the fold.
        if (await page.evaluate(() => { const table = $('#main table'); table?.scrollIntoView(); return !!table; })) {
          await page.screenshot({ path: path.join(OUT, `layout-${view}-${width}-${theme}-table.png`) });
        }
      }
    }
  }
  assert.equal(faults.length, 0, `${faults.length} layout faults:\n${faults.join('\n')}`);
});
