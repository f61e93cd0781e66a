// The workbench page. It runs in desktop mode when the shell has injected its bridge, and as a
// static preview on sample data and local storage otherwise.
//
// The page's modules call each other's functions freely (everything renders, and the render pass
// reaches every part); none of them runs anything when it loads. This entry alone starts the page.
import { onChange, onClick, onKeydown } from "./page/actions.js";
import { onAssetFilesSelected, onInput } from "./page/editor.js";
import { loadWorkbench } from "./page/frame.js";
import { isDesktop } from "./page/host.js";
import { loadLocalState, takeOverSavedState } from "./page/state.js";

// Read in both modes, but only the static preview restores from it: in desktop mode the host's
// business store is the record.
const savedState = loadLocalState();
if (!isDesktop()) takeOverSavedState(savedState);

document.addEventListener("click", onClick);
document.addEventListener("input", onInput);
document.addEventListener("change", onChange);
document.addEventListener("keydown", onKeydown);
document.getElementById("asset-file-input")?.addEventListener("change", onAssetFilesSelected);

loadWorkbench();
