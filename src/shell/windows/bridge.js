// The command bridge of the Windows window, run in the page before any of
// its own scripts: window.__TROVIK__.invoke(cmd, args) as on Linux, a promise
// of the command's value, rejected with its error text. Each document takes
// a random number (1 to 2^52) and tells it first, as the web message
// "<document>:"; each call goes out as "<document>:<id>:<message>", so that
// the program ties it to the document that made it (and drops the reading
// calls of a document that is gone). Its answer comes back as
// {"id": <id>, "answer": {"ok": .., "value"/"error": ..}}. Each document
// numbers its calls from a random start below 2^52: a late answer to a page
// since loaded again (a folder scan, a prompt left open) then names no call
// of the new page, which would otherwise take it for its own call of the
// same number.
(() => {
  if (window !== window.top) return;
  const webview = window.chrome.webview;
  const pending = new Map();
  const below = (high, low) => (high % 0x100000) * 0x100000000 + low;
  const [high, low, documentHigh, documentLow] = crypto.getRandomValues(new Uint32Array(4));
  let last = below(high, low);
  const documentNumber = below(documentHigh, documentLow) + 1;
  webview.postMessage(documentNumber + ':');
  webview.addEventListener('message', e => {
    const data = e.data;
    const call = data && pending.get(data.id);
    if (!call) return;
    pending.delete(data.id);
    if (data.answer.ok) call.resolve(data.answer.value);
    else call.reject(data.answer.error);
  });
  const invoke = (cmd, args = {}) => new Promise((resolve, reject) => {
    const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const message = bytes ? { cmd: String(cmd), bytes: true } : { cmd: String(cmd), args };
    const text = JSON.stringify(message);
    const id = ++last;
    pending.set(id, { resolve, reject });
    webview.postMessage(documentNumber + ':' + id + ':' + text);
  });
  Object.defineProperty(window, '__TROVIK__', { value: Object.freeze({ invoke }) });
})();
