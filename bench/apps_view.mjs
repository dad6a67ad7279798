// The Apps view's redraw per poll in Chromium with 300 app groups, three of
// them open with 25 processes each, in a window wide enough for every column.
// Run by hand after `npm ci`:
//
//   node bench/apps_view.mjs [polls]
//
// Two kinds of poll:
// - every row changes: every app's load, memory, disk and curve move from one
//   poll to the next, so no row stays as it was (the worst case);
// - a busy tenth: 30 apps move, the rest sit idle, as on a real PC.
//
// Each poll starts in a frame callback from the answer's JSON text as the
// bridge delivers it (JSON.parse, then the view's refresh work) and ends when
// a task posted after that frame runs, so the frame's style, layout and paint
// count too. The figure is the renderer main thread's own time in that
// stretch, read from a trace, so other programs on a busy machine inflate it
// less than the wall time printed beside it. The target is one frame at
// 60 Hz: 16 ms.
import { chromium } from 'playwright-core';
import { existsSync, readFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const UI = path.join(ROOT, 'ui');
const POLICY = readFileSync(path.join(ROOT, 'src/shell/csp.txt'), 'utf8').trim();
const POLLS = Number(process.argv[2]) || 60;
const WARMUP = 10;
const GROUPS = 300;
const TARGET_MS = 16;
const PHASES = {
  script: ['FunctionCall'],
  style: ['UpdateLayoutTree'],
  layout: ['Layout'],
  paint: ['PrePaint', 'Paint', 'Layerize'],
};

const TYPES = { '.html': 'text/html; charset=utf-8', '.css': 'text/css; charset=utf-8', '.js': 'text/javascript; charset=utf-8' };

// The page's own files; fonts and the icon are left out (the fallback font
// draws the same rows).
function serve(req, res) {
  const rel = new URL(req.url, 'http://localhost').pathname.replace(/^\/$/, '/index.html');
  const file = path.join(UI, path.posix.normalize(rel));
  if (rel.includes('..') || !existsSync(file) || !TYPES[path.extname(file)]) {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)], 'Content-Security-Policy': POLICY, 'Cache-Control': 'no-store' });
  res.end(readFileSync(file));
}

// Poll n of the program's answer, with names, paths and command lines as long
// as real ones. An app g moves between polls when moving(g) says so.
function answer(n, moving) {
  const kinds = ['app', 'app', 'app', 'system', 'system', 'dev', 'game', 'ai', 'agent'];
  const groups = [];
  for (let g = 0; g < GROUPS; g++) {
    const t = moving(g) ? n : 0;
    const count = g % 30 === 0 ? 40 : 1 + (g % 6);
    const load = (k, scale) => (moving(g) ? Math.abs(Math.sin((t + k + g) / 7)) * scale : 0);
    const cpu = load(0, g % 10);
    const procs = Array.from({ length: Math.min(count, 25) }, (_, p) => ({
      cmd: `"C:\\Program Files\\Vendor ${g}\\App ${g}\\app${g}.exe" --type=renderer --field-trial-handle=${p}${'x'.repeat(120)}`,
      cpu: cpu / count, disk_bps: 0, mem: 40e6 + p * 1e6 + t * 1e5, name: `app${g}.exe`, pid: 1000 + g * 100 + p,
    }));
    groups.push({
      about: g % 3 ? '' : `${g} tabs`, can_end: kinds[g % kinds.length] !== 'system', count, cpu, cwd: '', disk_bps: (g % 4) * 4096 * (t % 5),
      exe: `C:\\Program Files\\Vendor ${g}\\App ${g}\\app${g}.exe`, gpu: g % 7 ? 0 : load(3, 20), key: `app${g}`,
      kind: kinds[g % kinds.length], mem: 50e6 + g * 3e6 + t * 1e6, name: `App number ${g}`, orphan: g % 50 === 0,
      pids: procs.map(p => p.pid), procs, run_secs: 3600 + n * 3,
      series: Array.from({ length: 40 }, (_, i) => load(i, g % 10)),
      vram: g % 5 ? 0 : 60e6 * (g % 9),
    });
  }
  return JSON.stringify({ groups, memTotal: 32 * 2 ** 30, ncpu: 16 });
}

function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = q => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { min: sorted[0], median: at(0.5), p95: at(0.95), max: sorted.at(-1) };
}

const fmt = s => `median ${s.median.toFixed(2)} ms, p95 ${s.p95.toFixed(2)} ms, min ${s.min.toFixed(2)} ms`;

// Per poll, the main thread's own time of the named trace events (or of
// whole tasks) that overlap the poll's marks.
function perPoll(events, prefix, polls, names = null) {
  // The thread that set the marks: a trace can also hold a renderer of an
  // earlier page.
  const main = events.find(e => e.cat === 'blink.user_timing' && e.name === `${prefix}-start-0`);
  const pick = e => e.ph === 'X' && main && e.pid === main.pid && e.tid === main.tid &&
    (names ? names.includes(e.name) : e.name === 'RunTask');
  const chosen = events.filter(pick);
  const mark = name => {
    const e = events.find(x => x.cat === 'blink.user_timing' && x.name === name);
    if (!e) throw new Error('the trace lacks the mark ' + name);
    return e.ts;
  };
  const out = [];
  for (let n = 0; n < polls; n++) {
    const from = mark(`${prefix}-start-${n}`);
    const to = mark(`${prefix}-end-${n}`);
    // Nested events of one phase are counted once, by their outermost.
    const inside = chosen.filter(e => e.ts <= to && e.ts + e.dur >= from)
      .filter((e, _, all) => !all.some(o => o !== e && o.ts <= e.ts && o.ts + o.dur >= e.ts + e.dur && o.name === e.name));
    out.push(inside.reduce((sum, e) => sum + (e.tdur ?? e.dur), 0) / 1000);
  }
  return out.slice(WARMUP);
}

async function run(browser, base, name, moving) {
  const page = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
  const errors = [];
  page.on('pageerror', e => errors.push(e.message));
  await page.goto(`${base}/#apps`);
  await page.waitForFunction(() => current === 'apps' && views.apps.data);
  // The view's own timer and the shell's polls would interleave with the
  // measured polls: the fake backend answers nothing from here on.
  await page.evaluate(() => {
    clearInterval(viewTimer);
    for (const cmd of ['overview', 'apps', 'get_history', 'update_status']) TVK_MOCK.set(cmd, () => new Promise(() => {}));
    for (const key of ['app0', 'app30', 'app60']) views.apps.open.add(key);
  });
  const texts = Array.from({ length: POLLS + WARMUP }, (_, n) => answer(n, moving));
  const prefix = name.replace(/\W+/g, '-');
  const wall = [];
  await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink.user_timing'] });
  for (let n = 0; n < texts.length; n++) {
    wall.push(await page.evaluate(([text, mark]) => new Promise(resolve => {
      requestAnimationFrame(() => {
        performance.mark(`${mark[0]}-start-${mark[1]}`);
        const t0 = performance.now();
        views.apps.data = JSON.parse(text);
        appCount = views.apps.data.groups.length;
        views.apps.render();
        const channel = new MessageChannel();
        channel.port1.onmessage = () => {
          performance.mark(`${mark[0]}-end-${mark[1]}`);
          resolve(performance.now() - t0);
        };
        channel.port2.postMessage(0);
      });
    }), [texts[n], [prefix, n]]));
  }
  const events = JSON.parse((await browser.stopTracing()).toString()).traceEvents;
  // Only the rows in and near sight are drawn; the count covers them all.
  const rows = await page.$$eval('#app-rows > tr', trs => trs.length);
  const count = await page.textContent('#app-count');
  await page.close();
  if (errors.length) throw new Error(errors.join('\n'));
  if (!rows || !count.startsWith(`${GROUPS} apps,`)) throw new Error(`${rows} rows drawn, the count reads ${count}`);

  const total = stats(perPoll(events, prefix, texts.length));
  console.log(`${name} (${rows} table rows drawn, ${POLLS} polls):`);
  console.log(`  main-thread time per poll: ${fmt(total)}`);
  const phases = Object.entries(PHASES).map(([phase, names]) =>
    `${phase} ${stats(perPoll(events, prefix, texts.length, names)).median.toFixed(2)}`);
  console.log(`  of which (medians, ms): ${phases.join(', ')}`);
  console.log(`  wall time per poll: ${fmt(stats(wall.slice(WARMUP)))}`);
  console.log(`  target ${TARGET_MS} ms: ${total.median < TARGET_MS ? 'met' : 'MISSED'} (median / target = ${(total.median / TARGET_MS).toFixed(2)})`);
}

// A fixed piece of work in the same browser, printed so figures from
// machines of different speed or load can be compared.
async function reference(browser) {
  const page = await browser.newPage();
  const ms = await page.evaluate(() => {
    const runs = [];
    let chars = 0;
    for (let r = 0; r < 5; r++) {
      const t0 = performance.now();
      for (let i = 0; i < 200000; i++) chars += (i * 1.5).toFixed(1).length;
      runs.push(performance.now() - t0);
    }
    return chars > 0 ? runs.sort((a, b) => a - b)[2] : 0;
  });
  await page.close();
  return ms;
}

async function main() {
  const server = http.createServer(serve);
  await new Promise(resolve => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run', '--disable-sync'],
  });
  try {
    console.log(`Apps view with ${GROUPS} app groups, Chromium ${browser.version()} headless, 1600 x 1000`);
    console.log(`reference: 200,000 numbers formatted in ${(await reference(browser)).toFixed(1)} ms`);
    await run(browser, base, 'every row changes', () => true);
    await run(browser, base, 'a busy tenth', g => g % 10 === 0);
  } finally {
    await browser.close();
    server.close();
  }
}

await main();
