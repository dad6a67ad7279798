#!/usr/bin/env bash
# The program's window under Xvfb, as a person would meet it: start-up, the
# page and its command bridge, the content security policy, closing to the
# tray, the hand-over from a second start, quitting, and a screenshot in
# tests/shell/out/ to look at. tools/test.sh runs it inside dbus-run-session
# and xvfb-run; each start gets a data folder of its own.
#
# trovik-driven is the program built with a driver that runs script lines
# from its standard input inside the page; trovik is the program itself.
set -uo pipefail
cd "$(dirname "$0")/../.."
build=${TROVIK_BUILD:-build/linux}
trovik=$build/trovik
driven=$build/trovik-driven
probe=$build/shell-probe
out=tests/shell/out
mkdir -p "$out"
tmp=$(mktemp -d)
trap '' PIPE
# Start with sign-in writes the desktop's autostart entry: never the real one.
export XDG_CONFIG_HOME=$tmp/config

passed=0 failed=0 skipped=0
ok() { echo "ok   $1"; passed=$((passed + 1)); }
bad() { echo "FAIL $1"; failed=$((failed + 1)); }
skip() { echo "skip $1"; skipped=$((skipped + 1)); }
check() {
  local name=$1
  shift
  if "$@"; then ok "$name"; else bad "$name"; fi
}

# How long a wait for a condition may take: minutes, since a wait that ends
# as soon as its condition holds costs nothing when it is long, and a loaded
# machine (a CI run beside other builds) can take many seconds for a start.
wait_bound=300

# Runs the command until it succeeds, for at most $within seconds
# ($wait_bound).
poll() {
  local until=$((SECONDS + ${within:-$wait_bound}))
  until "$@"; do
    ((SECONDS < until)) || return 1
    sleep 0.05
  done
}

window_is() { [[ $("$probe" window "$1") == "$2"* ]]; }
running() { kill -0 "$1" 2>/dev/null; }
stopped() { ! running "$1"; }
# A child of this shell that has exited, reaped or not.
ended() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null)
  state=${state// /}
  [[ -z $state || $state == Z* ]]
}
started_lines() { grep -c ' INFO Trovik 0\.2\.1 started$' "$1" 2>/dev/null || true; }
# onboarded DATA: a data folder of a user who has finished the first run, so
# its card does not cover the view a screenshot is taken of.
onboarded() {
  mkdir -p "$1/Trovik"
  printf '{"version":2,"settings":{"onboarded":true}}' >"$1/Trovik/data.json"
}

# ---- the display -------------------------------------------------------------

# An X server resets when its last client leaves, and hangs up on a program
# that connects as it does: that program's start finds no display. A desktop
# never gets there, since its own programs (a window manager, a panel) stay on
# the display for the whole session; under xvfb-run nothing does, and each of
# the probe's brief looks between two programs left the server without a
# client. This stands in for the session's programs for the whole run.
"$probe" session >"$tmp/session" 2>>"$tmp/stderr" &
session_pid=$!
paused_server=""
end_session() {
  if [ -n "$paused_server" ]; then kill -CONT "$paused_server" 2>/dev/null; fi
  kill "$session_pid" 2>/dev/null
}
trap end_session EXIT
poll eval 'grep -qx SESSION "$tmp/session" || ended "$session_pid"'
if ! grep -qx SESSION "$tmp/session"; then
  echo "shell: cannot open the display ${DISPLAY:-(DISPLAY is not set)}: run this under xvfb-run -a"
  rm -rf "$tmp"
  exit 1
fi
screen=$("$probe" screen)
center_x=$(((${screen%x*} - 1240) / 2))
center_y=$(((${screen#*x} - 820) / 2))

echo "== The display stays up as programs come and go"
"$probe" mark >/dev/null
check "a program that leaves the display leaves it as it was" [ "$("$probe" mark)" = kept ]
# On a loaded machine the X server can be off the processor while one program
# leaves the display and the next connects, and then meets both at once: were
# the leaving one its last client, it would reset and, in most such meetings,
# hang up on the new one. Pausing the server (this run's Xvfb, found by its
# lock file) brings that meeting about in each round.
number=""
[[ ${DISPLAY:-} =~ ^:([0-9]+)(\.[0-9]+)?$ ]] && number=${BASH_REMATCH[1]}
server=""
[ -n "$number" ] && server=$(tr -d ' \n' <"/tmp/.X$number-lock" 2>/dev/null)
if [[ -n $server && $(cat "/proc/$server/comm" 2>/dev/null) == Xvfb ]]; then
  # A connection the paused server has not taken yet: listed under the
  # display's socket name, in the state "connecting" (02).
  queued() {
    awk -v name="/tmp/.X11-unix/X$number" '$6 == "02" && ($8 == name || $8 == "@" name) { found = 1 }
      END { exit !found }' /proc/net/unix
  }
  opened=0 rounds=4
  for round in $(seq "$rounds"); do
    "$probe" session >"$tmp/leaving" 2>>"$tmp/stderr" &
    leaving=$!
    poll eval 'grep -qx SESSION "$tmp/leaving" || ended "$leaving"'
    data=$tmp/display-$round
    paused_server=$server
    kill -STOP "$server"
    LOCALAPPDATA=$data "$trovik" --minimized >>"$tmp/stderr" 2>&1 &
    pid=$!
    poll eval 'queued || ended "$pid"'
    kill "$leaving"
    wait "$leaving" 2>/dev/null
    kill -CONT "$server"
    paused_server=""
    poll eval 'window_is "$pid" hidden || ended "$pid"'
    if window_is "$pid" hidden && ! grep -q "cannot open the display" "$data/Trovik/logs/trovik.log"; then
      opened=$((opened + 1))
    fi
    kill "$pid"
    wait "$pid" 2>/dev/null
  done
  check "a program that connects as another leaves finds the display ($opened of $rounds)" \
    [ "$opened" = "$rounds" ]
else
  skip "a program that connects as another leaves (the display is no Xvfb of this machine)"
fi

# ---- the driven program: one at a time --------------------------------------

pid=""
js_id=0
# Every "EVENT ..." line the driven program printed, as the readers below met
# them.
events=$tmp/events
# start_driven DATA [ARG...]: starts trovik-driven over the data folder and
# waits for its page to load.
start_driven() {
  local data=$1
  shift
  rm -f "$tmp/in" "$tmp/out"
  mkfifo "$tmp/in" "$tmp/out"
  LOCALAPPDATA=$data "$driven" "$@" <"$tmp/in" >"$tmp/out" 2>>"$tmp/stderr" &
  pid=$!
  exec {to_page}>"$tmp/in" {from_page}<"$tmp/out"
  wait_loaded
}

# Waits for the page to have loaded (again).
wait_loaded() {
  local line
  while read -r -t "$wait_bound" -u "$from_page" line; do
    [[ $line == "EVENT "* ]] && echo "$line" >>"$events"
    [[ $line == "EVENT loaded trovik://localhost/"* ]] && return 0
  done
  return 1
}

# js BODY: runs the body of an async function in the page and prints the
# JSON of what it returns; fails when it throws.
js() {
  local id=$((++js_id)) line
  printf '%s %s\n' "$id" "${1//$'\n'/ }" >&"$to_page" || return 1
  while read -r -t "$wait_bound" -u "$from_page" line; do
    case $line in
      "RESULT $id ok "*) echo "${line#"RESULT $id ok "}"; return 0 ;;
      "RESULT $id err "*) echo "${line#"RESULT $id err "}" >&2; return 1 ;;
      "EVENT "*) echo "$line" >>"$events" ;;
    esac
  done
  return 1
}
js_is() { [[ $(js "$1") == "$2" ]]; }
# js_to NAME BODY: as js, into the variable NAME, without a subshell (the
# width sweeps run thousands).
js_to() {
  local id=$((++js_id)) line
  printf -v "$1" '%s' ''
  printf '%s %s\n' "$id" "${2//$'\n'/ }" >&"$to_page" || return 1
  while read -r -t "$wait_bound" -u "$from_page" line; do
    case $line in
      "RESULT $id ok "*) printf -v "$1" '%s' "${line#"RESULT $id ok "}"; return 0 ;;
      "RESULT $id err "*) printf -v "$1" '%s' "${line#"RESULT $id err "}"; return 1 ;;
      "EVENT "*) echo "$line" >>"$events" ;;
    esac
  done
  return 1
}

end_driven() {
  exec {to_page}>&- {from_page}<&-
  running "$pid" && kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  pid=""
}

# The fake notification service on the session bus.
notices=$tmp/notices
start_notifications() {
  rm -f "$tmp/notify-in"
  mkfifo "$tmp/notify-in"
  "$probe" notifications <"$tmp/notify-in" >"$notices" &
  notify_pid=$!
  exec {notify_in}>"$tmp/notify-in"
  poll grep -q READY "$notices"
}
stop_notifications() {
  exec {notify_in}>&-
  wait "$notify_pid" 2>/dev/null
}
notice_count() { grep -c '^NOTIFY Trovik is still watching|It'"'"'s in the tray next to the clock. Right-click the icon to quit\.$' "$notices"; }

# ---- a first start ------------------------------------------------------------

echo "== A first start, the page and the bridge"
data=$tmp/first
start_notifications
if start_driven "$data"; then ok "the page loads from trovik://localhost/"; else bad "the page loads"; fi
log=$data/Trovik/logs/trovik.log
check "the log starts with the started line" \
  grep -Eq '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z INFO Trovik 0\.2\.1 started$' <(head -n 1 "$log")
check "the data folder is private" [ "$(stat -c %a "$data/Trovik")" = 700 ]
check "the window is shown at 1240 by 820, centred, at least 900 by 600" \
  poll window_is "$pid" "shown 1240x820+$center_x+$center_y min=900x600"
check "the page fills the window" js_is 'return innerWidth + "x" + innerHeight;' '"1240x820"'
check "the page's own script files run" \
  poll js_is 'return document.querySelector(".side a[aria-current]").dataset.view;' '"overview"'
check "a command the program does not have is refused through the bridge" \
  js_is 'try { await window.__TROVIK__.invoke("nope", {}); return "answered"; } catch (e) { return e; }' \
  '"Command nope not found"'
settings=$(js 'try { return await window.__TROVIK__.invoke("get_settings"); } catch (e) { return "refused: " + e; }')
if [[ $settings == '"refused: Command get_settings not found"' ]]; then
  skip "get_settings through the bridge (the command is not dispatched yet)"
else
  check "get_settings answers through the bridge" grep -q '"close_action":"minimize"' <<<"$settings"
fi
if [ -f "$data/Trovik/data.json" ]; then
  check "data.json holds the defaults" node -e '
    const s = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    process.exit(s.version === 2 && s.settings.close_action === "minimize" && s.settings.onboarded === false ? 0 : 1);
  ' "$data/Trovik/data.json"
  state_file=yes
else
  skip "data.json with defaults (the state file is not written yet)"
  state_file=no
fi

echo "== Hostile messages and names"
# Calls are requests to the page's own scheme that carry the bridge's key;
# a script of the page can send any request but never learns the key.
raw_call='const raw = async (body, headers, method = "POST") => {
    const r = await fetch("trovik://localhost/call/7", { method, body, headers });
    return r.status + " " + await r.text();
  };'
refused='403 {\"ok\":false,\"error\":\"Commands are only for the program'"'"'s own page\"}'
# Nothing the page posts may become a script value in the program's process:
# the window has no script-message handler at all.
check "the page has no message handler, neither the bridge's nor one for its errors" js_is '
  const handlers = window.webkit && window.webkit.messageHandlers;
  return [typeof (handlers && handlers.trovik), typeof (handlers && handlers.trovikPageError)].join(" ");' \
  '"undefined undefined"'
check "requests without the bridge's key are refused, whatever they carry" js_is "$raw_call"'
  const call = { "Trovik-Document": "d", "Trovik-Call": encodeURIComponent(`{"cmd":"get_settings"}`) };
  return [await raw(`{"cmd":"get_settings","args":{}}`), await raw("{\"cmd\":", { "Trovik-Key": "guess" }),
    await raw("x".repeat(1100000)), await raw(`{"cmd":"get_settings"}`, { "Trovik-Key": "" }),
    await raw(undefined, undefined, "GET"), await raw(undefined, call),
    await raw(undefined, { ...call, "Trovik-Key": "guess" })].join("|");' \
  "\"$refused|$refused|$refused|$refused|$refused|$refused|$refused\""
# A call is carried in a header and the program never reads a body: the
# engine's reading of a Blob body crashed the program's process, whatever
# Content-Type the page gave it. With the key, a call sent as a body of any
# kind is refused (a stream the engine does not even send).
key=$(js @key)
check "with the key, a call sent as a body of any kind is refused and the program lives on" js_is "$raw_call"'
  const call = `{"cmd":"get_settings","args":{}}`;
  const headers = { "Trovik-Key": '"$key"', "Trovik-Document": "bodies", "Content-Type": "text/plain;charset=UTF-8" };
  const formWithBlob = () => { const form = new FormData(); form.append("cmd", new Blob([call])); return form; };
  const bodies = { blob: () => new Blob([call]), typedBlob: () => new Blob([call], { type: "text/plain;charset=UTF-8" }),
    formWithBlob, buffer: () => new TextEncoder().encode(call).buffer, params: () => new URLSearchParams({ cmd: "get_settings" }),
    stream: () => new ReadableStream({ start(c) { c.enqueue(new TextEncoder().encode(call)); c.close(); } }) };
  const notCommand = `200 {"ok":false,"error":"The call is not a command"}`;
  const answers = [];
  for (const [name, body] of Object.entries(bodies)) {
    let answer;
    try { answer = await raw(body(), headers); } catch (e) { answer = name === "stream" && e.name === "NotSupportedError" ? notCommand : String(e); }
    answers.push(name + " " + (answer === notCommand ? "refused" : answer));
  }
  return answers.join("|");' \
  '"blob refused|typedBlob refused|formWithBlob refused|buffer refused|params refused|stream refused"'
check "the program is still running" running "$pid"
check "and it answers through the bridge" js_is 'return (await window.__TROVIK__.invoke("get_settings")).settings.close_action;' \
  '"minimize"'
check "a message nested 1,000 levels deep is refused with the invalid args text" js_is '
  let deep = [];
  for (let i = 0; i < 1000; i++) deep = [deep];
  try { await window.__TROVIK__.invoke("end_process", { pid: deep }); return "answered"; } catch (e) { return e; }' \
  '"invalid args `pid` for command `end_process`: the value nests deeper than 64 levels"'
# Over the limit in UTF-16 units the page refuses it itself; over it only in
# UTF-8 bytes, the program does.
check "a message over 1 MiB is refused, by the page or unread by the program" js_is '
  const big = (s) => window.__TROVIK__.invoke("set_setting", { name: "theme", value: s }).catch((e) => e);
  return [await big("x".repeat(1100000)), await big("\u00e9".repeat(600000))].join("|");' \
  '"The call is too large|The call is too large"'
# Just under the limit, in one-byte and in two-byte characters (three
# characters each once encoded for its header), the command reads the value.
check "a message of nearly 1 MiB, non-ASCII text too, reaches its command" js_is '
  const big = (s) => window.__TROVIK__.invoke("set_setting", { name: "theme", value: s }).catch((e) => e);
  return [await big("x".repeat(1048000)), await big("\u00e9".repeat(524000))].join("|");' \
  '"Unknown value for theme|Unknown value for theme"'
check "a value that JSON cannot write is refused in the page" js_is '
  const loop = {};
  loop.self = loop;
  try { await window.__TROVIK__.invoke("end_process", { pid: loop }); return "answered"; } catch (e) { return e.name; }' \
  '"TypeError"'
# The key is a value the bridge was called with: not in the page's reach
# through the source of invoke, a getter on Object.prototype that fetch's
# options might reach, or a fetch the page put in place.
check "the bridge's key stays out of the page's reach" js_is '
  const seen = [];
  const names = ["signal", "mode", "credentials", "cache", "redirect", "referrer", "referrerPolicy",
    "integrity", "keepalive", "window", "priority", "duplex", "headers", "body", "method"];
  const saved = names.map((n) => [n, Object.getOwnPropertyDescriptor(Object.prototype, n)]);
  for (const n of names) {
    Object.defineProperty(Object.prototype, n, { configurable: true, get() { seen.push(JSON.stringify(this)); return undefined; } });
  }
  const fetchWas = window.fetch;
  window.fetch = (...a) => { seen.push(JSON.stringify(a)); return fetchWas(...a); };
  let answer;
  try { answer = (await window.__TROVIK__.invoke("get_settings")).settings.close_action; } finally {
    for (const [n, d] of saved) { if (d) Object.defineProperty(Object.prototype, n, d); else delete Object.prototype[n]; }
    window.fetch = fetchWas;
  }
  const leaks = [...seen, window.__TROVIK__.invoke.toString()].filter((t) => /[0-9a-f]{64}/.test(t));
  return answer + " " + leaks.length;' '"minimize 0"'
# Calls still running when the page loads again answer a document that is
# gone.
js 'for (let i = 0; i < 40; i++) window.__TROVIK__.invoke(i % 2 ? "apps" : "get_settings", {}).catch(() => {});
  setTimeout(() => location.reload(), 0); return 0;' >/dev/null
check "the page loads again while its calls run" wait_loaded
check "and its calls answer" js_is \
  'return (await window.__TROVIK__.invoke("get_settings")).settings.close_action;' '"minimize"'
check "a frame has no bridge of its own and its requests are refused" js_is "$raw_call"'
  const frame = document.createElement("iframe");
  document.body.append(frame);
  const bridge = typeof frame.contentWindow.__TROVIK__;
  const r = await frame.contentWindow.fetch("trovik://localhost/call/1", { method: "POST", body: "{\"cmd\":\"get_settings\"}" });
  const text = r.status + " " + await r.text();
  frame.remove();
  return bridge + " " + text;' "\"undefined $refused\""
check "another script world has no bridge and its requests are refused" js_is '@world
  const r = await fetch("trovik://localhost/call/1", { method: "POST", body: "{\"cmd\":\"get_settings\"}" });
  return typeof window.__TROVIK__ + " " + r.status + " " + await r.text();' "\"undefined $refused\""
check "and the program stays up and answers" js_is \
  'try { await window.__TROVIK__.invoke("nope", {}); return "answered"; } catch (e) { return e; }' \
  '"Command nope not found"'
# The page's errors come as the bridge's own requests too, bounded as they
# are: what the page posts through a message handler never reaches the
# program, however large (WebKit built each posted object as a script value
# in the program's process, which grew by megabytes per post), and an error
# post without the key is refused and not logged.
private_kib() { awk '/^Private_(Clean|Dirty):/ { kib += $2 } END { print kib }' "/proc/$1/smaps_rollup"; }
before=$(private_kib "$pid")
check "objects of megabytes posted as page errors reach nothing" js_is '
  const big = (i) => ({ rows: Array.from({ length: 100000 }, (_, n) => ({ id: n, name: "row " + n + " of " + i })) });
  let posted = 0;
  for (let i = 0; i < 40; i++) {
    try { window.webkit.messageHandlers.trovikPageError.postMessage(big(i)); posted++; } catch {}
  }
  for (let i = 0; i < 40; i++) dispatchEvent(new ErrorEvent("error", { message: "a huge error " + "x".repeat(5000000) }));
  await window.__TROVIK__.invoke("get_settings");
  return posted;' 0
after=$(private_kib "$pid")
check "and the program's private memory stays where it was (grew $(((after - before) / 1024)) MiB)" \
  [ $((after - before)) -lt $((16 * 1024)) ]
check "a huge error is logged once, cut short" poll eval \
  '[ "$(grep -c "ERROR page error: a huge error x\{1987\}$" "$log")" = 1 ]'
error_post='const post = (f, text, headers = {}) => f("trovik://localhost/call/page-error",
    { method: "POST", headers: { ...headers, "Trovik-Error": encodeURIComponent(text) } }).then(async (r) => r.status + " " + await r.text());'
check "error posts without the key are refused, from the page, a frame or another script world" js_is "$error_post"'
  const frame = document.createElement("iframe");
  document.body.append(frame);
  const answers = [await post(fetch, "forged by the page"), await post(fetch, "forged with a guess", { "Trovik-Key": "guess" }),
    await post(frame.contentWindow.fetch, "forged by a frame")];
  frame.remove();
  return answers.join("|");' "\"$refused|$refused|$refused\""
check "and from another script world" js_is "@world $error_post"'
  return await post(fetch, "forged by another world");' "\"$refused\""
check "none of them is logged" eval '! grep -q "page error: forged" "$log"'
# A name that reverses what follows it stays inside its own isolate: the rest
# of the title reads left to right after it.
check "a process name holding U+202E is shown isolated from the title" js_is '
  const box = document.createElement("ol");
  box.innerHTML = views.overview.cause({ id: "cpu_hog", level: "high", score: 80, group_key: "x",
    action: "end_group", title: "\u202eexe.png is using 17% of your PC", evidence: [] }, 0);
  document.body.prepend(box);
  const h2 = box.querySelector("h2");
  const text = [...h2.childNodes].find((n) => n.nodeType === 3);
  const at = (from, to) => { const r = document.createRange(); r.setStart(text, from); r.setEnd(text, to); return r.getBoundingClientRect().left; };
  const name = h2.querySelector("bdi").getBoundingClientRect().right;
  const result = [text.data, at(1, 3) >= name - 1, at(text.data.length - 2, text.data.length) > at(1, 3)];
  box.remove();
  return result.join("|");' '" is using 17% of your PC|true|true"'

echo "== The content security policy"
policy=$(tr -d '\n' <src/shell/csp.txt)
check "an inline script is refused by the page's policy" js_is '
  const seen = [];
  document.addEventListener("securitypolicyviolation", (e) => seen.push(e.violatedDirective, e.originalPolicy));
  const s = document.createElement("script");
  s.textContent = "window.inlineRan = true";
  document.body.append(s);
  await new Promise((r) => setTimeout(r, 50));
  return String(!!window.inlineRan) + "|" + seen.join("|");' "\"false|script-src-elem|$policy\""
check "an inline event handler is refused; an inline style works" js_is '
  const seen = [];
  document.addEventListener("securitypolicyviolation", (e) => seen.push(e.violatedDirective));
  const host = document.createElement("div");
  host.innerHTML = "<button onclick=\"window.clicked = true\" style=\"width: 123px\">x</button>";
  document.body.append(host);
  host.firstChild.click();
  await new Promise((r) => setTimeout(r, 50));
  const width = host.firstChild.offsetWidth;
  host.remove();
  return String(!!window.clicked) + " " + seen.join() + " " + width;' '"false script-src-attr 123"'
check "a fetch to another origin is refused" js_is '
  const seen = [];
  document.addEventListener("securitypolicyviolation", (e) => seen.push(e.violatedDirective));
  try { await fetch("https://example.com/"); return "fetched"; } catch (e) { return e.name + " " + seen.join(); }' \
  '"TypeError connect-src"'
check "another page, a new window and an unknown file are refused" js_is '
  window.stay = 1;
  const opened = window.open("https://example.com/");
  location.href = "https://example.com/";
  await new Promise((r) => setTimeout(r, 300));
  const missing = await new Promise((resolve) => {
    const s = document.createElement("script");
    s.onload = () => resolve("loaded");
    s.onerror = () => resolve("refused");
    s.src = "/no-such-file.js";
    document.body.append(s);
  });
  return location.href + " " + window.stay + " " + opened + " " + missing;' \
  '"trovik://localhost/index.html 1 null refused"'
# The screenshot shows this machine's own diagnosis: ten samples in (the
# first diagnosis, half a minute at the default interval), the page's next
# poll draws it.
check "the Overview shows this machine's live diagnosis" poll js_is '
  const live = document.querySelector("#live")?.textContent || "";
  return !document.querySelector(".status.wait") && /[1-9][0-9]* processes/.test(live);' true
# A new user meets the first run over it; finishing it leaves the Overview.
check "a new user meets the first run" poll js_is 'return !!document.querySelector("#welcome:not([hidden]) .welcome-card");' true
js 'await document.fonts.ready; await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 0;' >/dev/null
sleep 0.5 # lets the X server show the last frame; only the screenshot depends on it
check "a screenshot is kept in $out/first-run.png" "$probe" screenshot "$out/first-run.png"
check "finishing the first run saves onboarded and leaves the Overview" js_is '
  const click = (s) => document.querySelector("#welcome " + s).click();
  click("[data-wstep=\"1\"]");
  click("[data-use=\"coding\"]");
  click("[data-wstep=\"1\"]");
  click("[data-w=\"start_login\"]");
  click("[data-wstep=\"1\"]");
  await new Promise((r) => { const t = setInterval(() => { if (document.querySelector("#welcome").hidden) { clearInterval(t); r(); } }, 50); });
  const s = (await window.__TROVIK__.invoke("get_settings")).settings;
  return [s.onboarded, s.show_dev, s.start_login, current].join(" ");' '"true true false overview"'
js 'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 0;' >/dev/null
sleep 0.5 # lets the X server show the last frame; only the screenshot depends on it
check "a screenshot is kept in $out/main-window.png" "$probe" screenshot "$out/main-window.png"
# The Graphics view over this machine's own graphics report.
js 'location.hash = "#graphics"; return 0;' >/dev/null
check "the Graphics view draws this machine's report" poll js_is '
  return !!document.querySelector("#gfx-body section h2");' true
js 'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 0;' >/dev/null
sleep 0.5 # lets the X server show the last frame; only the screenshot depends on it
check "a screenshot is kept in $out/graphics-view.png" "$probe" screenshot "$out/graphics-view.png"
js 'location.hash = "#overview"; return 0;' >/dev/null

echo "== Closing to the tray"
"$probe" close "$pid"
check "closing hides the window" poll window_is "$pid" hidden
check "the page is hidden with it" poll js_is 'return document.hidden;' true
check "the tray notice is shown" poll grep -q '^NOTIFY Trovik is still watching' "$notices"

echo "== A second start hands over, though eight idle connections hold every place"
# Eight connections that say nothing take every place for a hand-over: the
# first instance drops them within a second, and the second start tries again.
python3 -c '
import socket, sys, time
held = []
for _ in range(8):
    s = socket.socket(socket.AF_UNIX)
    s.connect(sys.argv[1])
    held.append(s)
print("held", flush=True)
time.sleep(15)
' "$data/Trovik/instance/socket" >"$tmp/idle" &
idle_pid=$!
poll grep -q held "$tmp/idle"
LOCALAPPDATA=$data timeout "$wait_bound" "$trovik" --minimized >>"$tmp/stderr" 2>&1
check "the second start ends with code 0" [ $? = 0 ]
check "the first window appears again" poll window_is "$pid" shown
check "the page is visible again" poll js_is 'return document.hidden;' false
check "the log has two started lines" [ "$(started_lines "$log")" = 2 ]
check "the second start was answered" eval '! grep -q "did not answer" "$log"'
kill "$idle_pid" 2>/dev/null
wait "$idle_pid" 2>/dev/null
"$probe" close "$pid"
check "a second close hides the window again" poll window_is "$pid" hidden

echo "== quit_app"
[ "$state_file" = yes ] && rm -f "$data/Trovik/data.json"
js 'window.__TROVIK__.invoke("quit_app", {}).catch((e) => { window.quitError = String(e); }); return 0;' >/dev/null
quit_refused() { running "$pid" && [[ $(js 'return window.quitError || "";') != '""' ]]; }
poll eval 'stopped "$pid" || quit_refused'
if running "$pid"; then
  skip "quit_app through the bridge ($(js 'return window.quitError;'))"
else
  wait "$pid"
  check "quit_app ends the program with code 0" [ $? = 0 ]
  if [ "$state_file" = yes ]; then
    check "the exit event saved data.json" [ -f "$data/Trovik/data.json" ]
  fi
fi
end_driven
stop_notifications
check "the tray notice was shown once in the run" [ "$(notice_count)" = 1 ]

# ---- a start into the tray, with no tray host and no notification service ---

echo "== --minimized, a crash file of the last run, no tray host, no notification service"
data=$tmp/minimized
mkdir -p "$data/Trovik/logs"
printf '2026-01-01T00:00:00Z boom at main.cpp:1\n' >"$data/Trovik/logs/last-crash.txt"
LOCALAPPDATA=$data "$trovik" --minimized >>"$tmp/stderr" 2>&1 &
pid=$!
log=$data/Trovik/logs/trovik.log
check "the window is made but not shown" poll window_is "$pid" hidden
check "the last crash is logged at ERROR after the started line" \
  grep -q ' ERROR previous run crashed: 2026-01-01T00:00:00Z boom at main.cpp:1$' <(sed -n 2p "$log")
check "the crash file is gone" [ ! -e "$data/Trovik/logs/last-crash.txt" ]
check "it stays hidden" window_is "$pid" hidden
LOCALAPPDATA=$data timeout "$wait_bound" "$trovik" >>"$tmp/stderr" 2>&1
check "a second start ends with code 0" [ $? = 0 ]
check "and the window appears" poll window_is "$pid" shown
check "the log has two started lines" [ "$(started_lines "$log")" = 2 ]
"$probe" close "$pid"
check "without a notification service, closing still hides the window" poll window_is "$pid" hidden
check "and the program runs on" running "$pid"
kill "$pid"
wait "$pid" 2>/dev/null

echo "== A helper switch as argument 2"
data=$tmp/switch
LOCALAPPDATA=$data "$trovik" --minimized --admin-kill 12 >"$tmp/switch-out" 2>>"$tmp/stderr" &
pid=$!
check "is a normal start: the window is made (and hidden)" poll window_is "$pid" hidden
check "with its started line" grep -q ' INFO Trovik 0\.2\.1 started$' "$data/Trovik/logs/trovik.log"
check "and no helper answer" [ ! -s "$tmp/switch-out" ]
kill "$pid"
wait "$pid" 2>/dev/null

# ---- closing with close_action "quit" ------------------------------------------

echo "== close_action \"quit\""
if [ "$state_file" = yes ]; then
  data=$tmp/quit
  mkdir -p "$data/Trovik"
  printf '{"version":2,"settings":{"close_action":"quit"}}' >"$data/Trovik/data.json"
  start_driven "$data"
  rm -f "$data/Trovik/data.json"
  "$probe" close "$pid"
  poll stopped "$pid"
  wait "$pid"
  check "closing the window ends the program with code 0" [ $? = 0 ]
  check "and data.json is saved" grep -q '"quit"' "$data/Trovik/data.json"
  end_driven
else
  skip "close_action \"quit\" (the state file is not read yet)"
fi

# ---- an update on offer, installed from the page --------------------------------

echo "== An update on offer, installed from the page"
source tests/updates/serve.sh
upd=$tmp/update-server
server_pid=""
if bash tests/updates/make_keys.sh "$upd/keys" >/dev/null 2>>"$tmp/stderr" && mkdir -p "$upd/www" &&
  serve_updates "$upd/www" "$upd/keys"; then
  base=https://127.0.0.1:$server_port
  put_response "$upd/www/download/update.json" 200 <<JSON
{"version":"9.9.9","notes":"New.","platforms":{"linux-x86_64":{"url":"$base/pkg",
 "signature":"$(cat "$upd/keys/package.ed.minisig.b64")"}}}
JSON
  put_response "$upd/www/pkg" 200 application/octet-stream <"$upd/keys/package"
  data=$tmp/update
  onboarded "$data"
  marker=$tmp/update-marker
  TROVIK_TEST_UPDATE_ENDPOINT=$base/download/update.json \
    TROVIK_TEST_UPDATE_PUBKEY=$(cat "$upd/keys/a.pub.b64") TROVIK_TEST_UPDATE_CA=$upd/keys/ca.pem \
    TROVIK_TEST_MARKER=$marker start_driven "$data"
  log=$data/Trovik/logs/trovik.log
  check "check_update finds version 9.9.9 on the test server" \
    js_is 'return (await window.__TROVIK__.invoke("check_update", {})).available.version;' '"9.9.9"'
  check "the update note offers it" poll js_is '
    await pollUpdate();
    const note = document.querySelector("#side-update");
    return note.hidden ? "hidden" : note.textContent.trim();' '"Version 9.9.9 is ready Install"'
  js 'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 0;' >/dev/null
  sleep 0.5 # lets the X server show the last frame; only the screenshot depends on it
  check "a screenshot is kept in $out/update-note.png" "$probe" screenshot "$out/update-note.png"
  check "Install, then Update now in the confirmation, starts the install" js_is '
    document.querySelector("[data-install-update]").click();
    await new Promise((r) => setTimeout(r, 100));
    const title = document.querySelector("#modal-title").textContent;
    document.querySelector("#modal-ok").click();
    return title;' '"Install the update?"'
  check "the verified package runs" poll grep -qx 'ran ' "$marker"
  check "the program restarts in place: its page loads again" poll eval '[ "$(started_lines "$log")" = 2 ]'
  check "in the same process, answering through its bridge again" eval 'wait_loaded && running "$pid" &&
    js_is "return (await window.__TROVIK__.invoke(\"update_status\", {})).current;" "\"0.2.1\""'
  check "the log says what was installed" grep -q ' INFO installing update 9.9.9$' "$log"
  end_driven
else
  bad "the update test server starts"
fi
[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null

# ---- the Storage view: a folder map and the Recycle Bin ------------------------

echo "== The Storage view maps a folder and moves a file to the trash"
# A folder of known sizes; the trash is the test's own (XDG_DATA_HOME), read
# back with trash-list.
map=$tmp/map-me
mkdir -p "$map/videos/2024" "$map/games" "$map/docs" "$tmp/xdg"
head -c 6000000 /dev/zero >"$map/videos/2024/clip.mp4"
head -c 3000000 /dev/zero >"$map/games/level.pak"
head -c 1500000 /dev/zero >"$map/old.iso"
head -c 400000 /dev/zero >"$map/docs/notes.txt"
fsi=$'\xe2\x81\xa8' pdi=$'\xe2\x81\xa9' # the isolates around a path in a dialog
data=$tmp/storage
onboarded "$data"
XDG_DATA_HOME=$tmp/xdg start_driven "$data"
check "the Storage view opens" poll js_is 'location.hash = "#storage"; return current;' '"storage"'
check "mapping the folder draws its treemap" poll js_is "
  const box = document.querySelector('#st-path');
  if (views.storage.scanPath !== '$map') {
    box.value = ' $map ';
    document.querySelector('#st-map-form button[type=submit]').click();
  }
  return [...document.querySelectorAll('#st-treemap .tile')].map((t) => t.title.split(':')[0]).join('|');" \
  '"videos|games|old.iso|docs"'
js 'document.querySelector("#st-map").scrollIntoView(); await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 0;' >/dev/null
sleep 0.5 # lets the X server show the last frame; only the screenshot depends on it
check "a screenshot of the treemap is kept in $out/storage-map.png" "$probe" screenshot "$out/storage-map.png"
check "Recycle on the file asks first" js_is '
  document.querySelector("#st-map [data-recycle$=\"/old.iso\"]").click();
  await new Promise((r) => setTimeout(r, 100));
  const title = document.querySelector("#modal-title").textContent;
  document.querySelector("#modal-ok").click();
  return title;' "\"Move “${fsi}old.iso$pdi” to the Trash?\""
check "and the toast says it was moved" poll js_is 'return document.querySelector("#toast").textContent.startsWith("Moved ");' true
check "the file is gone from its folder" [ ! -e "$map/old.iso" ]
check "trash-list shows it" poll eval 'XDG_DATA_HOME=$tmp/xdg trash-list 2>/dev/null | grep -q " $map/old.iso$"'
check "the map is drawn again without it" poll js_is "
  return [...document.querySelectorAll('#st-treemap .tile')].map((t) => t.title.split(':')[0]).join('|');" \
  '"videos|games|docs"'
end_driven

# ---- the end of a session: SIGTERM ------------------------------------------------

echo "== SIGTERM ends a program in the tray after the exit event"
# In a process namespace of its own, game boost meets only the stand-in game
# (600 MiB in a game folder) and the busy app, not the machine's programs.
if unshare --pid --fork --mount-proc true 2>/dev/null; then
  data=$tmp/signal
  mkdir -p "$data/Trovik" "$tmp/steamapps/common/Spin" "$tmp/apps"
  printf '{"version":2,"settings":{"game_boost":true,"alerts":false,"interval_secs":1}}' \
    >"$data/Trovik/data.json"
  cp "$probe" "$tmp/steamapps/common/Spin/spin"
  cp "$probe" "$tmp/apps/busy"
  LOCALAPPDATA=$data TROVIK=$trovik TMP_DIR=$tmp unshare --pid --fork --mount-proc --kill-child bash -c '
    "$TMP_DIR/steamapps/common/Spin/spin" hold 600 >/dev/null &
    "$TMP_DIR/apps/busy" busy &
    "$TROVIK" --minimized
    echo $? >"$TMP_DIR/signal-code"
    wait' >>"$tmp/stderr" 2>&1 &
  space=$!
  # The processes of the namespace, by the program each runs.
  child_running() {
    local p
    for p in $(cat /proc/"$space"/task/*/children 2>/dev/null); do
      for p in $(cat /proc/"$p"/task/*/children 2>/dev/null); do
        [ "$(readlink "/proc/$p/exe")" = "$1" ] && echo "$p" && return 0
      done
    done
    return 1
  }
  nice_of() { local stat; stat=$(</proc/"$1"/stat) && stat=${stat##*) } && set -- $stat && echo "${17}"; }
  poll child_running "$(readlink -f "$trovik")" >/dev/null
  program=$(child_running "$(readlink -f "$trovik")")
  app=$(child_running "$tmp/apps/busy")
  check "the busy app starts at its own priority" [ "$(nice_of "$app")" = 0 ]
  check "game boost lowers the busy app while the game runs" poll eval '[ "$(nice_of "$app")" = 10 ]'
  # A minute is kept when a sample of the next one comes.
  boundary=$((($(date +%s) + 59) / 60 * 60))
  while (($(date +%s) < boundary + 3)); do sleep 0.5; done
  rm -f "$tmp/signal-code"
  kill -TERM "$program"
  check "SIGTERM ends the program" poll test -s "$tmp/signal-code"
  check "with code 0" [ "$(cat "$tmp/signal-code")" = 0 ]
  check "the boosted app is back at its own priority" [ "$(nice_of "$app")" = 0 ]
  check "the minutes sampled before the signal are in data.json" node -e '
    const s = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    process.exit(s.minutes.length >= 1 && s.minutes.some((m) => m.ts === +process.argv[2] - 60) ? 0 : 1);
  ' "$data/Trovik/data.json" "$boundary"
  # The namespace's first process takes the others with it; unshare itself
  # ignores SIGTERM while it waits for that one.
  kill -KILL $(cat /proc/"$space"/task/*/children 2>/dev/null) 2>/dev/null
  wait "$space" 2>/dev/null
else
  skip "SIGTERM with game boost (a process namespace needs root)"
fi

for signal in INT HUP; do
  data=$tmp/sig$signal
  LOCALAPPDATA=$data "$trovik" --minimized >>"$tmp/stderr" 2>&1 &
  pid=$!
  poll window_is "$pid" hidden
  rm -f "$data/Trovik/data.json"
  kill -"$signal" "$pid"
  code=running
  if poll stopped "$pid"; then
    wait "$pid"
    code=$?
  else
    kill -KILL "$pid"
    wait "$pid" 2>/dev/null
  fi
  check "SIG$signal ends it with code 0" [ "$code" = 0 ]
  check "after the exit event saved data.json" [ -s "$data/Trovik/data.json" ]
done

# ---- the Apps and Startup views on this machine ----------------------------------

echo "== The Apps view lists this machine's apps and ends one"
# A process of the test's own, under a name no other process has (within the
# 15 characters Linux keeps), started from this shell so it is an app of its own.
helper_name=tvkend$$
# Names are isolated from the text around them.
fsi=$'\u2068' pdi=$'\u2069'
cp /bin/sleep "$tmp/$helper_name"
"$tmp/$helper_name" 600 &
helper=$!
onboarded "$tmp/views"
start_driven "$tmp/views"
js 'location.hash = "#apps"; return 0;' >/dev/null
check "the view lists this machine's apps with their curves, the program itself among them" poll js_is '
  const rows = [...document.querySelectorAll("#app-rows > tr.pc")];
  const keys = rows.map((r) => r.querySelector("[data-toggle]").dataset.toggle);
  return rows.length >= 3 && keys.includes("trovik-driven") && !!document.querySelector("#app-rows .spark path") &&
    /^[0-9]+ apps, [0-9]+ processes$/.test(document.querySelector("#app-count").textContent);' true
js 'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 0;' >/dev/null
sleep 0.5 # lets the X server show the last frame; only the screenshot depends on it
check "a screenshot is kept in $out/apps-view.png" "$probe" screenshot "$out/apps-view.png"
# The view draws only the rows in sight: the search brings the helper's up.
js "const q = document.querySelector('#app-q'); q.value = '$helper_name';
  q.dispatchEvent(new Event('input')); return 0;" >/dev/null
check "the test's helper shows up as an app with an End button" \
  poll js_is "return !!document.querySelector('[data-end=\"$helper_name\"]');" true
check "End asks first" js_is "
  document.querySelector('[data-end=\"$helper_name\"]').click();
  await new Promise((r) => setTimeout(r, 50));
  return document.querySelector('#modal').hidden + ' ' + document.querySelector('#modal-title').textContent;" \
  "\"false End $fsi${helper_name^}$pdi?\""
js 'document.querySelector("#modal-ok").click(); return 0;' >/dev/null
if poll js_is 'return document.querySelector("#toast").textContent;' "\"Ended $fsi${helper_name^}$pdi\""; then
  ok "confirmed, it ends the helper and says so"
  wait "$helper" 2>/dev/null
  check "the helper was killed" [ $? = 137 ]
else
  bad "confirmed, it ends the helper and says so"
  kill "$helper" 2>/dev/null
  wait "$helper" 2>/dev/null
fi
check "the row is gone at the next poll" \
  poll js_is "return !document.querySelector('[data-end=\"$helper_name\"]');" true

echo "== The Startup view"
# Here the sign-in items are the desktop's autostart entries: one of the
# test's own in the user's folder, switched off from the view.
mkdir -p "$XDG_CONFIG_HOME/autostart"
printf '[Desktop Entry]\nType=Application\nName=Shell test entry\nExec=/bin/true --shell-test\n' \
  >"$XDG_CONFIG_HOME/autostart/shell-test.desktop"
js 'location.hash = "#startup"; return 0;' >/dev/null
check "the Startup view lists the autostart entries, without services or tasks" poll js_is '
  const row = [...document.querySelectorAll("#startup-body tbody tr")].find((tr) => tr.textContent.includes("Shell test entry"));
  return !!row && document.querySelectorAll("#startup-body > section").length === 1 &&
    !document.querySelector("#startup-body [data-tool]") && row.querySelector("input").checked;' true
js 'await document.fonts.ready; await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 0;' >/dev/null
sleep 0.5
check "a screenshot is kept in $out/startup-view.png" "$probe" screenshot "$out/startup-view.png"
js '[...document.querySelectorAll("#startup-body tbody tr")].find((tr) => tr.textContent.includes("Shell test entry")).querySelector("input").click(); return 0;' >/dev/null
check "switching it off says so and hides it in the entry itself" poll js_is '
  return document.querySelector("#toast").textContent;' "\"$fsi""Shell test entry$pdi will no longer start when you sign in\""
check "the entry now holds Hidden=true" grep -qx 'Hidden=true' "$XDG_CONFIG_HOME/autostart/shell-test.desktop"

echo "== The Developer view"
# A server of the test's own on a loopback port; python3 counts as a dev
# server by its name. It prints its port once it listens.
python3 -c 'import socket, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen()
print(s.getsockname()[1], flush=True)
time.sleep(600)' >"$tmp/dev-port" &
dev_server=$!
poll test -s "$tmp/dev-port"
dev_port=$(head -n 1 "$tmp/dev-port")
js 'location.hash = "#dev"; return 0;' >/dev/null
# The row of the server, or the error line; the monitor may not have sampled
# the server yet, so a drawn view without the row asks again after a second.
dev_view() {
  local state
  state=$(js "const body = document.querySelector('#dev-body');
    const error = body.querySelector('.error');
    if (error) return 'error ' + error.textContent;
    if (!body.querySelector('section')) return '';
    const row = [...body.querySelectorAll('section:first-child tbody tr')].find((tr) => tr.cells[0].textContent === '$dev_port');
    if (row) return ['row', row.querySelector('[data-kill]')?.dataset.kill, row.cells[1].querySelector('b').textContent, row.cells[3].textContent].join(' ');
    await new Promise((r) => setTimeout(r, 1000));
    document.querySelector('[data-refresh]').click();
    return '';") || return 1
  [[ $state != '""' ]] && echo "$state"
}
dev_state=$(poll dev_view)
js 'await document.fonts.ready; await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 0;' >/dev/null
sleep 0.5 # lets the X server show the last frame; only the screenshot depends on it
check "a screenshot is kept in $out/dev-view.png" "$probe" screenshot "$out/dev-view.png"
case $dev_state in
  "\"row $dev_server python3 This PC only\"")
    ok "the Developer view lists the test's loopback server with its Stop button"
    check "Stop asks first" js_is "
      document.querySelector('[data-kill=\"$dev_server\"]').click();
      await new Promise((r) => setTimeout(r, 50));
      return document.querySelector('#modal-title').textContent;" "\"Stop ${fsi}python3 on port $dev_port$pdi?\""
    js 'document.querySelector("#modal-ok").click(); return 0;' >/dev/null
    check "confirmed, it stops the server and says so" \
      poll js_is 'return document.querySelector("#toast").textContent;' "\"Stopped ${fsi}python3 on port $dev_port$pdi\""
    check "the server has ended" poll ended "$dev_server" ;;
  *) bad "the Developer view lists the test's loopback server (${dev_state:-nothing drawn})" ;;
esac
kill "$dev_server" 2>/dev/null
wait "$dev_server" 2>/dev/null
end_driven

# ---- the History view ---------------------------------------------------------------

echo "== The History view"
data=$tmp/history
mkdir -p "$data/Trovik"
# Three hours of minutes ending now and two slowdowns, as the program saves them.
node - "$(date +%s)" >"$data/Trovik/data.json" <<'EOF'
const now = Number(process.argv[2]);
const start = now - now % 60 - 3 * 3600;
const minutes = Array.from({ length: 180 }, (_, i) => ({
  ts: start + 60 * i, cpu: 25 + 20 * Math.sin(i / 9), mem: 60 + 8 * Math.sin(i / 23), cpu_max: 60 + 30 * Math.sin(i / 9), gpu: 0,
}));
const culprit = (key, name, cpu) => ({ key, name, kind: 'app', cpu_avg: cpu, cpu_peak: cpu + 20, mem_peak: 2 ** 31, gpu_avg: 0 });
const episode = (ago, secs, reason, culprits) => ({
  start: now - ago, end: now - ago + secs, reason, avg_cpu: 93, peak_cpu: 99, peak_mem: 91, peak_gpu: 0, culprits, game: null,
});
console.log(JSON.stringify({
  version: 2, settings: { onboarded: true }, minutes,
  episodes: [episode(7200, 400, 'cpu', [culprit('chrome', 'Google Chrome', 48)]),
    episode(2400, 150, 'both', [culprit('code', 'Visual Studio Code', 31), culprit('teams', 'Microsoft Teams', 12)])],
}));
EOF
if start_driven "$data"; then
  js 'location.hash = "#history"; return 0;' >/dev/null
  # A loaded machine (CI beside other builds) is overloaded right now too:
  # the program's own slowdown in progress is listed above the recorded ones.
  check "the History view draws the recorded history through the bridge" poll js_is '
    const recorded = document.querySelectorAll(".episode-row:not(.ongoing)");
    const rows = recorded.length;
    const lines = document.querySelectorAll("#hist-chart path.series").length;
    const chips = [...recorded].flatMap((r) => [...r.querySelectorAll(".chip b")]).map((b) => b.textContent).join();
    return rows + " " + lines + " " + chips;' '"2 2 Visual Studio Code,Microsoft Teams,Google Chrome"'
  js 'await document.fonts.ready; await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 0;' >/dev/null
  sleep 0.5 # lets the X server show the last frame; only the screenshot depends on it
  check "a screenshot is kept in $out/history-window.png" "$probe" screenshot "$out/history-window.png"
else
  bad "the History view (the page did not load)"
fi
end_driven

# ---- the layout in the real window's engine ----------------------------------------

echo "== The layout in WebKitGTK"
# The page tests' layout checks (tests/page/layout-faults.js), run in the real
# window over this program's own answers: every view at the largest window
# and the default text size, then at the window's minimum and the largest
# text size. A home of the test's own gives the Storage view its places (your
# files, temporary files, a developer cache).
home=$tmp/layout-home
mkdir -p "$home/Downloads" "$home/Documents" "$home/Videos" "$home/tmp" "$home/.cargo/registry"
head -c 3000000 /dev/zero >"$home/Downloads/installer.exe"
head -c 2000000 /dev/zero >"$home/Videos/clip.mp4"
head -c 1000000 /dev/zero >"$home/Documents/notes.txt"
head -c 500000 /dev/zero >"$home/tmp/left-over.tmp"
head -c 400000 /dev/zero >"$home/.cargo/registry/crate.tar"
# Beside them a thin strip of a file and one too small for a tile of its own.
head -c 40000 /dev/zero >"$home/.bash_history"
head -c 217 /dev/zero >"$home/.profile"
onboarded "$tmp/layout"
checks=$(<tests/page/layout-faults.js)
if HOME=$home TMPDIR=$home/tmp start_driven "$tmp/layout"; then
  # Every view the page has, in its own order (NAV_ORDER, then the others it
  # registers), and only if that is the sidebar's links.
  views=$(js 'const list = [...NAV_ORDER, ...Object.keys(views).filter((v) => !NAV_ORDER.includes(v))];
    const links = [...document.querySelectorAll(".side a[data-view]")].map((a) => a.dataset.view);
    return list.length > 1 && list.join(" ") === links.join(" ") ? list.join(" ") : "";')
  views=${views//\"/}
  check "the page lists its views, as its sidebar links them" test -n "$views"
  for layout in "1600x1000 100" "900x600 125"; do
    read -r size text <<<"$layout"
    "$probe" place "$pid" "$size"
    poll js_is 'return innerWidth + "x" + innerHeight;' "\"$size\"" || bad "the window takes the size $size"
    js "await setSetting('text_size', $text); return 0;" >/dev/null
    for view in $views; do
      js "location.hash = '#$view'; return 0;" >/dev/null
      poll js_is "return current === '$view' && !document.querySelector('#main .loading');" true
      faults=$(js "await document.fonts.ready;
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        $checks return layoutFaults();")
      if [ "$faults" = "[]" ]; then
        ok "the $view view at $size and $text % text keeps its names, figures and buttons"
      else
        bad "the $view view at $size and $text % text: ${faults:-no answer}"
      fi
      sleep 0.3 # lets the X server show the last frame; only the screenshot depends on it
      "$probe" screenshot "$out/layout-$view-$size-$text.png" || bad "a screenshot of the $view view at $size"
    done
  done
else
  bad "the layout in WebKitGTK (the page did not load)"
fi
end_driven

# ---- every width, polls and size rules, in the real window's engine ------------------

# The page tests' width sweep (tests/page/layout.test.mjs) in the real window:
# every view over the design-time backend's long answers (ui/mock.js with
# "?long", handed to the page in place of the program's own), at every width
# from the window's least to 1720 pixels, 16 apart, at 100 and 125 %, with
# GTK's overlay scroll bars and with classic ones, which take their width
# (GTK_OVERLAY_SCROLLING=0, as the desktop's "always show scroll bars" gives).
# A window of its own then shows that polls keep the keyboard focus and the
# scroll position, and that the sheet's size rules are all in their dialect.
answers=$(node tests/shell/mock-answers.mjs)
# The page asks the program for all else (its settings, the changes it made).
use_answers="window.__answers = $answers;
  const program = call;
  call = (cmd, args = {}) => {
    const key = cmd === 'get_history' ? cmd + ' ' + args.range : cmd;
    if (Object.hasOwn(__answers, key)) return Promise.resolve(structuredClone(__answers[key]));
    if (cmd === 'get_settings') return program(cmd, args).then((a) => ({ ...a, changes: __answers.changes }));
    return program(cmd, args);
  };
  return 0;"
frames='const frame = () => new Promise((r) => requestAnimationFrame(r));'
# sweep_window BARS TEXT: one window's sweep, run in a subshell of its own
# (its own folder for its pipes and data), printing its checks' lines: each
# view in turn, entered once, at every width from the window's least.
sweep_window() {
  local bars=$1 text=$2 overlay=1 view width faults count=0 least
  [ "$bars" = classic ] && overlay=0
  tmp=$tmp/sweep-$bars-$text
  mkdir -p "$tmp"
  onboarded "$tmp/data"
  if ! GTK_OVERLAY_SCROLLING=$overlay start_driven "$tmp/data"; then
    bad "the width sweep at $text % with $bars scroll bars (the page did not load)"
    return
  fi
  least=$("$probe" window "$pid")
  least=${least##*min=}
  least=${least%%x*}
  views=$(js 'return [...NAV_ORDER, ...Object.keys(views).filter((v) => !NAV_ORDER.includes(v))].join(" ");')
  views=${views//\"/}
  js "$use_answers" >/dev/null
  js "$checks window.layoutFaults = layoutFaults; window.viewFaults = viewFaults; return 0;" >/dev/null
  js "await setSetting('text_size', $text); return 0;" >/dev/null
  # The Apps view's long list scrolls: a classic scroll bar takes its width.
  check "the scroll bars at $text % are $bars ones" js_is "location.hash = '#apps'; $frames
    while (!document.querySelector('#app-rows tr.pc')) await frame();
    const main = document.querySelector('#main');
    return main.offsetWidth - main.clientWidth > 0 ? 'classic' : 'overlay';" "\"$bars\""
  for view in $views; do
    js "await viewFaults(['$view']); return 0;" >/dev/null || count=$((count + 1))
    for width in $(seq "$least" 16 1719) 1720; do
      js "@size ${width}x800" >/dev/null || count=$((count + 1))
      js_to faults "$frames while (innerWidth !== $width) await frame(); await frame(); await frame();
        return layoutFaults();" || faults="no answer: $faults"
      if [ "$faults" != "[]" ]; then
        echo "     $view at $width px: $faults"
        count=$((count + 1))
      fi
    done
  done
  check "every view at every width from $least px keeps its names, figures and buttons, at $text % with $bars scroll bars" \
    [ "$count" = 0 ]
  end_driven
}

echo "== Every width, in WebKitGTK"
# The four kinds of window side by side, each a program of its own.
sweeps=()
for bars in overlay classic; do
  for text in 100 125; do
    sweep_window "$bars" "$text" >"$tmp/sweep-$bars-$text.out" 2>&1 &
    sweeps+=("$!:$bars-$text")
  done
done
for sweep in "${sweeps[@]}"; do
  wait "${sweep%%:*}"
  cat "$tmp/sweep-${sweep#*:}.out"
  passed=$((passed + $(grep -c '^ok ' "$tmp/sweep-${sweep#*:}.out")))
  failed=$((failed + $(grep -c '^FAIL ' "$tmp/sweep-${sweep#*:}.out")))
done

echo "== Polls keep the focus and the scroll position, in WebKitGTK"
onboarded "$tmp/polls"
start_driven "$tmp/polls"
js "$use_answers" >/dev/null
js "@size 1280x600" >/dev/null
# Six findings, taller than the window, whose titles carry live figures
# that change with every poll (as tests/page/overview.test.mjs draws them).
busy_findings='const busy = (step, swap = false) => {
    const list = [["chrome", "Google Chrome", 41], ["steam", "Steam", 33], ["teams", "Microsoft Teams", 27],
      ["code", "Visual Studio Code", 19], ["spotify", "Spotify", 12], ["edge", "Microsoft Edge", 8]].map(([key, name, cpu], i) => ({
      action: "end_group", group_key: key, id: "cpu_hog", level: i < 2 ? "high" : "medium", score: 90 - 10 * i, transient: false,
      title: name + " is using " + (cpu + step) + "% of your CPU", summary: name + " has kept your processor busy.",
      evidence: ["Averaged " + (cpu + step) + "% over the last 5 minutes", (3 + i) + " processes"], fixes: ["Close what you are not using."] }));
    if (swap) [list[1], list[2]] = [list[2], list[1]];
    return { ...__answers.overview, samples: 100, findings: list };
  };'
# Two findings trading ranks, or one coming in above, leave the focused
# card where it was drawn.
check "polls whose titles change keep the focus and the scroll position in the Overview" js_is "$busy_findings $frames
  __answers.overview = busy(0);
  if (location.hash !== '#overview') {
    location.hash = '#overview';
    await new Promise((r) => addEventListener('hashchange', r, { once: true }));
  }
  await pollOverview();
  await frame();
  const main = document.querySelector('#main');
  main.scrollTop = 400;
  const button = document.querySelector('#causes [data-end=\"teams\"]');
  button.focus();
  await frame();
  const place = () => [document.activeElement === button, main.scrollTop, Math.round(button.getBoundingClientRect().top)].join(' ');
  const before = place();
  const seen = [];
  for (const step of [2, 5]) {
    __answers.overview = busy(step);
    await pollOverview();
    await frame();
    seen.push(place() === before, document.querySelector('#causes > li:nth-child(3) h2').textContent);
  }
  const top = Math.round(button.getBoundingClientRect().top);
  const stays = () => document.activeElement === button && Math.abs(Math.round(button.getBoundingClientRect().top) - top) <= 1;
  __answers.overview = busy(6, true);
  await pollOverview();
  await frame();
  seen.push(stays(), document.querySelector('#causes > li:nth-child(2)').contains(button));
  const above = { action: null, evidence: [\"92% of memory in use\"], fixes: [], group_key: \"\", id: \"memory_low\", level: \"high\",
    score: 99, summary: \"Apps are waiting on the disk.\", title: \"Memory is almost full\", transient: false };
  __answers.overview = { ...busy(6, true), findings: [above, ...busy(6, true).findings] };
  await pollOverview();
  await frame();
  seen.push(stays());
  return seen.join('|');" '"true|Microsoft Teams is using 29% of your CPU|true|Microsoft Teams is using 32% of your CPU|true|true|true"'
check "a History poll with new points keeps the opened table, the focus and the scroll position" js_is "$frames
  const day = __answers['get_history day'];
  const moved = (step) => ({ ...day, now: day.now + 300 * step,
    points: day.points.map((p, i) => ({ ...p, cpu: (p.cpu + 7 * step) % 100, mem: (p.mem + 3 * step) % 100 })) });
  location.hash = '#history';
  while (!document.querySelector('#hist-body .table-view')) await frame();
  const main = document.querySelector('#main');
  document.querySelector('.table-view').open = true;
  await frame();
  main.scrollTop = main.scrollHeight;
  const button = document.querySelector('#clear-hist');
  button.focus({ preventScroll: true });
  await frame();
  const state = () => [document.querySelector('.table-view').open, document.activeElement === button, main.scrollTop].join(' ');
  const before = state();
  const seen = [main.scrollTop > 1000];
  for (const step of [1, 2]) {
    __answers['get_history day'] = moved(step);
    await views.history.refresh(true);
    await frame();
    seen.push(state() === before);
  }
  return seen.join('|');" '"true|true|true"'

# The slowdowns' times in their column of 10rem, drawn in DejaVu Sans, the
# sans-serif of a Debian PC without the sheet's other fonts (the Arial here,
# Liberation Sans, is narrower and would hide a break): at every width each
# keeps its AM or PM, and each percentage its word, wherever the page marks
# them up.
js "$frames document.documentElement.style.setProperty('--font', 'DejaVu Sans, sans-serif');
  window.splitPieces = () => {
    const out = [];
    for (const row of document.querySelectorAll('.episode-row')) {
      const nodes = [];
      let text = '';
      const walk = document.createTreeWalker(row, NodeFilter.SHOW_TEXT);
      for (let n = walk.nextNode(); n; n = walk.nextNode()) {
        nodes.push([n, text.length]);
        text += n.data;
      }
      const spot = (i) => {
        const [n, from] = nodes.findLast(([, start]) => start <= i);
        return [n, i - from];
      };
      for (const m of text.matchAll(/\\d{1,2}:\\d{2}\\s[AP]M|\\d+%\\s(?:CPU|graphics|full)/g)) {
        const range = document.createRange();
        range.setStart(...spot(m.index));
        const [n, end] = spot(m.index + m[0].length - 1);
        range.setEnd(n, end + 1);
        if (new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top))).size > 1) out.push(m[0]);
      }
    }
    return out.join(', ');
  };
  const day = __answers['get_history day'];
  window.__day = day;
  const at = (h, m) => { const d = new Date(day.now * 1000); d.setHours(h, m, 0, 0); return d.getTime() / 1000; };
  const game = { cpu_avg: 28, cpu_peak: 60, gpu_avg: 88, key: 'flight', kind: 'game', mem_peak: 3e9, name: 'Microsoft Flight Simulator 2024' };
  const late = (h, m, h2, m2) => ({ avg_cpu: 90, culprits: [game], end: at(h2, m2), game: null, peak_cpu: 99, peak_gpu: 0, peak_mem: 100,
    reason: 'both', start: at(h, m) });
  __answers['get_history day'] = { ...day, current: null, episodes: [late(22, 55, 23, 42), late(10, 58, 11, 47)] };
  location.hash = '#history';
  while (current !== 'history') await frame();
  await views.history.refresh();
  while (!/Flight Simulator/.test(document.querySelector('#hist-body').textContent)) await frame();
  return 0;" >/dev/null
split_times=0
least=$("$probe" window "$pid")
least=${least##*min=}
least=${least%%x*}
for width in $(seq "$least" 20 1600); do
  js "@size ${width}x700" >/dev/null
  js_to pieces "$frames while (innerWidth !== $width) await frame(); await frame(); await frame(); return splitPieces();" ||
    pieces="no answer: $pieces"
  if [ "$pieces" != '""' ]; then
    echo "     History at $width px splits $pieces"
    split_times=$((split_times + 1))
  fi
done
check "History keeps each time with its AM or PM and each percentage with its word, at every width" [ "$split_times" = 0 ]
js "__answers['get_history day'] = window.__day; document.documentElement.style.removeProperty('--font'); return 0;" >/dev/null
js "@size 1280x600" >/dev/null

echo "== The size rules' dialect, in WebKitGTK"
# Every container rule of the sheet is one the page switches, and each rule
# outside the dialect is a fault (tests/page/size-rule-cases.mjs).
written=$(node -e 'const css = require("fs").readFileSync("ui/app.css", "utf8").replace(/\/\*[\s\S]*?\*\//g, "");
  process.stdout.write(String(css.match(/@container\b/g).length));')
check "every container rule of the sheet is switched by the page, with no fault" \
  js_is 'return [sizeRules.length, readSizeRules(document.styleSheets).faults];' "[$written,[]]"
rule_cases=$(node --input-type=module -e 'import { SIZE_RULE_CASES, readSizeRuleCases } from "./tests/page/size-rule-cases.mjs";
  process.stdout.write(JSON.stringify([`(${readSizeRuleCases})(${JSON.stringify(SIZE_RULE_CASES)})`, SIZE_RULE_CASES.map(([, want]) => want)]));')
case_run=$(node -e 'process.stdout.write(JSON.parse(process.argv[1])[0])' "$rule_cases")
case_want=$(node -e 'process.stdout.write(JSON.stringify(JSON.parse(process.argv[1])[1]))' "$rule_cases")
check "a size rule outside the dialect is a fault: no name, another name, nested, px or em, range syntax, or" \
  eval '[ -n "$case_want" ] && js_is "return $case_run;" "$case_want"'
# A fault the page reports (as it does a size rule outside the dialect at
# load), an exception and a rejection nothing handled reach the program's
# log, each once however often it repeats.
js 'reportError(new Error("a size rule fault of the test")); reportError(new Error("a size rule fault of the test"));
  setTimeout(() => { throw new TypeError("thrown in a timer"); }); Promise.reject(new Error("left unhandled")); return 0;' >/dev/null
page_log=$tmp/polls/Trovik/logs/trovik.log
logged_once() { [[ $(grep -c " ERROR page error: .*$1" "$page_log") == 1 ]]; }
check "the page's errors are written to the program's log, each once" \
  poll eval 'logged_once "Error: a size rule fault of the test" && logged_once "TypeError: thrown in a timer" && logged_once "unhandled rejection: Error: left unhandled"'
# A page that keeps making new faults is cut off at fifty texts, by the
# program too: one the bridge's key sends past them is not logged.
js 'for (let i = 0; i < 60; i++) reportError(new Error("fault number " + i)); return 0;' >/dev/null
page_errors() { grep -c " ERROR page error: " "$page_log"; }
check "fifty of the page's errors are logged, no more" poll eval '[ "$(page_errors)" = 50 ]'
key=$(js @key)
js 'await fetch("trovik://localhost/call/page-error", { method: "POST",
  headers: { "Trovik-Key": '"$key"', "Trovik-Error": "one past the bound" } }); return 0;' >/dev/null
check "and one more sent with the key is not" eval '[ "$(page_errors)" = 50 ] && ! grep -q "one past the bound" "$page_log"'
end_driven

# ---- a page loaded again while its reads wait ---------------------------------------

echo "== A page loaded again does not wait for the reads of the one before"
# The page leaves six hundred slow reads behind, more than the program has
# workers for (the test build holds each until "@release"), and loads again.
# The new page must load and answer while they still wait; none of the old
# page's reads may begin once the new page is shown, not even one that
# reaches the program late: a document seen before the reload (named as the
# bridge names its document) sends one after it.
onboarded "$tmp/reload"
start_driven "$tmp/reload"
key=$(js @key)
keyed_call='const keyed = (document, call) => fetch("trovik://localhost/call/1", { method: "POST", headers: {
    "Trovik-Key": '"$key"', "Trovik-Document": document, "Trovik-Call": encodeURIComponent(JSON.stringify(call)) } })
    .then((r) => r.text());'
check "a document the page had before the reload calls" js_is "$keyed_call"'
  return JSON.parse(await keyed("seen-before-reload", { cmd: "get_settings", args: {} })).ok;' true
js 'for (let i = 0; i < 600; i++) window.__TROVIK__.invoke("scan_folder", { path: "/trovik-held/old/" + i }).catch(() => {});
  return 0;' >/dev/null
held_begun() { js 'return 0;' >/dev/null && grep -c "^EVENT read /trovik-held/old/" "$events"; }
# Sixteen of a page's calls run at once; the others wait their turn.
check "sixteen of the page's reads begin; the rest wait" poll eval '[ "$(held_begun)" = 16 ]'
: >"$events"
js 'setTimeout(() => location.reload(), 0); return 0;' >/dev/null
check "the page loads again while they wait" wait_loaded
check "and its first call answers" js_is \
  'return (await window.__TROVIK__.invoke("get_settings")).settings.close_action;' '"minimize"'
check "a late read of the document before is answered as gone, unrun" js_is "$keyed_call"'
  return JSON.parse(await keyed("seen-before-reload", { cmd: "scan_folder", args: { path: "/trovik-held/late" } })).error;' \
  '"The page that made the call is gone."'
js @release >/dev/null
js 'return 0;' >/dev/null
check "no read of the page before began once the new page was shown" \
  eval 'grep -q "^EVENT committed " "$events" && ! sed -n "/^EVENT committed /,\$p" "$events" | grep -q "^EVENT read "'
end_driven

# ---- data folders that cannot be made --------------------------------------------

echo "== Data folders"
data=$tmp/deep/missing/parents
LOCALAPPDATA=$data "$trovik" >>"$tmp/stderr" 2>&1 &
pid=$!
check "a data folder whose parents are missing is made whole" poll test -s "$data/Trovik/logs/trovik.log"
kill "$pid"
wait "$pid" 2>/dev/null

: >"$tmp/not-a-folder"
LOCALAPPDATA=$tmp/not-a-folder "$trovik" >>"$tmp/stderr" 2>&1 &
pid=$!
check "a data folder that cannot be made does not stop the start" poll window_is "$pid" shown
kill "$pid"
wait "$pid" 2>/dev/null

# Another user's data folder, open to all, with links where the program's
# window would write: the program runs and writes nothing in it.
if [ "$(id -u)" = 0 ]; then
  data=$tmp/theirs
  mkdir -p "$data/Trovik/icons" "$data/Trovik/instance" "$data/Trovik/webview"
  echo "the user's own" >"$tmp/own-file"
  ln -s "$tmp/own-file" "$data/Trovik/icons/trovik.png"
  ln -s "$tmp/own-file" "$data/Trovik/instance/lock"
  chown -R 65534:65534 "$data/Trovik"
  chmod -R 0777 "$data/Trovik"
  runtime=$tmp/runtime
  mkdir -m 0700 "$runtime"
  XDG_RUNTIME_DIR=$runtime LOCALAPPDATA=$data "$trovik" >>"$tmp/stderr" 2>"$tmp/theirs-err" &
  pid=$!
  check "with another user's data folder the window is shown" poll window_is "$pid" shown
  check "the lock and socket are in the runtime folder" poll test -S "$runtime/trovik/socket"
  sleep 1 # the page loads and the tray icon is written
  kill "$pid"
  wait "$pid" 2>/dev/null
  check "the terminal says the folder is refused" grep -q "ERROR Couldn't use the data folder $data/Trovik: it belongs to another user; nothing is saved in this run" "$tmp/theirs-err"
  check "nothing is written there" [ -z "$(find "$data" -user "$(id -u)" ! -path "$data")" ]
  check "and no link is followed" [ "$(cat "$tmp/own-file")" = "the user's own" ]
else
  skip "another user's data folder (needs root to make one)"
fi

echo "== What the terminal shows"
# With a display the program prints nothing, also once its page is up and
# sampling.
data=$tmp/terminal
LOCALAPPDATA=$data "$trovik" >"$tmp/terminal-out" 2>"$tmp/terminal-err" &
pid=$!
check "with a display the window is shown" poll window_is "$pid" shown
sleep 2 # the page loads and the first samples are taken
kill "$pid"
wait "$pid" 2>/dev/null
check "and nothing is printed" eval '[ ! -s "$tmp/terminal-out" ] && [ ! -s "$tmp/terminal-err" ]'
if [ -s "$tmp/terminal-out" ] || [ -s "$tmp/terminal-err" ]; then
  echo "     it printed:"
  cat "$tmp/terminal-out" "$tmp/terminal-err"
fi

data=$tmp/no-display
env -u DISPLAY -u WAYLAND_DISPLAY LOCALAPPDATA=$data "$trovik" >"$tmp/no-display-out" 2>"$tmp/no-display-err"
check "without a display the start ends with code 101" [ $? = 101 ]
told="Trovik could not start (cannot open the display): run it inside a graphical session, or under xvfb-run -a to try it without one; its log is $data/Trovik/logs/trovik.log."
check "and says on standard error what to do and where the log is" [ "$(cat "$tmp/no-display-err")" = "$told" ]
check "on standard error only" [ ! -s "$tmp/no-display-out" ]
check "the log says why" grep -q ' CRASH error while starting Trovik: cannot open the display at ' "$data/Trovik/logs/trovik.log"
check "and the next start will report it" grep -q 'error while starting Trovik' "$data/Trovik/logs/last-crash.txt"

check "the display never reset during the run" [ "$("$probe" mark)" = kept ]

if [ "$failed" != 0 ]; then
  echo "--- the programs' error output"
  grep -v 'dbus-daemon\|AtSpi\|SpiRegistry' "$tmp/stderr" | tail -n 40
fi
rm -rf "$tmp"
echo "shell: $passed passed, $failed failed, $skipped skipped"
[ "$failed" = 0 ]
