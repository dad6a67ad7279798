'use strict';
// Start-up: keyboard shortcuts, the first settings, the first view, and the
// polls that keep the sidebar and the Overview live. Loaded last, after every
// view has registered.

// Its names stay in this block: nothing else on the page calls them.
{
  // F11 flips between full screen and the mode the window had before.
  function toggleFullScreen() {
    const now = appSettings ? appSettings.window_mode : undefined;
    let mode = 'fullscreen';
    if (now === 'fullscreen') mode = lastWindowMode;
    else lastWindowMode = now || 'windowed';
    setSetting('window_mode', mode).then(() => {
      if (current === 'settings' && views.settings) views.settings.refresh();
    }, err => toast(String(err)));
  }

  // The position in NAV_ORDER that Ctrl and a digit picks, or -1: a digit
  // from 1 to the number of views. The physical key counts too, for layouts
  // whose digits need Shift.
  function navDigit(e) {
    const m = /^([1-9])$/.exec(e.key) || /^Digit([1-9])$/.exec(e.code);
    const at = m ? Number(m[1]) - 1 : -1;
    return at < NAV_ORDER.length ? at : -1;
  }

  // What Tab stops at, in the page's order: no element here sets a tab
  // order of its own, and a dialog or the first run makes the rest inert.
  const TAB_STOPS = 'a[href], button, input, select, textarea, summary, [tabindex]';

  function tabStops() {
    return [...document.querySelectorAll(TAB_STOPS)].filter(el => el.tabIndex >= 0 && !el.disabled &&
      el.type !== 'hidden' && !el.closest('[inert]') && el.checkVisibility({ visibilityProperty: true }));
  }

  // Tab goes round the page: past the last control it comes back to the
  // first, and Shift+Tab the other way. Left to the engine, focus leaves for
  // the window and comes back through a stop on the page's body, which shows
  // nothing (a desktop window has nowhere else to go).
  function wrapTab(e) {
    const stops = tabStops();
    if (!stops.length) return;
    const at = document.activeElement;
    const [from, to] = e.shiftKey ? [stops[0], stops[stops.length - 1]] : [stops[stops.length - 1], stops[0]];
    if (at === from || (!stops.includes(at) && (!at || at === document.body))) {
      e.preventDefault();
      to.focus();
    }
  }

  function onKey(e) {
    // WebKitGTK names Shift+Tab's key "Unidentified" (GTK's left tab): the
    // key's place says Tab all the same.
    if ((e.key === 'Tab' || e.code === 'Tab') && !e.ctrlKey && !e.altKey && !e.metaKey) {
      wrapTab(e);
    } else if (e.key === 'F11') {
      e.preventDefault();
      toggleFullScreen();
    } else if (e.key === 'F5') {
      e.preventDefault();
      go();
    } else if (e.ctrlKey && !e.altKey && !e.metaKey) {
      const at = navDigit(e);
      if (e.key === ',') {
        e.preventDefault();
        location.hash = '#settings';
      } else if (at >= 0) {
        e.preventDefault();
        location.hash = '#' + NAV_ORDER[at];
      }
    }
  }

  async function pollAppCount() {
    try {
      const answer = await call('apps');
      noteApps(answer);
    } catch {
      // The count keeps its last value.
    }
  }

  document.addEventListener('keydown', onKey);

  call('get_settings').then(answer => {
    // The first view was drawn before the system was known: drawn again in
    // its words.
    if (useSystem(answer && answer.platform)) go();
    const settings = answer && answer.settings;
    applyUi(settings);
    if (settings && settings.onboarded === false && typeof welcome === 'object' && welcome &&
        typeof welcome.open === 'function') {
      welcome.open();
    }
  }, () => {});

  window.addEventListener('hashchange', () => {
    go();
    $('#main').focus({ preventScroll: true });
  });
  go();

  pollOverview();
  everyWhileVisible(3000, pollOverview);
  // Hidden in the tray, nothing on the page animates (a spinner would keep the
  // web process drawing frames nobody sees).
  function markHidden() {
    document.documentElement.classList.toggle('window-hidden', !visible());
  }
  markHidden();
  document.addEventListener('visibilitychange', () => {
    markHidden();
    pauseTimers(!visible());
    if (visible()) {
      pollOverview();
      pollHistoryBadge();
    }
  });
  pollUpdate();
  everyWhileVisible(1800000, pollUpdate);
  pollHistoryBadge();
  everyWhileVisible(30000, pollHistoryBadge);
  pollAppCount();
  everyWhileVisible(15000, () => {
    if (current !== 'apps') pollAppCount();
  });
}
