// The workbench page. It runs in desktop mode when the shell has injected its bridge, and as a
// static preview on sample data and local storage otherwise.
//
// The page's modules import one way only. At the bottom the host bridge, the markup helpers, the
// notice and dialog layer with the in-flight guard beside it, and the state; above them the
// views, the editor, the publishing and plan flows, then the click router (actions.js), and on
// top the frame, which draws them all. A feature asks for a redraw through the state; none of
// the modules runs anything when it loads. This entry alone wires them and starts the page.
import { onChange, onClick, onKeydown, onKeyup } from "./page/actions.js";
import { onAssetFilesSelected, onInput } from "./page/editor.js";
import { loadWorkbench, render } from "./page/frame.js";
import { isDesktop } from "./page/host.js";
import { forgetKeys } from "./page/overlay.js";
import { loadLocalState, registerRenderer, takeOverSavedState } from "./page/state.js";

// Read in both modes, but only the static preview restores from it: in desktop mode the host's
// business store is the record.
const savedState = loadLocalState();
if (!isDesktop()) takeOverSavedState(savedState);

registerRenderer(render);
document.addEventListener("click", onClick);
document.addEventListener("input", onInput);
document.addEventListener("change", onChange);
document.addEventListener("keydown", onKeydown);
document.addEventListener("keyup", onKeyup);
window.addEventListener("blur", forgetKeys);
document.getElementById("asset-file-input")?.addEventListener("change", onAssetFilesSelected);

loadWorkbench();
