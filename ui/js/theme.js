'use strict';
// The theme the page shows: the setting's light or dark, or for "system" the
// one Windows uses, followed while it changes. Loaded in the head, so that the
// first paint already has the system's theme before the settings arrive.

const systemDark = window.matchMedia('(prefers-color-scheme: dark)');
let themeChoice = 'system';

function showTheme(choice) {
  themeChoice = choice === 'light' || choice === 'dark' ? choice : 'system';
  const dark = themeChoice === 'system' ? systemDark.matches : themeChoice === 'dark';
  document.documentElement.setAttribute('data-theme', dark ? 'dark' : 'light');
}

systemDark.addEventListener('change', () => showTheme(themeChoice));
showTheme('system');
