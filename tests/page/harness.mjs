// The test registry and the per-test browser context shared by the suites.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const BUILD = path.resolve(ROOT, process.env.TROVIK_BUILD_DIR || 'build/linux');
export const OUT = path.join(ROOT, 'tests/page/out');
export const POLICY = readFileSync(path.join(ROOT, 'src/shell/csp.txt'), 'utf8').trim();

// ---- the harness -------------------------------------------------------------

export const tests = [];
export function test(name, fn) {
  tests.push({ name, fn });
}

export class Context {
  constructor(browser, base, classicBrowser = null) {
    this.browser = browser;
    this.classicBrowser = classicBrowser;
    this.base = base;
    this.errors = [];
    this.violations = [];
    this.allowViolations = false;
    this.contexts = [];
  }

  // Opens the page with the fake backend answering as the test says:
  //   answers: {cmd: value}, fails: {cmd: text}, delay: ms of the backend,
  //   setup: a function run in the page with TVK_MOCK before the page starts,
  //   clock: a Date to start a fake clock at, query: address options,
  //   init: a function run in the page before any of its scripts,
  //   scrollBars: 'classic' for scroll bars that take their width (as on
  //   Windows) rather than none.
  async open(options = {}) {
    const browser = options.scrollBars === 'classic' ? await this.classicBrowser() : this.browser;
    const context = await browser.newContext({
      viewport: options.viewport || { width: 1280, height: 860 },
      locale: 'en-US',
      timezoneId: options.timezone || 'Europe/Berlin',
      colorScheme: options.colorScheme || 'light',
      reducedMotion: options.reducedMotion || 'no-preference',
    });
    this.contexts.push(context);
    // A wait ends as soon as its condition holds: minutes cost nothing then,
    // and a loaded machine can take many seconds to draw a view.
    context.setDefaultTimeout(300000);
    const page = await context.newPage();
    this.page = page;
    page.on('pageerror', err => this.errors.push('page error: ' + (err.stack || err.message)));
    page.on('console', msg => {
      if (/Content Security Policy/i.test(msg.text())) this.violations.push('console: ' + msg.text());
    });
    await page.exposeFunction('__reportViolation', text => this.violations.push(text));
    await page.addInitScript(() => {
      document.addEventListener('securitypolicyviolation',
        e => window.__reportViolation(`${e.violatedDirective} blocked ${e.blockedURI || 'inline'} (${e.sourceFile}:${e.lineNumber})`));
    });
    const { answers = {}, fails = {}, delay = null, setup = null } = options;
    // Written out as script text: the policy forbids the page to compile code.
    await page.addInitScript({
      content: `window.TVK_MOCK_SETUP = mock => {
        const [answers, fails, delay] = ${JSON.stringify([answers, fails, delay])};
        if (delay !== null) mock.delay = delay;
        for (const [cmd, value] of Object.entries(answers)) mock.set(cmd, value);
        for (const [cmd, text] of Object.entries(fails)) mock.fail(cmd, text);
        ${setup ? `(${setup.toString()})(mock);` : ''}
      };`,
    });
    if (options.init) await page.addInitScript(options.init);
    if (options.clock) await page.clock.install({ time: options.clock });
    await page.goto(this.base + (options.path || '/') + (options.query || '') + (options.hash || ''));
    return page;
  }

  // Stops the page's fake clock a moment from its present time, whatever
  // loading took; from then on only clock.runFor moves it.
  async pause(ms = 250) {
    for (let tries = 1; ; tries++) {
      const now = await this.page.evaluate(() => Date.now());
      try {
        await this.page.clock.pauseAt(new Date(now + ms));
        return;
      } catch (err) {
        // A busy machine let the clock run past the mark: aim again.
        if (tries === 5 || !/past/.test(String(err))) throw err;
      }
    }
  }

  // Every call the page made of cmd so far, as its argument objects.
  async calls(cmd) {
    return this.page.evaluate(c => TVK_MOCK.calls.filter(x => x.cmd === c).map(x => x.args), cmd);
  }

  async close() {
    for (const c of this.contexts) await c.close();
  }
}


// The page's views in sidebar order, as the page itself lists them: NAV_ORDER,
// then the other views it registers (Settings). A test that walks every view
// takes them from here, so a new view is walked without anyone adding it;
// the list must be the sidebar's links, one for each view.
export async function pageViews(page) {
  const { list, links, registered } = await page.evaluate(() => ({
    list: [...NAV_ORDER, ...Object.keys(views).filter(v => !NAV_ORDER.includes(v))],
    links: [...document.querySelectorAll('.side a[data-view]')].map(a => a.dataset.view),
    registered: Object.keys(views).sort(),
  }));
  assert.ok(list.length > 1, `the page lists its views: ${list}`);
  assert.deepEqual([...list].sort(), registered, 'every view in NAV_ORDER is registered');
  assert.deepEqual(links, list, 'the sidebar links the views in their order');
  return list;
}
