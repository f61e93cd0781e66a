// Publishing, the local schedule, taking over and verifying executions, and continuous operation
// plans: as a static preview, and in desktop mode against a stand-in bridge that records calls.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { eventually, startServedBrowser, closeServedBrowser } from "./support/page-harness.mjs";
import { STARTUP_COMMANDS, STORAGE_KEY, answerWith, hostCalls, openWorkbench, pageState, texts, toastText } from "./support/workbench.mjs";

let server;
let browser;
before(async () => ({ server, browser } = await startServedBrowser()));
after(() => closeServedBrowser({ server, browser }));

const NOW = Date.parse("2026-10-30T10:00:00Z");
const saved = (page) => page.evaluate((key) => JSON.parse(localStorage.getItem(key)), STORAGE_KEY);
const callsAfterStartup = async (page) => (await hostCalls(page)).filter((call) => !STARTUP_COMMANDS.includes(call.command));
const dialogTexts = (page) => texts(page, "#dialog-root .modal > *");
const noDialog = async (page) => (await page.locator("#dialog-root").innerHTML()) === "";
const shows = (page, notice) => eventually(async () => (await toastText(page)) === notice);

test("static preview: publishing saves the content and offers only a local pending task", async (t) => {
  const page = await openWorkbench(t, browser, server);
  await page.clock.setFixedTime(NOW);
  await page.click("#workspace [data-content='draft-dy'].content-row");
  await page.click("[data-action='publish']");
  assert.deepEqual(await dialogTexts(page), [
    "发布这条内容？",
    "杭州的秋天，藏在这杯桂花拿铁里抖音 · 松坡咖啡（西湖店）竖屏视频 · 1 份素材",
    "静态预览未接入桌面宿主。本次只能创建待联调任务，不会公开发布，也不会生成平台回执。",
    "返回编辑创建待联调任务",
  ]);
  assert.equal(await page.locator("#dialog-root .notice.amber").count(), 1);

  // "返回编辑" only closes the dialog; the content was saved all the same.
  await page.click("#dialog-root [data-action='close-dialog']");
  assert.equal(await page.locator(".editor-form").count(), 1);
  await page.click("[data-action='publish']");
  await page.click("#dialog-root [data-action='create-pending-task']");
  assert.ok(await noDialog(page));
  assert.deepEqual(await pageState(page, ["view", "editing"]), { view: "tasks", editing: null });
  assert.deepEqual(await texts(page, "#task-count, #workspace .task-row strong, #workspace .task-row p"), [
    "1",
    "杭州的秋天，藏在这杯桂花拿铁里",
    "账号与版本已保存，等待指纹浏览器与真实平台联调",
  ]);
  const stored = await saved(page);
  assert.deepEqual(stored.contents.find((item) => item.id === "draft-dy").status, "待联调");
  assert.deepEqual(stored.tasks, [
    { id: `task-${NOW}`, title: "杭州的秋天，藏在这杯桂花拿铁里", detail: "账号与版本已保存，等待指纹浏览器与真实平台联调", status: "待联调", time: "刚刚" },
  ]);
});

test("static preview: the local schedule sets the status and the dialog's time, and adds a task", async (t) => {
  const page = await openWorkbench(t, browser, server);
  await page.click("#workspace [data-content='draft-xhs'].content-row");
  await page.fill("#editor-time", "19:40");
  await page.click("[data-action='schedule']");
  assert.deepEqual(await dialogTexts(page), [
    "定时发布",
    "把秋天装进杯子，桂花拿铁限时回归小红书 · 松坡咖啡｜官方号",
    "发布日期发布时间",
    "这是本地发布安排，平台定时与自动执行仍需运行时联调。",
    "取消确认安排",
  ]);
  assert.deepEqual(
    [await page.locator("#schedule-date").inputValue(), await page.locator("#schedule-time").inputValue()],
    ["2026-10-30", "19:40"],
  );
  await page.fill("#schedule-date", "2026-11-11");
  await page.fill("#schedule-time", "20:45");
  await page.click("#dialog-root [data-action='confirm-schedule']");
  assert.equal(await toastText(page), "已保存本地发布安排");
  assert.ok(await noDialog(page));
  assert.deepEqual(await pageState(page, ["view", "editing"]), { view: "content", editing: null });
  const content = (await saved(page)).contents.find((item) => item.id === "draft-xhs");
  assert.deepEqual([content.status, content.time], ["本地已排程", "今天 20:45"]);
  assert.deepEqual(
    (await saved(page)).tasks.map(({ title, detail, status }) => [title, detail, status]),
    [["把秋天装进杯子，桂花拿铁限时回归 · 定时准备", "本地安排，自动执行待联调", "待联调"]],
  );
  assert.deepEqual(await texts(page, "#workspace [data-content='draft-xhs'] .tag"), ["本地已排程"]);
});

test("the plan form checks the scope first, then a whole limit of at least 1", async (t) => {
  const page = await openWorkbench(t, browser, server);
  await page.click("#workspace .page-head [data-action='continuous']");
  assert.deepEqual(await dialogTexts(page), [
    "连续运营",
    "计划只排出「该做哪一篇」，发布一律经过你的确认。",
    "还没有连续运营计划。计划只负责排程，每一篇仍需你确认发布。",
    "绑定账号小红书 · 松坡咖啡｜官方号小红书 · 咖啡师小棠抖音 · 松坡咖啡（西湖店）抖音 · 松坡咖啡 · 滨江店",
    "频次每天每周数量上限",
    "内容范围",
    "计划不会自动公开发布，也不会绕过平台回执。",
    "关闭创建计划",
  ]);
  assert.deepEqual(
    await page.evaluate(() => ["plan-account", "plan-frequency", "plan-limit", "plan-scope"].map((id) => document.getElementById(id).value)),
    ["xhs-main", "daily", "4", "门店日常"],
  );
  const cases = [
    { scope: "", limit: "4", notice: "写明内容范围，避免无边界排程" },
    { scope: "   ", limit: "0", notice: "写明内容范围，避免无边界排程" },
    { scope: "门店日常", limit: "0", notice: "数量上限至少为 1" },
    { scope: "门店日常", limit: "2.5", notice: "数量上限至少为 1" },
    { scope: "门店日常", limit: "", notice: "数量上限至少为 1" },
    { scope: "门店日常", limit: "-3", notice: "数量上限至少为 1" },
    { scope: " 秋季新品 ", limit: "1", notice: "计划需要桌面宿主才能保存到本地业务库" },
  ];
  for (const { scope, limit, notice } of cases) {
    await page.fill("#plan-scope", scope);
    await page.fill("#plan-limit", limit);
    await page.click("#dialog-root [data-action='create-plan']");
    assert.equal(await toastText(page), notice, `scope ${JSON.stringify(scope)}, limit ${JSON.stringify(limit)}`);
  }
  assert.equal(await page.locator("#dialog-root .modal").count(), 1);
});

// Desktop mode: the host's one content, the request it answers and the outcomes of approval.
const HOST_CONTENT = {
  id: "c-1",
  accountId: "xhs-main",
  title: "桂花拿铁回归",
  body: "正文",
  script: "",
  format: "note",
  status: "草稿",
  scheduledTime: "今天 18:30",
  assets: [{ id: "3f2a.png", kind: "image" }],
};
const SNAPSHOT = { project: "松坡咖啡", accounts: [], contents: [HOST_CONTENT], tasks: [], persistedState: {} };
const REQUEST = { executionId: "exec-9", runId: "run-1", approvalId: "appr-1", versionDigest: "0123456789abcdef", summary: "xhs-main · 桂花拿铁回归" };
const SAVE = { command: "save_content", args: { edit: { id: "c-1", accountId: "xhs-main", format: "note", title: "桂花拿铁回归", body: "正文", script: "", scheduledTime: "今天 18:30", assets: [{ id: "3f2a.png", kind: "image" }] } } };

async function openHostContent(t, answers) {
  const page = await openWorkbench(t, browser, server, {
    answers: { get_workbench_snapshot: { value: SNAPSHOT }, save_content: { value: HOST_CONTENT }, ...answers },
  });
  await page.click("#workspace [data-content='c-1']");
  return page;
}

test("desktop mode: a publish request shows the version digest, and approval reports what the host read back", async (t) => {
  const cases = [
    { outcome: { executionId: "exec-9", status: "verified", workId: "7350123" }, notice: "已发布并回读到作品 7350123" },
    { outcome: { executionId: "exec-9", status: "submitted_unverified", workId: null }, notice: "已执行发布（submitted_unverified），未回读到作品仍为待核验" },
  ];
  for (const { outcome, notice } of cases) {
    const page = await openHostContent(t, { request_publish: { value: REQUEST }, approve_publish: { value: outcome } });
    await page.click("[data-action='publish']");
    await eventually(async () => (await page.locator("#dialog-root .modal").count()) === 1);
    assert.deepEqual(await dialogTexts(page), [
      "确认发布这条内容？",
      "桂花拿铁回归小红书 · 松坡咖啡｜官方号 · 图文笔记版本摘要：0123456789abcdef",
      "确认后进入 Harness 审批执行：真实执行器按账号平台驱动指纹浏览器，未回读到平台作品时保持待核验，不伪造已发布。",
      "拒绝确认发布",
    ]);
    assert.deepEqual((await pageState(page, ["pendingApproval"])).pendingApproval, REQUEST);
    await page.click("#dialog-root [data-action='approve-publish']");
    await shows(page, notice);
    assert.ok(await noDialog(page));
    assert.deepEqual(await pageState(page, ["view", "editing"]), { view: "tasks", editing: null });
    assert.deepEqual(await callsAfterStartup(page), [
      { command: "list_executions", args: { contentId: "c-1" } },
      SAVE,
      { command: "request_publish", args: { contentId: "c-1" } },
      { command: "approve_publish", args: { executionId: "exec-9" } },
    ]);
  }
});

test("desktop mode: a refused approval keeps the dialog open; the denial goes for the same execution", async (t) => {
  const page = await openHostContent(t, {
    request_publish: { value: REQUEST },
    approve_publish: { error: "tool execution failed: 账号未登录" },
    deny_publish: { sequence: [{ error: "业务存储失败：执行 exec-9 缺少审批标识" }, { value: null }] },
  });
  await page.click("[data-action='publish']");
  await eventually(async () => (await page.locator("#dialog-root .modal").count()) === 1);
  await page.click("#dialog-root [data-action='approve-publish']");
  await shows(page, "发布失败：tool execution failed: 账号未登录");
  assert.equal(await page.locator("#dialog-root .modal").count(), 1);
  await page.click("#dialog-root [data-action='deny-publish']");
  await shows(page, "拒绝失败：业务存储失败：执行 exec-9 缺少审批标识");
  assert.equal(await page.locator("#dialog-root .modal").count(), 1);
  await page.click("#dialog-root [data-action='deny-publish']");
  await shows(page, "已拒绝本次发布");
  assert.ok(await noDialog(page));
  assert.equal((await pageState(page, ["view"])).view, "editor", "the editor stays after a denial");
  assert.deepEqual((await callsAfterStartup(page)).slice(3), [
    { command: "approve_publish", args: { executionId: "exec-9" } },
    // How the execution stands after the refusal: not submitted (no history here), so the dialog stays.
    { command: "list_executions", args: { contentId: "c-1" } },
    { command: "deny_publish", args: { executionId: "exec-9", reason: "店主拒绝" } },
    { command: "deny_publish", args: { executionId: "exec-9", reason: "店主拒绝" } },
  ]);
});

test("desktop mode: a publish that cannot be requested shows why and opens no dialog", async (t) => {
  const cases = [
    { answers: { request_publish: { error: "内容不存在：c-1" } }, notice: "发布请求失败：内容不存在：c-1", requested: true },
    { answers: { request_publish: { value: null } }, notice: "发布请求未接入", requested: true },
    { answers: { save_content: { error: "业务存储失败：database is locked" } }, notice: "保存失败：业务存储失败：database is locked", requested: false },
  ];
  for (const { answers, notice, requested } of cases) {
    const page = await openHostContent(t, answers);
    await page.click("[data-action='publish']");
    await shows(page, notice);
    assert.ok(await noDialog(page), notice);
    const commands = (await callsAfterStartup(page)).map((call) => call.command);
    assert.deepEqual(commands.includes("request_publish"), requested, notice);
  }

  // Approving or denying before any request was answered.
  const page = await openHostContent(t, {});
  for (const action of ["approve-publish", "deny-publish"]) {
    await page.evaluate((action) => {
      document.getElementById("dialog-root").innerHTML = `<button data-action="${action}">x</button>`;
    }, action);
    await page.click(`#dialog-root [data-action='${action}']`);
    assert.equal(await toastText(page), "没有待确认的发布");
  }
  assert.deepEqual((await callsAfterStartup(page)).map((call) => call.command), ["list_executions"]);
});

test("desktop mode: the schedule saves twice and changes the status in the page only", async (t) => {
  const page = await openHostContent(t, {});
  await page.click("[data-action='schedule']");
  await eventually(async () => (await page.locator("#schedule-time").count()) === 1);
  await page.fill("#schedule-time", "21:10");
  await page.click("#dialog-root [data-action='confirm-schedule']");
  await shows(page, "已保存本地发布安排");
  assert.deepEqual(await callsAfterStartup(page), [{ command: "list_executions", args: { contentId: "c-1" } }, SAVE, SAVE]);
  const content = (await pageState(page, ["contents"])).contents[0];
  assert.deepEqual([content.status, content.time], ["本地已排程", "今天 21:10"]);

  // A refused second save leaves the dialog open.
  await page.click("#workspace [data-content='c-1']");
  await page.click("[data-action='schedule']");
  await eventually(async () => (await page.locator("#schedule-time").count()) === 1);
  await answerWith(page, { save_content: { error: "业务存储失败：disk full" } });
  await page.click("#dialog-root [data-action='confirm-schedule']");
  await shows(page, "保存失败：业务存储失败：disk full");
  assert.equal(await page.locator("#dialog-root .modal").count(), 1);
});

test("desktop mode: taking over and verifying executions from the tasks view", async (t) => {
  const executions = [
    { id: "exec-1", contentId: "c-1", action: "publish", versionDigest: "aaaa", status: "pending_approval", steps: ["requested"], createdAt: "2026-10-30 10:00:00" },
    { id: "exec-2", contentId: "c-1", action: "publish", versionDigest: "bbbb", status: "submitted_unverified", steps: ["requested", "approved", "submitted"], createdAt: "2026-10-30 11:00:00" },
  ];
  const page = await openWorkbench(t, browser, server, {
    answers: {
      get_workbench_snapshot: { value: SNAPSHOT },
      list_all_executions: { value: executions },
      takeover_execution: { sequence: [{ error: "业务存储失败：no rows returned by a query that expected to return at least one row" }, { value: { ...executions[0], status: "takeover", takeoverBy: "店主" } }] },
    },
  });
  await page.click(".sidebar [data-view='tasks']");
  await page.click("#workspace [data-execution='exec-1']");
  await shows(page, "接管失败：业务存储失败：no rows returned by a query that expected to return at least one row");
  await page.click("#workspace [data-execution='exec-1']");
  await shows(page, "已接管该执行，后续不再自动继续");
  assert.deepEqual(await texts(page, "#workspace .task-row strong"), ["桂花拿铁回归"], "the row taken over leaves the view");
  assert.deepEqual((await pageState(page, ["executions"])).executions[0], { ...executions[0], status: "takeover", takeoverBy: "店主" });

  const review = ["requested", "approved", "submitted", "recovery_needs_review"];
  const decisions = [
    { answer: { error: "业务存储失败：database is locked" }, notice: "恢复失败：业务存储失败：database is locked", line: "已提交平台待核验 · submitted" },
    {
      answer: { value: { executionId: "exec-2", decision: { needsManualReview: "作品列表中未找到标题" }, status: "submitted_unverified", steps: review } },
      notice: "平台未回读到作品，请人工核对，不会重复发布",
      line: "已提交平台待核验 · recovery_needs_review",
    },
    {
      answer: { value: { executionId: "exec-2", decision: "resubmitAllowed", status: "submitted_unverified", steps: ["requested"] } },
      notice: "该执行尚未提交，可重新请求发布",
      line: "已提交平台待核验 · requested",
    },
    {
      answer: { value: { executionId: "exec-2", decision: { alreadyTerminal: "submitted_unverified" }, status: "submitted_unverified", steps: review } },
      notice: "该执行已是终态，无需恢复",
      line: "已提交平台待核验 · recovery_needs_review",
    },
    {
      answer: { value: { executionId: "exec-2", decision: { verified: "平台回读到对应作品" }, status: "verified", steps: [...review.slice(0, 3), "verified"] } },
      notice: "已回读到平台作品，标记为已核验",
      line: null,
    },
  ];
  for (const { answer, notice, line } of decisions) {
    await answerWith(page, { resume_execution: answer });
    await page.click("#workspace [data-recover='exec-2']");
    await shows(page, notice);
    assert.deepEqual(await texts(page, "#workspace .task-row p"), line === null ? [] : [line], notice);
  }
  assert.deepEqual(
    (await callsAfterStartup(page)).map((call) => call.args),
    [...Array(2).fill({ executionId: "exec-1", by: "店主" }), ...Array(5).fill({ executionId: "exec-2" })],
  );
  assert.deepEqual(await texts(page, "#workspace .empty"), ["当前没有待处理执行。新建内容后，可保存草稿或创建发布准备。"]);
});

test("desktop mode: plans are listed, created, paused, resumed and cancelled through the host", async (t) => {
  const plan = (id, status, extra = {}) => ({
    id,
    accountId: "dy-1",
    frequency: "daily",
    executedCount: 1,
    quantityLimit: 4,
    contentScope: ["门店日常", "新品"],
    scheduledAt: "18:30",
    status,
    createdAt: "2026-10-30 10:00:00",
    updatedAt: "2026-10-30 10:00:00",
    ...extra,
  });
  const plans = [
    plan("p-1", "active"),
    plan("p-2", "paused", { accountId: undefined, account_id: "xhs-staff", frequency: "weekly", executedCount: undefined, executed_count: 2, quantityLimit: undefined, quantity_limit: 9, contentScope: undefined, content_scope: [] }),
    plan("p-3", "completed", { contentScope: [] }),
    plan("p-4", "cancelled"),
    plan("p-5", "archived"),
  ];
  const created = plan("p-new", "active", { accountId: "dy-2", frequency: "weekly", executedCount: 0, quantityLimit: 6, contentScope: ["秋季新品"] });
  const page = await openWorkbench(t, browser, server, {
    answers: {
      list_plans: { value: plans },
      create_plan: { sequence: [{ error: "invalid args `quantityLimit` for command `create_plan`: invalid value" }, { value: created }] },
      set_plan_status: { error: "业务存储失败：计划不存在：p-1" },
    },
  });
  const rows = () =>
    page.locator("#dialog-root .detail-row").evaluateAll((nodes) =>
      nodes.map((row) => [
        row.querySelector("strong").textContent,
        row.querySelector("p").textContent,
        [...row.querySelectorAll("button")].map((button) => [button.className, button.dataset.planStatus, button.dataset.planId, button.textContent]),
      ]),
    );
  await page.click("#workspace .page-head [data-action='continuous']");
  const pause = ["btn secondary", "paused", "p-1", "暂停"];
  assert.deepEqual(await rows(), [
    ["松坡咖啡（西湖店） · daily", "运行中 · 已执行 1 / 4 · 范围：门店日常、新品", [pause, ["btn ghost", "cancelled", "p-1", "取消"]]],
    ["咖啡师小棠 · weekly", "已暂停 · 已执行 2 / 9 · 范围：未指定", [["btn secondary", "active", "p-2", "恢复"], ["btn ghost", "cancelled", "p-2", "取消"]]],
    ["松坡咖啡（西湖店） · daily", "已完成 · 已执行 1 / 4 · 范围：未指定", []],
    ["松坡咖啡（西湖店） · daily", "已取消 · 已执行 1 / 4 · 范围：门店日常、新品", []],
    ["松坡咖啡（西湖店） · daily", "archived · 已执行 1 / 4 · 范围：门店日常、新品", []],
  ]);

  // Creation: a refusal keeps the form as filled; success puts the plan first and resets the form.
  await page.selectOption("#plan-account", "dy-2");
  await page.selectOption("#plan-frequency", "weekly");
  await page.fill("#plan-limit", "6");
  await page.fill("#plan-scope", "  秋季新品 ");
  await page.click("#dialog-root [data-action='create-plan']");
  await shows(page, "创建计划失败：invalid args `quantityLimit` for command `create_plan`: invalid value");
  const form = () => page.evaluate(() => ["plan-account", "plan-frequency", "plan-limit", "plan-scope"].map((id) => document.getElementById(id).value));
  assert.deepEqual(await form(), ["dy-2", "weekly", "6", "  秋季新品 "]);
  await page.click("#dialog-root [data-action='create-plan']");
  await shows(page, "计划已保存，发布仍需你逐篇确认");
  assert.deepEqual(await form(), ["xhs-main", "daily", "4", "门店日常"]);
  assert.deepEqual((await rows())[0], ["松坡咖啡 · 滨江店 · weekly", "运行中 · 已执行 0 / 6 · 范围：秋季新品", [["btn secondary", "paused", "p-new", "暂停"], ["btn ghost", "cancelled", "p-new", "取消"]]]);
  const createArgs = { accountId: "dy-2", frequency: "weekly", quantityLimit: 6, contentScope: ["秋季新品"], scheduledAt: "18:30" };

  // Status changes: the answer replaces the plan and the dialog is drawn anew.
  await page.click("#dialog-root [data-plan-status='paused'][data-plan-id='p-1']");
  await shows(page, "修改计划失败：业务存储失败：计划不存在：p-1");
  assert.deepEqual((await rows())[1][1], "运行中 · 已执行 1 / 4 · 范围：门店日常、新品");
  const steps = [
    ["paused", "p-1", "已暂停该计划，未来不再排新内容", "已暂停"],
    ["active", "p-1", "已恢复该计划", "运行中"],
    ["cancelled", "p-2", "已取消该计划，已执行历史保留", "已取消"],
  ];
  for (const [status, id, notice, label] of steps) {
    const current = (await pageState(page, ["plans"])).plans.find((item) => item.id === id);
    await answerWith(page, { set_plan_status: { value: { ...current, status } } });
    await page.click(`#dialog-root [data-plan-status='${status}'][data-plan-id='${id}']`);
    await shows(page, notice);
    const row = (await rows())[id === "p-1" ? 1 : 2];
    assert.equal(row[1].split(" · ")[0], label, notice);
  }
  assert.deepEqual(await callsAfterStartup(page), [
    { command: "create_plan", args: createArgs },
    { command: "create_plan", args: createArgs },
    { command: "set_plan_status", args: { planId: "p-1", status: "paused" } },
    { command: "set_plan_status", args: { planId: "p-1", status: "paused" } },
    { command: "set_plan_status", args: { planId: "p-1", status: "active" } },
    { command: "set_plan_status", args: { planId: "p-2", status: "cancelled" } },
  ]);
  assert.deepEqual((await rows())[2][2], [], "a cancelled plan has no buttons");
});
