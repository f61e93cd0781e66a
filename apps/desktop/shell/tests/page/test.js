// Exercises the bridge once at load and reports what it saw; buttons call the window
// commands or report the page's state, so tests can drive it by clicks.
const { invoke } = window.__VELTRIM__.core;
const settle = (promise) => promise.then((value) => ({ value }), (error) => ({ error }));

let clicks = 0;
document.addEventListener('click', (event) => {
  const button = event.target.closest('button');
  if (!button) return;
  if (button.dataset.window) invoke(`window_${button.dataset.window}`);
  if (button.id === 'report') invoke('report', { clicks: ++clicks, href: location.href });
});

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
