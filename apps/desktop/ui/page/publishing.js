// From a saved content to the host's publish pipeline: the publish request with its approval or
// denial (a local pending task in static preview), the local schedule, and taking an execution
// over or having the host verify it again. Nothing here publishes without the owner's approval.
import { esc, joined, toast } from "./dom.js";
import { saveEditor } from "./editor.js";
import { addTask, closeDialog, dialog, render } from "./frame.js";
import { errorText, host, isDesktop } from "./host.js";
import { account, state } from "./state.js";
import { formatLabel, platformLabel } from "./views.js";

// After a publishing action the copy is done with and the owner sees where the content went.
function leaveEditor(view) {
  closeDialog();
  state.view = view;
  state.editing = null;
  render();
}

/** "发布": saves, then asks the host for a publish request and shows it for approval. */
export async function publishDialog() {
  const content = await saveEditor();
  if (content == null) return;
  const owner = account(content.account);
  if (!isDesktop()) {
    dialog(
      `<h2>发布这条内容？</h2>` +
        `<div class="notice"><strong>${esc(content.title)}</strong><br>${esc(joined(platformLabel(owner), owner.name))}<br>` +
        `${esc(joined(formatLabel(content.format), `${content.assets.length} 份素材`))}</div>` +
        `<div class="notice amber" style="margin-top:12px">静态预览未接入桌面宿主。本次只能创建待联调任务，不会公开发布，也不会生成平台回执。</div>` +
        `<div class="modal-actions"><button class="btn secondary" data-action="close-dialog">返回编辑</button>` +
        `<button class="btn primary" data-action="create-pending-task">创建待联调任务</button></div>`,
    );
    return;
  }
  let request;
  try {
    request = await host("request_publish", { contentId: content.id });
  } catch (error) {
    return toast(`发布请求失败：${errorText(error)}`);
  }
  if (request == null) return toast("发布请求未接入");
  state.pendingApproval = request;
  dialog(
    `<h2>确认发布这条内容？</h2>` +
      `<div class="notice"><strong>${esc(content.title)}</strong><br>` +
      `${esc(joined(platformLabel(owner), owner.name, formatLabel(content.format)))}<br>版本摘要：${esc(request.versionDigest)}</div>` +
      `<div class="notice amber" style="margin-top:12px">确认后进入 Harness 审批执行：真实执行器按账号平台驱动指纹浏览器，未回读到平台作品时保持待核验，不伪造已发布。</div>` +
      `<div class="modal-actions"><button class="btn secondary" data-action="deny-publish">拒绝</button>` +
      `<button class="btn primary" data-action="approve-publish">确认发布</button></div>`,
  );
}

/**
 * "确认发布": the host publishes and answers once it is done. A refusal leaves the dialog open,
 * so the owner may approve again or deny.
 */
export async function approvePublish() {
  const pending = state.pendingApproval;
  if (pending == null) return toast("没有待确认的发布");
  let outcome;
  try {
    outcome = await host("approve_publish", { executionId: pending.executionId });
  } catch (error) {
    return toast(`发布失败：${errorText(error)}`);
  }
  leaveEditor("tasks");
  toast(
    outcome?.workId
      ? `已发布并回读到作品 ${outcome.workId}`
      : `已执行发布（${outcome?.status ?? ""}），未回读到作品仍为待核验`,
  );
}

/** "拒绝": the owner turns the pending request down; the editor stays. */
export async function denyPublish() {
  const pending = state.pendingApproval;
  if (pending == null) return toast("没有待确认的发布");
  try {
    await host("deny_publish", { executionId: pending.executionId, reason: "店主拒绝" });
  } catch (error) {
    return toast(`拒绝失败：${errorText(error)}`);
  }
  closeDialog();
  toast("已拒绝本次发布");
}

/** "创建待联调任务" (static preview): the saved content waits for a real platform. */
export function createPendingTask() {
  const content = state.contents.find((item) => item.id === state.contentId);
  if (content !== undefined) {
    content.status = "待联调";
    addTask(content.title, "账号与版本已保存，等待指纹浏览器与真实平台联调");
  }
  leaveEditor("tasks");
}

/** "定时发布": saves, then offers a local time for the content. */
export async function scheduleDialog() {
  const content = await saveEditor();
  if (content == null) return;
  const owner = account(content.account);
  dialog(
    `<h2>定时发布</h2>` +
      `<div class="notice">${esc(content.title)}<br>${esc(joined(platformLabel(owner), owner.name))}</div>` +
      `<div class="form-grid" style="margin-top:15px">` +
      `<div class="field"><label for="schedule-date">发布日期</label><input id="schedule-date" type="date" value="2026-10-30"></div>` +
      `<div class="field"><label for="schedule-time">发布时间</label><input id="schedule-time" type="time" value="${esc(state.editing?.time)}"></div>` +
      `</div>` +
      `<div class="notice amber">这是本地发布安排，平台定时与自动执行仍需运行时联调。</div>` +
      `<div class="modal-actions"><button class="btn secondary" data-action="close-dialog">取消</button>` +
      `<button class="btn primary" data-action="confirm-schedule">确认安排</button></div>`,
  );
}

/**
 * "确认安排": saves again and arranges the content locally. In desktop mode the arrangement lives
 * in the page only; the host keeps the content's own status.
 */
export async function confirmSchedule() {
  // The time the owner confirmed, read before the save can take its time.
  const time = document.getElementById("schedule-time")?.value ?? "";
  const content = await saveEditor();
  if (content == null) return;
  content.status = "本地已排程";
  content.time = `今天 ${time}`;
  addTask(joined(content.title, "定时准备"), "本地安排，自动执行待联调");
  leaveEditor("content");
  toast("已保存本地发布安排");
}

/** "接管" on a pending execution: the owner takes it over by hand. */
export async function takeOverExecution(id) {
  let execution;
  try {
    execution = await host("takeover_execution", { executionId: id, by: "店主" });
  } catch (error) {
    return toast(`接管失败：${errorText(error)}`);
  }
  const index = state.executions.findIndex((item) => item.id === id);
  if (index >= 0 && execution != null) state.executions[index] = execution;
  render();
  toast("已接管该执行，后续不再自动继续");
}

const hasText = (decision, key) => typeof decision?.[key] === "string" && decision[key] !== "";

function resumeNotice(decision) {
  if (hasText(decision, "verified")) return "已回读到平台作品，标记为已核验";
  if (hasText(decision, "needsManualReview")) return "平台未回读到作品，请人工核对，不会重复发布";
  if (decision === "resubmitAllowed") return "该执行尚未提交，可重新请求发布";
  return "该执行已是终态，无需恢复";
}

/** "核对" on a submitted execution: the host reads the work back and decides. */
export async function recoverExecution(id) {
  let outcome;
  try {
    outcome = await host("resume_execution", { executionId: id });
  } catch (error) {
    return toast(`恢复失败：${errorText(error)}`);
  }
  const execution = state.executions.find((item) => item.id === id);
  if (execution !== undefined && outcome != null) {
    execution.status = outcome.status;
    execution.steps = outcome.steps;
  }
  render();
  toast(resumeNotice(outcome?.decision));
}
