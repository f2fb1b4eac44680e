// The page's only link to the launcher: actions go out as JSON text strings through
// window.chrome.webview.postMessage, host messages come back as already-parsed
// objects on the 'message' event.

const handlers = new Map();

function hostView() {
  const view = window.chrome && window.chrome.webview;
  return view && typeof view.postMessage === 'function' ? view : null;
}

// send('setRealm', {index: 1}) posts {"action":"setRealm","index":1}.
export function send(action, params = {}) {
  const view = hostView();
  if (!view) return false;
  view.postMessage(JSON.stringify({action, ...params}));
  return true;
}

export function on(type, handler) {
  if (!handlers.has(type)) handlers.set(type, []);
  handlers.get(type).push(handler);
}

function deliver(data) {
  let message = data;
  if (typeof message === 'string') {
    try {
      message = JSON.parse(message);
    } catch {
      return;
    }
  }
  if (!message || typeof message !== 'object' || typeof message.type !== 'string') return;
  for (const handler of handlers.get(message.type) || []) {
    try {
      handler(message);
    } catch (err) {
      // One broken renderer must not stop the others or later messages.
      console.error('handler for', message.type, 'failed:', err);
    }
  }
}

export function connect() {
  const view = hostView();
  if (!view || typeof view.addEventListener !== 'function') return false;
  view.addEventListener('message', (event) => deliver(event && event.data));
  return true;
}
