// The status lines outside the workspace (the task counter and the runtime line) and the local
// task that several flows add; both follow at once, without a render.
import { isDesktop } from "./host.js";
import { persistState, state } from "./state.js";

function runtimeLine() {
  if (state.runtime != null) return state.runtime.ready ? "指纹浏览器运行时 · 已就绪" : "指纹浏览器运行时 · 未就绪";
  return isDesktop() ? "指纹浏览器运行时 · 检测中" : "内置运行时 · 预览模式";
}

/** Writes the counter and the runtime line; the counter counts the page's tasks, never executions. */
export function renderStatus() {
  document.getElementById("task-count").textContent = String(state.tasks.length);
  document.getElementById("runtime-status").textContent = runtimeLine();
}

/**
 * Puts a local task first in the list; the counters follow at once, the views at the next render.
 * Answers whether local storage took it.
 */
export function addTask(title, detail, status = "待联调") {
  state.tasks.unshift({ id: `task-${Date.now()}`, title, detail, status, time: "刚刚" });
  renderStatus();
  return persistState();
}
