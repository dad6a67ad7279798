// Browser tests of the page: serves ui/ (plus the fonts and icon the build
// makes) from a small local server that sends the page's content security
// policy, and drives Debian's Chromium headless against it with the
// design-time backend of mock.js. Every test fails on a page error, a policy
// violation or a request for a file that does not exist.
//
// Usage: node tests/page/run.mjs [substring of test names]...
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { BUILD, Context, OUT, POLICY, ROOT, tests } from './harness.mjs';

const UI = path.join(ROOT, 'ui');
const GENERATED = path.join(BUILD, 'page');

const CHROMIUM_ARGS = ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--no-first-run', '--disable-sync'];

// ---- generated files -------------------------------------------------------

const NEEDED = ['fonts/adventor-regular.woff', 'fonts/adventor-bold.woff', 'icon.png'];

function ensureGenerated() {
  if (NEEDED.every(f => existsSync(path.join(GENERATED, f)))) return;
  console.log('== building the page files (trovik_page_assets)');
  if (!existsSync(path.join(BUILD, 'build.ninja'))) {
    execFileSync('cmake', ['--preset', 'linux'], { cwd: ROOT, stdio: 'inherit' });
  }
  execFileSync('cmake', ['--build', BUILD, '--target', 'trovik_page_assets'], { cwd: ROOT, stdio: 'inherit' });
}

// ---- the page server -------------------------------------------------------

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.css': 'text/css; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.png': 'image/png', '.woff': 'font/woff', '.txt': 'text/plain; charset=utf-8', '.svg': 'image/svg+xml',
};

// Files a test's page asked for that do not exist; a hostile <img src=x> that
// slipped through would show up here.
let missing = [];

function serve(req, res) {
  let rel;
  try {
    rel = decodeURIComponent(new URL(req.url, 'http://localhost').pathname);
  } catch {
    rel = '/';
  }
  if (rel === '/') rel = '/index.html';
  const normal = path.posix.normalize(rel);
  const file = [UI, GENERATED].map(dir => path.join(dir, normal))
    .find(f => !normal.includes('..') && existsSync(f) && !f.endsWith(path.sep));
  if (!file || !TYPES[path.extname(file)]) {
    if (rel !== '/favicon.ico') missing.push(rel); // asked for by the browser itself
    res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
    return;
  }
  res.writeHead(200, {
    'Content-Type': TYPES[path.extname(file)],
    'Content-Security-Policy': POLICY,
    'X-Content-Type-Options': 'nosniff',
    'Cache-Control': 'no-store',
  });
  res.end(readFileSync(file));
}

async function main() {
  ensureGenerated();
  mkdirSync(OUT, { recursive: true });
  const here = path.join(ROOT, 'tests/page');
  for (const suite of readdirSync(here).filter(f => f.endsWith('.test.mjs')).sort()) {
    await import(pathToFileURL(path.join(here, suite)).href);
  }
  const filters = process.argv.slice(2);
  const chosen = tests.filter(t => !filters.length || filters.some(f => t.name.includes(f)));

  const server = http.createServer(serve);
  await new Promise(resolve => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS });
  // Headless Chromium draws no scroll bar and gives it no room, as overlay
  // scroll bars are: a second browser, started when a test asks for it,
  // has classic ones, which take their width from the page as Windows' do.
  let classic = null;
  const classicBrowser = () => {
    classic ||= chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS, ignoreDefaultArgs: ['--hide-scrollbars'] });
    return classic;
  };

  let failed = 0;
  for (const { name, fn } of chosen) {
    const t = new Context(browser, base, classicBrowser);
    missing = [];
    let error = null;
    try {
      await fn(t);
      if (t.page) await t.page.waitForTimeout(50);
    } catch (err) {
      error = err;
    }
    const problems = [...t.errors];
    if (!t.allowViolations) problems.push(...t.violations);
    problems.push(...missing.map(m => 'request for a missing file: ' + m));
    await t.close();
    if (error || problems.length) {
      failed++;
      console.log(`FAIL ${name}`);
      if (error) console.log('  ' + String(error.stack || error).split('\n').join('\n  '));
      for (const p of problems) console.log('  ' + p);
    } else {
      console.log(`ok   ${name}`);
    }
  }
  await browser.close();
  if (classic) await (await classic).close();
  server.close();
  console.log(`${chosen.length - failed} of ${chosen.length} page tests passed`);
  process.exitCode = failed ? 1 : 0;
}

await main();
