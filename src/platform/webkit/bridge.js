// Runs before any script of the launcher's page, in its top frame only. The page is written
// against one host API, `window.chrome.webview`: postMessage(string) sends an action to the
// launcher, and 'message' listeners receive the launcher's messages with `event.data` already
// parsed from JSON. Here that API sits on WebKit's script message channel "quorvel".
//
// WebKit offers the channel to every frame of the view, and cannot tell the launcher which frame
// posted. This script alone (top frame only) knows the run's channel key, which the launcher puts
// in place of the marker below before injecting it; a message without the key is dropped, so a
// frame that reaches the channel directly sends nothing.
(() => {
  'use strict';
  const key = '@QUORVEL_CHANNEL_KEY@';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.quorvel;
  if (!channel || window.top !== window || (window.chrome && window.chrome.webview)) return;

  const listeners = [];

  const webview = Object.freeze({
    // Forwarded as given: the launcher itself drops anything that is not a string, so a page
    // that bypasses this object gains nothing.
    postMessage(message) {
      channel.postMessage({key, message});
    },
    addEventListener(type, listener) {
      if (type === 'message' && typeof listener === 'function' && !listeners.includes(listener)) {
        listeners.push(listener);
      }
    },
    removeEventListener(type, listener) {
      const at = listeners.indexOf(listener);
      if (type === 'message' && at >= 0) listeners.splice(at, 1);
    },
  });

  if (!window.chrome) window.chrome = {};
  Object.defineProperty(window.chrome, 'webview', {value: webview, enumerable: true});

  // The launcher calls this with the message's JSON text as an argument (never as script text).
  // Returns how many listeners took the message without throwing; -1 for text that is not JSON.
  Object.defineProperty(window, '__quorvelDeliver', {
    value(json) {
      let data;
      try {
        data = JSON.parse(json);
      } catch (err) {
        return -1;
      }
      let taken = 0;
      for (const listener of listeners.slice()) {
        try {
          listener.call(webview, new MessageEvent('message', {data}));
          taken += 1;
        } catch (err) {
          // One failing listener must not keep the message from the others.
          console.error('launcher message listener failed:', err);
        }
      }
      return taken;
    },
  });
})();
