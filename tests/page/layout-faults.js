/* What is wrong with the layout of the page as drawn, as short texts: the
   checks of tests/page/layout.test.mjs (in Chromium) and tests/shell/run.sh
   (in the real window's WebKitGTK). A plain function for both: the shell
   test sends this file as one line, so it holds no line comments and ends
   every statement with a semicolon. viewFaults runs the checks in each view
   in turn, for the width sweeps of both.

   - header cells drawn over one another;
   - a word broken inside: in a table cell any word, elsewhere a word short
     enough to fit a line (paths and addresses longer than that may break);
   - text squeezed to one word (or a few letters) per line, and a label of
     up to three words, or a command, broken over lines;
   - a name or line cut with an ellipsis to a few letters;
   - a figure split from its unit ("41.0 / GB", "4:05 / PM"), a count from
     its noun ("1427 / processes") or a percentage from its word ("28% / CPU");
   - a button, link button or figure outside the width that can be seen. */
function layoutFaults() {
  const faults = [];
  const main = document.querySelector('#main');
  const label = el => {
    const text = (el.textContent || '').trim().replace(/\s+/g, ' ').slice(0, 40);
    const cls = typeof el.className === 'string' && el.className ? '.' + el.className.trim().split(/\s+/).join('.') : '';
    return `${el.tagName.toLowerCase()}${cls} "${text}"`;
  };
  const shown = el => {
    /* Not drawn: inside a closed disclosure, or hidden by an ancestor. */
    if (typeof el.checkVisibility === 'function' && !el.checkVisibility()) return false;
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
  /* The line tops a piece of a text node is drawn on. */
  const lineTops = (node, from, to) => {
    const range = document.createRange();
    range.setStart(node, from);
    range.setEnd(node, to);
    return [...new Set([...range.getClientRects()].filter(r => r.width > 0).map(r => Math.round(r.top)))];
  };
  /* Whether the text node is all the text of the box it is laid out in (a
     label, a tag, a cell), not a piece of a longer line. */
  const wholeText = node => {
    let box = node.parentElement;
    while (box && box !== main && getComputedStyle(box).display === 'inline') box = box.parentElement;
    return !!box && box.textContent.trim() === node.data.trim();
  };

  /* Header cells: neither a cell nor its text reaches into the next one's. */
  for (const row of main.querySelectorAll('thead tr')) {
    const cells = [...row.children].filter(shown);
    for (let i = 0; i + 1 < cells.length; i++) {
      const a = cells[i];
      const b = cells[i + 1];
      const ra = a.getBoundingClientRect();
      const rb = b.getBoundingClientRect();
      const ta = textRect(a);
      const tb = textRect(b);
      if (ra.right > rb.left + 1) faults.push(`header ${label(a)} overlaps ${label(b)}`);
      else if (ta && ta.right > rb.left + 1) faults.push(`header text ${label(a)} is drawn over ${label(b)}`);
      else if (tb && tb.left < ra.right - 1) faults.push(`header text ${label(b)} is drawn over ${label(a)}`);
    }
  }

  /* The elements and texts of the main area, leaving out whole what is not
     drawn (a closed disclosure's long table, a hidden panel). */
  const elements = [];
  const texts = [];
  const walker = document.createTreeWalker(main, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, {
    acceptNode: node => {
      if (node.nodeType === Node.TEXT_NODE) return NodeFilter.FILTER_ACCEPT;
      if (typeof node.checkVisibility === 'function' && !node.checkVisibility()) return NodeFilter.FILTER_REJECT;
      return NodeFilter.FILTER_ACCEPT;
    },
  });
  for (let node = walker.nextNode(); node; node = walker.nextNode()) (node.nodeType === Node.TEXT_NODE ? texts : elements).push(node);

  /* Words and lines of every text shown in the main area. */
  /* The page's own pattern of a figure and its unit, counted noun or word (core.js). */
  const FIGURE = new RegExp(FIGURE_UNIT.source, 'g');
  for (const node of texts) {
    const parent = node.parentElement;
    if (!parent || !shown(parent) || parent.closest('.treemap, svg, .tip')) continue;
    /* A text on one line has nothing broken: most are, and the words of
       those are not measured one by one. */
    if (lineTops(node, 0, node.data.length).length <= 1) continue;
    const cell = parent.closest('td, th');
    /* A line may end after a hyphen ("4-/bit"): the parts are the words. */
    const words = [...node.data.matchAll(/[^\s-]+-*|-+/g)];
    if (!words.length) continue;
    const tops = words.map(m => lineTops(node, m.index, m.index + m[0].length));
    words.forEach((m, i) => {
      if (tops[i].length > 1 && (cell || m[0].length <= 20)) {
        faults.push(`the word "${m[0].slice(0, 30)}" is broken in ${label(cell || parent)}`);
      }
    });
    const lines = new Set(tops.flat());
    /* Two words of a longer line (the end of a sentence after a figure kept
       with its unit) may stand on two lines as the line breaks. */
    if (lines.size >= words.length && (words.length >= 3 || (words.length === 2 && wholeText(node)))) {
      faults.push(`${label(parent)} stands one word per line`);
    } else if (words.length <= 3 && lines.size > 1 && wholeText(node)) {
      faults.push(`the label ${label(parent)} is broken over ${lines.size} lines`);
    } else if (lines.size > 1 && parent.closest('code, kbd')) {
      faults.push(`the command ${label(parent)} is broken over ${lines.size} lines`);
    }
    for (const m of node.data.matchAll(FIGURE)) {
      const at = m.index + m[0].search(/\s/);
      const before = lineTops(node, at - 1, at);
      const after = lineTops(node, at + 1, at + 2);
      if (before.length && after.length && before[before.length - 1] !== after[0]) {
        faults.push(`the figure "${m[0]}" is split from its unit in ${label(parent)}`);
      }
    }
  }

  /* Names and lines cut with an ellipsis keep a readable width: 7 of their
     font's em, about a dozen letters. */
  for (const el of elements) {
    if (el.closest('.treemap')) continue;
    const style = getComputedStyle(el);
    if (style.textOverflow !== 'ellipsis' || el.scrollWidth <= el.clientWidth + 1 || !shown(el)) continue;
    const em = parseFloat(style.fontSize) || 16;
    if (el.clientWidth < 7 * em) {
      faults.push(`${label(el)} is cut to ${Math.round(el.clientWidth)} px (${(el.clientWidth / em).toFixed(1)} em)`);
    }
  }

  /* Buttons and figures: inside the window and inside every box that clips them. */
  const clipRight = el => {
    let right = document.documentElement.clientWidth;
    for (let up = el.parentElement; up; up = up.parentElement) {
      if (getComputedStyle(up).overflowX !== 'visible') right = Math.min(right, up.getBoundingClientRect().right);
    }
    return right;
  };
  const reachable = '#main button, #main a.btn, #main .num, #main td.r, .side a';
  for (const el of document.querySelectorAll(reachable)) {
    if (!shown(el)) continue;
    const r = el.getBoundingClientRect();
    if (r.right > clipRight(el) + 1) faults.push(`${label(el)} ends at ${Math.round(r.right)}, outside the visible width`);
  }
  return [...new Set(faults)];
}

/* Each view in turn, once drawn (nothing in it loading, its fonts in and two
   frames laid out since): its faults, each named by its view. */
async function viewFaults(views) {
  const faults = [];
  const frame = () => new Promise(done => requestAnimationFrame(done));
  for (const view of views) {
    location.hash = '#' + view;
    const until = Date.now() + 30000;
    while (!(current === view && !document.querySelector('#main .loading')) && Date.now() < until) await frame();
    await document.fonts.ready;
    await frame();
    await frame();
    faults.push(...layoutFaults().map(fault => view + ': ' + fault));
  }
  return faults;
}
