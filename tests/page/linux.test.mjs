// The page on Linux: get_settings names the system, and the page speaks of
// its parts in Linux's words, leaves out what Linux cannot have and offers
// only the tools it has. On Windows every text stays as it was.
import assert from 'node:assert/strict';
import { test } from './harness.mjs';
import {
  finding, gpuAdapter, gpuCheck, graphicsAnswer, historyAnswer, overviewAnswer, settingsAnswer, settingsRecord, startupItem,
} from './fixtures.mjs';

const systemSettings = (platform, fields = {}) => ({ ...settingsAnswer(), platform, ...fields });
const toastIs = (page, text) => page.waitForFunction(want => !$('#toast').hidden && $('#toast').textContent === want, text);

// An autostart entry as the program lists it on Linux.
const autostartItem = (name, fields = {}) => startupItem(name, {
  command: `/usr/bin/${name.toLowerCase()}`, exe: name.toLowerCase(), id: `/etc/xdg/autostart|${name}.desktop`,
  kind: 'folder', root: 'XDG:', scope: 'machine', sub: 'autostart', valueName: `${name}.desktop`, ...fields,
});

// One text of a view on each system: the view, what is read there, the text
// on Windows (the Parts' own) and on Linux, the attribute that holds it when
// it is not the element's text, and answers of the program's that it needs.
const WORDS = [
  ['#settings', '#set-window .set-row:last-of-type h3', 'Start with Windows', 'Start when you sign in'],
  ['#settings', '#set-appearance .set-row:first-of-type p', 'Match Windows, or always use light or dark.',
    'Match your system, or always use light or dark.'],
  ['#settings', '#set-appearance [data-set="theme"]', 'Match Windows', 'Match system'],
  ['#settings', '#set-monitoring .set-row:nth-of-type(4) p',
    'A Windows notification naming the app responsible, at most once every 10 minutes.',
    'A desktop notification naming the app responsible, at most once every 10 minutes.'],
  ['#settings', '#set-about .set-row:nth-of-type(4) p',
    'Version, Windows, hardware and recent log lines, to paste into a support email.',
    'Version, your system, hardware and recent log lines, to paste into a support email.'],
  ['#settings', '#set-appearance .set-row:nth-of-type(4) p', "Dev servers, ports, Docker, WSL and local AI. Hide it if you don't write code.",
    "Dev servers, ports and local AI. Hide it if you don't write code."],
  ['#history', '.automations .auto-row:last-of-type h3', 'Start with Windows', 'Start when you sign in'],
  ['#history', '.automations .auto-row:first-of-type p',
    'A Windows notification when your PC gets overloaded, naming the app responsible. At most one every 10 minutes.',
    'A desktop notification when your PC gets overloaded, naming the app responsible. At most one every 10 minutes.'],
  ['#storage', '.page-head .lede',
    "What's filling your drives, and what's safe to clear. Free up space only clears caches and leftovers; anything else you remove goes to the Recycle Bin.",
    "What's filling your drives, and what's safe to clear. Free up space only clears caches and leftovers; anything else you remove goes to the Trash."],
  ['#storage', '#st-clean-panel .group-row th', 'Recycle Bin', 'Trash'],
  ['#apps', '[data-filter="system"]', 'Windows', 'System'],
  ['#apps', '#app-rows .kind.system', 'Windows', 'System'],
  ['#graphics', '#gfx-body .note',
    "Windows isn't reporting live graphics use on this PC, so busy and memory figures are missing. That needs Windows 10 (version 1709 or newer) and a current graphics driver. The checks below still work.",
    "Your system isn't reporting live graphics use on this PC, so busy and memory figures are missing. The checks below still work.",
    null, { graphics: graphicsAnswer({ counters: false, adapters: [gpuAdapter({ live: false })] }) }],
  ['#graphics', '#gfx-body .empty', "Windows didn't report a graphics card.", "Your system didn't report a graphics card."],
  ['#settings', '#set-window .set-row p', 'Trovik keeps watching from the tray next to the clock. Right-click its icon to quit.',
    "Trovik keeps watching from its icon in the tray. Open the icon's menu to quit."],
  ['#settings', '#set-data .set-row p',
    'Saves to your Downloads folder. CSV opens in Excel; JSON includes the full timeline.',
    'Saves to your Downloads folder. CSV opens in any spreadsheet app; JSON includes the full timeline.'],
  ['#apps', '[data-sort="gpu"]', "Busiest graphics engine this app uses, like Task Manager's GPU column",
    'Busiest graphics engine this app uses', 'title'],
  ['#storage', '#st-map [data-recycle]', 'Recycle', 'Move to Trash'],
];

const SYSTEM_APP = {
  about: '', count: 1, cpu: 1, cwd: '', disk_bps: 0, exe: '', gpu: 0, key: 'kworker', kind: 'system', mem: 0,
  name: 'kworker', orphan: false, pids: [9], procs: [], run_secs: 9, series: [], vram: 0,
};

test('the system\'s parts keep Windows\' names on Windows and take Linux\'s on Linux', async t => {
  const misses = [];
  for (const platform of ['windows', 'linux']) {
    for (const [hash, selector, windows, linux, attr, needs] of WORDS) {
      const page = await t.open({
        hash,
        answers: {
          get_settings: systemSettings(platform),
          get_history: historyAnswer(1733900000),
          apps: { groups: [SYSTEM_APP], memTotal: 1, ncpu: 1 },
          graphics: graphicsAnswer({ counters: false, adapters: [] }),
          cleanup_scan: { busy: [], items: [{ app: '', default_on: false, denied: false, detail: '', files: 1, group: 'bin',
            id: 'recycle_bin', label: 'Trash', min_age_hours: 0, paths: [], size: 1 }] },
          ...needs,
        },
      });
      const want = platform === 'linux' ? linux : windows;
      await page.waitForFunction(([sel, text, name]) => [...document.querySelectorAll(sel)]
        .some(e => (name ? e.getAttribute(name) : e.textContent) === text),
      [selector, want, attr], { timeout: 300000 }).catch(async () => {
        const seen = await page.$$eval(selector, (es, name) => es.map(e => (name ? e.getAttribute(name) : e.textContent)), attr);
        misses.push(`${platform} ${hash} ${selector}: ${JSON.stringify(seen)} has no ${JSON.stringify(want)}`);
      });
    }
  }
  assert.deepEqual(misses, []);
});

test('on Linux the first run offers to start when you sign in, with a desktop notification', async t => {
  const page = await t.open({ answers: { get_settings: systemSettings('linux', { settings: settingsRecord({ onboarded: false }) }) } });
  await page.waitForSelector('#welcome:not([hidden])');
  await page.click('#welcome [data-wstep="1"]');
  assert.equal(await page.textContent('#welcome [data-use="coding"] span'), 'Dev servers, local AI');
  await page.click('#welcome [data-use="everyday"]');
  await page.click('#welcome [data-wstep="1"]');
  await page.waitForSelector('#welcome [data-w]');
  const rows = await page.$$eval('#welcome .set-text', ws => ws.map(w => w.textContent));
  assert.deepEqual(rows, ['Start when you sign inOpens quietly in the tray when you sign in.',
    'Tell me when my PC is overloadedA desktop notification naming the app responsible, at most every 10 minutes.']);
});

test('on Linux the Startup view lists the autostart entries alone and switches one for this user', async t => {
  const items = [autostartItem('Nextcloud', { scope: 'user', id: '/home/sam/.config/autostart|Nextcloud.desktop' }),
    autostartItem('Tracker', { runningMem: 1048576 })];
  const page = await t.open({
    hash: '#startup',
    answers: { get_settings: systemSettings('linux'), startup: { items, services: null, tasks: null } },
  });
  await page.waitForSelector('#startup-body section');
  // The view drawn before the system was known is drawn again.
  await page.waitForFunction(() => $('.page-head .lede').textContent.startsWith('Programs that start when you sign in. Turning'));
  assert.equal(await page.textContent('.page-head .lede'),
    'Programs that start when you sign in. Turning one off here affects only you, and you can turn it back on any time.');
  assert.equal(await page.$$eval('#startup-body section', s => s.length), 1, 'no services or tasks');
  assert.equal(await page.$$eval('[data-tool]', b => b.length), 0, 'no Windows tool buttons');
  assert.deepEqual(await page.$$eval('#startup-body tbody tr td:nth-child(3)', tds => tds.map(td => td.textContent)),
    ['All users', 'Just you']);

  // An entry of the system's is switched off with no prompt: set_startup, for this user.
  await page.click('#startup-body tbody tr:first-child .switch');
  await toastIs(page, '\u2068Tracker\u2069 will no longer start when you sign in');
  assert.deepEqual(await t.calls('set_startup'), [{ root: 'XDG:', sub: 'autostart', name: 'Tracker.desktop', enable: false }]);
  assert.deepEqual(await t.calls('set_startup_admin'), []);
});

test('on Linux the buttons of Windows tools are left out and the Trash button stays', async t => {
  const suggestions = [
    { action: 'tool:game_mode', action_label: 'Open Game Mode settings', detail: 'd', id: 'game_settings', title: 'Give it headroom' },
    { action: 'open_apps', action_label: "See what's using memory", detail: 'd', id: 'memory', title: 'Memory ran out' },
  ];
  const changes = [{ id: 1, ts: 1733900000, kind: 'recycle', title: 'Moved a.txt to the Trash', undo: null, undone: false }];
  for (const platform of ['windows', 'linux']) {
    const common = { get_settings: systemSettings(platform, { changes }) };
    let page = await t.open({
      answers: { ...common, overview: overviewAnswer({ findings: [finding({ id: 'updates', action: 'tool:windows_update', level: 'medium' })] }) },
    });
    await page.waitForSelector('#main .cause');
    await page.waitForTimeout(200);
    assert.equal(await page.$$eval('#main [data-tool="windows_update"]', b => b.length), platform === 'linux' ? 0 : 1, platform);

    page = await t.open({ hash: '#graphics', answers: { ...common, graphics: graphicsAnswer({ checks: [gpuCheck({ level: 'warn', action: 'tool:display_advanced', action_label: 'Open display settings' })] }) } });
    await page.waitForSelector('#gfx-body .checks li, #gfx-body li.warn');
    await page.waitForTimeout(200);
    assert.equal(await page.$$eval('#gfx-body [data-tool]', b => b.length), platform === 'linux' ? 0 : 1, platform);

    page = await t.open({ hash: '#history', answers: { ...common, get_history: historyAnswer(1733900000, { suggestions }) } });
    await page.waitForSelector('.suggestion');
    await page.waitForTimeout(200);
    assert.deepEqual(await page.$$eval('.suggestion [data-suggest]', b => b.map(x => x.dataset.suggest)),
      platform === 'linux' ? ['open_apps'] : ['tool:game_mode', 'open_apps'], platform);

    page = await t.open({ hash: '#settings', answers: common });
    await page.waitForSelector('.change-row [data-tool="recycle_bin"]');
    await page.waitForTimeout(200);
    const bin = platform === 'linux' ? 'Trash' : 'Recycle Bin';
    assert.deepEqual(await page.$eval('.change-row [data-tool="recycle_bin"]', b => [b.textContent, b.title]),
      [bin, `Restore it from the ${bin}`], platform);
  }
});

test('on Linux the Developer view leaves out WSL, Docker and graphics memory, and Storage the installed apps', async t => {
  for (const platform of ['windows', 'linux']) {
    let page = await t.open({ hash: '#dev', answers: { get_settings: systemSettings(platform) } });
    await page.waitForSelector('.dev-grid');
    await page.waitForTimeout(200);
    const panels = await page.$$eval('.dev-grid > .panel h3', hs => hs.map(h => h.textContent));
    assert.deepEqual(panels, platform === 'linux' ? ['Local AI models'] : ['Local AI models', 'Graphics memory', 'WSL', 'Docker']);
    assert.equal(await page.$eval('.dev-grid', g => g.closest('section').querySelector('h2').textContent),
      platform === 'linux' ? 'Local AI' : 'Local AI, WSL and Docker');

    page = await t.open({ hash: '#storage', answers: { get_settings: systemSettings(platform) } });
    await page.waitForSelector('#st-drives .drive');
    await page.waitForTimeout(200);
    assert.equal(await page.$$eval('#st-apps-show', b => b.length), platform === 'linux' ? 0 : 1, platform);
  }
});

test('the export notice and the recycle dialog name the file alone, and on Linux where it went', async t => {
  const cases = [
    ['windows', 'C:\\Users\\sam\\Downloads\\trovik-slowdowns-2024-12-14.csv', 'Downloads'],
    ['linux', '/home/sam/Downloads/trovik-slowdowns-2024-12-14.csv', 'Downloads'],
    ['linux', '/home/sam/.local/share/Trovik/trovik-slowdowns-2024-12-14.csv', '\u2068/home/sam/.local/share/Trovik\u2069'],
  ];
  for (const [platform, path, where] of cases) {
    const page = await t.open({ hash: '#settings', answers: { get_settings: systemSettings(platform), export_history: { path } } });
    await page.waitForSelector('[data-export="csv"]');
    await page.waitForTimeout(150);
    await page.click('[data-export="csv"]');
    await toastIs(page, `Saved \u2068trovik-slowdowns-2024-12-14.csv\u2069 to ${where}`);
  }

  const page = await t.open({
    hash: '#storage',
    query: '?linux',
    answers: { get_settings: systemSettings('linux') },
  });
  await page.waitForSelector('#st-map [data-recycle]');
  await page.click('#st-map [data-recycle="/home/sam/big-file.iso"]');
  await page.waitForSelector('#modal:not([hidden])');
  assert.equal(await page.textContent('#modal-title'), 'Move “\u2068big-file.iso\u2069” to the Trash?');
  assert.equal(await page.textContent('#modal-body'),
    '4.7 GB at \u2068/home/sam/big-file.iso\u2069. You can restore it from the Trash. Empty the Trash to free the space.');
  assert.equal(await page.textContent('#modal-ok'), 'Move to Trash');
  await page.click('#modal-ok');
  await toastIs(page, 'Moved “\u2068big-file.iso\u2069” to the Trash');
});
