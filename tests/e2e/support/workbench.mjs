// Opening the workbench page for a test: the local-storage entry it starts from and, for desktop
// mode, a stand-in for the shell's bridge that records every call and answers as the test says.
import { eventually, openPage } from "./page-harness.mjs";

export const STORAGE_KEY = "veltrim-media-workbench-v1";

export const STARTUP_COMMANDS = ["get_workbench_snapshot", "list_all_executions", "list_plans", "get_runtime_status"];

// Runs before the page's own scripts. `answers` maps a command to {value}, {error} (the host's
// rejection text), {hold: true} (the call stays open until the test settles it through
// window.__held) or {sequence: [answer, ...]} (each call takes the next, the last one stays); a
// command without an answer resolves null.
function installWorkbench({ saved, answers }) {
  // The blank page a new tab starts on has no storage of its own.
  if (location.protocol === "about:") return;
  if (saved !== undefined) localStorage.setItem("veltrim-media-workbench-v1", saved);
  if (answers === undefined) return;
  window.__hostCalls = [];
  window.__hostAnswers = answers;
  window.__held = [];
  window.__VELTRIM__ = {
    core: {
      // A call whose arguments come in pieces is recorded and answered like any other.
      async invokeParts(command, parts) {
        let text = "";
        for await (const piece of parts) text += piece;
        return window.__VELTRIM__.core.invoke(command, JSON.parse(text));
      },
      invoke(command, args) {
        window.__hostCalls.push({ command, args: JSON.parse(JSON.stringify(args)) });
        let answer = window.__hostAnswers[command] ?? { value: null };
        if (answer.sequence) answer = answer.sequence.length > 1 ? answer.sequence.shift() : answer.sequence[0];
        if (answer.hold) return new Promise((resolve, reject) => window.__held.push({ command, resolve, reject }));
        return "error" in answer ? Promise.reject(answer.error) : Promise.resolve(answer.value);
      },
    },
  };
}

// A Xiaohongshu note draft of the given images, as the host's snapshot lists a content.
export const draftContent = (id, title, assets) => ({
  id,
  accountId: "xhs-main",
  title,
  body: "正文",
  script: "",
  format: "note",
  status: "草稿",
  scheduledTime: "今天 18:30",
  assets: assets.map((asset) => ({ id: asset, kind: "image" })),
});

// The first bytes of a PNG: a file that starts so is a picture to the host's import and to the
// page, which judges a chosen file by its header before it sends any of it.
export const PNG_HEADER = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

/** A small picture to choose: the PNG header, then `rest`. */
export const pngFile = (name, rest = "") => ({ name, mimeType: "image/png", buffer: Buffer.concat([PNG_HEADER, Buffer.from(rest)]) });

/**
 * Opens the workbench. `saved` is the raw local-storage text to start from (an object is written
 * as its JSON); `answers` turns desktop mode on. Unless `settled` is false, waits for the first
 * render.
 */
export async function openWorkbench(t, browser, server, { saved, answers, settled = true, viewport } = {}) {
  const text = saved === undefined || typeof saved === "string" ? saved : JSON.stringify(saved);
  const page = await openPage(t, browser, server.url("/index.html"), {
    initScript: installWorkbench,
    initArg: { saved: text, answers },
    viewport,
  });
  if (settled) await rendered(page);
  return page;
}

/** Waits for the first render pass, which fills the side bar's account list. */
export function rendered(page) {
  return page.waitForFunction(() => document.getElementById("account-list").childElementCount > 0);
}

/** The host calls made so far, each as {command, args}. */
export const hostCalls = (page) => page.evaluate(() => window.__hostCalls);

/** Changes what the stand-in bridge answers from now on. */
export const answerWith = (page, answers) => page.evaluate((answers) => Object.assign(window.__hostAnswers, answers), answers);

/** The page's state object, as the page's own modules share it. */
export const pageState = (page, pick) =>
  page.evaluate(async (pick) => {
    const { state } = await import("/page/state.js");
    return JSON.parse(JSON.stringify(pick.length === 0 ? state : Object.fromEntries(pick.map((key) => [key, state[key]]))));
  }, pick ?? []);

export const toastText = (page) => page.locator("#toast").textContent();

/** The text content of every element matching `selector`, trimmed. */
export const texts = (page, selector) => page.locator(selector).evaluateAll((nodes) => nodes.map((node) => node.textContent.trim()));

/** Starts keeping every notice the page shows from now on; `toastsSeen` reads them. */
export const recordToasts = (page) =>
  page.evaluate(() => {
    window.__toasts = [];
    const root = document.getElementById("toast");
    new MutationObserver((records) => {
      for (const record of records) for (const node of record.addedNodes) window.__toasts.push(node.textContent);
    }).observe(root, { childList: true });
  });

export const toastsSeen = (page) => page.evaluate(() => window.__toasts);

/** Waits until a call of `command` is held, then answers the oldest one still open. */
export async function release(page, command, answer) {
  await eventually(() => page.evaluate((command) => window.__held.some((call) => call.command === command && !call.done), command));
  await page.evaluate(
    ([command, answer]) => {
      const call = window.__held.find((item) => item.command === command && !item.done);
      call.done = true;
      if ("error" in answer) call.reject(answer.error);
      else call.resolve(answer.value);
    },
    [command, answer],
  );
}

/** How many calls of `command` the stand-in bridge has held so far. */
export const heldCount = (page, command) => page.evaluate((command) => window.__held.filter((call) => call.command === command).length, command);
