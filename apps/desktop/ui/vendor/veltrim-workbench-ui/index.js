// Public entry of the shared workbench UI package: the page imports its components from here.
export { AssetPicker } from "./asset-picker.js";
export { CollaborationSidebar } from "./collaboration-sidebar.js";
