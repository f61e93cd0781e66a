// The two layers above the workspace: the one notice and the one modal dialog. Both live outside
// the workspace, so a render leaves them as they are.
import { esc } from "./dom.js";
import { showInFlight } from "./inflight.js";

const TOAST_MS = 2800;

/** Shows a one-line notice; a newer notice replaces the shown one and outlives its timer. */
export function toast(text) {
  const root = document.getElementById("toast");
  const id = String(Date.now());
  root.dataset.toastId = id;
  root.innerHTML = `<div class="toast">${esc(text)}</div>`;
  setTimeout(() => {
    if (root.dataset.toastId === id) root.replaceChildren();
  }, TOAST_MS);
}

// The element that had the focus when the open dialog opened; it gets the focus back on close.
let focusBeforeDialog = null;

/**
 * Opens the one modal dialog with `html` inside, replacing an open one, and answers its element.
 * The focus goes to the first button, or with `focusButton` false to the dialog itself, so that
 * Enter chooses nothing the owner has not pointed at.
 */
export function dialog(html, { focusButton = true } = {}) {
  focusBeforeDialog = document.activeElement;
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
