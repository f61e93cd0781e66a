// Continuous operation plans: records the host stores for an account. The page lists them,
// creates them and changes their status; nothing in the page or the host executes them.
import { esc, isolated, joined, said } from "./dom.js";
import { errorText, host, isDesktop } from "./host.js";
import { controls, once, showInFlight } from "./inflight.js";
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

// Owner and host texts are isolated, so that a right-to-left character in a scope or a name
// cannot turn the row's own words around.
function planRow(plan) {
  const scope = plan.contentScope ?? plan.content_scope;
  const scopeText = Array.isArray(scope) && scope.length > 0 ? scope.join("、") : "未指定";
  const done = `已执行 ${isolated(plan.executedCount ?? plan.executed_count)} / ${isolated(plan.quantityLimit ?? plan.quantity_limit)}`;
  return (
    `<div class="detail-row"><div><strong>${joined(isolated(account(plan.accountId ?? plan.account_id).name), isolated(plan.frequency))}</strong>` +
    `<p>${joined(STATUS_LABELS.get(plan.status) ?? isolated(plan.status), done, "范围：")}${isolated(scopeText)}</p></div>` +
    `<div class="row">${planButtons(plan)}</div></div>`
  );
}

function rowsMarkup() {
  return isDesktop() && state.plans.length > 0
    ? state.plans.map(planRow).join("")
    : `<div class="empty">还没有连续运营计划。计划只负责排程，每一篇仍需你确认发布。</div>`;
}

// The plan dialog the owner opened last. Whichever opening is on screen shows the plans as the
// host last answered them: an answer redraws its rows in place, so the form the owner fills
// in, the focus and the way back to the opener stay. Only the opening that created a plan
// gets its form back to the defaults.
let opened = { modal: null };

/** "↻ 连续运营": the plans (desktop mode only) and the form for a new one, at its defaults. */
export function continuousDialog() {
  opened = { modal: drawPlans() };
}

// A status button of a plan changes a stored record: the dialog then takes the first focus.
const firstButtonChangesAPlan = () =>
  isDesktop() && state.plans.some((plan) => plan.status === "active" || plan.status === "paused");

function drawPlans() {
  const accounts = state.accounts
    .map((item) => `<option value="${esc(item.id)}">${esc(joined(platformLabel(item), item.name))}</option>`)
    .join("");
  return dialog(
    `<h2>连续运营</h2><p class="small muted">计划只排出「该做哪一篇」，发布一律经过你的确认。</p>` +
      `<div class="plan-rows">${rowsMarkup()}</div>` +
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
    { focusButton: !firstButtonChangesAPlan() },
  );
}

// Where the focus is among the plans' buttons: the plan, and the button's place in its row.
function planFocus() {
  const focused = document.activeElement;
  if (!(focused instanceof HTMLElement) || focused.closest("#dialog-root .plan-rows") === null) return null;
  const id = focused.dataset.planId;
  if (id === undefined) return null;
  const row = [...document.querySelectorAll(`#dialog-root [data-plan-id="${CSS.escape(id)}"]`)];
  return { id, place: row.indexOf(focused) };
}

/**
 * Redraws the rows of the plan dialog on screen, if one is. A focus on a plan's button goes
 * to the button in the same place of that plan's row (or to the dialog when the row has none
 * left); `clicked` is where it was when the owner acted, for a focus that fell to the page.
 */
function showPlans(clicked = null) {
  const rows = document.querySelector("#dialog-root .plan-rows");
  if (rows === null) return;
  const lost = document.activeElement == null || document.activeElement === document.body;
  const spot = planFocus() ?? (lost ? clicked : null);
  rows.innerHTML = rowsMarkup();
  showInFlight();
  if (spot === null) return;
  const modal = rows.closest(".modal");
  const buttons = [...rows.querySelectorAll(`[data-plan-id="${CSS.escape(spot.id)}"]`)].filter((button) => !button.disabled);
  const target = buttons[spot.place] ?? buttons[0];
  if (target !== undefined) return target.focus();
  modal.tabIndex = -1;
  return modal.focus();
}

function resetForm(modal) {
  modal.querySelector("#plan-account").selectedIndex = 0;
  modal.querySelector("#plan-frequency").value = "daily";
  modal.querySelector("#plan-limit").value = "4";
  modal.querySelector("#plan-scope").value = "门店日常";
}

/** "创建计划": checks the form, then has the host store the plan; one creation at a time. */
export async function createPlan() {
  const accountId = document.getElementById("plan-account").value;
  const frequency = document.getElementById("plan-frequency").value;
  const quantityLimit = Number(document.getElementById("plan-limit").value);
  const scope = document.getElementById("plan-scope").value.trim();
  if (scope === "") return toast("写明内容范围，避免无边界排程");
  // An empty field reads as 0.
  if (!Number.isInteger(quantityLimit) || quantityLimit < 1) return toast("数量上限至少为 1");
  if (!isDesktop()) return toast("计划需要桌面宿主才能保存到本地业务库");
  const opening = opened;
  const created = await once("create-plan", controls("#dialog-root [data-action='create-plan']"), async () => {
    let plan;
    try {
      // The form has no time field; every plan runs at the shop's usual hour.
      plan = await host("create_plan", { accountId, frequency, quantityLimit, contentScope: [scope], scheduledAt: "18:30" });
    } catch (error) {
      toast(said`创建计划失败：${errorText(error)}`);
      return false;
    }
    if (plan != null) state.plans.unshift(plan);
    toast("计划已保存，发布仍需你逐篇确认");
    return true;
  });
  if (!created) return undefined;
  if (opening === opened && stillShown(opening.modal)) resetForm(opening.modal);
  return showPlans();
}

const STATUS_NOTICES = new Map([
  ["paused", "已暂停该计划，未来不再排新内容"],
  ["active", "已恢复该计划"],
]);

/** Pause, resume or cancel: the host stores the status and answers the plan; one change at a time. */
export async function setPlanStatus(status, planId) {
  const clicked = planFocus();
  const id = CSS.escape(planId ?? "");
  const marks = controls(`[data-plan-id="${id}"][data-plan-status="${CSS.escape(status)}"]`, {
    blocked: `[data-plan-id="${id}"]`,
  });
  const changed = await once(`plan ${planId}`, marks, async () => {
    let plan;
    try {
      plan = await host("set_plan_status", { planId, status });
    } catch (error) {
      toast(said`修改计划失败：${errorText(error)}`);
      return false;
    }
    const index = state.plans.findIndex((item) => item.id === planId);
    if (index >= 0 && plan != null) state.plans[index] = plan;
    toast(STATUS_NOTICES.get(status) ?? "已取消该计划，已执行历史保留");
    return true;
  });
  if (changed) showPlans(clicked);
}
