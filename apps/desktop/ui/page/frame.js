// The page's frame: start-up loading, the render pass over the fixed containers, the status
// lines, and the one modal dialog.
import { mountAssistant } from "./actions.js";
import { joined } from "./dom.js";
import { editorView, mountAssetPicker } from "./editor.js";
import { host, isDesktop } from "./host.js";
import { account, applySnapshot, persistState, state } from "./state.js";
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

function runtimeLine() {
  if (state.runtime != null) return state.runtime.ready ? "指纹浏览器运行时 · 已就绪" : "指纹浏览器运行时 · 未就绪";
  return isDesktop() ? "指纹浏览器运行时 · 检测中" : "内置运行时 · 预览模式";
}

// The counter counts the page's tasks only, never the host's executions.
function renderStatus() {
  document.getElementById("task-count").textContent = String(state.tasks.length);
  document.getElementById("runtime-status").textContent = runtimeLine();
}

function workspaceMarkup() {
  const filtered = state.account === "all" ? null : account(state.account);
  const subtitle = filtered ? joined(platformLabel(filtered), filtered.note) : "自己管理账号和内容，也可以让栖禾协助。";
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

/** Redraws everything but the dialog and the notice, which stay as they are. */
export function render() {
  renderAccounts();
  document.querySelector(".sidebar > [data-account='all']").classList.toggle("active", state.account === "all");
  renderStatus();
  for (const id of ["project-name", "project-title"]) document.getElementById(id).textContent = state.project;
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
}

/** Puts a local task first in the list; the counters follow at once, the views at the next render. */
export function addTask(title, detail, status = "待联调") {
  state.tasks.unshift({ id: `task-${Date.now()}`, title, detail, status, time: "刚刚" });
  renderStatus();
  persistState();
}

/** Opens the one modal dialog with `html` inside, replacing an open one. */
export function dialog(html) {
  state.focusBeforeDialog = document.activeElement;
  const root = document.getElementById("dialog-root");
  root.innerHTML = `<div class="modal-backdrop"><section class="modal" role="dialog" aria-modal="true">${html}</section></div>`;
  root.querySelector("button")?.focus();
}

/** Closes the open dialog and gives the focus back to its opener while that is still shown. */
export function closeDialog() {
  const root = document.getElementById("dialog-root");
  if (!root.hasChildNodes()) return;
  root.replaceChildren();
  if (state.focusBeforeDialog?.isConnected) state.focusBeforeDialog.focus();
}
