// The side bar's account list and the four views of the workspace. They only read the state;
// every button they make names its target with a data attribute that the click router acts on.
import { esc, isolated, joined } from "./dom.js";
import { isDesktop } from "./host.js";
import { account, state } from "./state.js";

/** "小红书" or "抖音" for an account record. */
export function platformLabel(item) {
  return item.platform === "douyin" ? "抖音" : "小红书";
}

export function formatLabel(format) {
  return format === "note" ? "图文笔记" : "竖屏视频";
}

/** The platform icon of the account with that id; local images only. */
export function accountIcon(id) {
  return account(id).platform === "douyin"
    ? `<img class="platform" src="assets/douyin.png" alt="抖音">`
    : `<img class="platform" src="assets/xiaohongshu.png" alt="小红书">`;
}

const AMBER = new Set(["待登录", "草稿", "待联调", "待完善", "待接入"]);

/** A status tag: amber for what waits on the owner, green for "正常", orange for the rest. */
export function tag(text) {
  const colour = AMBER.has(text) ? "amber" : text === "正常" ? "green" : "orange";
  return `<span class="tag ${colour}">${esc(text)}</span>`;
}

/** The name of the filtered account, or "全部账号". */
export function filterName() {
  return state.account === "all" ? "全部账号" : account(state.account).name;
}

export function renderAccounts() {
  document.getElementById("account-list").innerHTML = state.accounts
    .map((item) => {
      const active = state.account === item.id ? " active" : "";
      const dot = item.status === "正常" ? "#367359" : "#b38736";
      return (
        // A long name shows its first two lines; the whole of it is the name's title.
        `<button class="account-filter${active}" data-account="${esc(item.id)}">${accountIcon(item.id)}` +
        `<span><span class="account-name" title="${esc(item.name)}">${isolated(item.name)}</span>` +
        `<small>${joined(platformLabel(item), isolated(item.mode))}</small></span>` +
        `<span class="dot" style="background:${dot}"></span></button>`
      );
    })
    .join("");
}

const TABS = [
  ["home", "首页"],
  ["content", "内容"],
  ["tasks", "任务"],
  ["data", "数据"],
];

/** The head of a view; `subtitle` is markup, its owner texts already isolated. */
export function pageHead(title, subtitle) {
  const tabs = TABS.map(
    ([view, label]) => `<button data-view="${view}"${state.view === view ? ' class="active"' : ""}>${label}</button>`,
  ).join("");
  return (
    `<div class="page-head">` +
    `<div class="breadcrumb">${isolated(state.project)} / ${isolated(filterName())}</div>` +
    `<div class="page-title"><h1>${esc(title)}</h1><p>${subtitle}</p></div>` +
    `<div class="page-actions">` +
    `<button class="btn primary" data-action="new-content">＋ 新建内容</button>` +
    `<button class="btn secondary" data-action="assistant">✦ 让栖禾协助</button>` +
    `<button class="btn secondary" data-action="continuous">↻ 连续运营</button></div>` +
    `<div class="tabs">${tabs}</div></div>`
  );
}

export function contentRow(content) {
  const owner = account(content.account);
  const douyin = owner.platform === "douyin";
  const thumb = content.format === "note" ? "图文<br>笔记" : "竖屏<br>视频";
  return (
    `<button class="content-row" data-content="${esc(content.id)}">` +
    `<div class="content-thumb${douyin ? " dark" : ""}"><span>${thumb}</span></div>` +
    // Two lines of the title and one of each line below it, however long the owner's texts: the
    // whole texts are the lines' titles.
    `<div><h3 title="${esc(content.title)}">${esc(content.title)}</h3>` +
    `<p title="${esc(`${joined(platformLabel(owner), owner.name)}\n${joined(formatLabel(content.format), content.time)}`)}">` +
    `${joined(platformLabel(owner), isolated(owner.name))}<br>${joined(formatLabel(content.format), isolated(content.time))}</p></div>` +
    `${tag(content.status)}</button>`
  );
}

export function accountCard(item) {
  const stat = (value, label) => `<div><strong>${esc(value)}</strong><p>${label}</p></div>`;
  return (
    `<article class="account-card">` +
    `<div class="row">${accountIcon(item.id)}` +
    `<div class="grow"><h3>${esc(item.name)}</h3><p class="subtitle">${joined(platformLabel(item), isolated(item.note))}</p></div>` +
    `${tag(item.status)}</div>` +
    `<div class="account-stats">${stat(item.fans, "粉丝")}${stat(item.views, "近 7 天浏览")}${stat(item.interactions, "互动")}</div>` +
    `<div class="spread"><span class="small muted">${joined(isolated(item.mode), isolated(item.profile))}</span>` +
    `<button class="btn ghost" data-account-settings="${esc(item.id)}">管理账号 →</button></div>` +
    `</article>`
  );
}

/** A section head: a heading with its optional line, and the section's own button. */
function sectionHead(heading, line, button) {
  const text = line === undefined ? `<h2>${heading}</h2>` : `<div><h2>${heading}</h2><p>${line}</p></div>`;
  return `<div class="section-head">${text}${button}</div>`;
}

/** One row of a task list; every argument is already markup. */
function taskRow({ icon, colour, title, line, time, button }) {
  return (
    `<div class="task-row"><span class="task-icon ${colour}">${icon}</span>` +
    `<div><strong>${title}</strong><p>${line}</p></div>` +
    `<span class="task-time">${time}</span>${button}</div>`
  );
}

export function homeView() {
  const summary = [
    [state.accounts.length, "账号"],
    [state.contents.length, "本地内容"],
    [state.tasks.length, "待处理任务"],
    ["—", "真实数据待回读"],
  ]
    .map(([value, label]) => `<div class="summary-item"><strong>${esc(value)}</strong><p>${label}</p></div>`)
    .join("");
  // The same two reminders whatever the data: the sample draft and the runtime still to be set up.
  const reminders =
    taskRow({
      icon: "▤",
      colour: "orange",
      title: "小红书官方号 · 桂花拿铁图文",
      line: "草稿已准备，可编辑素材顺序和发布设置",
      time: "本地草稿",
      button: `<button class="btn secondary" data-content="draft-xhs">继续编辑</button>`,
    }) +
    taskRow({
      icon: "⚙",
      colour: "amber",
      title: "账号登录与指纹浏览器",
      line: "运行时随包内置，当前版本待接入启动与登录",
      time: "待联调",
      button: `<button class="btn secondary" data-action="settings">查看账号</button>`,
    });
  return (
    `<div class="page-body">` +
    `<div class="summary">${summary}</div>` +
    `<section class="section">${sectionHead("待处理", "你可以自己处理，也可以让栖禾接着做。", `<button data-view="tasks">全部任务 →</button>`)}` +
    `<div class="panel">${reminders}</div></section>` +
    `<section class="section">${sectionHead("最近内容", undefined, `<button data-view="content">全部内容 →</button>`)}` +
    `<div class="panel">${state.contents.slice(0, 3).map(contentRow).join("")}</div></section>` +
    `<section class="section">${sectionHead("账号", undefined, `<button data-view="data">账号数据 →</button>`)}` +
    `<div class="account-grid">${state.accounts.map(accountCard).join("")}</div></section>` +
    `</div>`
  );
}

export function contentsView() {
  const shown = state.account === "all" ? state.contents : state.contents.filter((item) => item.account === state.account);
  const rows = shown.length > 0 ? shown.map(contentRow).join("") : `<div class="empty">这个账号还没有内容，可以手动新建或让栖禾协助。</div>`;
  return (
    `<div class="page-body">` +
    sectionHead("内容库", "本地草稿与发布安排，平台状态以真实回执为准。", `<button class="btn secondary" data-action="new-content">＋ 新建内容</button>`) +
    `<div class="panel">${rows}</div></div>`
  );
}

// Executions that still need the owner; the others are settled.
const SETTLED = new Set(["takeover", "verified", "failed"]);
const EXECUTION_LABELS = new Map([
  ["pending_approval", "待店主确认发布"],
  ["submitted_unverified", "已提交平台待核验"],
]);

/** The last step an execution reached; empty when its list is empty or missing. */
export function lastStep(execution) {
  return (Array.isArray(execution.steps) ? execution.steps.at(-1) : undefined) ?? "";
}

/** When an execution was created, in either spelling the host may use. */
export function createdAt(execution) {
  return execution.createdAt ?? execution.created_at ?? "";
}

/** An execution's status in the page's words, or the host's own text isolated. */
function executionStatus(execution) {
  return EXECUTION_LABELS.get(execution.status) ?? isolated(execution.status);
}

function executionRow(execution) {
  const content = state.contents.find((item) => item.id === execution.contentId);
  const id = esc(execution.id);
  const button =
    execution.status === "pending_approval"
      ? `<button class="btn secondary" data-execution="${id}">接管</button>`
      : execution.status === "submitted_unverified"
        ? `<button class="btn secondary" data-recover="${id}">核对</button>`
        : "";
  return taskRow({
    icon: "↻",
    colour: "orange",
    title: esc(content?.title ?? execution.versionDigest),
    line: joined(executionStatus(execution), isolated(lastStep(execution))),
    time: esc(createdAt(execution)),
    button,
  });
}

// A content's local schedule adds a task titled after the content; the page's own words follow
// the owner's title, which is isolated so that a right-to-left character in it cannot turn them.
const SCHEDULED = joined("", "定时准备");

/** The title of the local task that arranges the content titled `title`. */
export function scheduledTaskTitle(title) {
  return joined(title, "定时准备");
}

function taskTitle(title) {
  const text = String(title ?? "");
  return text.endsWith(SCHEDULED) ? `${isolated(text.slice(0, -SCHEDULED.length))}${SCHEDULED}` : isolated(text);
}

function localTaskRow(task) {
  return taskRow({
    icon: "↻",
    colour: "orange",
    title: taskTitle(task.title),
    line: esc(task.detail),
    time: esc(task.time),
    button: `<button class="btn secondary" data-action="takeover">接管</button>`,
  });
}

/** Executions in desktop mode once any are loaded, else the local tasks. */
export function tasksView() {
  const executionMode = isDesktop() && state.executions.length > 0;
  const text = executionMode
    ? {
        line: "真实执行事实与人工接管",
        rows: state.executions.filter((item) => !SETTLED.has(item.status)).map(executionRow),
        empty: "当前没有待处理执行。新建内容后，可保存草稿或创建发布准备。",
        notice: "平台发布状态以真实回执为准；接管后的执行不再自动继续。",
      }
    : {
        line: "本地准备、待联调执行与人工接管",
        rows: state.tasks.map(localTaskRow),
        empty: "还没有任务。新建内容后，可保存草稿或创建发布准备。",
        notice: "当前版本尚未连接真实平台。待联调任务不会产生公开发布，也不会伪造平台回执。",
      };
  const rows = text.rows.length > 0 ? text.rows.join("") : `<div class="empty">${text.empty}</div>`;
  return (
    `<div class="page-body">` +
    sectionHead("任务", `${text.line}。`, `<button class="btn secondary" data-action="assistant">✦ 让栖禾做件事</button>`) +
    `<div class="panel">${rows}</div>` +
    `<div class="notice" style="margin-top:16px">${text.notice}</div></div>`
  );
}

/** Account data: no figures in either mode until real ones are read back. */
export function dataView() {
  const accountOptions = state.accounts.map((item) => `<option>${esc(item.name)}</option>`).join("");
  const metrics = ["内容浏览", "点赞", "收藏", "评论"]
    .map((label) => `<div class="metric-card"><p>${label}</p><strong>—</strong><small>尚未回读</small></div>`)
    .join("");
  return (
    `<div class="page-body">` +
    sectionHead("账号数据", "真实作品与指标将在平台回读后展示。", `<button class="btn secondary" data-action="refresh-data">↻ 重新读取</button>`) +
    `<div class="filter-bar">` +
    `<select aria-label="数据账号"><option>全部账号</option>${accountOptions}</select>` +
    `<select aria-label="数据时间"><option>近 7 天</option><option>近 30 天</option></select></div>` +
    `<div class="metric-grid">${metrics}</div>` +
    `<div class="empty panel"><h3>还没有真实数据</h3>` +
    `<p style="margin-top:8px">完成账号登录、作品回执与数据回读后，这里按账号和作品展示。<br>浏览与互动不会直接等同于到店或成交。</p></div>` +
    `</div>`
  );
}
