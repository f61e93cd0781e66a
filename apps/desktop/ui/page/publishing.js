// From a saved content to the host's publish pipeline: the publish request with its approval or
// denial (a local pending task in static preview), the local schedule, and taking an execution
// over or having the host verify it again. Nothing here publishes without the owner's approval.
//
// Answers come late (an approval takes minutes): each one applies to the editor or dialog it
// belongs to, and when the owner has moved on it only updates the state and the notice.
import { esc, isolated, joined, said } from "./dom.js";
import { savingOnce, saveEditor, stillEditing } from "./editor.js";
import { errorText, host, isDesktop } from "./host.js";
import { controls, once } from "./inflight.js";
import { closeDialog, dialog, shownDialog, stillShown, toast } from "./overlay.js";
import { account, requestRender, state } from "./state.js";
import { addTask } from "./status.js";
import { formatLabel, platformLabel, scheduledTaskTitle } from "./views.js";

// The content each publish request was made for: a failed approval asks the host how that
// content's execution stands.
const requestedContent = new WeakMap();

// After a publishing action the copy is done with and the owner sees where the content went.
function leaveEditor(view) {
  closeDialog();
  state.view = view;
  state.editing = null;
  requestRender();
}

/** "发布": saves, then asks the host for a publish request and shows it for approval. */
export function publishDialog() {
  const copy = state.editing;
  return savingOnce(copy, "publish", async () => {
    const content = await saveEditor();
    if (content == null || !stillEditing(copy)) return;
    const owner = account(content.account);
    if (!isDesktop()) {
      dialog(
        `<h2>发布这条内容？</h2>` +
          `<div class="notice"><strong>${isolated(content.title)}</strong><br>${joined(platformLabel(owner), isolated(owner.name))}<br>` +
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
      return toast(said`发布请求失败：${errorText(error)}`);
    }
    if (request == null) return toast("发布请求未接入");
    // The pending request is the one its dialog shows; a request whose owner moved on opens
    // nothing, so that "确认发布" in another dialog never approves it.
    if (!stillEditing(copy)) return;
    state.pendingApproval = request;
    requestedContent.set(request, content.id);
    // No decision has the first focus: Enter must not deny (or approve) a publication.
    dialog(
      `<h2>确认发布这条内容？</h2>` +
        `<div class="notice"><strong>${isolated(content.title)}</strong><br>` +
        `${joined(platformLabel(owner), isolated(owner.name), formatLabel(content.format))}<br>版本摘要：${esc(request.versionDigest)}</div>` +
        `<div class="notice amber" style="margin-top:12px">确认后进入 Harness 审批执行：真实执行器按账号平台驱动指纹浏览器，未回读到平台作品时保持待核验，不伪造已发布。</div>` +
        `<div class="modal-actions"><button class="btn secondary" data-action="deny-publish">拒绝</button>` +
        `<button class="btn primary" data-action="approve-publish">确认发布</button></div>`,
      { focusButton: false },
    );
  });
}

/**
 * Approving and denying decide one execution: one decision at a time, with both buttons of the
 * dialog that shows that execution disabled meanwhile.
 */
function decideOnce(pending, action, work) {
  const showsExecution = () => state.pendingApproval?.executionId === pending.executionId;
  const decisions = "#dialog-root [data-action='approve-publish'], #dialog-root [data-action='deny-publish']";
  return once(`decision ${pending.executionId}`, controls(`#dialog-root [data-action='${action}']`, { blocked: decisions, when: showsExecution }), work);
}

/**
 * "确认发布": the host publishes and answers once it is done. A refusal leaves the dialog open,
 * so the owner may approve again or deny, unless the platform may already hold the work.
 */
export function approvePublish() {
  const pending = state.pendingApproval;
  if (pending == null) return toast("没有待确认的发布");
  const modal = shownDialog();
  return decideOnce(pending, "approve-publish", async () => {
    let outcome;
    try {
      outcome = await host("approve_publish", { executionId: pending.executionId });
    } catch (error) {
      return approvalFailed(pending, modal, errorText(error));
    }
    if (stillShown(modal)) leaveEditor("tasks");
    toast(
      outcome?.workId
        ? said`已发布并回读到作品 ${outcome.workId}`
        : said`已执行发布（${outcome?.status ?? ""}），未回读到作品仍为待核验`,
    );
  });
}

/** The content's executions as the host has them now; null when they cannot be had. */
async function executionsOf(contentId) {
  if (contentId == null) return null;
  try {
    const executions = await host("list_executions", { contentId });
    return Array.isArray(executions) ? executions : null;
  } catch {
    return null;
  }
}

/**
 * A refused approval. The host moves an execution to "submitted_unverified" once the platform
 * may have taken its work (the submit went out, whatever failed after it): then the owner is told
 * to check the platform, no dialog offers to publish it again, and its row in the tasks view
 * offers 核对 instead. Any other refusal leaves the dialog open as it is.
 */
async function approvalFailed(pending, modal, reason) {
  const contentId = requestedContent.get(pending);
  const executions = await executionsOf(contentId);
  const failed = executions?.find((item) => item?.id === pending.executionId);
  if (failed?.status !== "submitted_unverified") return toast(said`发布失败：${reason}`);

  const index = state.executions.findIndex((item) => item.id === failed.id);
  if (index >= 0) state.executions[index] = failed;
  // The dialog of this approval, or one opened again for the same execution meanwhile.
  const offersIt =
    stillShown(modal) ||
    (state.pendingApproval?.executionId === failed.id && document.querySelector("#dialog-root [data-action='approve-publish']") !== null);
  if (offersIt) {
    if (state.contentId === contentId) state.executions = executions;
    leaveEditor("tasks");
  } else {
    requestRender({ spareEditor: true });
  }
  toast(said`发布失败：${reason}；平台可能已收到这条作品，请先点「核对」确认，不要重复发布`);
}

/** "拒绝": the owner turns the pending request down; the editor stays. */
export function denyPublish() {
  const pending = state.pendingApproval;
  if (pending == null) return toast("没有待确认的发布");
  const modal = shownDialog();
  return decideOnce(pending, "deny-publish", async () => {
    try {
      await host("deny_publish", { executionId: pending.executionId, reason: "店主拒绝" });
    } catch (error) {
      return toast(said`拒绝失败：${errorText(error)}`);
    }
    if (stillShown(modal)) closeDialog();
    toast("已拒绝本次发布");
  });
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
export function scheduleDialog() {
  const copy = state.editing;
  return savingOnce(copy, "schedule", async () => {
    const content = await saveEditor();
    if (content == null || !stillEditing(copy)) return;
    const owner = account(content.account);
    dialog(
      `<h2>定时发布</h2>` +
        `<div class="notice">${isolated(content.title)}<br>${joined(platformLabel(owner), isolated(owner.name))}</div>` +
        `<div class="form-grid" style="margin-top:15px">` +
        `<div class="field"><label for="schedule-date">发布日期</label><input id="schedule-date" type="date" value="2026-10-30"></div>` +
        `<div class="field"><label for="schedule-time">发布时间</label><input id="schedule-time" type="time" value="${esc(copy.time)}"></div>` +
        `</div>` +
        `<div class="notice amber">这是本地发布安排，平台定时与自动执行仍需运行时联调。</div>` +
        `<div class="modal-actions"><button class="btn secondary" data-action="close-dialog">取消</button>` +
        `<button class="btn primary" data-action="confirm-schedule">确认安排</button></div>`,
    );
  });
}

/**
 * "确认安排": saves again and arranges the content locally. In desktop mode the arrangement lives
 * in the page only; the host keeps the content's own status.
 */
export function confirmSchedule() {
  const copy = state.editing;
  const modal = shownDialog();
  // The time the owner confirmed, read before the save can take its time.
  const time = document.getElementById("schedule-time")?.value ?? "";
  return savingOnce(copy, "confirm-schedule", async () => {
    const content = await saveEditor();
    if (content == null) return;
    content.status = "本地已排程";
    content.time = `今天 ${time}`;
    const stored = addTask(scheduledTaskTitle(content.title), "本地安排，自动执行待联调");
    if (stillShown(modal)) leaveEditor("content");
    else requestRender({ spareEditor: true });
    if (stored) toast("已保存本地发布安排");
  });
}

/** "接管" on a pending execution: the owner takes it over by hand. */
export function takeOverExecution(id) {
  return once(`execution ${id}`, controls(`[data-execution="${CSS.escape(id)}"]`), async () => {
    let execution;
    try {
      execution = await host("takeover_execution", { executionId: id, by: "店主" });
    } catch (error) {
      return toast(said`接管失败：${errorText(error)}`);
    }
    const index = state.executions.findIndex((item) => item.id === id);
    if (index >= 0 && execution != null) state.executions[index] = execution;
    requestRender({ spareEditor: true });
    toast("已接管该执行，后续不再自动继续");
  });
}

const hasText = (decision, key) => typeof decision?.[key] === "string" && decision[key] !== "";

function resumeNotice(decision) {
  if (hasText(decision, "verified")) return "已回读到平台作品，标记为已核验";
  if (hasText(decision, "needsManualReview")) return "平台未回读到作品，请人工核对，不会重复发布";
  if (decision === "resubmitAllowed") return "该执行尚未提交，可重新请求发布";
  return "该执行已是终态，无需恢复";
}

/** "核对" on a submitted execution: the host reads the work back and decides. */
export function recoverExecution(id) {
  return once(`execution ${id}`, controls(`[data-recover="${CSS.escape(id)}"]`), async () => {
    let outcome;
    try {
      outcome = await host("resume_execution", { executionId: id });
    } catch (error) {
      return toast(said`恢复失败：${errorText(error)}`);
    }
    const execution = state.executions.find((item) => item.id === id);
    if (execution !== undefined && outcome != null) {
      execution.status = outcome.status;
      execution.steps = outcome.steps;
    }
    requestRender({ spareEditor: true });
    toast(resumeNotice(outcome?.decision));
  });
}
