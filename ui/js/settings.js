'use strict';
// The Settings view, and the page-wide settings helpers that the shell, the
// first run and the view share. Until the view is built it shows its name and
// nothing else.

let appSettings = null;

// Applies the look-and-feel settings to the page.
function applyUi(settings) {
  if (!settings) return;
  appSettings = settings;
  const root = document.documentElement;
  if (settings.theme === 'light' || settings.theme === 'dark') root.setAttribute('data-theme', settings.theme);
  else root.removeAttribute('data-theme');
  root.classList.toggle('reduce-motion', settings.reduce_motion === true);
  const size = settings.text_size;
  document.body.style.zoom = size && size !== 100 ? String(size / 100) : '';
  const dev = $('.side a[data-view="dev"]');
  if (dev) dev.hidden = settings.show_dev === false;
}

async function setSetting(name, value) {
  const settings = await call('set_setting', { name, value });
  applyUi(settings);
  return settings;
}

views.settings = {
  enter(main) {
    main.innerHTML = '<div class="page"><h1>Settings</h1></div>';
  },
  refresh() {},
  render() {},
};
