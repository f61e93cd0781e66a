// Exercises the bridge once at load and reports what it saw; buttons call the window
// commands or report the page's state, so tests can drive it by clicks.
const { invoke, invokeParts } = window.__VELTRIM__.core;
const settle = (promise) => promise.then((value) => ({ value }), (error) => ({ error }));

let clicks = 0;
document.addEventListener('click', (event) => {
  const button = event.target.closest('button');
  if (!button) return;
  if (button.dataset.window) invoke(`window_${button.dataset.window}`);
  if (button.id === 'report') invoke('report', { clicks: ++clicks, href: location.href });
  if (button.id === 'parts') reportCallsInParts();
});

// Arguments in pieces: 6 MiB of Base64-like text behind a name with quotes, cut in pieces
// of different sizes; a call whose pieces fail; one announcing more than the host can take;
// and one that follows them.
async function reportCallsInParts() {
  const text = JSON.stringify({ name: '栖禾 "掌柜"', bytesBase64: 'QUJD'.repeat(3 << 19) });
  const cuts = [0, 10, 11, 1 << 20, 3 << 20, text.length];
  async function* pieces() {
    for (let i = 1; i < cuts.length; i++) yield text.slice(cuts[i - 1], cuts[i]);
  }
  async function* failing() {
    yield text.slice(0, 10);
    throw new Error('读取失败');
  }
  const echoed = await settle(invokeParts('echo', pieces()));
  const parts = {
    echo: echoed.value ? { name: echoed.value.name, same: echoed.value.bytesBase64 === JSON.parse(text).bytesBase64 } : echoed,
    failing: (await settle(invokeParts('echo', failing()))).error?.message,
    oversized: (await settle(invokeParts('echo', pieces(), { length: 2 ** 40 }))).error,
    after: (await settle(invokeParts('echo', pieces()))).value?.name,
  };
  await invoke('report', { parts });
}

const loaded = {
  bridge: Object.keys(window.__VELTRIM__),
  echo: await settle(invoke('echo', { text: '栖禾 "掌柜"', list: [1, 2.5, null] })),
  fromWorker: await settle(invoke('echo_from_worker', { n: 1 })),
  noArgs: await settle(invoke('echo')),
  rejected: await settle(invoke('fail', {})),
  unknown: await settle(invoke('Echo', {})),
  updater: await settle(invoke('plugin:updater|check', {})),
  abandoned: await settle(invoke('drop', {})),
  missingFile: (await fetch('/favicon.ico')).status,
  scriptType: (await fetch('/test.js')).headers.get('content-type'),
};
await invoke('report', { loaded });
