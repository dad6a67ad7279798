'use strict';
// The look the page shows, as the root's data-look: the theme the user chose
// (data-theme, set by applyUi) or, without one, the one Windows uses, followed
// while it changes. The dark colours are written once, under data-look. Loaded
// in the head, so the first paint already has the system's look before the
// settings arrive.

const systemDark = window.matchMedia('(prefers-color-scheme: dark)');

function showLook() {
  const root = document.documentElement;
  const chosen = root.getAttribute('data-theme');
  const dark = chosen === 'dark' || (chosen !== 'light' && systemDark.matches);
  root.setAttribute('data-look', dark ? 'dark' : 'light');
}

systemDark.addEventListener('change', showLook);
new MutationObserver(showLook).observe(document.documentElement, { attributeFilter: ['data-theme'] });
showLook();
