// Continuous operation plans: records the host stores for an account. The page lists them,
// creates them and changes their status; nothing in the page or the host executes them.
import { esc, joined } from "./dom.js";
import { errorText, host, isDesktop } from "./host.js";
import { controls, once } from "./inflight.js";
import { dialog, stillShown, toast } from "./overlay.js";
import { account, state } from "./state.js";
import { platformLabel } from "./views.js";

const STATUS_LABELS = new Map([
  ["active", "运行中"],
  ["paused", "已暂停"],
  ["cancelled", "已取消"],
  ["completed", "已完成"],
]);

function planButton(plan, status, classes, label) {
  return `<button class="btn ${classes}" data-plan-status="${status}" data-plan-id="${esc(plan.id)}">${label}</button>`;
}

// Only a running or paused plan can change; pausing and resuming lead back and forth.
function planButtons(plan) {
  if (plan.status === "active") return planButton(plan, "paused", "secondary", "暂停") + planButton(plan, "cancelled", "ghost", "取消");
  if (plan.status === "paused") return planButton(plan, "active", "secondary", "恢复") + planButton(plan, "cancelled", "ghost", "取消");
  return "";
}

function planRow(plan) {
  const scope = plan.contentScope ?? plan.content_scope;
  const progress = joined(
    STATUS_LABELS.get(plan.status) ?? plan.status,
    `已执行 ${plan.executedCount ?? plan.executed_count} / ${plan.quantityLimit ?? plan.quantity_limit}`,
    `范围：${Array.isArray(scope) && scope.length > 0 ? scope.join("、") : "未指定"}`,
  );
  return (
    `<div class="detail-row"><div><strong>${esc(joined(account(plan.accountId ?? plan.account_id).name, plan.frequency))}</strong>` +
    `<p>${esc(progress)}</p></div><div class="row">${planButtons(plan)}</div></div>`
  );
}

// The plan dialog the owner opened last, followed through the page's own redraws of it. An answer
// redraws the dialog only while that same opening is on screen: one the owner closed stays
// closed, and one opened since keeps what the owner is filling in.
let opened = { modal: null };

/** "↻ 连续运营": the plans (desktop mode only) and the form for a new one, at its defaults. */
export function continuousDialog() {
  opened = { modal: drawPlans() };
}

function redrawIfShown(opening) {
  if (opening === opened && stillShown(opening.modal)) opening.modal = drawPlans();
}

function drawPlans() {
  const rows =
    isDesktop() && state.plans.length > 0
      ? state.plans.map(planRow).join("")
      : `<div class="empty">还没有连续运营计划。计划只负责排程，每一篇仍需你确认发布。</div>`;
  const accounts = state.accounts
    .map((item) => `<option value="${esc(item.id)}">${esc(joined(platformLabel(item), item.name))}</option>`)
    .join("");
  return dialog(
    `<h2>连续运营</h2><p class="small muted">计划只排出「该做哪一篇」，发布一律经过你的确认。</p>${rows}` +
      `<div class="field" style="margin-top:15px"><label for="plan-account">绑定账号</label><select id="plan-account">${accounts}</select></div>` +
      `<div class="form-grid">` +
      `<div class="field"><label for="plan-frequency">频次</label>` +
      `<select id="plan-frequency"><option value="daily">每天</option><option value="weekly">每周</option></select></div>` +
      `<div class="field"><label for="plan-limit">数量上限</label><input id="plan-limit" type="number" min="1" value="4"></div>` +
      `</div>` +
      `<div class="field"><label for="plan-scope">内容范围</label><input id="plan-scope" placeholder="例如：秋季新品素材组" value="门店日常"></div>` +
      `<div class="notice">计划不会自动公开发布，也不会绕过平台回执。</div>` +
      `<div class="modal-actions"><button class="btn secondary" data-action="close-dialog">关闭</button>` +
      `<button class="btn primary" data-action="create-plan">创建计划</button></div>`,
  );
}

/** "创建计划": checks the form, then has the host store the plan; one creation at a time. */
export function createPlan() {
  const accountId = document.getElementById("plan-account").value;
  const frequency = document.getElementById("plan-frequency").value;
  const quantityLimit = Number(document.getElementById("plan-limit").value);
  const scope = document.getElementById("plan-scope").value.trim();
  if (scope === "") return toast("写明内容范围，避免无边界排程");
  // An empty field reads as 0.
  if (!Number.isInteger(quantityLimit) || quantityLimit < 1) return toast("数量上限至少为 1");
  if (!isDesktop()) return toast("计划需要桌面宿主才能保存到本地业务库");
  const opening = opened;
  return once("create-plan", controls("#dialog-root [data-action='create-plan']"), async () => {
    let plan;
    try {
      // The form has no time field; every plan runs at the shop's usual hour.
      plan = await host("create_plan", { accountId, frequency, quantityLimit, contentScope: [scope], scheduledAt: "18:30" });
    } catch (error) {
      return toast(`创建计划失败：${errorText(error)}`);
    }
    if (plan != null) state.plans.unshift(plan);
    redrawIfShown(opening);
    toast("计划已保存，发布仍需你逐篇确认");
  });
}

const STATUS_NOTICES = new Map([
  ["paused", "已暂停该计划，未来不再排新内容"],
  ["active", "已恢复该计划"],
]);

/** Pause, resume or cancel: the host stores the status and answers the plan; one change at a time. */
export function setPlanStatus(status, planId) {
  const opening = opened;
  const id = CSS.escape(planId ?? "");
  const marks = controls(`[data-plan-id="${id}"][data-plan-status="${CSS.escape(status)}"]`, {
    blocked: `[data-plan-id="${id}"]`,
  });
  return once(`plan ${planId}`, marks, async () => {
    let plan;
    try {
      plan = await host("set_plan_status", { planId, status });
    } catch (error) {
      return toast(`修改计划失败：${errorText(error)}`);
    }
    const index = state.plans.findIndex((item) => item.id === planId);
    if (index >= 0 && plan != null) state.plans[index] = plan;
    redrawIfShown(opening);
    toast(STATUS_NOTICES.get(status) ?? "已取消该计划，已执行历史保留");
  });
}
