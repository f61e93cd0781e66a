// The two layers above the workspace: the one notice and the one modal dialog. Both live outside
// the workspace, so a render leaves them as they are.
import { Said, esc } from "./dom.js";
import { showInFlight } from "./inflight.js";

const TOAST_MS = 2800;

/**
 * Shows a one-line notice; a newer notice replaces the shown one and outlives its timer. `text` is
 * the page's own words, or a Said (dom.js) whose repeated texts the notice isolates.
 */
export function toast(text) {
  const root = document.getElementById("toast");
  const id = String(Date.now());
  root.dataset.toastId = id;
  root.innerHTML = `<div class="toast">${text instanceof Said ? text.html : esc(text)}</div>`;
  setTimeout(() => {
    if (root.dataset.toastId === id) root.replaceChildren();
  }, TOAST_MS);
}

// The element that had the focus when the open dialog opened; it gets the focus back on close.
let focusBeforeDialog = null;

// The keys held down now, and those already down when the open dialog appeared: the press
// that opened a dialog must not go on to act inside it.
const keysDown = new Set();
let keysDownAtOpening = new Set();
const ACTIVATING = new Set(["Enter", " "]);

/**
 * Opens the one modal dialog with `html` inside, replacing an open one, and answers its element.
 * The focus goes to the first button, or with `focusButton` false to the dialog itself, so that
 * Enter chooses nothing the owner has not pointed at: a dialog whose first button changes a
 * stored record or a running process opens so.
 */
export function dialog(html, { focusButton = true } = {}) {
  focusBeforeDialog = document.activeElement;
  keysDownAtOpening = new Set(keysDown);
  const root = document.getElementById("dialog-root");
  root.innerHTML = `<div class="modal-backdrop"><section class="modal" role="dialog" aria-modal="true">${html}</section></div>`;
  const modal = root.querySelector(".modal");
  showInFlight();
  if (focusButton) {
    modal.querySelector("button")?.focus();
  } else {
    modal.tabIndex = -1;
    modal.focus();
  }
  return modal;
}

/** The open dialog's element, or null. */
export function shownDialog() {
  return document.querySelector("#dialog-root .modal");
}

/**
 * Whether `modal` is still the dialog on screen. An answer that arrives after the owner closed
 * its dialog (or opened another) must leave the dialog shown now alone.
 */
export function stillShown(modal) {
  return modal != null && modal.isConnected;
}

/** Closes the open dialog and gives the focus back to its opener while that is still shown. */
export function closeDialog() {
  const root = document.getElementById("dialog-root");
  if (!root.hasChildNodes()) return;
  root.replaceChildren();
  if (focusBeforeDialog?.isConnected) focusBeforeDialog.focus();
}

/**
 * A key pressed: answers whether it must do nothing. A repeat of Enter or Space on a button
 * would press it again and again, and a press that began before the open dialog appeared
 * would press the dialog's button; both are held back.
 */
export function keyPressed(event) {
  const activating = ACTIVATING.has(event.key);
  const stale = activating && (event.repeat || keysDownAtOpening.has(event.key));
  if (!event.repeat) keysDown.add(event.key);
  if (stale && event.target instanceof Element && event.target.closest("button")) {
    event.preventDefault();
    return true;
  }
  return false;
}

/** A key let go: a press that began before the dialog is over; its release acts on nothing. */
export function keyReleased(event) {
  keysDown.delete(event.key);
  if (keysDownAtOpening.delete(event.key) && event.key === " ") event.preventDefault();
}

/** The window lost the keyboard: keys let go meanwhile never tell it. */
export function forgetKeys() {
  keysDown.clear();
  keysDownAtOpening.clear();
}

const FOCUSABLE = "button, input, select, textarea, a[href], [tabindex]:not([tabindex='-1'])";

/** Tab and Shift+Tab go round the open dialog's controls and never leave it. */
export function keepFocusInDialog(event) {
  const modal = shownDialog();
  if (modal === null || event.key !== "Tab") return;
  event.preventDefault();
  const stops = [...modal.querySelectorAll(FOCUSABLE)].filter(
    (element) => !element.disabled && element.getClientRects().length > 0,
  );
  if (stops.length === 0) {
    modal.tabIndex = -1;
    return modal.focus();
  }
  // From where the focus is, held controls and the dialog itself included; from outside, the
  // first or the last control.
  const focused = document.activeElement;
  const inside = focused !== modal && modal.contains(focused);
  const lies = (stop, side) => inside && (focused.compareDocumentPosition(stop) & side) !== 0;
  const next = event.shiftKey
    ? (stops.findLast((stop) => lies(stop, Node.DOCUMENT_POSITION_PRECEDING)) ?? stops.at(-1))
    : (stops.find((stop) => lies(stop, Node.DOCUMENT_POSITION_FOLLOWING)) ?? stops[0]);
  return next.focus();
}
