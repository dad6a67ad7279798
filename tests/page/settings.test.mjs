// The Settings view and the first run, over the fake backend.
import assert from 'node:assert/strict';
import { test } from './harness.mjs';

async function openSettings(t, options = {}) {
  const page = await t.open({ hash: '#settings', ...options });
  await page.waitForSelector('#settings-body .settings, #settings-body .error');
  return page;
}

const toastIs = (page, text) => page.waitForFunction(want => !$('#toast').hidden && $('#toast').textContent === want, text);

test('settings: theme and text size take effect at once; "system" follows Windows', async t => {
  const page = await openSettings(t);
  await page.click('[data-set="theme"][data-val="\\"dark\\""]');
  await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'dark');
  assert.equal(await page.getAttribute('[data-set="theme"][data-val="\\"dark\\""]', 'aria-pressed'), 'true');
  await page.click('[data-set="text_size"][data-val="125"]');
  await page.waitForFunction(() => getComputedStyle(document.documentElement).fontSize === '20px');
  await page.click('[data-set="text_size"][data-val="100"]');
  await page.waitForFunction(() => getComputedStyle(document.documentElement).fontSize === '16px');
  await page.click('[data-set="theme"][data-val="\\"system\\""]');
  await page.waitForFunction(() => !document.documentElement.hasAttribute('data-theme'));
  assert.deepEqual(await t.calls('set_setting'),
    [{ name: 'theme', value: 'dark' }, { name: 'text_size', value: 125 }, { name: 'text_size', value: 100 }, { name: 'theme', value: 'system' }]);
  // Drawn again from the answer: the close description follows at once.
  await page.click('[data-set="close_action"][data-val="\\"quit\\""]');
  await page.waitForFunction(() => document.body.textContent.includes('Trovik quits and stops recording history.'));
});

test('settings: a refused switch goes back, says why and can be used again', async t => {
  const page = await openSettings(t, { fails: { set_setting: 'Windows didn\'t allow the change.' } });
  const box = '[data-set-bool="start_login"]';
  assert.equal(await page.isChecked(box), false);
  await page.click(box);
  await toastIs(page, "Windows didn't allow the change.");
  assert.equal(await page.isChecked(box), false);
  assert.equal(await page.isEnabled(box), true);
  assert.deepEqual(await t.calls('set_setting'), [{ name: 'start_login', value: true }]);
  // The accessible name differs from the title where the table says so.
  assert.equal(await page.getAttribute('[data-set-bool="quiet_while_gaming"]', 'aria-label'), 'Hold alerts while gaming');
  assert.equal(await page.getAttribute('[data-set-bool="alerts"]', 'aria-label'), 'Overload alerts');
});

test('settings: the change list offers Undo for startup and graphics changes only', async t => {
  const change = (id, kind, title, undone = false) => ({ id, kind, title, ts: 1733900000, undo: null, undone });
  const changes = [
    change(1, 'startup', 'Turned off <img src=x onerror=alert(1)> at sign-in'),
    change(2, 'gpu_pref', 'Set game.exe to use the graphics card', true),
    change(3, 'recycle', 'Moved a.zip to the Recycle Bin'),
    change(4, 'recycle', 'Moved b.zip to the Recycle Bin', true),
    change(5, 'end_app', 'Ended Teams'),
    change(6, 'gpu_pref', 'Set tool.exe to let Windows decide'),
  ];
  const page = await openSettings(t);
  await page.evaluate(list => {
    TVK_MOCK.set('get_settings', () => ({ changes: list, dataDir: '/d', logDir: '', settings: appSettings, usage: null, version: '1' }));
  }, changes);
  await page.evaluate(() => views.settings.refresh());
  await page.waitForFunction(() => document.querySelectorAll('.change-row').length === 6);
  const rows = await page.$$eval('.change-row', rs => rs.map(r => [
    r.querySelector('.change-title').textContent, r.querySelector('.change-action').textContent,
    r.querySelector('[data-undo]')?.getAttribute('data-undo') ?? r.querySelector('[data-tool]')?.getAttribute('data-tool') ?? '']));
  assert.deepEqual(rows, [
    ['Turned off <img src=x onerror=alert(1)> at sign-in', 'Undo', '1'],
    ['Set game.exe to use the graphics card Undone', '', ''],
    ['Moved a.zip to the Recycle Bin', 'Recycle Bin', 'recycle_bin'],
    ['Moved b.zip to the Recycle Bin Undone', '', ''],
    ['Ended Teams', '', ''],
    ['Set tool.exe to let Windows decide', 'Undo', '6'],
  ]);
  assert.equal(await page.$('.change-row img'), null);

  // A declined Windows prompt has its own words; the list is asked again.
  await page.evaluate(() => { TVK_MOCK.calls.length = 0; TVK_MOCK.set('undo_change', { error: 'cancelled', ok: false }); });
  await page.click('[data-undo="1"]');
  await toastIs(page, 'Not changed: the Windows prompt was declined.');
  await page.waitForFunction(() => TVK_MOCK.calls.some(c => c.cmd === 'get_settings'));
  assert.deepEqual(await t.calls('undo_change'), [{ id: 1 }]);

  const cases = [[{ ok: true }, 'Undone'], [{ ok: false, error: "Windows didn't allow the change." }, "Windows didn't allow the change."], [{ ok: false }, "Couldn't undo it."]];
  for (const [answer, text] of cases) {
    await page.evaluate(a => TVK_MOCK.set('undo_change', a), answer);
    await page.waitForSelector('[data-undo="6"]:not([disabled])');
    await page.click('[data-undo="6"]');
    await toastIs(page, text);
  }
  await page.evaluate(() => TVK_MOCK.fail('undo_change', "That change isn't in the list any more."));
  await page.waitForSelector('[data-undo="6"]:not([disabled])');
  await page.click('[data-undo="6"]');
  await toastIs(page, "That change isn't in the list any more.");
});

test('settings: an entry a later change replaced has a disabled Undo that says why', async t => {
  const why = 'A later change replaced this one. Undo that one instead.';
  const change = (id, kind, title, extra = {}) => ({ id, kind, title, ts: 1733900000, undo: null, undone: false, ...extra });
  const changes = [
    change(3, 'startup', 'Turned off Tool at sign-in'),
    change(2, 'startup', 'Turned on Tool at sign-in', { undone: true }),
    change(1, 'startup', 'Turned off <b>Tool</b> at sign-in', { blocked: why }),
    // Said only where an Undo would stand.
    change(0, 'cleanup', 'Freed 1 MB', { blocked: why }),
  ];
  const page = await openSettings(t);
  await page.evaluate(list => {
    TVK_MOCK.set('get_settings', () => ({ changes: list, dataDir: '/d', logDir: '', settings: appSettings, usage: null, version: '1' }));
  }, changes);
  await page.evaluate(() => views.settings.refresh());
  await page.waitForFunction(() => document.querySelectorAll('.change-row').length === 4);
  const rows = await page.$$eval('.change-row', rs => rs.map(r => {
    const button = r.querySelector('.change-action button');
    const note = r.querySelector('.change-why');
    return [button ? `${button.textContent}${button.disabled ? ' (disabled)' : ''}` : '', note?.textContent ?? '',
      button?.getAttribute('aria-describedby') ?? '', note?.id ?? ''];
  }));
  assert.deepEqual(rows, [
    ['Undo', '', '', ''],
    ['', '', '', ''],
    ['Undo (disabled)', why, 'change-why-1', 'change-why-1'],
    ['', '', '', ''],
  ]);
  assert.equal(await page.$('.change-row b'), null);
  assert.equal(await page.$('.change-row:nth-child(3) [data-undo]'), null);
});

test('settings: one line between rows, rows in line with their heading, notes under it, links in sight', async t => {
  // 23:07 on 16 December 2026 in Berlin: the longest time the list writes.
  const late = Date.parse('2026-12-16T23:07:00+01:00') / 1000;
  const changes = [1, 2, 3].map(id => ({ id, kind: 'startup', title: `Turned off app ${id} at sign-in`, ts: late, undo: null, undone: false }));
  // [window, text size]: two columns; one column with the links above (up to 900 px of text); the sidebar a row.
  for (const [width, height, size] of [[1280, 860, 100], [1024, 700, 125], [1125, 700, 125], [900, 600, 125]]) {
    const page = await openSettings(t, { viewport: { width, height } });
    await page.evaluate(([list, value]) => {
      TVK_MOCK.set('get_settings', () => ({ changes: list, dataDir: '/d', logDir: '', settings: { ...appSettings, text_size: value }, usage: null, version: '1' }));
      return views.settings.refresh();
    }, [changes, size]);
    await page.waitForFunction(() => document.querySelectorAll('.change-row').length === 3);
    const got = await page.evaluate(() => {
      const box = el => el.getBoundingClientRect();
      const border = (el, side) => parseFloat(getComputedStyle(el)[`border${side}Width`]);
      const sections = [...document.querySelectorAll('.set-sections > section')].map(section => {
        const h2 = section.querySelector('h2');
        const rows = [...section.querySelectorAll(':scope > .set-row')];
        return {
          id: section.id,
          offset: Math.max(0, ...rows.map(r => Math.abs(box(r.querySelector('.set-text')).left - box(h2).left))),
          lines: rows.map((r, i) => border(r, 'Top') + (i ? border(rows[i - 1], 'Bottom') : 0)),
          last: rows.length ? border(rows.at(-1), 'Bottom') : 0,
          next: h2.nextElementSibling.className,
        };
      });
      const lines = el => { const r = document.createRange(); r.selectNodeContents(el); return new Set([...r.getClientRects()].map(x => Math.round(x.top))).size; };
      return {
        sections,
        links: [...document.querySelectorAll('.set-nav a')].every(a => a.checkVisibility() && box(a).right <= innerWidth && box(a).bottom <= innerHeight),
        times: [...document.querySelectorAll('.change-time')].map(lines),
        time: document.querySelector('.change-time').textContent,
      };
    });
    const where = `${width}×${height} at ${size} %`;
    for (const { id, offset, lines, last, next } of got.sections) {
      assert.ok(offset < 0.5, `${where}, ${id}: the rows' text starts ${offset} px off its heading`);
      if (lines.length) assert.deepEqual(lines, [0, ...lines.slice(1).map(() => 1)], `${where}, ${id}: one 1 px line between rows`);
      assert.equal(last, 0, `${where}, ${id}: no line below the last row`);
      // A section's note comes right under its heading.
      if (id === 'set-data' || id === 'set-changes') assert.equal(next, 'lede', `${where}, ${id}`);
    }
    assert.equal(got.links, true, `${where}: the section links are in sight`);
    assert.equal(got.time, 'Dec 16, 2026, 11:07\u00a0PM');
    assert.deepEqual(got.times, [1, 1, 1], `${where}: each change's time on one line`);
  }
});

test('settings: every rule of the sheet for the Settings view styles something it draws', async t => {
  // The second is one a later change replaced, so its note is drawn too.
  const changes = [1, 2].map(id => ({ id, kind: 'startup', title: `Turned off app ${id}`, ts: 1733900000, undo: null, undone: false,
    ...(id === 2 ? { blocked: 'A later change replaced this one. Undo that one instead.' } : {}) }));
  const page = await openSettings(t, { answers: { get_settings: { changes, dataDir: '/d', logDir: '', settings: null, usage: null, version: '1' } } });
  await page.waitForFunction(() => document.querySelectorAll('.change-row').length === 2);
  const unused = await page.evaluate(() => {
    const selectors = [];
    const walk = rules => {
      for (const r of rules) {
        if (r instanceof CSSStyleRule) selectors.push(...r.selectorText.split(','));
        else if (r.cssRules) walk(r.cssRules);
      }
    };
    for (const sheet of document.styleSheets) walk(sheet.cssRules);
    return selectors.map(sel => sel.trim())
      .filter(sel => /\.set-|\.settings\b|\.change-/.test(sel))
      .filter(sel => !document.querySelector(sel.replace(/:hover|:focus-visible/g, '')));
  });
  assert.deepEqual(unused, []);
});

test('settings: the bin button of the change list shows that it waits for the opener', async t => {
  const changes = [{ id: 3, kind: 'recycle', title: 'Moved a.zip to the Recycle Bin', ts: 1733900000, undo: null, undone: false }];
  const page = await openSettings(t);
  await page.evaluate(list => {
    TVK_MOCK.set('get_settings', () => ({ changes: list, dataDir: '/d', logDir: '', settings: {}, usage: null, version: '1' }));
    TVK_MOCK.set('open_tool', () => new Promise((_, reject) => { window.__failOpen = reject; }));
  }, changes);
  await page.evaluate(() => views.settings.refresh());
  const bin = '.change-row [data-tool="recycle_bin"]';
  await page.click(bin);
  await page.waitForFunction(() => typeof window.__failOpen === 'function');
  assert.deepEqual(await page.$eval(bin, b => [b.disabled, b.classList.contains('busy'), b.getAttribute('aria-busy')]),
    [true, true, 'true']);
  await page.evaluate(() => window.__failOpen(new Error("Couldn't open the Trash: no file manager is set up to show it.")));
  await toastIs(page, "Couldn't open the Trash: no file manager is set up to show it.");
  await page.waitForSelector(`${bin}:not([disabled]):not(.busy):not([aria-busy])`);
  assert.deepEqual(await t.calls('open_tool'), [{ which: 'recycle_bin' }]);
});

test('settings: updates line, export and the help links', async t => {
  const page = await openSettings(t, { answers: { update_status: { configured: false, available: null, lastCheck: 0 } } });
  await page.waitForFunction(() => $('#upd-line').textContent === "Updates aren't set up in this build.");
  assert.equal(await page.isHidden('[data-check-update]'), true);
  assert.equal(await page.isHidden('#settings-body [data-install-update]'), true);

  // Checked once the view has had the new status, however long that takes.
  await page.evaluate(() => {
    TVK_MOCK.set('update_status', () => {
      window.__statusAnswered = true;
      return { configured: true, available: null, lastCheck: 0 };
    });
    TVK_MOCK.set('check_update', { configured: true, available: null, lastCheck: 1733900000 });
    views.settings.render();
  });
  await page.waitForFunction(() => window.__statusAnswered === true);
  assert.equal(await page.textContent('#upd-line'), 'Looks for a new version once a day.');
  await page.click('[data-check-update]');
  await page.waitForFunction(() => $('#upd-line').textContent.startsWith('You have the latest version. Checked '));
  await page.waitForFunction(() => $('[data-check-update]').textContent === 'Check now' && !$('[data-check-update]').disabled);

  await page.evaluate(() => TVK_MOCK.set('check_update', { configured: true, available: { version: '9.9', notes: 'Faster.' }, lastCheck: 1 }));
  await page.click('[data-check-update]');
  await page.waitForFunction(() => $('#upd-line').textContent === 'Version 9.9 is ready to install. Faster.');
  assert.equal(await page.isVisible('#settings-body [data-install-update]'), true);

  await page.click('[data-export="json"]');
  await toastIs(page, 'Saved \u2068trovik-history-2024-12-14.json\u2069 to Downloads');
  await page.waitForFunction(() => TVK_MOCK.calls.some(c => c.cmd === 'open_path'));
  assert.deepEqual(await t.calls('open_path'), [{ path: 'C:\\Users\\sam\\Downloads\\trovik-history-2024-12-14.json', select: true }]);

  await page.click('[data-url^="mailto:"]');
  await page.waitForFunction(() => TVK_MOCK.calls.some(c => c.cmd === 'open_url'));
  assert.deepEqual(await t.calls('open_url'), [{ url: 'mailto:support@trovik.app?subject=Trovik%200.2.1' }]);
});

test('settings: reset asks first and keeps the history; quit asks in the plain style', async t => {
  const page = await openSettings(t);
  await page.click('[data-reset]');
  await page.waitForFunction(() => !$('#modal').hidden);
  assert.equal(await page.textContent('#modal-title'), 'Reset all settings?');
  assert.ok((await page.textContent('#modal-body')).startsWith('Theme, window, alerts and automations go back to their defaults.'));
  await page.click('#modal-cancel');
  assert.deepEqual(await t.calls('reset_settings'), []);
  // The reset draws the view anew once the settings are read back: a click
  // on the old Quit button would be lost, so wait for the new one.
  await page.$eval('[data-quit]', b => { b.dataset.old = '1'; });
  await page.click('[data-reset]');
  await page.click('#modal-ok');
  await toastIs(page, 'Settings reset');
  await page.waitForSelector('[data-quit]:not([data-old])');
  await page.click('[data-quit]');
  await page.waitForFunction(() => !$('#modal').hidden && $('#modal-title').textContent === 'Quit Trovik?');
  assert.equal(await page.getAttribute('#modal-ok', 'class'), 'btn primary');
  await page.click('#modal-ok');
  await page.waitForFunction(() => TVK_MOCK.calls.some(c => c.cmd === 'quit_app'));
});

test('settings: a failed clearing or reset says why, as every other action does', async t => {
  for (const [button, cmd, okToast] of [['[data-clear-history]', 'clear_history', 'History cleared'], ['[data-reset]', 'reset_settings', 'Settings reset']]) {
    const page = await openSettings(t, { fails: { [cmd]: 'The state file is <locked>.' } });
    await page.click(button);
    await page.click('#modal-ok');
    await toastIs(page, 'The state file is <locked>.');
    assert.notEqual(await page.textContent('#toast'), okToast);
    assert.equal((await t.calls(cmd)).length, 1);
  }
});

test('settings: an export runs once at a time and shows that it runs', async t => {
  const page = await openSettings(t, {
    setup: mock => mock.set('export_history', () => new Promise(resolve => { window.__exported = resolve; })),
  });
  await page.click('[data-export="csv"]');
  await page.waitForFunction(() => window.__exported);
  const state = () => page.$$eval('[data-export]', bs => bs.map(b => [b.disabled, b.classList.contains('busy'), b.getAttribute('aria-busy')]));
  assert.deepEqual(await state(), [[true, true, 'true'], [true, false, null]]);
  // Pressed again while it runs (also the other format): nothing more is asked.
  await page.$$eval('[data-export]', bs => bs.forEach(b => b.dispatchEvent(new MouseEvent('click', { bubbles: true }))));
  assert.equal((await t.calls('export_history')).length, 1);
  await page.evaluate(() => window.__exported({ path: '/home/sam/Downloads/trovik-slowdowns-2024-12-14.csv' }));
  await page.waitForFunction(() => !$('[data-export="csv"]').disabled);
  assert.deepEqual(await state(), [[false, false, null], [false, false, null]]);
  await page.click('[data-export="json"]');
  await page.waitForFunction(() => TVK_MOCK.calls.filter(c => c.cmd === 'export_history').length === 2);
});

// ---- the first run -----------------------------------------------------------

async function openWelcome(t, options = {}) {
  const page = await t.open({ query: '?welcome', hash: '#overview', ...options });
  await page.waitForSelector('#welcome:not([hidden]) .welcome-card');
  return page;
}

const primary = '#welcome [data-wstep="1"]';

test('first run: Next waits for a use, Back keeps the choices, and only the card can close it', async t => {
  const page = await openWelcome(t);
  assert.equal(await page.getAttribute('#welcome .welcome-card', 'aria-label'), 'Welcome to Trovik');
  assert.equal(await page.$('#welcome [data-wstep="-1"]'), null);
  await page.keyboard.press('Escape');
  await page.mouse.click(5, 5);
  assert.equal(await page.isVisible('#welcome .welcome-card'), true);
  await page.click(primary);
  assert.equal(await page.isDisabled(primary), true);
  await page.click('[data-use="creative"]');
  await page.click('[data-use="gaming"]');
  assert.deepEqual(await page.$$eval('[data-use]', bs => bs.filter(b => b.getAttribute('aria-pressed') === 'true').map(b => b.dataset.use)), ['gaming']);
  await page.click(primary);
  assert.equal(await page.textContent(primary), 'Start watching');
  await page.click('[data-w="alerts"]');
  await page.click('#welcome [data-wstep="-1"]');
  assert.equal(await page.getAttribute('[data-use="gaming"]', 'aria-pressed'), 'true');
  await page.click(primary);
  assert.equal(await page.isChecked('[data-w="alerts"]'), false);
  assert.equal(await page.isChecked('[data-w="start_login"]'), true);
});

test('first run: writes its settings one after another, onboarded last', async t => {
  const cases = [
    // use, switches to turn off, writes, Developer link hidden
    ['gaming', ['start_login', 'alerts'], [['show_dev', false], ['alerts', false], ['onboarded', true]], true],
    ['coding', [], [['show_dev', true], ['alerts', true], ['start_login', true], ['onboarded', true]], false],
  ];
  for (const [use, off, writes, hidden] of cases) {
    const page = await openWelcome(t, {
      // Each write answers only once the one before it has; the order of the
      // calls is then the order of the answers.
      setup: mock => {
        let busy = false;
        const saved = { alerts: true, show_dev: true, onboarded: false, theme: 'system', text_size: 100 };
        window.__overlap = false;
        mock.set('set_setting', args => new Promise(resolve => {
          if (busy) window.__overlap = true;
          busy = true;
          setTimeout(() => {
            busy = false;
            saved[args.name] = args.value;
            resolve({ ...saved });
          }, 30);
        }));
      },
    });
    await page.click(primary);
    await page.click(`[data-use="${use}"]`);
    await page.click(primary);
    for (const name of off) await page.click(`[data-w="${name}"]`);
    await page.click(primary);
    await page.waitForSelector('#welcome', { state: 'hidden' });
    assert.deepEqual((await t.calls('set_setting')).map(a => [a.name, a.value]), writes, use);
    assert.equal(await page.evaluate(() => window.__overlap), false);
    assert.equal(await page.evaluate(() => $('.side a[data-view="dev"]').hidden), hidden, use);
    assert.equal(await page.evaluate(() => $('.shell').inert), false);
  }
});

test('first run: a failed write is shown and the rest still go out', async t => {
  const page = await openWelcome(t, {
    setup: mock => mock.set('set_setting', args => {
      if (args.name === 'start_login') throw new Error("Windows didn't allow the change.");
      return { onboarded: args.name === 'onboarded', show_dev: false };
    }),
  });
  await page.click(primary);
  await page.click('[data-use="everyday"]');
  await page.click(primary);
  await page.click(primary);
  await page.waitForSelector('#welcome', { state: 'hidden' });
  assert.deepEqual((await t.calls('set_setting')).map(a => a.name), ['show_dev', 'alerts', 'start_login', 'onboarded']);
  await toastIs(page, "Windows didn't allow the change.");
});
