// What the owner's clicks, keys and choices do: the click router, the assistant panel, the
// project dialogs, the account settings dialog with the account's mode and browser, and the
// title bar's window buttons. The editor, publishing and plan flows live in their own modules,
// below this one; the frame above draws what the router changed when asked through the state.
import { CollaborationSidebar } from "../vendor/veltrim-workbench-ui/index.js";
import { esc, isolated, joined, said } from "./dom.js";
import {
  addLocalAssets,
  assetsDialog,
  chooseAsset,
  closeEditor,
  forgetPendingOpen,
  onEditorChange,
  openEditor,
  saveDraft,
} from "./editor.js";
import { errorText, host, isDesktop } from "./host.js";
import { controls, once } from "./inflight.js";
import { closeDialog, dialog, keepFocusInDialog, keyPressed, keyReleased, toast } from "./overlay.js";
import { continuousDialog, createPlan, setPlanStatus } from "./plans.js";
import {
  approvePublish,
  confirmSchedule,
  createPendingTask,
  denyPublish,
  publishDialog,
  recoverExecution,
  scheduleDialog,
  takeOverExecution,
} from "./publishing.js";
import { account, persistState, requestRender, state } from "./state.js";
import { accountIcon, filterName, platformLabel, tag } from "./views.js";

// Page buttons name their target with one data attribute; the first of these that a button
// carries decides what happens. Buttons without any, the components' own included, are left to
// whoever else listens.
const TARGETS = [
  [
    "view",
    (view) => {
      forgetPendingOpen();
      state.view = view;
      closeDialog();
      requestRender();
    },
  ],
  [
    "account",
    (id) => {
      forgetPendingOpen();
      state.account = id;
      if (state.view === "editor") state.view = "home";
      requestRender();
    },
  ],
  ["content", (id) => openEditor(id)],
  ["accountSettings", (id) => settingsDialog(id)],
  ["execution", (id) => takeOverExecution(id)],
  ["recover", (id) => recoverExecution(id)],
  ["planStatus", (status, button) => setPlanStatus(status, button.dataset.planId)],
  ["chooseAsset", (id) => chooseAsset(id)],
];

const ACTIONS = new Map([
  ["new-content", () => openEditor()],
  ["close-editor", closeEditor],
  ["save-draft", saveDraft],
  ["assets", assetsDialog],
  ["upload-assets", addLocalAssets],
  ["schedule", scheduleDialog],
  ["confirm-schedule", confirmSchedule],
  ["publish", publishDialog],
  ["approve-publish", approvePublish],
  ["deny-publish", denyPublish],
  ["create-pending-task", createPendingTask],
  ["continuous", continuousDialog],
  ["create-plan", createPlan],
  ["assistant", toggleAssistant],
  ["projects", projectsDialog],
  ["new-project", newProjectDialog],
  ["create-project", createProject],
  ["settings", () => settingsDialog()],
  ["add-account", () => settingsDialog("dy-2")],
  ["account-login", openAccountBrowser],
  ["open-browser", openAccountBrowser],
  ["close-browser", closeAccountBrowser],
  ["window", (button) => windowCommand(button.dataset.window)],
  ["refresh-data", () => toast("真实账号与数据回读尚未接入")],
  [
    "takeover",
    () => {
      state.view = "content";
      requestRender();
      toast("已回到内容库，可手动编辑或处理任务");
    },
  ],
  ["close-dialog", closeDialog],
]);

/** Runs a named page action; unknown names do nothing. */
function runAction(name, button) {
  ACTIONS.get(name)?.(button);
}

export function onClick(event) {
  const start = event.target instanceof Element ? event.target : event.target?.parentElement;
  const button = start?.closest("button");
  if (!button) return;
  for (const [key, handle] of TARGETS) {
    if (key in button.dataset) return handle(button.dataset[key], button);
  }
  if ("action" in button.dataset) runAction(button.dataset.action, button);
}

/**
 * Escape closes the open dialog, Tab keeps to it; the key still reaches the components and the
 * form. Keys that belong to an input method's composition are its own, and a press that
 * repeats or began before the open dialog appeared does nothing.
 */
export function onKeydown(event) {
  if (event.isComposing || event.keyCode === 229) return;
  if (keyPressed(event)) return;
  if (event.key === "Escape") closeDialog();
  else keepFocusInDialog(event);
}

export const onKeyup = keyReleased;

/** The editor takes the changes of its fields first; the account mode select comes next. */
export function onChange(event) {
  if (onEditorChange(event)) return;
  const target = event.target;
  if (target instanceof HTMLSelectElement && "accountMode" in target.dataset) changeAccountMode(target);
}

function toggleAssistant() {
  state.assistant = !state.assistant;
  closeDialog();
  requestRender();
}

/** Mounts the collaboration side bar anew; every render does so while the panel is open. */
export function mountAssistant() {
  state.sidebar?.destroy();
  state.sidebar = new CollaborationSidebar(document.getElementById("assistant"), {
    title: "栖禾",
    context: joined(state.project, filterName()),
    message: "我可以协助你管理账号、编辑内容、准备发布和查看任务。\n\n当前真实模型与平台执行尚未接入，你可以先直接使用工作台。",
    actions: [
      { id: "new-content", label: "做一条新品内容" },
      { id: "tasks", label: "整理待办" },
      { id: "data", label: "看看账号数据" },
    ],
    onIntent: (intent) => {
      if (intent.type !== "action") {
        toast("栖禾模型尚未接入，可先使用相同的工作台功能");
      } else if (intent.actionId === "new-content") {
        runAction("new-content");
      } else {
        state.view = intent.actionId;
        requestRender();
      }
    },
    onVoice: () => toast("语音输入待接入，不会调用真实麦克风"),
    onClose: () => {
      state.assistant = false;
      requestRender();
    },
  });
  // The side bar shows its context as one plain text. The project and account names in it are
  // the owner's, so the same words go in again with each name isolated: a right-to-left
  // character in one must not mirror the other or the separator.
  const context = document.querySelector("#assistant [data-vt-context]");
  if (context !== null) {
    context.innerHTML = `<span>${joined(isolated(state.project), isolated(filterName()))}</span>`;
    context.title = joined(state.project, filterName());
  }
}

export function projectsDialog() {
  dialog(
    `<h2>运营项目</h2><div class="choice-list">` +
      `<button class="choice selected" data-action="close-dialog"><strong>我的运营</strong>` +
      `<small>默认项目 · ${esc(state.accounts.length)} 个账号</small></button>` +
      `<button class="choice" data-action="new-project"><strong>新建项目</strong><small>例如：门店官方号、咖啡师个人号</small></button>` +
      `</div>`,
  );
}

export function newProjectDialog() {
  dialog(
    `<h2>新建项目</h2>` +
      `<div class="field"><label for="new-project-name">项目名称</label>` +
      `<input id="new-project-name" placeholder="例如：咖啡师个人号"></div>` +
      `<div class="notice">项目用来把账号、内容和数据放在一起。</div>` +
      `<div class="modal-actions"><button class="btn secondary" data-action="close-dialog">取消</button>` +
      `<button class="btn primary" data-action="create-project">创建项目</button></div>`,
  );
}

// Only the name changes: no account or content moves, and the host is not told.
function createProject() {
  const name = document.getElementById("new-project-name")?.value.trim() ?? "";
  if (name === "") return toast("给项目起个名字");
  state.project = name;
  const stored = persistState();
  closeDialog();
  requestRender();
  if (stored) toast("项目已创建");
}

const ACCOUNT_MODES = ["单次发布", "连续运营", "只做内容", "每篇确认"];

// The account the open settings dialog shows; its browser buttons act for that account.
let settingsAccountId = null;

function runtimeDetail() {
  if (state.runtime == null) return "运行时随包内置，启动入口待当前版本联调";
  return state.runtime.ready ? "运行时已就绪 · 带指纹补丁的 Chromium" : `运行时未就绪：${state.runtime.reason || "未安装"}`;
}

/** The settings of the account with that id; without one, of the filtered account. */
export function settingsDialog(id) {
  const item = account(id ?? (state.account === "all" ? "xhs-main" : state.account));
  settingsAccountId = item.id;
  const options = ACCOUNT_MODES.map(
    (mode) => `<option value="${mode}"${mode === item.mode ? " selected" : ""}>${mode}</option>`,
  ).join("");
  const detail = (title, line, controls) =>
    `<div class="detail-row"><div><strong>${title}</strong><p>${line}</p></div>${controls}</div>`;
  dialog(
    `<h2>${esc(item.name)}</h2>` +
      `<div class="row" style="margin-top:15px">${accountIcon(item.id)}` +
      `<div class="grow"><strong>${platformLabel(item)}</strong><p class="small muted">${esc(item.note)}</p></div>${tag(item.status)}</div>` +
      detail("独立浏览器环境", joined(isolated(item.profile), "不与其他账号共用登录态"), tag("已绑定")) +
      detail(
        "账号登录",
        "由店主在可见浏览器中完成，不读取密码或Cookie",
        `<button class="btn secondary" data-action="account-login">登录账号</button>`,
      ) +
      detail(
        "运营方式",
        `当前：${isolated(item.mode)}`,
        `<select data-account-mode="${esc(item.id)}" aria-label="运营方式" style="width:auto">${options}</select>`,
      ) +
      detail(
        "指纹浏览器",
        esc(runtimeDetail()),
        `<div class="row"><button class="btn secondary" data-action="open-browser">打开可见浏览器</button>` +
          `<button class="btn ghost" data-action="close-browser">关闭</button></div>`,
      ) +
      `<div class="modal-actions"><button class="btn primary" data-action="close-dialog">完成</button></div>`,
    // Its first button starts the account's browser, ending one that runs (a login under way).
    { focusButton: false },
  );
  // A mode outside the four shows no choice as made, so that any pick is a change.
  if (!ACCOUNT_MODES.includes(item.mode)) document.querySelector("[data-account-mode]").selectedIndex = -1;
}

async function openAccountBrowser() {
  const accountId = settingsAccountId;
  if (!isDesktop()) return toast("指纹浏览器只在桌面应用中启动");
  if (state.runtime == null) return toast("指纹浏览器运行时状态未知，请先安装运行时");
  if (!state.runtime.ready) return toast(said`指纹浏览器运行时未就绪：${state.runtime.reason || "未安装"}`);
  try {
    const launch = await host("open_account_browser", { accountId });
    toast(said`已启动指纹浏览器（进程 ${launch?.pid ?? ""}），请在窗口中扫码登录`);
  } catch (error) {
    toast(said`启动失败：${errorText(error)}`);
  }
}

// The host keeps one account browser; closing ends whichever runs, whatever account is shown.
async function closeAccountBrowser() {
  if (!isDesktop()) return;
  try {
    const closed = await host("close_account_browser");
    toast(closed ? "已关闭指纹浏览器" : "当前没有运行中的浏览器");
  } catch (error) {
    toast(said`关闭失败：${errorText(error)}`);
  }
}

/**
 * A mode chosen in the settings dialog. In desktop mode it counts once the host has stored it: a
 * refused change keeps the previous mode, which is what the host still holds. One change of an
 * account's mode runs at a time, its select disabled meanwhile.
 */
function changeAccountMode(select) {
  const item = account(select.dataset.accountMode);
  const mode = select.value;
  if (!isDesktop()) {
    item.mode = mode;
    const stored = persistState();
    requestRender();
    if (stored) toast("已修改当前账号的运营方式");
    return;
  }
  const previous = item.mode;
  return once(`mode ${item.id}`, controls(`[data-account-mode="${CSS.escape(item.id)}"]`), async () => {
    try {
      const saved = await host("set_account_mode", { accountId: item.id, mode });
      if (saved == null) return;
      item.mode = saved.mode;
      // The editor the owner may have gone back to keeps its form; the side bar shows the mode.
      requestRender({ spareEditor: true });
      toast("已修改当前账号的运营方式");
    } catch (error) {
      select.value = previous;
      toast(said`运营方式保存失败：${errorText(error)}`);
    }
  });
}

// The host acts on the window that calls; success and failure alike show nothing.
function windowCommand(which) {
  if (!isDesktop()) return toast("窗口控制由桌面客户端提供");
  host(`window_${which}`).catch(() => {});
}
