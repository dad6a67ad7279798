'use strict';
// Shared helpers, the router, the sidebar's live vitals and badges, the update
// note, the confirmation dialog and the toast. Plain script: everything here is
// global and used by the view scripts loaded after it.

const views = {};
let current = null;
let viewTimer = null;
let lastOverview = null;
let lastHistory = null;
let lastWindowMode = 'windowed';
const NAV_ORDER = ['overview', 'history', 'apps', 'graphics', 'storage', 'startup', 'dev'];
const KIND_LABEL = { app: 'App', game: 'Game', system: 'Windows', dev: 'Developer', ai: 'Local AI', agent: 'Coding agent' };
const PROC_COLORS = 8;

// The system the program runs on, as get_settings names it. Until it says
// otherwise the page speaks of Windows, whose texts stay as they are.
let systemName = 'windows';

// The few words that name the system or its parts. Linux has names of its
// own for them, and of Windows' tools only a place for the bin.
const SYSTEM_WORDS = {
  windows: {
    System: 'Windows', // starting a sentence
    system: 'Windows', // inside one
    kind: 'Windows', // the tag and filter of the system's own apps
    adjective: 'Windows', // its items, its folders
    bin: 'Recycle Bin',
    emptyBin: 'Empty the bin',
    aNotification: 'A Windows notification',
    startAtSignIn: 'Start with Windows',
    startsAtSignIn: 'will start with Windows',
    prompt: 'the Windows prompt',
    confirmPrompt: 'Click Yes on the Windows prompt',
    matchSystem: 'Match Windows',
    matchShort: 'Match Windows', // the theme's button
    devTools: 'Dev servers, ports, Docker, WSL and local AI', // what the Developer view shows
    trayWatch: 'Trovik keeps watching from the tray next to the clock. Right-click its icon to quit.',
    trayAtSignIn: 'Opens quietly in the tray next to the clock when you sign in.',
    csvOpens: 'CSV opens in Excel',
    gpuColumn: "Busiest graphics engine this app uses, like Task Manager's GPU column",
    recycle: 'Recycle', // the map's button that moves an item to the bin
  },
  linux: {
    System: 'Your system',
    system: 'your system',
    kind: 'System',
    adjective: 'system',
    bin: 'Trash',
    emptyBin: 'Empty the Trash',
    aNotification: 'A desktop notification',
    startAtSignIn: 'Start when you sign in',
    startsAtSignIn: 'will start when you sign in',
    prompt: 'the password prompt',
    confirmPrompt: 'Enter your password at the prompt',
    matchSystem: 'Match your system',
    matchShort: 'Match system',
    devTools: 'Dev servers, ports and local AI',
    trayWatch: "Trovik keeps watching from its icon in the tray. Open the icon's menu to quit.",
    trayAtSignIn: 'Opens quietly in the tray when you sign in.',
    csvOpens: 'CSV opens in any spreadsheet app',
    gpuColumn: 'Busiest graphics engine this app uses',
    recycle: 'Move to Trash',
  },
};
const LINUX_TOOLS = ['recycle_bin'];

function sysWord(key) {
  return SYSTEM_WORDS[systemName][key];
}

function onLinux() {
  return systemName === 'linux';
}

// Whether open_tool can open the tool here: on Linux, a button for a
// Windows tool is left out rather than failing after the click.
function hasTool(which) {
  return !onLinux() || LINUX_TOOLS.includes(which);
}

// Takes the system a get_settings answer names; true when the page's words
// changed with it.
function useSystem(name) {
  if (!Object.hasOwn(SYSTEM_WORDS, name) || name === systemName) return false;
  systemName = name;
  return true;
}

// ---- talking to the program ------------------------------------------------

// Inside the program the shell's bridge carries the command; opened in a plain
// browser for design work, the fake backend of mock.js answers instead.
function invoke(cmd, args) {
  const api = window.__TROVIK__;
  if (api && typeof api.invoke === 'function') return api.invoke(cmd, args);
  if (typeof TVK_MOCK === 'function') return TVK_MOCK(cmd, args);
  return Promise.reject('No backend to answer ' + cmd);
}

function call(cmd, args = {}) {
  return invoke(cmd, args);
}

// ---- small helpers ---------------------------------------------------------

function $(selector, root = document) {
  return root.querySelector(selector);
}

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

function esc(value) {
  return value == null ? '' : String(value).replace(/[&<>"']/g, c => ESCAPES[c]);
}

// Markup as the page builds it. html`` makes it, and wherever markup is
// built every value that is not markup is escaped as text, so a name from the
// program never needs escaping by hand.
class Markup {
  constructor(text) {
    this.text = text;
  }

  toString() {
    return this.text;
  }
}

// Markup the page's own code vouches for.
function raw(text) {
  return new Markup(String(text));
}

function markupText(value) {
  if (value instanceof Markup) return value.text;
  if (Array.isArray(value)) return value.map(markupText).join('');
  return esc(value);
}

// html`<td>${name}</td>`: every value is escaped unless it is markup itself
// (from html`` or raw); the items of an array are joined.
function html(strings, ...values) {
  let out = strings[0];
  for (let i = 0; i < values.length; i++) out += markupText(values[i]) + strings[i + 1];
  return new Markup(out);
}

// A name or path from the program, escaped and isolated from the text around
// it: whatever direction controls it holds, they end with it.
function iso(value) {
  return html`<bdi>${value}</bdi>`;
}

// The units a figure is never split from ("4.2 GB", "9 days", "80.0 MB/s",
// "4:05 PM"), and the nouns a count is never split from ("1427 processes",
// "8 cores").
const FIGURE_UNITS = '[KMGT]?B(?:/s)?|sec|min|hr|ms|days?|hours?|minutes?|seconds?|[MG]?Hz|W|AM|PM' +
  '|process(?:es)?|apps?|cores?|threads?|slowdowns?';
// The words a percentage is never split from ("28% CPU", "70% full").
const PERCENT_WORDS = 'CPU|GPU|graphics|busy|full';
// A figure and its unit, which stay on one line wherever a text breaks. The
// layout checks of the tests read the same pattern.
const FIGURE_UNIT = new RegExp(`\\d[\\d.,]*(?:\\s(?:${FIGURE_UNITS})|%\\s(?:${PERCENT_WORDS}))(?![\\w])`, 'g');

// Text as markup with each figure kept with its unit; markup stays as it is.
function figures(value) {
  if (value instanceof Markup) return value;
  const text = value == null ? '' : String(value);
  let out = '';
  let at = 0;
  for (const m of text.matchAll(FIGURE_UNIT)) {
    out += `${esc(text.slice(at, m.index))}<span class="nowrap">${esc(m[0])}</span>`;
    at = m.index + m[0].length;
  }
  return raw(out + esc(text.slice(at)));
}

// A sentence of the program's (a finding, a suggestion): isolated as a name
// is, its figures kept with their units.
function prose(value) {
  return html`<bdi>${figures(value)}</bdi>`;
}

// The same for plain text (toasts, dialogs): first strong isolate ... pop.
function isoText(value) {
  return `\u2068${String(value ?? '')}\u2069`;
}

// A finite number as it is; anything else counts as 0.
function num(value) {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

function asList(value) {
  return Array.isArray(value) ? value : [];
}

function asText(value) {
  return typeof value === 'string' ? value : '';
}

// Rounds to one decimal, halves upwards, and always writes that decimal.
// Written out by hand: sparklines format thousands of numbers per poll, and
// toFixed is several times slower.
function fixed1(x) {
  const tenths = Math.round(x * 10);
  if (!Number.isSafeInteger(tenths)) return (tenths / 10).toFixed(1);
  const abs = Math.abs(tenths);
  return (tenths < 0 ? '-' : '') + Math.floor(abs / 10) + '.' + (abs % 10);
}

const BYTE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

function fmtBytes(bytes) {
  let v = num(bytes);
  let unit = 0;
  while (v >= 1024 && unit < BYTE_UNITS.length - 1) {
    v /= 1024;
    unit++;
  }
  const text = v >= 100 || unit === 0 ? String(Math.round(v)) : fixed1(v);
  return text + ' ' + BYTE_UNITS[unit];
}

function fmtPct(p) {
  return Math.round(num(p)) + '%';
}

function fmtDur(seconds) {
  const s = Math.round(num(seconds));
  if (s < 90) return s + ' sec';
  if (s < 5400) return Math.round(s / 60) + ' min';
  if (s < 172800) return Math.round(s / 3600) + ' hr';
  return Math.round(s / 86400) + ' days';
}

function fmtSpan(samples, interval) {
  const s = num(samples) * num(interval);
  return s < 90 ? Math.round(s) + ' seconds' : Math.round(s / 60) + ' minutes';
}

function bar(pct, warnAt = 75, badAt = 90) {
  const p = Math.min(100, Math.max(0, typeof pct === 'number' && !Number.isNaN(pct) ? pct : 0));
  const cls = p >= badAt ? ' bad' : p >= warnAt ? ' warn' : '';
  return html`<div class="bar${cls}"><i style="width:${fixed1(p)}%"></i></div>`;
}

// The line and area paths of a sparkline, or null for fewer than two values.
// Views that redraw often set them on the paths they already have.
function sparkPaths(series, w = 120, h = 28, max = 100) {
  const n = Array.isArray(series) ? series.length : 0;
  if (n < 2) return null;
  let top = max;
  for (const v of series) top = Math.max(top, num(v));
  top = top || 1;
  const xs = sparkXs(n, w);
  let line = 'M' + xs[0] + ',' + tenths(h - num(series[0]) / top * (h - 2) - 1);
  for (let i = 1; i < n; i++) line += ' L' + xs[i] + ',' + tenths(h - num(series[i]) / top * (h - 2) - 1);
  return { line, area: `${line} L${w},${h} L0,${h} Z` };
}

// fixed1 for the small figures of curves, from a table.
const TENTHS = Array.from({ length: 1000 }, (_, t) => Math.floor(t / 10) + '.' + (t % 10));
function tenths(x) {
  const t = Math.round(x * 10);
  return t >= 0 && t < TENTHS.length ? TENTHS[t] : fixed1(x);
}

// The x coordinates of a curve's points, the same for every curve of a width:
// the Apps view draws hundreds of curves of 40 points every 3 seconds.
const SPARK_XS = new Map();
function sparkXs(n, w) {
  const key = n + ' ' + w;
  let xs = SPARK_XS.get(key);
  if (!xs) {
    xs = Array.from({ length: n }, (_, i) => fixed1(i / (n - 1) * w));
    SPARK_XS.set(key, xs);
  }
  return xs;
}

function spark(series, w = 120, h = 28, max = 100) {
  const head = html`<svg class="spark" width="${w}" height="${h}" viewBox="0 0 ${w} ${h}" aria-hidden="true" focusable="false">`;
  const paths = sparkPaths(series, w, h, max);
  if (!paths) return html`${head}</svg>`;
  return html`${head}<path class="area" d="${paths.area}"/><path class="line" d="${paths.line}"/></svg>`;
}

// Makes el's content match the markup, keeping every node that stays the
// same: a poll that moves a few figures redraws only those, a bar glides to
// its new width, and the keyboard focus stays where it was.
function morph(el, html) {
  const fresh = document.createElement('template');
  fresh.innerHTML = html;
  morphChildren(el, fresh.content);
}

// The same for a list whose items carry data-key, the thing each one shows:
// an item whose key is there already is updated in place however its place
// in the list changed, so a card that moves keeps its nodes and the focus.
function morphKeyed(el, html) {
  const fresh = document.createElement('template');
  fresh.innerHTML = html;
  const old = new Map();
  for (const child of el.children) if (child.dataset.key) old.set(child.dataset.key, child);
  const items = [...fresh.content.children].map(item => {
    const same = old.get(item.dataset.key);
    old.delete(item.dataset.key);
    return same && morphNode(same, item) ? same : item;
  });
  placeChildren(el, items);
}

// Makes el's children these nodes in this order, moving only those out of
// place. The one holding the keyboard focus stays where it is, since moving
// it would drop the focus: the others are put round it.
function placeChildren(el, nodes) {
  const wanted = new Set(nodes);
  for (const child of [...el.childNodes]) if (!wanted.has(child)) child.remove();
  let at = nodes.findIndex(node => node.parentNode === el && node.contains(document.activeElement));
  if (at < 0 && nodes.length) {
    at = 0;
    if (el.firstChild !== nodes[0]) el.insertBefore(nodes[0], el.firstChild);
  }
  for (let i = at - 1; i >= 0; i--) {
    if (nodes[i].nextSibling !== nodes[i + 1]) el.insertBefore(nodes[i], nodes[i + 1]);
  }
  for (let i = at + 1; i < nodes.length; i++) {
    if (nodes[i - 1].nextSibling !== nodes[i]) el.insertBefore(nodes[i], nodes[i - 1].nextSibling);
  }
}

function morphChildren(el, fresh) {
  const nodes = [...fresh.childNodes];
  nodes.forEach((node, i) => {
    const old = el.childNodes[i];
    if (!old) el.appendChild(node);
    else if (!morphNode(old, node)) el.replaceChild(node, old);
  });
  while (el.childNodes.length > nodes.length) el.lastChild.remove();
}

// Brings old in line with node when both are the same kind of node; false
// when old must be replaced. What the user set stays: a disclosure's open
// state is no part of the markup. An element marked data-drawn keeps its
// content, which its view draws itself (a chart).
function morphNode(old, node) {
  if (old.nodeType !== node.nodeType || old.nodeName !== node.nodeName) return false;
  if (node.nodeType !== Node.ELEMENT_NODE) {
    if (old.nodeValue !== node.nodeValue) old.nodeValue = node.nodeValue;
    return true;
  }
  for (const { name, value } of node.attributes) {
    if (name === 'style' && isBarFill(old)) setBarWidth(old, node.style.width);
    else if (old.getAttribute(name) !== value) old.setAttribute(name, value);
  }
  for (const { name } of [...old.attributes]) {
    if (!node.hasAttribute(name) && !(name === 'open' && old instanceof HTMLDetailsElement)) old.removeAttribute(name);
  }
  // A switch shows what the markup says, as a new one would.
  if (old instanceof HTMLInputElement && old.checked !== node.checked) old.checked = node.checked;
  if (!old.hasAttribute('data-drawn')) morphChildren(old, node);
  return true;
}

// The part of a bar() that shows its figure: its width moves as the
// sidebar's bars do.
function isBarFill(el) {
  return el.tagName === 'I' && el.parentElement !== null && el.parentElement.classList.contains('bar');
}

// A button whose action runs: disabled, its label kept for its width but
// covered by a spinner, and announced as busy. Off again, it is as before.
function setBusy(button, on) {
  if (!button) return;
  button.disabled = on;
  button.classList.toggle('busy', on);
  if (on) button.setAttribute('aria-busy', 'true');
  else button.removeAttribute('aria-busy');
}

let toastTimer = null;

function toast(message, ms = 3500) {
  const el = $('#toast');
  el.textContent = String(message);
  el.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { el.hidden = true; }, ms);
}

// The one confirmation dialog. Opening it again answers the earlier question
// with false, so no caller waits forever.
let closeConfirm = null;

function confirmBox(title, body, okLabel = 'OK', danger = true) {
  if (closeConfirm) closeConfirm(false);
  const modal = $('#modal');
  const ok = $('#modal-ok');
  const cancel = $('#modal-cancel');
  const before = document.activeElement;
  $('#modal-title').textContent = title;
  $('#modal-body').textContent = body;
  ok.textContent = okLabel;
  ok.className = danger ? 'btn danger' : 'btn primary';
  return new Promise(resolve => {
    const onKey = e => {
      if (e.key === 'Escape') {
        e.preventDefault();
        close(false);
      }
    };
    const close = answer => {
      closeConfirm = null;
      modal.hidden = true;
      $('.shell').inert = false;
      ok.onclick = null;
      cancel.onclick = null;
      modal.removeEventListener('keydown', onKey);
      if (before && before.isConnected && typeof before.focus === 'function') before.focus({ preventScroll: true });
      resolve(answer);
    };
    ok.onclick = () => close(true);
    cancel.onclick = () => close(false);
    modal.addEventListener('keydown', onKey);
    closeConfirm = close;
    // Keyboard focus stays in the dialog while it asks.
    $('.shell').inert = true;
    modal.hidden = false;
    ok.focus();
  });
}

function shortGpu(name) {
  return String(name ?? '').replace(/\(R\)|\(TM\)|\(tm\)/g, '').replace(/\s+/g, ' ').trim();
}

function kindTag(kind) {
  let label = Object.hasOwn(KIND_LABEL, kind) ? KIND_LABEL[kind] : kind;
  if (kind === 'system') label = sysWord('kind');
  return html`<span class="kind ${kind}">${label}</span>`;
}

// A colour per app key that stays with the app between refreshes.
function procColor(key) {
  const text = String(key ?? '');
  let c = PROC_COLOR_OF.get(text);
  if (c === undefined) {
    c = procColorOf(text);
    // Keys come and go with processes: a full cache starts again.
    if (PROC_COLOR_OF.size > 4096) PROC_COLOR_OF.clear();
    PROC_COLOR_OF.set(text, c);
  }
  return c;
}

const PROC_COLOR_OF = new Map();
function procColorOf(key) {
  let h = 0;
  for (const ch of key.toLowerCase()) {
    h = (Math.imul(h, 31) + ch.charCodeAt(0)) >>> 0;
  }
  return h % PROC_COLORS;
}

// Like procColor, but no row shares its colour with either of the two above it.
function procColors(keys) {
  const out = [];
  for (const key of keys) {
    let c = procColor(key);
    while (c === out[out.length - 1] || c === out[out.length - 2]) c = (c + 1) % PROC_COLORS;
    out.push(c);
  }
  return out;
}

// ---- size rules --------------------------------------------------------------

// The sheet's size rules are container queries in a small dialect, said at
// the head of app.css: a query container makes the engine lay its contents
// out again and resolve their style anew on every change inside it, which
// made each poll's redraw cost the shown window two to four times what it
// costs without. So the page takes the containers away once and switches
// each rule itself, as a media rule that is on or off, whenever one of the
// widths or the text size changes. A rule outside the dialect would never
// be switched as written: it is a fault of the sheet, reported at load.
const SIZE_CONTAINERS = ['window', 'main', 'apps'];
const sizeRules = [];

// A condition of the dialect as a test of a width in rem: (max-width: Nrem)
// or (min-width: Nrem), or two of them joined by "and"; null for anything
// else (another unit, range syntax, or, not).
const SIZE_CONDITION = /^\s*\((max|min)-width:\s*(\d+(?:\.\d+)?)rem\)(?:\s+and\s+\((max|min)-width:\s*(\d+(?:\.\d+)?)rem\))?\s*$/;
function sizeTest(query) {
  const m = SIZE_CONDITION.exec(query);
  if (!m) return null;
  const one = (side, value) => (side === 'max' ? w => w <= value : w => w >= value);
  const first = one(m[1], Number(m[2]));
  if (!m[3]) return first;
  const second = one(m[3], Number(m[4]));
  return w => first(w) && second(w);
}

// Whether a container of this name is declared on the element whose width
// the page measures for it, and on no other: the body for "window", the
// main area for "main" (any view but Apps) and "apps" (the Apps view).
// Declared elsewhere, the container would be taken away while its rules
// follow another element's width.
function onMeasuredElement(selector, name) {
  const probe = name === 'window' ? document.createElement('body') : document.createElement('main');
  if (name !== 'window') {
    probe.id = 'main';
    probe.dataset.view = name === 'apps' ? 'apps' : 'overview';
  }
  try {
    const own = name === 'window' ? document.body : $('#main');
    return probe.matches(selector) && [...document.querySelectorAll(selector)].every(el => el === own);
  } catch {
    return false;
  }
}

// The size rules of the sheets, each with its container's name and its test,
// the style rules that make query containers, and what in them is outside
// the dialect, as texts.
function readSizeRules(sheets) {
  const found = { rules: [], containers: [], faults: [] };
  const fault = (rule, why) => found.faults.push(`size rule ${why}: ${rule.cssText.split('{')[0].trim()}`);
  const walk = (rules, nested) => {
    for (const rule of rules) {
      if (typeof CSSContainerRule === 'function' && rule instanceof CSSContainerRule) {
        const test = sizeTest(rule.containerQuery);
        if (nested) fault(rule, 'inside another rule');
        else if (!rule.containerName) fault(rule, 'without a name');
        else if (!SIZE_CONTAINERS.includes(rule.containerName)) fault(rule, 'of an unknown container');
        else if (!test) fault(rule, 'outside the dialect');
        else found.rules.push({ rule, name: rule.containerName, test });
      } else if (rule instanceof CSSStyleRule && rule.style.getPropertyValue('container-type')) {
        const names = rule.style.getPropertyValue('container-name').split(/\s+/).filter(Boolean);
        if (nested || names.length !== 1 || !SIZE_CONTAINERS.includes(names[0])) fault(rule, 'container not one of the three');
        else if (!onMeasuredElement(rule.selectorText, names[0])) fault(rule, 'container on another element');
        found.containers.push(rule);
      }
      if (rule.cssRules) walk(rule.cssRules, true);
    }
  };
  for (const sheet of sheets) {
    let rules;
    try {
      rules = sheet.cssRules;
    } catch {
      continue;
    }
    walk(rules, false);
  }
  return found;
}

// Takes the containers away and turns each size rule into a media rule in
// the same place of the sheet, off until fitSizeRules turns it on; the
// faults are reported as errors of the page.
function takeSizeRules() {
  const { rules, containers, faults } = readSizeRules(document.styleSheets);
  for (const rule of containers) {
    for (const p of ['container', 'container-name', 'container-type']) rule.style.removeProperty(p);
  }
  for (const { rule, name, test } of rules) {
    const sheet = rule.parentStyleSheet;
    const at = [...sheet.cssRules].indexOf(rule);
    const inner = Array.from(rule.cssRules, r => r.cssText).join('\n');
    sheet.deleteRule(at);
    sheet.insertRule(`@media not all {\n${inner}\n}`, at);
    sizeRules.push({ name, test, media: sheet.cssRules[at].media });
  }
  for (const text of faults) reportError(new Error(text));
}

// The three widths in rem, as the head of app.css says them.
function containerWidths() {
  const rem = parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;
  const content = (el, width) => {
    const cs = getComputedStyle(el);
    return (width - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight)) / rem;
  };
  const main = $('#main');
  const apps = main && main.dataset.view === 'apps';
  return {
    window: content(document.body, document.body.clientWidth),
    main: main && !apps ? content(main, main.clientWidth) : null,
    apps: apps ? content(main, main.getBoundingClientRect().width) : null,
  };
}

// Turns each size rule on or off for the widths there are now. A window rule
// can change the main area's width (the sidebar moves to the top), so this
// goes round until nothing changes.
function fitSizeRules() {
  for (let round = 0; round < 4; round++) {
    const widths = containerWidths();
    let changed = false;
    for (const rule of sizeRules) {
      const w = widths[rule.name];
      const text = w != null && rule.test(w) ? 'all' : 'not all';
      if (rule.media.mediaText !== text) {
        rule.media.mediaText = text;
        changed = true;
      }
    }
    if (!changed) return;
  }
}

takeSizeRules();
fitSizeRules();
if (typeof ResizeObserver === 'function') {
  const watch = new ResizeObserver(fitSizeRules);
  watch.observe(document.body);
  if ($('#main')) watch.observe($('#main'));
}

// ---- routing and timers ----------------------------------------------------

function go() {
  let name = location.hash.slice(1) || 'overview';
  if (!Object.hasOwn(views, name)) name = 'overview';
  for (const link of document.querySelectorAll('.side a[data-view]')) {
    if (link.dataset.view === name) link.setAttribute('aria-current', 'page');
    else link.removeAttribute('aria-current');
  }
  clearInterval(viewTimer);
  viewTimer = null;
  viewTick = null;
  current = name;
  const main = $('#main');
  main.dataset.view = name;
  fitSizeRules();
  main.replaceChildren();
  main.scrollTop = 0;
  views[name].enter(main);
}

function visible() {
  return document.visibilityState !== 'hidden';
}

// The repeating timers of the page: the view's and the shell's polls. Hidden
// in the tray none of them runs, so nothing wakes the page; shown again they
// start over.
let viewTick = null;
const shellTicks = [];

function everyWhileOn(name, ms, fn) {
  clearInterval(viewTimer);
  viewTick = { ms, fn: () => { if (current === name && visible()) fn(); } };
  viewTimer = visible() ? setInterval(viewTick.fn, ms) : null;
}

function everyWhileVisible(ms, fn) {
  const tick = { ms, fn: () => { if (visible()) fn(); }, id: null };
  if (visible()) tick.id = setInterval(tick.fn, ms);
  shellTicks.push(tick);
}

function pauseTimers(hidden) {
  for (const tick of shellTicks) {
    clearInterval(tick.id);
    tick.id = hidden ? null : setInterval(tick.fn, tick.ms);
  }
  clearInterval(viewTimer);
  viewTimer = hidden || !viewTick ? null : setInterval(viewTick.fn, viewTick.ms);
}

// ---- sidebar: vitals, badges, update note ----------------------------------

function vitalRow(label, number, pct, warnAt, badAt) {
  return html`<div class="vital-row"><div class="lbl"><span>${label}</span><b class="num">${number}</b></div>${bar(pct, warnAt, badAt)}</div>`;
}

// Points of a bar's width below which a move is not drawn (under a pixel of
// the sidebar's bar), and below which it is set at once: every frame of a
// glide draws the window again, and a glide of a pixel or two shows nothing.
const BAR_STILL = 0.5;
const BAR_GLIDE = 5;

function setBarWidth(fill, width) {
  const move = Math.abs(parseFloat(width) - parseFloat(fill.style.width));
  if (move < BAR_STILL) return;
  const transition = move < BAR_GLIDE ? 'none' : '';
  if (fill.style.transition !== transition) fill.style.transition = transition;
  fill.style.width = width;
}

// Redraws the vitals in place when their rows stay the same, so the bars
// glide to their new widths instead of jumping; what did not move is not
// set again.
function drawVitals(html) {
  const box = $('#vitals');
  const next = document.createElement('div');
  next.innerHTML = html;
  const oldRows = box.children;
  const newRows = next.children;
  const same = oldRows.length === newRows.length &&
    [...newRows].every((row, i) => $('.lbl span', row).textContent === $('.lbl span', oldRows[i]).textContent);
  if (!same) {
    box.replaceChildren(...newRows);
    return;
  }
  [...newRows].forEach((row, i) => {
    const old = oldRows[i];
    const bar = $('.bar', row).className;
    const width = $('.bar > i', row).style.width;
    setText($('.num', old), $('.num', row).textContent);
    if ($('.bar', old).className !== bar) $('.bar', old).className = bar;
    setBarWidth($('.bar > i', old), width);
  });
}

// Sets an element's text when it differs, in its own text node when it has
// one, so nothing else is drawn again.
function setText(el, text) {
  if (el.textContent === text) return;
  if (el.childNodes.length === 1 && el.firstChild.nodeType === Node.TEXT_NODE) el.firstChild.data = text;
  else el.textContent = text;
}

// The sidebar's name of the system drive: "C: drive" on Windows; a mount
// that is a path ("/") reads as the Storage view names it, "/ (Linux)".
function sideDriveName(disk) {
  const mount = String(disk.mount ?? '').replace(/\\$/, '');
  if (!mount.startsWith('/')) return mount + ' drive';
  return disk.is_system === true ? `${mount} (Linux)` : mount;
}

function systemDisk(disks) {
  if (!Array.isArray(disks) || !disks.length) return null;
  return disks.find(d => d && d.is_system === true) || disks[0];
}

function setBadge(id, count, cls, title) {
  const el = document.getElementById(id);
  // Set only what changed: every poll sets all four.
  if (el.hidden !== (count === 0)) el.hidden = count === 0;
  setText(el, String(count));
  if (el.className !== cls) el.className = cls;
  if (el.title !== title) el.title = title;
}

async function pollOverview() {
  let o;
  try {
    o = await call('overview');
  } catch (err) {
    console.error('overview:', err);
    if (current === 'overview' && views.overview) views.overview.failed(err);
    return;
  }
  if (!o || typeof o !== 'object') return;
  lastOverview = o;
  // The Overview and the sidebar are far apart: changed in one frame, the
  // whole window between them is drawn again. The sidebar follows once the
  // view's frame is drawn.
  if (current === 'overview' && views.overview) {
    views.overview.update(o);
    if (visible()) await nextFrames(2);
    // A later answer meanwhile draws the sidebar itself.
    if (lastOverview !== o) return;
  }

  const memTotal = num(o.memTotal);
  const memPct = memTotal ? num(o.memUsed) / memTotal * 100 : 0;
  // Loads are measured between two samples: before the first there is none.
  const sampled = num(o.samples) > 0;
  const load = value => (sampled ? fmtPct(value) : '–');
  const rows = [vitalRow('CPU', load(o.cpu), sampled ? num(o.cpu) : 0, 75, 90),
    vitalRow('Memory', fmtPct(memPct), memPct, 80, 90)];
  if (o.hasGpu) rows.push(vitalRow('Graphics', load(o.gpu), sampled ? num(o.gpu) : 0, 90, 101));
  const disk = systemDisk(o.disks);
  if (disk) {
    const total = num(disk.total);
    const used = total ? (total - num(disk.available)) / total * 100 : 0;
    rows.push(vitalRow(sideDriveName(disk), fmtBytes(disk.available) + ' free', used, 85, 93));
  }
  drawVitals(html`${rows}`);

  const findings = Array.isArray(o.findings) ? o.findings.filter(f => f && typeof f === 'object') : [];
  const real = findings.filter(f => f.level === 'high' || f.level === 'medium');
  const heat = list => list.some(f => f.level === 'high') ? 'badge hot' : 'badge warm';
  setBadge('badge-overview', real.length, heat(real),
    `${real.length} likely cause${real.length === 1 ? '' : 's'} of slowness right now`);
  const gpu = real.filter(f => typeof f.id === 'string' && f.id.startsWith('gpu_'));
  setBadge('badge-graphics', gpu.length, heat(gpu), gpu.map(f => String(f.title ?? '')).join('\n'));
}

// Resolves once that many frames have begun.
function nextFrames(n) {
  return new Promise(done => {
    const step = () => (--n > 0 ? requestAnimationFrame(step) : done());
    requestAnimationFrame(step);
  });
}

// Asks first (in the danger style), then clears the recorded history, from
// the History view and Settings alike; true once it is gone. A failure is
// said, as every failed action is: silence would read as success.
async function clearHistory() {
  const ok = await confirmBox('Clear history?',
    'This deletes every recorded slowdown and the CPU and memory timeline. Your settings stay.', 'Clear history', true);
  if (!ok) return false;
  try {
    await call('clear_history');
  } catch (err) {
    toast(String(err));
    return false;
  }
  toast('History cleared');
  // The sidebar's count of today's slowdowns is gone too.
  pollHistoryBadge();
  return true;
}

async function pollHistoryBadge() {
  let h;
  try {
    h = await call('get_history', { range: 'week' });
  } catch {
    return;
  }
  if (!h || typeof h !== 'object') return;
  lastHistory = h;
  if (current === 'overview' && lastOverview && views.overview) views.overview.live(lastOverview);
  const midnight = new Date();
  midnight.setHours(0, 0, 0, 0);
  const since = midnight.getTime() / 1000;
  const episodes = Array.isArray(h.episodes) ? h.episodes : [];
  const n = episodes.filter(e => e && num(e.start) >= since).length + (h.current ? 1 : 0);
  setBadge('badge-history', n, h.current ? 'badge hot' : 'badge', `${n} slowdown${n === 1 ? '' : 's'} today`);
}

async function pollUpdate() {
  let s;
  try {
    s = await call('update_status');
  } catch {
    return;
  }
  const note = $('#side-update');
  const available = s && s.available;
  if (!available) {
    note.hidden = true;
    return;
  }
  morph(note, html`Version <b>${available.version}</b> is ready <button type="button" class="linkish" data-install-update>Install</button>`);
  note.hidden = false;
}

async function installUpdate(button) {
  const ok = await confirmBox('Install the update?',
    'Trovik closes, updates and opens again. It takes a few seconds and your history is kept.',
    'Update now', false);
  if (!ok) return;
  if (button) {
    button.disabled = true;
    button.textContent = 'Updating…';
  }
  toast('Downloading the update…', 15000);
  try {
    await call('install_update');
  } catch (err) {
    toast(String(err), 7000);
    if (button) {
      button.disabled = false;
      button.textContent = 'Install';
    }
  }
}

// ---- page-wide clicks --------------------------------------------------------

// The element carrying the attribute that a click landed on or inside.
function clickedWith(event, attribute) {
  return event.target instanceof Element ? event.target.closest(`[${attribute}]`) : null;
}

document.addEventListener('click', e => {
  if (clickedWith(e, 'data-refresh')) go();
});

document.addEventListener('click', e => {
  const el = clickedWith(e, 'data-url');
  if (!el || el.closest('#settings-body')) return;
  e.preventDefault();
  call('open_url', { url: el.getAttribute('data-url') }).catch(err => toast(String(err)));
});

document.addEventListener('click', e => {
  const el = clickedWith(e, 'data-install-update');
  if (el) installUpdate(el);
});
