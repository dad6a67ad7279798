// The command bridge of the Linux window, run in the page's top frame before
// any of its own scripts: window.__TROVIK__.invoke(cmd, args) as on Windows,
// a promise of the command's value, rejected with its error text. Each call
// is a request to the page's own scheme: its JSON text is posted to
// <address><n>, n numbering the document's calls, and the answer
// ({"ok": .., "value"/"error": ..}) comes back as the response. The program's
// process reads the body as bytes: nothing the page sends becomes a script
// value there.
//
// The program calls this function with the call address, the key that marks
// a call as the bridge's own, the content type of a call's text (the program
// reads no body of another type), the largest message it reads and its
// refusal of a larger one. The key stays in this closure: it is no literal of any
// function the page can reach (a function's source text shows its names, not
// the values it was called with), and it goes out only as a request header,
// which the page's scripts never see. Requests without it (another frame,
// another script world, a script calling fetch itself) are refused.
(function (address, key, type, limit, tooLarge) {
  if (window !== window.top) return;
  // Taken before the page's scripts run, which may replace the globals.
  const post = window.fetch.bind(window);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  let last = 0;
  const settle = (text, resolve, reject) => {
    const answer = parse(text);
    if (answer.ok) resolve(answer.value);
    else reject(answer.error);
  };
  const invoke = (cmd, args = {}) => new Promise((resolve, reject) => {
    const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const message = stringify(bytes ? { cmd: String(cmd), bytes: true } : { cmd: String(cmd), args });
    const n = ++last;
    if (message.length > limit) {
      settle(tooLarge, resolve, reject);
      return;
    }
    // No prototype: fetch reads the options it is not given through the
    // prototype chain, where a getter of the page's would see this object.
    const request = { __proto__: null, method: 'POST', body: message, cache: 'no-store',
      headers: { __proto__: null, 'Trovik-Key': key, 'Content-Type': type } };
    post(address + n, request)
      .then(response => response.text())
      .then(text => settle(text, resolve, reject))
      .catch(error => reject(String(error)));
  });
  Object.defineProperty(window, '__TROVIK__', { value: Object.freeze({ invoke }) });
})
