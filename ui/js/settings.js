'use strict';
// The Settings view, and the page-wide settings helpers that the shell, the
// first run and the view share.

let appSettings = null;

// Applies the look-and-feel settings to the page.
function applyUi(settings) {
  if (!settings) return;
  appSettings = settings;
  const root = document.documentElement;
  if (settings.theme === 'light' || settings.theme === 'dark') root.setAttribute('data-theme', settings.theme);
  else root.removeAttribute('data-theme');
  root.classList.toggle('reduce-motion', settings.reduce_motion === true);
  // Text size scales the root font size, which the sheet's layout sizes
  // follow, breakpoints included: a zoom would leave the layout laid out
  // for a window wider than the one it is drawn in.
  const size = settings.text_size;
  if (typeof size === 'number' && size > 0 && size !== 100) root.style.setProperty('--text-scale', String(size / 100));
  else root.style.removeProperty('--text-scale');
  fitSizeRules();
  const dev = $('.side a[data-view="dev"]');
  if (dev) dev.hidden = settings.show_dev === false;
}

async function setSetting(name, value) {
  const settings = await call('set_setting', { name, value });
  applyUi(settings);
  return settings;
}

// The product's one line, on the first run's first step and in About.
const TAGLINE = 'Find out what slows your PC down, and fix it.';
// The view's own names stay in this block: the page reaches it through views.settings.
{
  // The maker's help page and support address; fixed for a build (the program
  // opens mail links to this address only).
  const SUPPORT = { help: 'https://trovik.app/help', email: 'support@trovik.app' };

  const SETTING_SECTIONS = [
    ['appearance', 'Appearance'], ['window', 'Window'], ['monitoring', 'Monitoring and alerts'],
    ['automations', 'Automations'], ['data', 'History and data'], ['changes', 'Changes made'],
    ['about', 'About'],
  ];
  const PERCENTS = [80, 85, 90, 95].map(v => [v, `${v}%`]);
  // The rows of the settings' controls, section by section: setting, title,
  // description, and either the segmented control's [value, label] pairs or,
  // for a switch, the accessible name when it differs from the title. A text
  // that depends on the settings or on the system is a function giving it.
  const SETTING_ROWS = {
    appearance: [
      ['theme', 'Theme', () => `${sysWord('matchSystem')}, or always use light or dark.`,
        [['system', () => sysWord('matchShort')], ['light', 'Light'], ['dark', 'Dark']]],
      ['text_size', 'Text size', 'Makes everything in Trovik larger or smaller.',
        [[90, 'Small'], [100, 'Default'], [110, 'Large'], [125, 'Larger']]],
      ['reduce_motion', 'Reduce motion', 'Turns off animations and smooth transitions.'],
      ['show_dev', 'Show the Developer section',
        () => `${sysWord('devTools')}. Hide it if you don't write code.`],
    ],
    window: [
      ['window_mode', 'Window size', raw('How Trovik opens. Press <kbd>F11</kbd> to switch full screen on and off.'),
        [['windowed', 'Windowed'], ['maximized', 'Maximized'], ['fullscreen', 'Full screen']]],
      ['always_on_top', 'Always on top', 'Keeps Trovik above other windows, handy for watching a game or a build.'],
      ['close_action', 'When I close the window',
        s => (s.close_action === 'minimize'
          ? sysWord('trayWatch')
          : 'Trovik quits and stops recording history.'),
        [['quit', 'Quit'], ['minimize', 'Keep watching']]],
      ['start_login', () => sysWord('startAtSignIn'), 'Opens in the tray when you sign in, so slowdowns are always recorded.'],
    ],
    monitoring: [
      ['interval_secs', 'Check every', 'More often catches short spikes; less often uses less of your PC.',
        [[2, '2 sec'], [3, '3 sec'], [5, '5 sec'], [10, '10 sec']]],
      ['alert_cpu', 'Processor counts as overloaded at', 'Used for alerts and History.', PERCENTS],
      ['alert_mem', 'Memory counts as overloaded at', '', PERCENTS],
      ['alerts', 'Overload alerts',
        () => `${sysWord('aNotification')} naming the app responsible, at most once every 10 minutes.`],
      ['quiet_while_gaming', "Hold alerts while I'm gaming",
        'Games are meant to work your PC hard, so no pop-ups mid-game. Slowdowns are still recorded.',
        'Hold alerts while gaming'],
      ['weekly_summary', 'Weekly summary',
        'Once a week, a notification with how many slowdowns there were and what caused most of them.'],
    ],
    automations: [
      ['game_boost', 'Game boost',
        'While a game is running, other busy apps drop to low priority so the game gets your processor first.'],
    ],
    data: [
      ['keep_days', 'Keep slowdown history for', 'The CPU and memory timeline always covers the last 7 days.',
        [[7, '7 days'], [30, '30 days'], [90, '90 days']]],
    ],
    about: [['check_updates', 'Check for updates automatically', '']],
  };
  const SHORTCUTS = [
    [['Ctrl', '1–7'], 'Go to Why it\'s slow, History, Apps, Graphics, Storage, Startup, Developer'],
    [['Ctrl', ','], 'Open Settings'],
    [['F11'], 'Full screen on or off'],
    [['F5'], 'Refresh the current page'],
  ];
  // Kinds of change with an Undo in the list.
  const UNDOABLE = ['startup', 'gpu_pref'];

  // A time from the program (Unix seconds) as a local medium date and short
  // time, the time's blanks never breaking ("11:07 PM"), as timeFmt's.
  const TIME_PARTS = ['hour', 'minute', 'dayPeriod'];
  const LOCAL_TIME = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' });

  function localTime(secs) {
    const parts = LOCAL_TIME.formatToParts(new Date(num(secs) * 1000));
    const inTime = part => Boolean(part) && TIME_PARTS.includes(part.type);
    return parts.map((part, i) => (part.type === 'literal' && inTime(parts[i - 1]) && inTime(parts[i + 1])
      ? part.value.replace(/\s/g, '\u00a0') : part.value)).join('');
  }

  // A row of a section: texts are escaped unless they are markup; attrs are
  // the description's extra attributes, as markup.
  function settingRow(title, desc, control, attrs = raw('')) {
    const about = desc ? html`<p class="muted"${attrs}>${figures(desc)}</p>` : '';
    return html`<div class="set-row"><div class="set-text"><h3>${title}</h3>${about}</div><div class="set-control">${control}</div></div>`;
  }

  function segmented(name, title, choices, value) {
    const buttons = choices.map(([v, label]) =>
      html`<button type="button" data-set="${name}" data-val="${JSON.stringify(v)}" aria-pressed="${v === value}">${label}</button>`);
    return html`<div class="tabs" role="group" aria-label="${title}">${buttons}</div>`;
  }

  function settingSwitch(name, label, on) {
    return html`<span class="switch"><input type="checkbox" data-set-bool="${name}" aria-label="${label}"${on ? raw(' checked') : ''}><span></span></span>`;
  }

  function textOf(value, settings) {
    return typeof value === 'function' ? value(settings) : value;
  }

  function controlRow(settings, [name, title, desc, choices]) {
    const heading = textOf(title, settings);
    const text = textOf(desc, settings);
    const control = Array.isArray(choices)
      ? segmented(name, heading, choices.map(([v, label]) => [v, textOf(label, settings)]), settings[name])
      : settingSwitch(name, choices || heading, settings[name] === true);
    return settingRow(heading, text, control);
  }

  views.settings = {
    data: null,
    exporting: false,

    enter(main) {
      main.innerHTML = '<div class="page"><div class="page-head"><div><h1>Settings</h1>' +
        '<p class="lede">How Trovik looks, behaves and watches your PC.</p></div></div>' +
        '<div id="settings-body"><p class="loading"><span class="spinner"></span>Loading…</p></div></div>';
      this.refresh();
    },

    async refresh() {
      let answer;
      try {
        answer = await call('get_settings');
      } catch (err) {
        const body = $('#settings-body');
        if (body && current === 'settings') body.innerHTML = html`<p class="error">${err}</p>`;
        return;
      }
      this.data = answer && typeof answer === 'object' ? answer : {};
      useSystem(this.data.platform);
      applyUi(this.data.settings);
      if (current === 'settings') this.render();
    },

    render() {
      const body = $('#settings-body');
      if (!body || !this.data) return;
      const s = this.data.settings && typeof this.data.settings === 'object' ? this.data.settings : {};
      const links = SETTING_SECTIONS.map(([id, title]) => html`<a href="#settings" data-jump="${id}">${title}</a>`);
      const sections = SETTING_SECTIONS.map(([id, title]) => {
        const rows = (SETTING_ROWS[id] || []).map(row => controlRow(s, row));
        const extra = { data: () => this.dataRows(rows), changes: () => this.changeRows(), about: () => this.aboutRows(rows) };
        const inner = extra[id] ? extra[id]() : rows;
        return html`<section id="set-${id}"><h2>${title}</h2>${inner}</section>`;
      });
      const nav = html`<nav class="set-nav" aria-label="Settings sections">${links}</nav>`;
      body.innerHTML = html`<div class="settings">${nav}<div class="set-sections">${sections}</div></div>`;
      this.wire(body);
    },

    // The section's note first, under its heading, then its rows.
    dataRows(rows) {
      const dir = asText(this.data.dataDir);
      const off = raw(this.exporting ? ' disabled' : '');
      return html`<p class="lede">Everything is stored on this PC only. Nothing is uploaded.</p>${rows}${[
        settingRow('Export history', `Saves to your Downloads folder. ${sysWord('csvOpens')}; JSON includes the full timeline.`,
          html`<button type="button" class="btn" data-export="csv"${off}>Export CSV</button><button type="button" class="btn" data-export="json"${off}>Export JSON</button>`),
        settingRow('Data folder', iso(dir), html`<button type="button" class="btn" data-open="${dir}">Open</button>`,
          html` title="${dir}"`),
        settingRow('Clear history', 'Deletes every recorded slowdown and the timeline. Settings stay.',
          html`<button type="button" class="btn danger" data-clear-history>Clear history</button>`),
      ]}`;
    },

    changeRows() {
      const list = asList(this.data.changes).filter(c => c && typeof c === 'object');
      const lede = html`<p class="lede">Everything Trovik changed on this PC, newest first.</p>`;
      if (!list.length) {
        return html`${lede}<div class="panel"><p class="empty">Nothing yet. When you end an app, change a startup item, ${''
        }clean up files or change a graphics setting here, it shows up in this list.</p></div>`;
      }
      const rows = list.map(c => {
        const undone = c.undone === true;
        // Why its Undo cannot work now (a later change replaced it): the
        // button stays, disabled, and the row says why.
        const blocked = !undone && UNDOABLE.includes(c.kind) ? asText(c.blocked) : '';
        let button = '';
        if (blocked) {
          button = html`<button type="button" class="btn small" disabled title="${blocked}" aria-describedby="change-why-${c.id}">Undo</button>`;
        } else if (!undone && UNDOABLE.includes(c.kind)) {
          button = html`<button type="button" class="btn small" data-undo="${c.id}">Undo</button>`;
        } else if (!undone && c.kind === 'recycle') {
          const bin = sysWord('bin');
          button = html`<button type="button" class="btn small" data-tool="recycle_bin" title="Restore it from the ${bin}">${bin}</button>`;
        }
        const why = blocked ? html`<span class="change-why" id="change-why-${c.id}">${iso(blocked)}</span>` : '';
        const title = html`<span class="change-title">${iso(c.title)}${undone ? html` <span class="tag">Undone</span>` : ''}${why}</span>`;
        return html`<div class="change-row"><span class="change-time muted num">${localTime(c.ts)}</span>${title}<span class="change-action">${button}</span></div>`;
      });
      return html`${lede}<div class="panel change-list">${rows}</div>`;
    },

    aboutRows(rows) {
      const usage = this.data.usage && typeof this.data.usage === 'object' ? this.data.usage : null;
      const using = usage
        ? ` Right now it's using ${fixed1(num(usage.cpu))}% of your processor and ${fmtBytes(num(usage.mem))} of memory.` : '';
      const logs = asText(this.data.logDir);
      const version = asText(this.data.version);
      const subject = encodeURIComponent(`Trovik ${version}`);
      const help = SUPPORT.email
        ? settingRow('Help and support',
          `Guides at ${SUPPORT.help.replace('https://', '')}, or write to ${SUPPORT.email}. We reply within 2 business days.`,
          html`<button type="button" class="btn" data-url="${SUPPORT.help}">Help center</button>${''
          }<button type="button" class="btn" data-url="${`mailto:${SUPPORT.email}?subject=${subject}`}">Email support</button>`)
        : '';
      const keys = SHORTCUTS.map(([caps, what]) => {
        const pressed = caps.map((k, i) => html`${i ? ' + ' : ''}<kbd>${k}</kbd>`);
        return html`<dt>${pressed}</dt><dd>${what}</dd>`;
      });
      return html`${[
        settingRow(`Trovik ${version}`, `${TAGLINE} No account, no tracking.${using}`, ''),
        settingRow('Updates', 'Looks for a new version once a day.',
          html`<button type="button" class="btn" data-check-update>Check now</button>${''
          }<button type="button" class="btn primary" data-install-update hidden>Install</button>`, html` id="upd-line"`),
        rows,
        settingRow('Support info', `Version, ${sysWord('system')}, hardware and recent log lines, to paste into a support email.`,
          html`<button type="button" class="btn" data-copy-support>Copy support info</button>${''
          }<button type="button" class="btn" data-open="${logs}">Open logs</button>`),
        help,
        html`<div class="set-row"><div class="set-text"><h3>Keyboard shortcuts</h3><dl class="keys">${keys}</dl></div></div>`,
        html`<div class="set-end"><button type="button" class="btn danger" data-reset>Reset all settings</button>${''
        }<button type="button" class="btn" data-quit>Quit Trovik</button></div>`,
      ]}`;
    },

    wire(body) {
      body.onclick = e => this.click(e);
      body.onchange = e => {
        const input = e.target instanceof Element ? e.target.closest('[data-set-bool]') : null;
        if (input) this.flip(input);
      };
      call('update_status').then(status => this.showUpdate(status, false), () => {});
    },

    click(e) {
      const actions = [
        ['data-jump', el => this.jump(el)],
        ['data-set', el => this.choose(el)],
        ['data-export', el => this.exportHistory(el, el.getAttribute('data-export'))],
        ['data-clear-history', () => clearHistory()],
        ['data-undo', el => this.undo(el)],
        ['data-url', el => call('open_url', { url: el.getAttribute('data-url') }).catch(err => toast(String(err)))],
        ['data-copy-support', () => this.copySupport()],
        ['data-reset', () => this.reset()],
        ['data-quit', () => this.quit()],
        ['data-check-update', el => this.checkNow(el)],
      ];
      for (const [attr, act] of actions) {
        const el = clickedWith(e, attr);
        if (el) {
          e.preventDefault();
          act(el);
          return;
        }
      }
    },

    jump(link) {
      const section = document.getElementById(`set-${link.getAttribute('data-jump')}`);
      const still = appSettings && appSettings.reduce_motion === true;
      if (section) section.scrollIntoView({ behavior: still ? 'auto' : 'smooth', block: 'start' });
    },

    // A setting changed here: the answer is the whole record, drawn at once.
    took(settings) {
      if (this.data && settings && typeof settings === 'object') this.data.settings = settings;
      if (current === 'settings') this.render();
    },

    async choose(button) {
      let value;
      try {
        value = JSON.parse(button.getAttribute('data-val'));
      } catch {
        return;
      }
      try {
        this.took(await setSetting(button.getAttribute('data-set'), value));
      } catch (err) {
        toast(String(err));
      }
    },

    async flip(input) {
      const on = input.checked;
      input.disabled = true;
      try {
        this.took(await setSetting(input.getAttribute('data-set-bool'), on));
      } catch (err) {
        input.checked = !on;
        input.disabled = false;
        toast(String(err));
      }
    },

    // One export at a time; the button pressed shows that it runs.
    async exportHistory(button, format) {
      if (this.exporting) return;
      this.exporting = true;
      const buttons = document.querySelectorAll('#settings-body [data-export]');
      for (const b of buttons) b.disabled = true;
      setBusy(button, true);
      let answer;
      try {
        answer = await call('export_history', { format });
      } catch (err) {
        toast(String(err));
        return;
      } finally {
        this.exporting = false;
        for (const b of document.querySelectorAll('#settings-body [data-export]')) {
          b.disabled = false;
          setBusy(b, false);
        }
      }
      const path = asText(answer && answer.path);
      // The file alone, and where it went: the Downloads folder (Windows names
      // that folder itself), or on Linux, without one, the folder it is in.
      const cut = Math.max(path.lastIndexOf('\\'), path.lastIndexOf('/'));
      const folder = path.slice(0, Math.max(cut, 0));
      const where = !onLinux() || /(^|\/)Downloads$/.test(folder) ? 'Downloads' : isoText(folder);
      toast(`Saved ${isoText(path.slice(cut + 1))} to ${where}`);
      call('open_path', { path, select: true }).catch(() => {});
    },

    async undo(button) {
      button.disabled = true;
      try {
        const r = await call('undo_change', { id: Number(button.getAttribute('data-undo')) });
        if (r && r.ok === true) toast('Undone', 5000);
        else if (r && r.error === 'cancelled') toast(`Not changed: ${sysWord('prompt')} was declined.`, 5000);
        else toast(r && r.error ? String(r.error) : "Couldn't undo it.", 5000);
      } catch (err) {
        toast(String(err), 5000);
      }
      this.refresh();
    },

    // The update line from a status; asked when the user pressed Check now.
    showUpdate(status, asked) {
      const line = $('#upd-line');
      const check = $('#settings-body [data-check-update]');
      const install = $('#settings-body [data-install-update]');
      if (!line || !check || !install || current !== 'settings') return;
      const s = status && typeof status === 'object' ? status : {};
      if (s.configured === false) {
        line.textContent = "Updates aren't set up in this build.";
        check.hidden = true;
        return;
      }
      const available = s.available && typeof s.available === 'object' ? s.available : null;
      install.hidden = !available;
      const last = num(s.lastCheck);
      if (available) {
        const notes = asText(available.notes);
        line.textContent = `Version ${asText(available.version)} is ready to install.${notes ? ` ${notes}` : ''}`;
      } else if (asked || last !== 0) {
        line.textContent = `You have the latest version.${last ? ` Checked ${localTime(last)}.` : ''}`;
      }
      pollUpdate();
    },

    async checkNow(button) {
      button.disabled = true;
      button.innerHTML = '<span class="spinner"></span>Checking';
      try {
        this.showUpdate(await call('check_update'), true);
      } catch (err) {
        const line = $('#upd-line');
        if (line) line.textContent = String(err);
      }
      button.disabled = false;
      button.textContent = 'Check now';
    },

    async copySupport() {
      try {
        const answer = await call('support_info');
        await navigator.clipboard.writeText(asText(answer && answer.text));
        toast('Copied. Paste it into your email to support.');
      } catch (err) {
        toast(`Couldn't copy: ${err && err.message ? err.message : err}`);
      }
    },

    async reset() {
      const ok = await confirmBox('Reset all settings?',
        'Theme, window, alerts and automations go back to their defaults. Your history and the list of changes are kept.',
        'Reset settings');
      if (!ok) return;
      let settings;
      try {
        settings = await call('reset_settings');
      } catch (err) {
        toast(String(err));
        return;
      }
      applyUi(settings);
      toast('Settings reset');
      this.refresh();
    },

    async quit() {
      if (await confirmBox('Quit Trovik?', 'History stops recording until you open it again.', 'Quit', false)) {
        call('quit_app').catch(() => {});
      }
    },
  };
}
