// The command bridge of the Windows window, run in the page before any of
// its own scripts: window.__TROVIK__.invoke(cmd, args) as on Linux, a promise
// of the command's value, rejected with its error text. Each call goes out as
// a web message "<id>:<message>" and its answer comes back as
// {"id": <id>, "answer": {"ok": .., "value"/"error": ..}}.
(() => {
  if (window !== window.top) return;
  const webview = window.chrome.webview;
  const pending = new Map();
  let last = 0;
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
    webview.postMessage(id + ':' + text);
  });
  Object.defineProperty(window, '__TROVIK__', { value: Object.freeze({ invoke }) });
})();
