// The page bridge script on both transports, run in a bare JavaScript context with
// recording stand-ins for WebKit's message channels, fetch and the DOM.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const source = readFileSync(new URL('../bridge/bridge.js', import.meta.url), 'utf8');

// Just enough of an element for closest(): tag names, classes and [attribute].
class Element {
  constructor(tag, { classes = [], attributes = [], parent = null } = {}) {
    Object.assign(this, { tag, classes, attributes, parent });
  }
  matches(selector) {
    return selector.split(',').some((one) => {
      const part = one.trim();
      if (part.startsWith('.')) return this.classes.includes(part.slice(1));
      if (part.startsWith('[')) return this.attributes.includes(part.slice(1, -1));
      return this.tag === part;
    });
  }
  closest(selector) {
    for (let node = this; node; node = node.parent) if (node.matches(selector)) return node;
    return null;
  }
}

// Objects made inside the bridge's context, in this realm's terms.
const plain = (value) => JSON.parse(JSON.stringify(value));

// Loads the bridge into a fresh window; `replies` answers the transport's calls in order, an
// Error refusing the message as WebKit refuses one the window returns an error for.
function load({ transport, replies = [] } = {}) {
  const posted = { veltrim: [], veltrimWindow: [] };
  const fetched = [];
  const listeners = [];
  const answer = () => {
    const reply = replies.shift();
    if (reply instanceof Error) throw reply;
    return reply;
  };
  let calls = 0;
  const window = {
    Element,
    Blob,
    crypto: { randomUUID: () => `call-${++calls}` },
    webkit: {
      messageHandlers: {
        veltrim: { postMessage: async (message) => (posted.veltrim.push(message), answer()) },
        veltrimWindow: { postMessage: async (message) => (posted.veltrimWindow.push(message), null) },
      },
    },
    fetch: async (url, init) => (fetched.push({ url, init }), { json: async () => answer() }),
    addEventListener: (type, listener, capture) => listeners.push({ type, listener, capture }),
  };
  if (transport) window.__VELTRIM_TRANSPORT__ = transport;
  window.window = window;
  vm.createContext(window);
  vm.runInContext(source, window);
  return { window, posted, fetched, listeners };
}

test('webkit transport posts the name and the arguments as JSON text and settles with {ok, body}', async () => {
  const replies = [
    { ok: true, body: '{"id":"c-1","assets":[]}' },
    { ok: true, body: 'null' },
    { ok: false, body: '内容不存在："c-9"' },
  ];
  const { window, posted } = load({ replies });
  const { invoke } = window.__VELTRIM__.core;

  assert.deepEqual(plain(await invoke('save_content', { edit: { title: '栖禾', id: null } })), { id: 'c-1', assets: [] });
  assert.equal(await invoke('window_close'), null);
  await assert.rejects(invoke('list_executions', { contentId: 'c-9' }), (error) => error === '内容不存在："c-9"');
  assert.deepEqual(plain(posted.veltrim), [
    { cmd: 'save_content', args: '{"edit":{"title":"栖禾","id":null}}' },
    { cmd: 'window_close', args: '{}' },
    { cmd: 'list_executions', args: '{"contentId":"c-9"}' },
  ]);
});

test('fetch transport posts {cmd, args} to /__invoke and settles the same way', async () => {
  const replies = [
    { ok: true, body: '[{"id":"plan-1"}]' },
    { ok: false, body: 'Command nope not found' },
  ];
  const { window, fetched, posted } = load({ transport: 'fetch', replies });
  const { invoke } = window.__VELTRIM__.core;

  assert.deepEqual(plain(await invoke('list_plans')), [{ id: 'plan-1' }]);
  await assert.rejects(invoke('nope', { a: 1 }), (error) => error === 'Command nope not found');
  const post = (body) => ({
    url: '/__invoke',
    init: { method: 'POST', headers: { 'content-type': 'application/json' }, body },
  });
  assert.deepEqual(plain(fetched), [post('{"cmd":"list_plans","args":{}}'), post('{"cmd":"nope","args":{"a":1}}')]);
  assert.deepEqual(posted.veltrim, []);
});

async function* piecesOf(...pieces) {
  yield* pieces;
}

test('webkit transport posts a call in parts as lists of short texts, then its command', async () => {
  const replies = [null, null, null, null, { ok: true, body: '{"id":"clip-1.mp4"}' }];
  const { window, posted } = load({ replies });
  const { invokeParts } = window.__VELTRIM__.core;
  const head = '{"name":"门店.mp4","bytesBase64":"';
  // A character outside the basic plane right where 64 KiB end: it must not be cut in two.
  const long = `${'A'.repeat(0xffff)}😀${'B'.repeat(0x10000)}`;

  const length = new TextEncoder().encode(`${head}${long}"}`).length;
  const answer = await invokeParts('save_asset', piecesOf(head, '', long, '"}'), { length });

  assert.deepEqual(plain(answer), { id: 'clip-1.mp4' });
  const parts = posted.veltrim.slice(0, 4).map((message) => plain(message.part));
  assert.deepEqual(
    parts.map((slices) => slices.map((slice) => slice.length)),
    [[head.length], [], [0xffff, 0x10000, 2], [2]],
  );
  assert.equal(parts[2][1].slice(0, 2), '😀');
  assert.equal(parts.flat().join(''), `${head}${long}"}`);
  assert.deepEqual(posted.veltrim.map((message) => message.call), Array(5).fill('call-1'));
  assert.deepEqual(posted.veltrim.map((message) => message.length), [length, undefined, undefined, undefined, undefined], 'room is asked for once');
  assert.deepEqual(plain(posted.veltrim[4]), { cmd: 'save_asset', call: 'call-1' });
});

test('webkit transport drops a call whose pieces fail, and the call fails with their reason', async () => {
  const { window, posted } = load({ replies: [null, null, null, { ok: true, body: 'null' }] });
  const { invokeParts } = window.__VELTRIM__.core;
  const failing = async function* () {
    yield '{"name":';
    throw new Error('读取文件失败');
  };

  await assert.rejects(invokeParts('save_asset', failing()), /读取文件失败/);
  assert.deepEqual(plain(posted.veltrim.slice(1)), [{ call: 'call-1', cancel: true }]);
  // The next call in parts is one of its own.
  assert.equal(await invokeParts('save_asset', piecesOf('{}')), null);
  assert.deepEqual(posted.veltrim.slice(2).map(({ cmd, call }) => [cmd, call]), [[undefined, 'call-2'], ['save_asset', 'call-2']]);
});

test('webkit transport fails a call whose piece the window refuses with the window\'s plain text', async () => {
  const refusal = 'call arguments longer than 139816308 bytes are refused';
  const { window, posted } = load({ replies: [new Error(refusal), null] });
  const { invokeParts } = window.__VELTRIM__.core;

  await assert.rejects(invokeParts('save_asset', piecesOf('{"name":"门店.mp4",', '"bytesBase64":"', 'AAAA"}'), { length: 1e12 }), (error) => error === refusal);
  // The pieces already on their way are followed by the call's end, never by its command.
  assert.deepEqual(plain(posted.veltrim.at(-1)), { call: 'call-1', cancel: true });
  assert.equal(posted.veltrim.some((message) => message.cmd !== undefined), false);
});

test('fetch transport sends a call in parts as one envelope around its pieces', async () => {
  const { window, fetched } = load({ transport: 'fetch', replies: [{ ok: false, body: '素材为空：门店.mp4' }] });
  const { invokeParts } = window.__VELTRIM__.core;

  await assert.rejects(invokeParts('save_asset', piecesOf('{"name":"门', '店.mp4",', '"bytesBase64":""}')), (error) => error === '素材为空：门店.mp4');
  assert.equal(fetched.length, 1);
  const [{ url, init }] = fetched;
  // Marked as a call in parts, so that the server bounds it as the window does.
  assert.deepEqual([url, init.method, plain(init.headers)], ['/__invoke', 'POST', { 'content-type': 'application/json', 'x-veltrim-call': 'parts' }]);
  assert.equal(await init.body.text(), '{"cmd":"save_asset","args":{"name":"门店.mp4","bytesBase64":""}}');
});

test('an unknown transport stops the script loudly', () => {
  assert.throws(() => load({ transport: 'carrier-pigeon' }), /unknown bridge transport: carrier-pigeon/);
});

test('the bridge object cannot be replaced or changed by the page', () => {
  const { window } = load();
  const bridge = window.__VELTRIM__;
  assert.throws(() => {
    window.__VELTRIM__ = { core: { invoke: () => 'spoofed' } };
  }, TypeError);
  assert.throws(() => {
    bridge.core.invoke = () => 'spoofed';
  }, TypeError);
  assert.equal(window.__VELTRIM__, bridge);
  assert.ok(Object.isFrozen(bridge) && Object.isFrozen(bridge.core));
  assert.deepEqual(plain(Object.keys(bridge)), ['core']);
});

test('a primary press on the title bar, away from its controls, starts moving the window', () => {
  const { posted, listeners } = load();
  assert.equal(listeners.length, 1);
  const { type, listener, capture } = listeners[0];
  assert.equal(type, 'mousedown');
  assert.equal(capture, true);

  const titlebar = new Element('header', { classes: ['titlebar'] });
  const name = new Element('b', { parent: titlebar });
  const button = new Element('button', { parent: new Element('div', { classes: ['window-actions'], parent: titlebar }) });
  const label = new Element('span', { parent: button });
  const editable = new Element('span', { attributes: ['contenteditable'], parent: titlebar });
  const workspace = new Element('main');

  const press = (target, buttonNumber = 0) => {
    const event = { target, button: buttonNumber, prevented: false, preventDefault() { this.prevented = true; } };
    listener(event);
    return event.prevented;
  };
  const cases = [
    [titlebar, 0, true],
    [name, 0, true],
    [name, 2, false],
    [button, 0, false],
    [label, 0, false],
    [editable, 0, false],
    [workspace, 0, false],
    [null, 0, false],
  ];
  for (const [target, buttonNumber, drags] of cases) {
    const before = posted.veltrimWindow.length;
    assert.equal(press(target, buttonNumber), drags, `${target?.tag} button ${buttonNumber}`);
    assert.equal(posted.veltrimWindow.length - before, drags ? 1 : 0);
  }
  assert.deepEqual(plain(posted.veltrimWindow), ['startDrag', 'startDrag']);
});

test('on the fetch transport a title-bar press does nothing', () => {
  const { listeners, fetched } = load({ transport: 'fetch' });
  const event = { target: new Element('header', { classes: ['titlebar'] }), button: 0, preventDefault() {} };
  listeners[0].listener(event);
  assert.deepEqual(fetched, []);
});
