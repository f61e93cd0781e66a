// The page's way to the host, injected before any script of the page runs.
//
// window.__VELTRIM__.core.invoke(cmd, args) hands the command name and its arguments
// object to the transport and answers a promise: the host's answer {ok, body}
// resolves it with JSON.parse(body) when ok, and rejects it with body, the plain
// error text, otherwise.
//
// window.__VELTRIM__.core.invokeParts(cmd, parts, { length }) is the same call for
// arguments too large to be one text in the page (a video's Base64): `parts` is an async
// iterable of texts that together are the JSON text of the arguments object, each a whole
// text (no piece ends inside a surrogate pair); `length`, when known, is that text's length
// in UTF-8 bytes, so that the host makes room for it once. The host receives the text as if
// it had been sent whole. Should the iterable fail, the call is dropped and the promise
// rejects with that failure. A call larger than the host can accept (announced or sent) is
// refused by the window on its way: the promise rejects with the window's plain text.
//
// Transports:
// - "webkit" (the desktop window): a WebKit script-message channel with reply; the
//   message is {cmd, args} with args as JSON text, so the host reads the arguments
//   exactly as the page wrote them. A call in parts posts {call, part} for each piece (the
//   first with the length, when known), its text cut into a list of short texts, at most
//   four pieces on their way at a time,
//   then {cmd, call}; a failed one posts {call, cancel: true}. The engine copies a text
//   of megabytes between the processes far more slowly than many short ones, and no
//   single message holds the page up for long.
// - "fetch" (page tests against the host's loopback test server): POST /__invoke with
//   the JSON text of {cmd, args}; the server answers the same {ok, body}. A call in parts
//   carries the header "X-Veltrim-Call: parts", so that the server bounds it as the
//   window bounds one.
// Set window.__VELTRIM_TRANSPORT__ before this script runs to choose one; "webkit"
// when unset.
(() => {
  'use strict';

  // A piece as a list of texts of at most 64 KiB, never cut inside a surrogate pair; a few
  // pieces on their way at a time keep both processes busy without piling pieces up.
  const SLICE = 0x10000;
  const IN_FLIGHT = 4;
  const slicesOf = (text) => {
    const slices = [];
    for (let start = 0; start < text.length; ) {
      let end = Math.min(start + SLICE, text.length);
      const last = text.charCodeAt(end - 1);
      if (end < text.length && last >= 0xd800 && last <= 0xdbff) end -= 1;
      slices.push(text.slice(start, end));
      start = end;
    }
    return slices;
  };

  const post = (message) => window.webkit.messageHandlers.veltrim.postMessage(message);
  // A piece the window refuses (a call larger than the host can accept) fails the call with
  // the window's plain text, as any refusal of the host does.
  const postPart = (message) => post(message).catch((refused) => Promise.reject(refused?.message ?? refused));
  const fetchInvoke = async (body, headers = {}) => {
    const response = await fetch('/__invoke', { method: 'POST', headers: { 'content-type': 'application/json', ...headers }, body });
    return response.json();
  };

  const transports = {
    webkit: {
      call: (cmd, args) => post({ cmd, args: JSON.stringify(args) }),
      callInParts: async (cmd, parts, length) => {
        const call = crypto.randomUUID();
        const sending = [];
        let first = Number.isSafeInteger(length) && length >= 0;
        try {
          for await (const piece of parts) {
            const sent = postPart(first ? { call, part: slicesOf(piece), length } : { call, part: slicesOf(piece) });
            first = false;
            sent.catch(() => {}); // its failure is met where it is awaited
            sending.push(sent);
            if (sending.length === IN_FLIGHT) await sending.shift();
          }
          await Promise.all(sending);
        } catch (failure) {
          post({ call, cancel: true }).catch(() => {});
          throw failure;
        }
        return post({ cmd, call });
      },
      startDrag: () => window.webkit.messageHandlers.veltrimWindow.postMessage('startDrag'),
    },
    fetch: {
      call: (cmd, args) => fetchInvoke(JSON.stringify({ cmd, args })),
      // The envelope around the pieces as they are; the server reads "args" as written.
      callInParts: async (cmd, parts) => {
        const pieces = [];
        for await (const piece of parts) pieces.push(piece);
        return fetchInvoke(new Blob([`{"cmd":${JSON.stringify(cmd)},"args":`, ...pieces, '}']), { 'x-veltrim-call': 'parts' });
      },
      startDrag: () => {},
    },
  };

  const choice = window.__VELTRIM_TRANSPORT__ ?? 'webkit';
  const transport = transports[choice];
  if (!transport) throw new Error(`unknown bridge transport: ${choice}`);

  const settle = (reply) => {
    if (reply.ok) return JSON.parse(reply.body);
    throw reply.body;
  };
  const invoke = async (cmd, args = {}) => settle(await transport.call(cmd, args));
  const invokeParts = async (cmd, parts, { length } = {}) => settle(await transport.callInParts(cmd, parts, length));

  Object.defineProperty(window, '__VELTRIM__', {
    value: Object.freeze({ core: Object.freeze({ invoke, invokeParts }) }),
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
