// The page's frame, on top of every feature: start-up loading and the render pass over the fixed
// containers. It reaches the features through what they export; they ask it for a redraw through
// the state (`requestRender`), never by importing it.
import { mountAssistant } from "./actions.js";
import { isolated, joined } from "./dom.js";
import { editorView, mountAssetPicker } from "./editor.js";
import { host, isDesktop } from "./host.js";
import { showInFlight } from "./inflight.js";
import { account, applySnapshot, state } from "./state.js";
import { renderStatus } from "./status.js";
import { contentsView, dataView, homeView, pageHead, platformLabel, renderAccounts, tasksView } from "./views.js";

// Start-up questions to the host, in this order: which answers count and what they fill.
const isAnswer = (answer) => answer != null;
const STARTUP = [
  ["get_workbench_snapshot", isAnswer, applySnapshot],
  ["list_all_executions", Array.isArray, (executions) => (state.executions = executions)],
  ["list_plans", Array.isArray, (plans) => (state.plans = plans)],
  ["get_runtime_status", isAnswer, (runtime) => (state.runtime = runtime)],
];

/**
 * Fills the state from the host in desktop mode, then renders once. The first refused call ends
 * loading without a notice: the page shows what it has, samples included.
 */
export async function loadWorkbench() {
  if (isDesktop()) {
    for (const [command, counts, take] of STARTUP) {
      let answer;
      try {
        answer = await host(command);
      } catch {
        break;
      }
      if (counts(answer)) take(answer);
    }
  }
  render();
}

function workspaceMarkup() {
  const filtered = state.account === "all" ? null : account(state.account);
  const subtitle = filtered ? joined(platformLabel(filtered), isolated(filtered.note)) : "自己管理账号和内容，也可以让栖禾协助。";
  switch (state.view) {
    case "editor":
      return editorView();
    case "content":
      return pageHead("内容", subtitle) + contentsView();
    case "tasks":
      return pageHead("任务", subtitle) + tasksView();
    case "data":
      return pageHead("账号数据", subtitle) + dataView();
    default:
      return pageHead(filtered ? filtered.name : "我的运营", subtitle) + homeView();
  }
}

/**
 * Redraws everything but the dialog and the notice, which stay as they are. With `spareEditor`
 * an open editor keeps its form, picker and focus; the side bar and the status lines follow.
 */
export function render({ spareEditor = false } = {}) {
  renderAccounts();
  document.querySelector(".sidebar > [data-account='all']").classList.toggle("active", state.account === "all");
  renderStatus();
  for (const id of ["project-name", "project-title"]) document.getElementById(id).textContent = state.project;
  if (spareEditor && state.view === "editor") return showInFlight();
  for (const element of document.querySelectorAll("[data-view]")) {
    element.classList.toggle("active", element.dataset.view === state.view);
  }
  document.getElementById("workspace").innerHTML = workspaceMarkup();

  document.getElementById("assistant").hidden = !state.assistant;
  document.getElementById("assistant-rail").hidden = state.assistant;
  if (state.assistant) {
    mountAssistant();
  } else {
    state.sidebar?.destroy();
    state.sidebar = null;
  }
  if (state.view === "editor") {
    mountAssetPicker();
  } else {
    state.assetPicker?.destroy();
    state.assetPicker = null;
  }
  showInFlight();
}
