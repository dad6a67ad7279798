// The command bridge of the Linux window, run in the page's top frame before
// any of its own scripts: window.__TROVIK__.invoke(cmd, args) as on Windows,
// a promise of the command's value, rejected with its error text. Each call
// is a request to the page's own scheme, <address><n>, n numbering the
// document's calls, and the answer ({"ok": .., "value"/"error": ..}) comes
// back as the response. It also sends the page's own errors (an exception
// nothing caught, a rejection nothing handled, a fault the page reports
// itself) to <errors>, for the program's log: WebKitGTK keeps them to its
// inspector, which the window has not.
//
// What a request carries goes in its headers, percent-encoded where it is
// not printable ASCII, never in its body: the program reads no body at all, so no body of any kind (a Blob,
// form data, a stream) makes WebKit read it in the program's process, and
// the program reads what it gets as bytes: nothing the page sends becomes a
// script value there. Each request names its document by a random id, so
// the program knows which document a call came from however late it comes.
//
// The program calls this function with the call address, the error address,
// the key that marks a request as the bridge's own, the largest message it
// reads, its refusal of a larger one, and how many error texts it logs and
// how long each may be. The key stays in this closure: it is no literal of
// any function the page can reach (a function's source text shows its names,
// not the values it was called with), and it goes out only as a request
// header, which the page's scripts never see. Requests without it (another
// frame, another script world, a script calling fetch itself) are refused.
(function (address, errors, key, limit, tooLarge, mostErrors, longestError) {
  if (window !== window.top) return;
  // Taken before the page's scripts run, which may replace the globals.
  const post = window.fetch.bind(window);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  // Printable ASCII but "%" goes as it is, which keeps a call's JSON text
  // near its size; runs of anything else as UTF-8 in "%XX" escapes.
  const escape = encodeURIComponent;
  const encode = value => value.replace(/[^\x21-\x24\x26-\x7e]+/gu, escape);
  const text = String;
  const documentId = Array.from(crypto.getRandomValues(new Uint8Array(16)),
    b => (b + 0x100).toString(16).slice(1)).join('');
  // No prototype: fetch reads the options it is not given through the
  // prototype chain, where a getter of the page's would see this object.
  const request = (name, value) => ({ __proto__: null, method: 'POST', cache: 'no-store',
    headers: { __proto__: null, 'Trovik-Key': key, 'Trovik-Document': documentId, [name]: encode(value) } });
  let last = 0;
  const settle = (reply, resolve, reject) => {
    const answer = parse(reply);
    if (answer.ok) resolve(answer.value);
    else reject(answer.error);
  };
  const invoke = (cmd, args = {}) => new Promise((resolve, reject) => {
    const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const message = stringify(bytes ? { cmd: text(cmd), bytes: true } : { cmd: text(cmd), args });
    const n = ++last;
    if (message.length > limit) {
      settle(tooLarge, resolve, reject);
      return;
    }
    post(address + n, request('Trovik-Call', message))
      .then(response => response.text())
      .then(reply => settle(reply, resolve, reject))
      .catch(error => reject(text(error)));
  });
  Object.defineProperty(window, '__TROVIK__', { value: Object.freeze({ invoke }) });

  // Each text once; the program logs no more than `mostErrors` of them.
  const sent = new Set();
  const report = make => {
    if (sent.size >= mostErrors) return;
    try {
      // Lone surrogates (possible in an error's text) cannot be encoded.
      const said = text(make()).slice(0, longestError).replace(/\p{Surrogate}/gu, '\ufffd');
      if (sent.has(said)) return;
      sent.add(said);
      post(errors, request('Trovik-Error', said)).catch(() => {});
    } catch {
      // An error whose text cannot be had (its toString throws) is left out.
    }
  };
  const where = e => (e.filename ? ` (${e.filename}:${e.lineno})` : '');
  addEventListener('error', e => report(() => (e.error ? text(e.error) : e.message) + where(e)));
  addEventListener('unhandledrejection', e => report(() => `unhandled rejection: ${text(e.reason)}`));
})
