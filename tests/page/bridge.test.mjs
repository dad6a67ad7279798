// The windows' bridge scripts in Chromium. The Windows one
// (src/shell/windows/bridge.js), in the engine of the WebView2 view, over a
// stand-in for the view's web messages: the page runs on it unchanged, each
// document tells its number first ("<document>:"), its calls go out as
// "<document>:<id>:<message>", and each answer settles its own call once. The
// Linux one (src/shell/linux/bridge.js), over a stand-in for fetch: each call
// is a POST of its message with the bridge's key, and its response settles
// it. The real WebKit window runs it for real in tests/shell/run.sh.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { historyAnswer, overviewAnswer, settingsAnswer } from './fixtures.mjs';
import { ROOT, test } from './harness.mjs';

const BRIDGE = readFileSync(path.join(ROOT, 'src/shell/windows/bridge.js'), 'utf8');
const LINUX_BRIDGE = readFileSync(path.join(ROOT, 'src/shell/linux/bridge.js'), 'utf8');
const ERRORS = 'trovik://localhost/call/page-error';

// window.chrome.webview as the view gives it: postMessage takes a string,
// and answers arrive as message events whose data is the parsed JSON. With
// `answers`, each call is answered from them as the program would answer it
// (mock.js stays inert under a bridge, as inside the program).
// window.__parse reads a posted message as the program does: its document,
// and for a call its id and message.
const WEBVIEW = answers => `
  window.__posted = [];
  window.__parse = text => {
    const first = text.indexOf(':');
    const number = text.slice(0, first);
    if (first === text.length - 1) return { document: number };
    const second = text.indexOf(':', first + 1);
    return { document: number, id: Number(text.slice(first + 1, second)), message: text.slice(second + 1) };
  };
  const listeners = [];
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    postMessage(text) {
      if (typeof text !== 'string') throw new TypeError('the view takes strings here');
      window.__posted.push(text);
      const answers = ${JSON.stringify(answers)};
      const { id, message } = window.__parse(text);
      if (!answers || message === undefined) return;
      const { cmd } = JSON.parse(message);
      window.__answer({ id, answer: Object.hasOwn(answers, cmd) ? { ok: true, value: answers[cmd] }
        : { ok: false, error: 'Command ' + cmd + ' not found' } });
    },
    addEventListener(type, fn) { if (type === 'message') listeners.push(fn); },
  };
  window.__answer = data => setTimeout(() => listeners.forEach(fn => fn({ data: JSON.parse(JSON.stringify(data)) })));
`;

function open(t, answers) {
  return t.open({ init: { content: WEBVIEW(answers) + BRIDGE } });
}

test('the page runs unchanged over the Windows bridge', async t => {
  const page = await open(t, {
    get_settings: settingsAnswer(), overview: overviewAnswer(), get_history: historyAnswer(Date.now() / 1000),
    update_status: { available: null, configured: false }, apps: { groups: [] },
  });
  await page.waitForSelector('#verdict h1');
  const posted = await page.evaluate(() => window.__posted.map(window.__parse)
    .filter(p => p.message !== undefined).map(p => JSON.parse(p.message).cmd));
  for (const cmd of ['get_settings', 'overview', 'get_history', 'update_status', 'apps']) {
    assert.ok(posted.includes(cmd), `${cmd} went through the bridge: ${posted}`);
  }
  assert.equal(await page.evaluate(() => typeof TVK_MOCK), 'undefined', 'the design-time backend stays out');
  // A failure reaches the page as its plain text.
  assert.equal(await page.evaluate(() => __TROVIK__.invoke('no_such_command').catch(e => e)),
    'Command no_such_command not found');
});

test('each answer settles its own call once, by id', async t => {
  const page = await open(t, null);
  const result = await page.evaluate(async () => {
    const sent = window.__posted.length;
    const a = __TROVIK__.invoke('first', { n: 1 });
    const b = __TROVIK__.invoke('second');
    const c = __TROVIK__.invoke('third', new Uint8Array([1, 2]));
    const [ma, mb, mc] = window.__posted.slice(sent);
    const id = m => window.__parse(m).id;
    const settled = [];
    a.then(v => settled.push(['a', v]), e => settled.push(['a!', e]));
    b.then(v => settled.push(['b', v]), e => settled.push(['b!', e]));
    // Out of order, an unknown id, and a second answer to one call.
    window.__answer({ id: id(mb), answer: { ok: false, error: 'It went wrong.' } });
    window.__answer({ id: 99999, answer: { ok: true, value: 'nobody' } });
    window.__answer({ id: id(ma), answer: { ok: true, value: { cpu: 12 } } });
    window.__answer({ id: id(ma), answer: { ok: true, value: 'again' } });
    await new Promise(r => setTimeout(r, 50));
    return {
      messages: [ma, mb, mc].map(m => window.__parse(m).message),
      ids: [id(ma), id(mb), id(mc)],
      settled,
      frozen: Object.isFrozen(__TROVIK__) && !Object.getOwnPropertyDescriptor(window, '__TROVIK__').writable,
    };
  });
  assert.deepEqual(result.messages, ['{"cmd":"first","args":{"n":1}}', '{"cmd":"second","args":{}}',
    '{"cmd":"third","bytes":true}']);
  assert.equal(new Set(result.ids).size, 3);
  assert.deepEqual(result.settled, [['b!', 'It went wrong.'], ['a', { cpu: 12 }]]);
  assert.ok(result.frozen, 'the page cannot replace the bridge');
});

test('a late answer to the page before a reload settles no call of the new page', async t => {
  const page = await open(t, null);
  // The id of a call made now (the page's own calls may come between two
  // evaluations).
  const callNow = cmd => page.evaluate(c => {
    window.__settled = window.__settled || [];
    __TROVIK__.invoke(c).then(v => window.__settled.push(v));
    return window.__parse(window.__posted.at(-1)).id;
  }, cmd);
  // A call the old document is still waiting for (a folder scan, a prompt).
  const old = await callNow('scan_folder');
  await page.reload();
  const fresh = await callNow('overview');
  assert.notEqual(fresh, old, 'the new document numbers its calls apart');
  assert.ok(Number.isSafeInteger(fresh) && fresh > 0);
  await page.evaluate(id => window.__answer({ id, answer: { ok: true, value: 'the old scan' } }), old);
  await page.waitForTimeout(50);
  assert.deepEqual(await page.evaluate(() => window.__settled), []);
  await page.evaluate(id => window.__answer({ id, answer: { ok: true, value: 'overview' } }), fresh);
  await page.waitForFunction(() => window.__settled.length === 1);
  assert.deepEqual(await page.evaluate(() => window.__settled), ['overview']);
});

test('each document tells its number before its calls, and each call carries it', async t => {
  const page = await open(t, null);
  const messages = () => page.evaluate(() => {
    __TROVIK__.invoke('overview');
    __TROVIK__.invoke('apps');
    return window.__posted.map(window.__parse);
  });
  const first = await messages();
  await page.reload();
  const second = await messages();
  for (const posted of [first, second]) {
    const [told, ...calls] = posted;
    assert.equal(told.message, undefined, 'the document is told first');
    assert.ok(/^[1-9][0-9]*$/.test(told.document) && Number.isSafeInteger(Number(told.document)), told.document);
    assert.ok(calls.length >= 2);
    for (const call of calls) assert.equal(call.document, told.document);
  }
  assert.notEqual(second[0].document, first[0].document, 'a document loaded again has a number of its own');
});

// fetch as the Linux bridge meets it: each call is kept, and answered from
// `answers` as the program would, or by window.__respond(i, status, text);
// each error post is kept apart and answered at once.
const FETCH = answers => `
  window.__requests = [];
  window.__errors = [];
  const waiting = [];
  window.fetch = (url, init) => {
    const request = { url, method: init.method, body: init.body, key: init.headers['Trovik-Key'],
      document: init.headers['Trovik-Document'], proto: Object.getPrototypeOf(init),
      headersProto: Object.getPrototypeOf(init.headers) };
    if (url === '${ERRORS}') {
      window.__errors.push({ ...request, text: decodeURIComponent(init.headers['Trovik-Error']) });
      return Promise.resolve(new Response('{"ok":true,"value":null}'));
    }
    request.message = decodeURIComponent(init.headers['Trovik-Call']);
    window.__requests.push(request);
    const answers = ${JSON.stringify(answers)};
    if (answers) {
      const { cmd } = JSON.parse(request.message);
      const answer = Object.hasOwn(answers, cmd) ? { ok: true, value: answers[cmd] }
        : { ok: false, error: 'Command ' + cmd + ' not found' };
      return Promise.resolve(new Response(JSON.stringify(answer)));
    }
    return new Promise((resolve, reject) => waiting.push({ resolve, reject }));
  };
  window.__respond = (i, text) => waiting[i].resolve(new Response(text));
  window.__fail = (i, error) => waiting[i].reject(error);
`;
const LIMIT = 1000;
const TOO_LARGE = '{"ok":false,"error":"The call is too large"}';
const MOST_ERRORS = 5;
const LONGEST_ERROR = 50;

function openLinux(t, answers) {
  const args = ['trovik://localhost/call/', ERRORS, 'the-key', LIMIT, TOO_LARGE, MOST_ERRORS, LONGEST_ERROR];
  return t.open({ init: { content: FETCH(answers) + `${LINUX_BRIDGE}(${JSON.stringify(args).slice(1, -1)});` } });
}

test('the page runs unchanged over the Linux bridge', async t => {
  const page = await openLinux(t, {
    get_settings: settingsAnswer(), overview: overviewAnswer(), get_history: historyAnswer(Date.now() / 1000),
    update_status: { available: null, configured: false }, apps: { groups: [] },
  });
  await page.waitForSelector('#verdict h1');
  const requests = await page.evaluate(() => window.__requests);
  for (const cmd of ['get_settings', 'overview', 'get_history', 'update_status', 'apps']) {
    assert.ok(requests.some(r => JSON.parse(r.message).cmd === cmd), `${cmd} went through the bridge`);
  }
  // Each a POST without a body, with the key and the document's id, numbered
  // from 1, with options that reach no prototype the page could have put a
  // getter on.
  const [{ document }] = requests;
  assert.match(document, /^[0-9a-f]{32}$/);
  requests.forEach((r, i) => assert.deepEqual([r.url, r.method, r.body, r.key, r.document, r.proto, r.headersProto],
    [`trovik://localhost/call/${i + 1}`, 'POST', undefined, 'the-key', document, null, null]));
  assert.equal(await page.evaluate(() => typeof TVK_MOCK), 'undefined', 'the design-time backend stays out');
  assert.equal(await page.evaluate(() => __TROVIK__.invoke('no_such_command').catch(e => e)),
    'Command no_such_command not found');
});

test('each Linux call settles from its own response, and a large one is refused unsent', async t => {
  const page = await openLinux(t, null);
  const result = await page.evaluate(async ([limit]) => {
    const settled = [];
    const track = (name, p) => p.then(v => settled.push([name, v]), e => settled.push([name + '!', e]));
    const from = window.__requests.length;
    const calls = [
      track('a', __TROVIK__.invoke('first', { n: 1 })),
      track('b', __TROVIK__.invoke('second')),
      track('c', __TROVIK__.invoke('third', new Uint8Array([1, 2]))),
      track('d', __TROVIK__.invoke('fourth')),
      track('e', __TROVIK__.invoke('fifth')),
      track('big', __TROVIK__.invoke('set', { s: 'x'.repeat(limit) })),
    ];
    const mine = i => from + i;
    window.__respond(mine(1), '{"ok":false,"error":"It went wrong."}');
    window.__respond(mine(0), '{"ok":true,"value":{"cpu":12}}');
    window.__respond(mine(2), 'Not found');
    window.__fail(mine(3), new TypeError('Load failed'));
    window.__respond(mine(4), '{"ok":true,"value":null}');
    await Promise.all(calls);
    // A response that is no JSON rejects with the engine's own words.
    for (const entry of settled) if (entry[0] === 'c!') entry[1] = entry[1].split(':')[0];
    return { bodies: window.__requests.slice(from).map(r => r.message), settled };
  }, [LIMIT]);
  assert.deepEqual(result.bodies, ['{"cmd":"first","args":{"n":1}}', '{"cmd":"second","args":{}}',
    '{"cmd":"third","bytes":true}', '{"cmd":"fourth","args":{}}', '{"cmd":"fifth","args":{}}']);
  assert.deepEqual(result.settled.sort(), [['a', { cpu: 12 }], ['b!', 'It went wrong.'], ['big!', 'The call is too large'],
    ['c!', 'SyntaxError'], ['d!', 'TypeError: Load failed'], ['e', null]]
    .sort());
});

// The page's errors go out over the Linux bridge as the calls do: a POST with
// the key and the document's id, its text in a header, each text once, cut to
// the longest the program reads, and no more texts than it logs.
test('the Linux bridge sends the page\'s errors, each once, within the program\'s bounds', async t => {
  const page = await openLinux(t, null);
  const result = await page.evaluate(async ([longest]) => {
    const later = () => new Promise(r => setTimeout(r, 50));
    setTimeout(() => { throw new TypeError('thrown in a timer'); });
    await later();
    Promise.reject(new Error('left unhandled'));
    await later();
    reportError(new Error('a fault'));
    reportError(new Error('a fault'));
    reportError(new Error('lone \ud800 surrogate'));
    reportError(new Error('y'.repeat(2 * longest)));
    reportError(new Error('one too many'));
    await later();
    const document = window.__requests[0]?.document;
    // Without where it was raised, which the engine words its own way.
    return window.__errors.map(e => [e.url, e.method, e.body, e.key, e.document === document, e.proto,
      e.text.replace(/ \(.*:\d+\)$/, '')]);
  }, [LONGEST_ERROR]);
  const sent = text => [ERRORS, 'POST', undefined, 'the-key', true, null, text];
  assert.deepEqual(result, [sent('TypeError: thrown in a timer'), sent('unhandled rejection: Error: left unhandled'),
    sent('Error: a fault'), sent('Error: lone \ufffd surrogate'), sent('Error: ' + 'y'.repeat(LONGEST_ERROR - 7))]);
  assert.equal(MOST_ERRORS, 5);
  t.errors.length = 0;
});
