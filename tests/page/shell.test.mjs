// The page shell: routing, shortcuts, polling, the sidebar's vitals, badges
// and update note, the settings helpers, and the command wrapper.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { ROOT, pageViews, test } from './harness.mjs';
import { GiB, episode, finding, historyAnswer, overviewAnswer, settingsAnswer } from './fixtures.mjs';

// What each view shows once entered; a view not named here shows something.
const DRAWN = { overview: '#verdict', history: '#hist-body', apps: '#app-rows', graphics: '#gfx-body section',
  storage: '#st-map', startup: '#startup-body', dev: '#dev-body section', settings: '#settings-body .settings' };

async function onView(page, name) {
  await page.waitForFunction(n => current === n, name);
  const marked = await page.$$eval('.side a[aria-current="page"]', links => links.map(a => a.dataset.view));
  assert.deepEqual(marked, [name], 'only the current link is marked');
}

function hide(page, hidden) {
  return page.evaluate(h => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
}

async function callCounts(page) {
  return page.evaluate(() => {
    const n = {};
    for (const c of TVK_MOCK.calls) n[c.cmd] = (n[c.cmd] || 0) + 1;
    TVK_MOCK.calls.length = 0;
    return n;
  });
}

test('the sidebar links open each view', async t => {
  const page = await t.open();
  await onView(page, 'overview');
  const views = await pageViews(page);
  assert.deepEqual(Object.keys(DRAWN).filter(v => !views.includes(v)), [], 'views the page no longer has');
  for (const name of views) {
    await page.click(`.side a[data-view="${name}"]`);
    await onView(page, name);
    await page.waitForSelector(DRAWN[name] ?? '#main > *');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'main', 'focus moves to the view');
  }
});

test('an address that names no view shows the Overview and keeps the address', async t => {
  const page = await t.open({ hash: '#nope' });
  await onView(page, 'overview');
  await page.waitForSelector('#verdict');
  assert.equal(await page.evaluate(() => location.hash), '#nope');
});

test('Ctrl+1 to Ctrl+7 and Ctrl+comma open the views in sidebar order', async t => {
  const page = await t.open();
  await onView(page, 'overview');
  // NAV_ORDER is the order of the sidebar's links (pageViews holds it to them).
  await pageViews(page);
  const order = await page.evaluate(() => NAV_ORDER);
  for (const [i, name] of [...order.entries()].reverse()) {
    await page.keyboard.press(`Control+${i + 1}`);
    await onView(page, name);
  }
  // A digit past the last view opens nothing.
  await page.keyboard.press(`Control+${order.length + 1}`);
  assert.equal(await page.evaluate(() => location.hash), '#overview');
  await page.keyboard.press('Control+,');
  await onView(page, 'settings');
});

test('Ctrl+7 opens the Developer view while its link is hidden', async t => {
  const page = await t.open({ answers: { get_settings: settingsAnswer({ show_dev: false }) } });
  await page.waitForFunction(() => appSettings !== null);
  assert.equal(await page.isVisible('.side a[data-view="dev"]'), false);
  await page.keyboard.press('Control+7');
  await onView(page, 'dev');
});

test('F5 and data-refresh re-enter the current view instead of reloading', async t => {
  const page = await t.open({ hash: '#apps' });
  await onView(page, 'apps');
  await page.evaluate(() => {
    window.__stillHere = true;
    window.__prevented = [];
    window.addEventListener('keydown', e => window.__prevented.push(e.defaultPrevented));
    $('#main h1').dataset.old = '1';
  });
  await page.keyboard.press('F5');
  assert.equal(await page.evaluate(() => window.__stillHere), true);
  assert.deepEqual(await page.evaluate(() => window.__prevented), [true]);
  assert.equal(await page.locator('#main h1[data-old]').count(), 0, 'the view was drawn again');

  await page.evaluate(() => {
    $('#main').insertAdjacentHTML('beforeend', '<button data-refresh><span>Refresh</span></button>');
    $('#main h1').dataset.old = '1';
  });
  await page.click('#main [data-refresh] span');
  assert.equal(await page.locator('#main h1[data-old]').count(), 0);
  assert.equal(await page.locator('#main [data-refresh]').count(), 0);
});

test('data-url opens the address through the program, except inside the Settings body', async t => {
  const page = await t.open({ hash: '#apps' });
  await onView(page, 'apps');
  await page.evaluate(() => $('#main').insertAdjacentHTML('beforeend',
    '<button data-url="https://example.com/help">Help</button><div id="settings-body"><button data-url="https://example.com/no">No</button></div>'));
  await page.click('[data-url="https://example.com/help"]');
  await page.click('[data-url="https://example.com/no"]');
  await page.waitForTimeout(150);
  assert.deepEqual(await t.calls('open_url'), [{ url: 'https://example.com/help' }]);

  await page.evaluate(() => TVK_MOCK.fail('open_url', 'No browser is set up.'));
  await page.click('[data-url="https://example.com/help"]');
  await page.waitForFunction(() => $('#toast').textContent === 'No browser is set up.');
});

test('polls run on schedule while visible and send nothing while the page is hidden', async t => {
  const page = await t.open({ clock: new Date('2024-06-03T10:00:00+02:00') });
  await page.waitForFunction(() => TVK_MOCK.calls.some(c => c.cmd === 'apps'));
  await t.pause();
  await page.clock.runFor(200);
  const first = await callCounts(page);
  for (const cmd of ['get_settings', 'overview', 'update_status', 'get_history', 'apps']) {
    assert.ok(first[cmd] >= 1, `${cmd} is asked at start`);
  }

  // Any stretch of 9 s holds three 3-second ticks; any 30 s one 30-second
  // tick and two 15-second ones.
  await page.clock.runFor(9000);
  const nine = await callCounts(page);
  assert.equal(nine.overview, 3, 'every 3 seconds: the overview');
  await page.clock.runFor(21000);
  const rest = await callCounts(page);
  const sum = cmd => (nine[cmd] || 0) + (rest[cmd] || 0);
  assert.deepEqual([sum('overview'), sum('get_history'), sum('apps'), sum('update_status')], [10, 1, 2, 0]);

  await hide(page, true);
  await page.clock.runFor(31 * 60 * 1000);
  assert.deepEqual(await callCounts(page), {}, 'nothing is asked while hidden');

  await hide(page, false);
  assert.deepEqual(await callCounts(page), { overview: 1, get_history: 1 }, 'shown again: overview and history at once');
  await page.clock.runFor(30000);
  const again = await callCounts(page);
  assert.deepEqual([again.overview, again.get_history, again.apps, again.update_status], [10, 1, 2, undefined],
    'the timers stopped while hidden run on schedule again');
});

test('the app count is not polled in the background while the Apps view is on screen', async t => {
  const start = new Date('2024-06-03T10:00:00+02:00');
  const page = await t.open({ clock: start, hash: '#apps' });
  await t.pause();
  await page.clock.runFor(200);
  await callCounts(page);
  await page.clock.runFor(30000);
  assert.equal((await callCounts(page)).apps, 10, 'only the view\'s own 3-second polls');
  assert.equal(await page.evaluate(() => appCount), 8, 'the view keeps the count');
});

test('vitals show processor, memory, graphics and the system drive', async t => {
  const o = overviewAnswer({
    cpu: 42.4, memUsed: 12 * GiB, memTotal: 16 * GiB, gpu: 100, hasGpu: true,
    disks: [
      { available: 300 * GiB, is_system: false, kind: 'HDD', label: '', mount: 'D:\\', total: 1000 * GiB },
      { available: 20 * GiB, is_system: true, kind: 'SSD', label: '', mount: 'C:\\', total: 400 * GiB },
    ],
  });
  const page = await t.open({ answers: { overview: o } });
  await page.waitForSelector('#vitals .vital-row');
  const rows = await page.$$eval('#vitals .vital-row', rs => rs.map(r => ({
    label: r.querySelector('.lbl span').textContent,
    num: r.querySelector('.num').textContent,
    bar: r.querySelector('.bar').className,
    width: r.querySelector('.bar > i').style.width,
  })));
  assert.deepEqual(rows, [
    { label: 'CPU', num: '42%', bar: 'bar', width: '42.4%' },
    { label: 'Memory', num: '75%', bar: 'bar', width: '75%' },
    { label: 'Graphics', num: '100%', bar: 'bar warn', width: '100%' },
    { label: 'C: drive', num: '20.0 GB free', bar: 'bar bad', width: '95%' },
  ]);

  // The next poll with the same rows moves the bars in place.
  await page.evaluate(() => { $('#vitals .vital-row').dataset.kept = '1'; });
  await page.evaluate(o2 => TVK_MOCK.set('overview', o2), { ...o, cpu: 80 });
  await page.evaluate(() => pollOverview());
  assert.equal(await page.$eval('#vitals .vital-row', r => r.dataset.kept), '1');
  assert.equal(await page.$eval('#vitals .vital-row .bar', b => b.className), 'bar warn');

  // No graphics counters and no disks: those rows are gone.
  await page.evaluate(o2 => TVK_MOCK.set('overview', o2), { ...o, hasGpu: false, disks: [], memTotal: 0 });
  await page.evaluate(() => pollOverview());
  assert.deepEqual(await page.$$eval('#vitals .lbl span', s => s.map(x => x.textContent)), ['CPU', 'Memory']);
  assert.equal(await page.$eval('#vitals .vital-row:nth-child(2) .num', n => n.textContent), '0%');

  // A mount that is a path is named as the Storage view names it.
  const disk = (mount, system) => ({ available: GiB, is_system: system, kind: 'SSD', label: '', mount, total: 2 * GiB });
  for (const [disks, want] of [[[disk('/', true)], '/ (Linux)'], [[disk('/home', false)], '/home'], [[disk('D:\\', false)], 'D: drive']]) {
    await page.evaluate(o2 => { TVK_MOCK.set('overview', o2); return pollOverview(); }, { ...o, disks });
    assert.equal(await page.$eval('#vitals .vital-row:last-child .lbl span', s => s.textContent), want);
  }
});

test('the overview and graphics badges count likely causes', async t => {
  const findings = [
    finding({ level: 'medium', id: 'memory_hog', title: 'A' }),
    finding({ level: 'high', id: 'gpu_vram_full', title: 'Graphics memory is full' }),
    finding({ level: 'low', id: 'uptime' }),
    finding({ level: 'medium', id: 'gpu_hogs', title: 'Two apps keep the graphics card busy' }),
    finding({ level: 'ok', id: 'all_clear' }),
  ];
  const page = await t.open({ answers: { overview: overviewAnswer({ findings }) } });
  await page.waitForSelector('#badge-overview:not([hidden])');
  const badge = id => page.$eval(id, b => ({ hidden: b.hidden, text: b.textContent, cls: b.className, title: b.title }));
  assert.deepEqual(await badge('#badge-overview'),
    { hidden: false, text: '3', cls: 'badge hot', title: '3 likely causes of slowness right now' });
  assert.deepEqual(await badge('#badge-graphics'), {
    hidden: false, text: '2', cls: 'badge hot', title: 'Graphics memory is full\nTwo apps keep the graphics card busy',
  });

  await page.evaluate(o => TVK_MOCK.set('overview', o), overviewAnswer({ findings: [findings[0], findings[2]] }));
  await page.evaluate(() => pollOverview());
  assert.deepEqual(await badge('#badge-overview'),
    { hidden: false, text: '1', cls: 'badge warm', title: '1 likely cause of slowness right now' });
  assert.equal((await badge('#badge-graphics')).hidden, true);

  await page.evaluate(o => TVK_MOCK.set('overview', o), overviewAnswer({ findings: [findings[2]] }));
  await page.evaluate(() => pollOverview());
  assert.equal((await badge('#badge-overview')).hidden, true);
});

test('a failing overview poll keeps what the sidebar shows', async t => {
  const page = await t.open({ answers: { overview: overviewAnswer({ cpu: 33 }) } });
  await page.waitForSelector('#vitals .vital-row');
  await page.evaluate(() => TVK_MOCK.fail('overview', 'monitor not ready'));
  await page.evaluate(() => pollOverview());
  assert.equal(await page.$eval('#vitals .num', n => n.textContent), '33%');
});

test('the history badge counts today\'s slowdowns, an ongoing one once', async t => {
  const now = Date.parse('2024-06-03T10:00:00+02:00') / 1000;
  const midnight = Date.parse('2024-06-03T00:00:00+02:00') / 1000;
  const answer = fields => historyAnswer(now, fields);
  const page = await t.open({
    clock: new Date(now * 1000),
    answers: {
      get_history: answer({
        episodes: [episode(midnight + 600, midnight + 900), episode(midnight - 600, midnight - 60)],
        current: episode(midnight - 300, now),
      }),
    },
  });
  await page.waitForSelector('#badge-history:not([hidden])');
  const badge = () => page.$eval('#badge-history', b => ({ hidden: b.hidden, text: b.textContent, cls: b.className, title: b.title }));
  assert.deepEqual(await badge(), { hidden: false, text: '2', cls: 'badge hot', title: '2 slowdowns today' });

  await page.evaluate(h => TVK_MOCK.set('get_history', h), answer({ episodes: [episode(midnight, midnight + 60)] }));
  await page.evaluate(() => pollHistoryBadge());
  assert.deepEqual(await badge(), { hidden: false, text: '1', cls: 'badge', title: '1 slowdown today' });

  await page.evaluate(h => TVK_MOCK.set('get_history', h), answer({ episodes: [episode(midnight - 1, midnight + 60)] }));
  await page.evaluate(() => pollHistoryBadge());
  assert.equal((await badge()).hidden, true);
});

test('the update note offers an update and installs it after asking', async t => {
  const page = await t.open({ query: '?update' });
  await page.waitForSelector('#side-update:not([hidden])');
  assert.equal(await page.$eval('#side-update', n => n.textContent), 'Version 0.3.0 is ready Install');
  assert.equal(await page.$eval('#side-update b', b => b.textContent), '0.3.0');

  await page.click('#side-update [data-install-update]');
  assert.equal(await page.textContent('#modal-title'), 'Install the update?');
  assert.equal(await page.textContent('#modal-body'), 'Trovik closes, updates and opens again. It takes a few seconds and your history is kept.');
  assert.equal(await page.getAttribute('#modal-ok', 'class'), 'btn primary');
  await page.click('#modal-cancel');
  assert.deepEqual(await t.calls('install_update'), []);

  await page.evaluate(() => TVK_MOCK.set('install_update', () => new Promise((_, reject) => { window.__failInstall = reject; })));
  await page.click('#side-update [data-install-update]');
  await page.click('#modal-ok');
  await page.waitForFunction(() => typeof window.__failInstall === 'function');
  assert.equal(await page.textContent('#side-update button'), 'Updating…');
  assert.equal(await page.isDisabled('#side-update button'), true);
  assert.equal(await page.textContent('#toast'), 'Downloading the update…');
  await page.evaluate(() => window.__failInstall(new Error("The update didn't install: signature mismatch")));
  await page.waitForFunction(() => $('#toast').textContent === "The update didn't install: signature mismatch");
  assert.equal(await page.textContent('#side-update button'), 'Install');
  assert.equal(await page.isDisabled('#side-update button'), false);
  assert.equal((await t.calls('install_update')).length, 1);
});

test('without an update on offer the note stays hidden', async t => {
  // Checked once the answer is in: it is drawn in the task that gives it.
  const page = await t.open({
    setup: mock => mock.set('update_status', () => {
      window.__statusAnswered = true;
      return { available: null, configured: true, current: '0.2.1', lastCheck: 0 };
    }),
  });
  await page.waitForFunction(() => window.__statusAnswered === true);
  assert.equal(await page.isVisible('#side-update'), false);
});

test('Tab goes round the page and a dialog with a focus ring at every stop, never stopping on the body', async t => {
  const page = await t.open({ hash: '#history' });
  await page.waitForSelector('#clear-hist');
  // Where each press of the key leaves the focus, and whether it shows there.
  const walk = async (key, presses) => {
    const seen = [];
    for (let i = 0; i < presses; i++) {
      await page.keyboard.press(key);
      seen.push(await page.evaluate(() => {
        const el = document.activeElement;
        const ring = el.matches(':focus-visible') && getComputedStyle(el).outlineStyle !== 'none';
        return `${el.tagName.toLowerCase()}${el.id ? '#' + el.id : ''}${el.dataset.view ? ':' + el.dataset.view : ''}${ring ? '' : ' (no ring)'}`;
      }));
    }
    return seen;
  };
  const stops = await page.evaluate(() => [...document.querySelectorAll('a[href], button, input, summary')]
    .filter(el => !el.disabled && el.checkVisibility()).length);
  const forward = await walk('Tab', stops + 2);
  assert.deepEqual(forward.filter(s => / |^body/.test(s)), [], forward.join(', '));
  assert.deepEqual(forward.slice(stops - 1), ['button#clear-hist', 'a:overview', 'a:history']);
  const back = await walk('Shift+Tab', 2);
  assert.deepEqual(back, ['a:overview', 'button#clear-hist']);
  // WebKitGTK's Shift+Tab, whose key it cannot name.
  await walk('Tab', 1);
  const sent = await page.evaluate(() => {
    const e = new KeyboardEvent('keydown', { key: 'Unidentified', code: 'Tab', shiftKey: true, bubbles: true, cancelable: true });
    document.activeElement.dispatchEvent(e);
    return [e.defaultPrevented, document.activeElement.id];
  });
  assert.deepEqual(sent, [true, 'clear-hist']);

  // A question keeps the focus between its two buttons.
  await page.click('#clear-hist');
  await page.waitForSelector('#modal:not([hidden])');
  assert.deepEqual(await walk('Tab', 3), ['button#modal-cancel', 'button#modal-ok', 'button#modal-cancel']);
  assert.deepEqual(await walk('Shift+Tab', 2), ['button#modal-ok', 'button#modal-cancel']);
});

test('F11 switches full screen through the window_mode setting and back', async t => {
  // Before the first settings arrive: asks for full screen, remembers windowed.
  const page = await t.open({ setup: mock => mock.set('get_settings', () => new Promise(() => {})) });
  await page.keyboard.press('F11');
  await page.waitForFunction(() => appSettings && appSettings.window_mode === 'fullscreen');
  assert.deepEqual(await t.calls('set_setting'), [{ name: 'window_mode', value: 'fullscreen' }]);
  assert.equal(await page.evaluate(() => lastWindowMode), 'windowed');
  await page.keyboard.press('F11');
  await page.waitForFunction(() => appSettings.window_mode === 'windowed');

  await page.evaluate(() => setSetting('window_mode', 'maximized'));
  await page.keyboard.press('F11');
  await page.waitForFunction(() => appSettings.window_mode === 'fullscreen');
  assert.equal(await page.evaluate(() => lastWindowMode), 'maximized');
  await page.keyboard.press('F11');
  await page.waitForFunction(() => appSettings.window_mode === 'maximized');

  await page.evaluate(() => TVK_MOCK.fail('set_setting', "Couldn't go full screen"));
  await page.keyboard.press('F11');
  await page.waitForFunction(() => $('#toast').textContent === "Couldn't go full screen");
});

test('applyUi sets theme, reduced motion, text size and the Developer link', async t => {
  const page = await t.open({ answers: { get_settings: settingsAnswer({ theme: 'dark', text_size: 125, reduce_motion: true, show_dev: false }) } });
  await page.waitForFunction(() => appSettings !== null);
  const state = () => page.evaluate(() => ({
    theme: document.documentElement.getAttribute('data-theme'),
    reduce: document.documentElement.classList.contains('reduce-motion'),
    rootFont: getComputedStyle(document.documentElement).fontSize,
    devHidden: $('.side a[data-view="dev"]').hidden,
  }));
  assert.deepEqual(await state(), { theme: 'dark', reduce: true, rootFont: '20px', devHidden: true });
  await page.evaluate(s => applyUi(s), settingsAnswer({ theme: 'system', text_size: 100 }).settings);
  assert.deepEqual(await state(), { theme: null, reduce: false, rootFont: '16px', devHidden: false });
  await page.evaluate(() => applyUi({ theme: 'light' }));
  assert.deepEqual(await state(), { theme: 'light', reduce: false, rootFont: '16px', devHidden: false });
  await page.evaluate(() => applyUi(null));
  assert.equal(await page.evaluate(() => appSettings.theme), 'light', 'a missing record changes nothing');
});

test('the first run opens only for a user who has not finished it', async t => {
  for (const [query, opened] of [['?welcome', true], ['', false]]) {
    const page = await t.open({ query });
    await page.waitForFunction(() => appSettings !== null);
    await page.waitForSelector('#verdict');
    assert.equal(await page.isVisible('#welcome .welcome-card'), opened, query);
    assert.equal(await page.evaluate(() => $('.shell').inert), opened, query);
  }
});

test('inside the program every command goes to the bridge and the fake backend stays out', async t => {
  const page = await t.open({
    init: () => {
      window.__bridged = [];
      window.__TROVIK__ = {
        invoke(cmd, args) {
          window.__bridged.push(cmd);
          return cmd === 'end_group' ? Promise.reject('Windows processes cannot be ended here.') : new Promise(() => {});
        },
      };
    },
  });
  await page.waitForFunction(() => window.__bridged.includes('overview'));
  assert.equal(await page.evaluate(() => typeof TVK_MOCK), 'undefined');
  assert.equal(await page.evaluate(() => typeof window.TVK_MOCK_SETUP), 'function', 'the test hook was offered');
  const err = await page.evaluate(() => call('end_group', { key: 'x' }).catch(e => e));
  assert.equal(err, 'Windows processes cannot be ended here.');
});

// The program's commands, in the order of its command table.
function tableCommands() {
  const text = readFileSync(path.join(ROOT, 'src/commands/table.cpp'), 'utf8');
  const start = text.indexOf('kCommands[] = {');
  assert.ok(start >= 0, 'the command table is where it was');
  return [...text.slice(start, text.indexOf('};', start)).matchAll(/\{"(\w+)", /g)].map(m => m[1]);
}

// The commands the page's scripts call by name.
function pageCommands() {
  const dir = path.join(ROOT, 'ui/js');
  const names = readdirSync(dir).filter(f => f.endsWith('.js'))
    .flatMap(f => [...readFileSync(path.join(dir, f), 'utf8').matchAll(/\bcall\('(\w+)'/g)].map(m => m[1]));
  return [...new Set(names)];
}

test('the page calls every command of the table and no other', () => {
  const commands = tableCommands();
  assert.equal(new Set(commands).size, commands.length, 'each command once');
  assert.deepEqual(pageCommands().sort(), [...commands].sort());
});

test('the fake backend answers every command and refuses unknown names', async t => {
  const page = await t.open();
  const commands = tableCommands();
  assert.ok(commands.length > 0);
  const args = {
    end_group: { key: 'chrome' }, scan_folder: { path: 'C:\\' }, set_setting: { name: 'theme', value: 'dark' },
    get_history: { range: 'day' }, cleanup_run: { ids: ['user_temp'] }, graphics: { full: true },
  };
  const results = await page.evaluate(([list, a]) => Promise.all(list.map(c =>
    call(c, a[c] || {}).then(v => [c, 'ok', v === null ? 'null' : typeof v], e => [c, 'failed', String(e)]))), [commands, args]);
  for (const [cmd, outcome, detail] of results) {
    assert.equal(outcome, 'ok', `${cmd} answers (${detail})`);
    assert.ok(['install_update', 'quit_app'].includes(cmd) ? detail === 'null' : detail === 'object', `${cmd}: ${detail}`);
  }
  assert.equal(await page.evaluate(() => call('get_setting').catch(e => e)), 'Command get_setting not found');
  assert.equal(await page.evaluate(() => call('set_setting', { name: 'theme', value: 'blue' }).catch(e => e)), 'Unknown value for theme');
});
