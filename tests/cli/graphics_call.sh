#!/usr/bin/env bash
# The graphics report over this machine, full and from its cache, and the
# graphics preference: refused for what is not a program file, recorded for
# one that is.
set -euo pipefail
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/Games"
printf 'MZ' >"$tmp/Games/game.exe"

out=$(LOCALAPPDATA="$tmp" "$TROVIK_CALL" --passes 3 graphics '{"full":true}' graphics '{"full":false}' \
  set_gpu_pref '{"exe":"game.exe","pref":2}' set_gpu_pref "{\"exe\":\"$tmp/Games/game.exe\",\"pref\":3}" \
  set_gpu_pref "{\"exe\":\"$tmp/Games/game.exe\",\"pref\":2}" get_settings '{}')
[ "$(wc -l <<<"$out")" = 6 ]

node - "$out" <<'NODE'
const lines = process.argv[2].split('\n');
const fail = (why) => { console.error(why); process.exit(1); };
const ok = (i) => {
  if (!lines[i].startsWith('OK ')) fail(`line ${i + 1}: ${lines[i]}`);
  return JSON.parse(lines[i].slice(3));
};
const keys = ['adapters', 'ai', 'apps', 'checks', 'counters', 'displays', 'fit', 'fitCard', 'interval',
  'models', 'others', 'setup', 'twoChips', 'verdict'];
for (const i of [0, 1]) {
  const a = ok(i);
  if (Object.keys(a).join() !== keys.join()) fail(`report keys: ${Object.keys(a)}`);
  if (a.interval !== 3 || !Array.isArray(a.checks) || !Array.isArray(a.adapters)) fail(`report ${i}`);
  for (const c of a.checks) {
    if (Object.keys(c).join() !== 'action,action_label,audience,detail,fix,id,level,title') fail('check keys');
  }
  if (Object.keys(a.setup).join() !== 'game_mode,hags,has_battery,on_battery,power_plan,power_saver') fail('setup');
  if (Object.keys(a.ai).join() !== 'cuda,docker,wsl,wsl_cuda,wsl_gpu') fail('ai');
}
const refused = '"Trovik couldn\'t find that app\'s program file."';
for (const i of [2, 3]) if (lines[i] !== `ERR ${refused}`) fail(`line ${i + 1}: ${lines[i]}`);
if (JSON.stringify(ok(4)) !== '{"ok":true}') fail(lines[4]);
const change = ok(5).changes[0];
if (change.kind !== 'gpu_pref' || change.title !== 'Set game.exe to use the graphics card' ||
    change.undo.pref !== 0 || !change.undo.exe.endsWith('/Games/game.exe')) {
  fail(`change ${JSON.stringify(change)}`);
}
NODE
