// Actions that have the host create or change a record run at most once at a time. From the click
// to the answer their controls are disabled and marked busy, and a repeat does nothing: a double
// click on "保存草稿" must not make two contents, nor one on "确认发布" a second attempt.

// What runs now: key -> a function naming the controls to mark, as the page shows them now.
const running = new Map();

/**
 * The controls of an action, found by selector while `when()` holds: those matching `busy` show
 * the action at work; those matching `blocked` (the busy ones by default) would start it again.
 */
export function controls(busy, { blocked = busy, when = () => true } = {}) {
  return () =>
    when() ? { busy: [...document.querySelectorAll(busy)], blocked: [...document.querySelectorAll(blocked)] } : { busy: [], blocked: [] };
}

/**
 * Runs `work` as the action `key` unless that action is running already; then the repeat does
 * nothing and resolves undefined. `marks` names the controls (see `controls`); it is asked again
 * whenever the page redraws them, so a render or a dialog drawn anew keeps the marks.
 */
export async function once(key, marks, work) {
  if (running.has(key)) return undefined;
  running.set(key, marks);
  showInFlight();
  try {
    return await work();
  } finally {
    running.delete(key);
    showInFlight();
  }
}

/** Whether the action `key` runs now. */
export function isRunning(key) {
  return running.has(key);
}

// A control that had the focus when it was held. Some engines let the focus fall to the body
// when a focused control is disabled; it comes back when the control is released, unless the
// owner has put the focus elsewhere meanwhile.
let heldFocus = null;

/** Marks the controls of every running action, and only those; the frame calls it after drawing. */
export function showInFlight() {
  const focused = document.activeElement;
  for (const element of document.querySelectorAll("[data-in-flight]")) {
    element.disabled = false;
    element.removeAttribute("aria-busy");
    delete element.dataset.inFlight;
  }
  for (const marks of running.values()) {
    const { busy, blocked } = marks();
    for (const element of [...blocked, ...busy]) {
      element.disabled = true;
      element.dataset.inFlight = "";
    }
    for (const element of busy) element.setAttribute("aria-busy", "true");
  }
  if (focused?.dataset?.inFlight !== undefined) heldFocus = focused;
  if (heldFocus !== null && heldFocus.dataset.inFlight === undefined) {
    const lost = document.activeElement == null || document.activeElement === document.body;
    if (lost && heldFocus.isConnected) heldFocus.focus();
    heldFocus = null;
  }
}
