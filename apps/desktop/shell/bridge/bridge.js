// The page's way to the host, injected before any script of the page runs.
//
// window.__VELTRIM__.core.invoke(cmd, args) hands the command name and its arguments
// object to the transport and answers a promise: the host's answer {ok, body}
// resolves it with JSON.parse(body) when ok, and rejects it with body, the plain
// error text, otherwise.
//
// Transports:
// - "webkit" (the desktop window): a WebKit script-message channel with reply; the
//   message is {cmd, args} with args as JSON text, so the host reads the arguments
//   exactly as the page wrote them.
// - "fetch" (page tests against the host's loopback test server): POST /__invoke with
//   the JSON text of {cmd, args}; the server answers the same {ok, body}.
// Set window.__VELTRIM_TRANSPORT__ before this script runs to choose one; "webkit"
// when unset.
(() => {
  'use strict';

  const transports = {
    webkit: {
      call: (cmd, args) => window.webkit.messageHandlers.veltrim.postMessage({ cmd, args: JSON.stringify(args) }),
      startDrag: () => window.webkit.messageHandlers.veltrimWindow.postMessage('startDrag'),
    },
    fetch: {
      call: async (cmd, args) => {
        const response = await fetch('/__invoke', {
          method: 'POST',
          headers: { 'content-type': 'application/json' },
          body: JSON.stringify({ cmd, args }),
        });
        return response.json();
      },
      startDrag: () => {},
    },
  };

  const choice = window.__VELTRIM_TRANSPORT__ ?? 'webkit';
  const transport = transports[choice];
  if (!transport) throw new Error(`unknown bridge transport: ${choice}`);

  async function invoke(cmd, args = {}) {
    const reply = await transport.call(cmd, args);
    if (reply.ok) return JSON.parse(reply.body);
    throw reply.body;
  }

  Object.defineProperty(window, '__VELTRIM__', {
    value: Object.freeze({ core: Object.freeze({ invoke }) }),
    enumerable: false,
    writable: false,
    configurable: false,
  });

  // The window has no native frame: pressing the primary button on the page's title
  // bar, away from its controls, moves the window.
  const controls = 'button, a, input, select, textarea, label, [contenteditable]';
  window.addEventListener(
    'mousedown',
    (event) => {
      const target = event.target;
      if (event.button !== 0 || !(target instanceof Element)) return;
      if (!target.closest('.titlebar') || target.closest(controls)) return;
      event.preventDefault();
      transport.startDrag();
    },
    true,
  );
})();
