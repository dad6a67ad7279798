// The page's lint (run by tools/test.sh). The page is plain scripts that share
// one scope: each script sees the browser's globals and the page-wide names
// of the other scripts, listed here by the script that defines them. A name
// missing from this table is an error where another script uses it, and a
// top-level name that is not in it must be used in its own script.
'use strict';
const js = require('@eslint/js');
const fs = require('node:fs');
const globals = require('globals');
const path = require('node:path');

// The page-wide names, by the script that defines them; `true` marks the ones
// that other scripts assign to.
const SHARED = {
  'ui/mock.js': { TVK_MOCK: false },
  'ui/js/theme.js': { systemDark: false, showLook: false },
  'ui/js/core.js': {
    views: false, current: false, lastOverview: false, lastHistory: false, lastWindowMode: true,
    NAV_ORDER: false, invoke: false, call: false, $: false, esc: false, Markup: false, html: false, raw: false,
    iso: false, isoText: false, figures: false, prose: false, num: false, asList: false, asText: false, fixed1: false, fmtBytes: false,
    fmtPct: false, fmtDur: false, fmtSpan: false, bar: false, sparkPaths: false, spark: false, morph: false, morphKeyed: false, placeChildren: false,
    toast: false, confirmBox: false, shortGpu: false, kindTag: false, procColor: false, procColors: false,
    go: false, visible: false, everyWhileOn: false, everyWhileVisible: false, pauseTimers: false,
    setText: false, pollOverview: false, pollHistoryBadge: false, clearHistory: false, pollUpdate: false, clickedWith: false,
    sysWord: false, onLinux: false, hasTool: false, useSystem: false, setBusy: false,
    fitSizeRules: false, FIGURE_UNITS: false,
  },
  'ui/js/overview.js': { appCount: false, noteApps: false, ollamaRuns: false },
  'ui/js/history.js': { REASON: false, timeFmt: false, hourFmt: false, dayName: false },
  'ui/js/settings.js': { appSettings: false, applyUi: false, setSetting: false, TAGLINE: false },
  'ui/js/welcome.js': { welcome: false },
};

const PAGE_RULES = {
  'no-undef': 'error',
  'no-unused-vars': ['error', { vars: 'all', args: 'after-used', caughtErrors: 'none' }],
  'no-eval': 'error',
  'no-implied-eval': 'error',
  'no-new-func': 'error',
};

// One block per script: the names the other scripts share are known to it
// (writable where some script assigns them); its own shared names are exempt
// from the unused check, since other scripts use them.
const SCRIPTS = ['ui/mock.js', ...fs.readdirSync(path.join(__dirname, 'ui/js')).filter(f => f.endsWith('.js')).map(f => `ui/js/${f}`)];

const perScript = SCRIPTS.map(file => {
  const known = {};
  for (const [other, names] of Object.entries(SHARED)) {
    if (other === file) continue;
    for (const [name, assigned] of Object.entries(names)) known[name] = assigned ? 'writable' : 'readonly';
  }
  const own = Object.keys(SHARED[file] || {}).map(n => n.replace(/\$/g, '\\$'));
  const unused = { ...PAGE_RULES['no-unused-vars'][1] };
  if (own.length) unused.varsIgnorePattern = `^(${own.join('|')})$`;
  return { files: [file], languageOptions: { globals: known }, rules: { 'no-unused-vars': ['error', unused] } };
});

module.exports = [
  {
    // The page's scripts, and the bridge script the Windows window runs in it.
    files: ['ui/**/*.js', 'src/shell/**/*.js'],
    languageOptions: { ecmaVersion: 2024, sourceType: 'script', globals: { ...globals.browser } },
    rules: { ...js.configs.recommended.rules, ...PAGE_RULES },
  },
  ...perScript,
];
