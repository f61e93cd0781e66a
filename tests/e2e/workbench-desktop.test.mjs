// The workbench page in desktop mode, against a stand-in for the shell's bridge: start-up loading,
// the merge of the host's snapshot, the tasks view over executions, the account settings with the
// account's browser and mode, and the window buttons.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { eventually, startServedBrowser, closeServedBrowser } from "./support/page-harness.mjs";
import { STARTUP_COMMANDS, STORAGE_KEY, answerWith, hostCalls, openWorkbench, pageState, rendered, texts, toastText } from "./support/workbench.mjs";

let server;
let browser;
before(async () => ({ server, browser } = await startServedBrowser()));
after(() => closeServedBrowser({ server, browser }));

const hostAccount = (platform, id, extra = {}) => ({
  id,
  platform,
  name: `${id} 账号`,
  note: "门店日常",
  profileRef: `profile-${id}`,
  mode: "单次发布",
  status: "待登录",
  fans: "—",
  views: "—",
  interactions: "—",
  ...extra,
});

const SNAPSHOT = {
  project: "松坡咖啡",
  accounts: [hostAccount("xiaohongshu", "xhs-main"), hostAccount("douyin", "dy-1", { status: "正常" })],
  contents: [],
  tasks: [],
  persistedState: {},
};

const READY = { ready: true, root: "C:\\runtime", chromium: "C:\\runtime\\chrome.exe", python: "C:\\runtime\\python.exe", reason: null };

test("start-up asks the four commands one after another with empty arguments, then renders once", async (t) => {
  const answers = Object.fromEntries(STARTUP_COMMANDS.map((command) => [command, { hold: true }]));
  const page = await openWorkbench(t, browser, server, { answers, settled: false });
  const results = [SNAPSHOT, [], [], READY];
  for (const [index, command] of STARTUP_COMMANDS.entries()) {
    await eventually(() => page.evaluate((count) => window.__held.length === count, index + 1));
    assert.deepEqual(await hostCalls(page), STARTUP_COMMANDS.slice(0, index + 1).map((name) => ({ command: name, args: {} })), command);
    assert.equal(await page.locator("#account-list").innerHTML(), "", "nothing renders while loading");
    await page.evaluate(([index, result]) => window.__held[index].resolve(result), [index, results[index]]);
  }
  await rendered(page);
  assert.deepEqual(await texts(page, "#project-name, #runtime-status"), ["松坡咖啡", "指纹浏览器运行时 · 已就绪"]);
  assert.equal((await hostCalls(page)).length, 4);
});

test("the first refused start-up call ends loading silently and keeps what came before", async (t) => {
  const executions = [{ id: "exec-1", contentId: "c-1", status: "pending_approval", steps: ["requested"], versionDigest: "0123456789abcdef" }];
  const plans = [{ id: "plan-1", accountId: "dy-1", status: "active" }];
  const full = {
    get_workbench_snapshot: { value: SNAPSHOT },
    list_all_executions: { value: executions },
    list_plans: { value: plans },
    get_runtime_status: { value: { ...READY, ready: false, reason: "随包运行时目录不存在：C:\\runtime" } },
  };
  const cases = [
    { refused: 0, project: "我的运营", accounts: 4, executions: [], plans: [], runtime: "指纹浏览器运行时 · 检测中" },
    { refused: 1, project: "松坡咖啡", accounts: 2, executions: [], plans: [], runtime: "指纹浏览器运行时 · 检测中" },
    { refused: 2, project: "松坡咖啡", accounts: 2, executions, plans: [], runtime: "指纹浏览器运行时 · 检测中" },
    { refused: 3, project: "松坡咖啡", accounts: 2, executions, plans, runtime: "指纹浏览器运行时 · 检测中" },
    { refused: 4, project: "松坡咖啡", accounts: 2, executions, plans, runtime: "指纹浏览器运行时 · 未就绪" },
  ];
  for (const { refused, project, accounts, executions, plans, runtime } of cases) {
    const answers = { ...full };
    if (refused < 4) answers[STARTUP_COMMANDS[refused]] = { error: "媒体事实表读写失败：pool timed out while waiting for an open connection" };
    const page = await openWorkbench(t, browser, server, { answers });
    const state = await pageState(page, ["project", "accounts", "executions", "plans"]);
    assert.deepEqual(
      {
        calls: (await hostCalls(page)).map((call) => call.command),
        project: state.project,
        accounts: state.accounts.length,
        executions: state.executions,
        plans: state.plans,
        runtime: await page.locator("#runtime-status").textContent(),
        toast: await page.locator("#toast").innerHTML(),
      },
      { calls: STARTUP_COMMANDS.slice(0, refused + 1), project, accounts, executions, plans, runtime, toast: "" },
      `refused at ${refused}`,
    );
  }
});

test("the snapshot replaces accounts, contents and tasks by its own rules", async (t) => {
  const cases = [
    {
      name: "empty lists keep the sample accounts and contents but empty the tasks",
      snapshot: { project: "", accounts: [], contents: [], tasks: [], persistedState: {} },
      saved: { project: "本地项目", tasks: [{ id: "task-1", title: "本地任务", detail: "", status: "待联调", time: "刚刚" }] },
      expect: (state) => {
        assert.equal(state.project, "我的运营");
        assert.deepEqual(state.accounts.map((item) => item.id), ["xhs-main", "xhs-staff", "dy-1", "dy-2"]);
        assert.deepEqual(state.contents.map((item) => item.id), ["draft-xhs", "draft-dy"]);
        assert.deepEqual(state.tasks, []);
      },
    },
    {
      name: "host records become page records, camelCase first, snake_case next",
      snapshot: {
        project: "松坡咖啡",
        accounts: [
          hostAccount("douyin", "a-1"),
          hostAccount("DouYin", "a-2", { profileRef: undefined, profile_ref: "snake-profile" }),
          hostAccount("xiaohongshu", "a-3", { profileRef: undefined, profile: "page-profile" }),
          hostAccount("weibo", "a-4"),
        ],
        contents: [
          {
            id: "c-1",
            accountId: "a-1",
            title: "新品",
            body: "正文",
            script: "分镜",
            format: "vertical-video",
            status: "草稿",
            scheduledTime: "今天 18:30",
            assets: [
              { id: "asset-1.mp4", kind: "video" },
              { id: "asset-2.png", kind: "image" },
              { id: "window", kind: "image", label: "门店窗景", icon: "☕" },
            ],
          },
          { id: "c-2", account_id: "a-3", title: "旧稿", body: "", script: null, format: "note", status: "已发布", scheduled_time: "明天 09:00", assets: [] },
          { id: "c-3", account: "a-4", title: "无时间", body: "", format: "note", status: "草稿", assets: [] },
        ],
        tasks: [
          { id: "t-1", contentId: "c-1", title: "发布", detail: "待审批", status: "待联调", createdAt: "2026-10-30T10:00:00Z" },
          { id: "t-2", content_id: "c-2", title: "回读", detail: "", status: "完成", created_at: "2026-10-29T10:00:00Z" },
          { id: "t-3", title: "无时间", detail: "", status: "完成" },
        ],
        persistedState: {},
      },
      expect: (state) => {
        assert.equal(state.project, "松坡咖啡");
        const figures = { fans: "—", views: "—", interactions: "—" };
        const common = { note: "门店日常", mode: "单次发布", status: "待登录", ...figures };
        assert.deepEqual(state.accounts, [
          { id: "a-1", platform: "douyin", name: "a-1 账号", profile: "profile-a-1", ...common },
          { id: "a-2", platform: "douyin", name: "a-2 账号", profile: "snake-profile", ...common },
          { id: "a-3", platform: "xhs", name: "a-3 账号", profile: "page-profile", ...common },
          { id: "a-4", platform: "xhs", name: "a-4 账号", profile: "profile-a-4", ...common },
        ]);
        assert.deepEqual(state.contents, [
          {
            id: "c-1",
            account: "a-1",
            title: "新品",
            body: "正文",
            script: "分镜",
            format: "vertical-video",
            status: "草稿",
            time: "今天 18:30",
            assets: [
              { id: "asset-1.mp4", kind: "video", label: "asset-1.mp4", icon: "▶" },
              { id: "asset-2.png", kind: "image", label: "asset-2.png", icon: "▧" },
              { id: "window", kind: "image", label: "门店窗景", icon: "☕" },
            ],
          },
          { id: "c-2", account: "a-3", title: "旧稿", body: "", script: "", format: "note", status: "已发布", time: "明天 09:00", assets: [] },
          { id: "c-3", account: "a-4", title: "无时间", body: "", script: "", format: "note", status: "草稿", time: "", assets: [] },
        ]);
        assert.deepEqual(state.tasks, [
          { id: "t-1", title: "发布", detail: "待审批", status: "待联调", time: "2026-10-30T10:00:00Z" },
          { id: "t-2", title: "回读", detail: "", status: "完成", time: "2026-10-29T10:00:00Z" },
          { id: "t-3", title: "无时间", detail: "", status: "完成", time: "" },
        ]);
      },
    },
  ];
  for (const { name, snapshot, saved, expect } of cases) {
    const page = await openWorkbench(t, browser, server, { saved, answers: { get_workbench_snapshot: { value: snapshot } } });
    await t.test(name, async () => expect(await pageState(page, ["project", "accounts", "contents", "tasks"])));
  }
});

test("the snapshot's accounts and contents are what the views show", async (t) => {
  const snapshot = {
    ...SNAPSHOT,
    contents: [{ id: "c-1", accountId: "dy-1", title: "新品", body: "", script: "", format: "vertical-video", status: "草稿", scheduledTime: "今天 18:30", assets: [] }],
    tasks: [{ id: "t-1", contentId: "c-1", title: "发布", detail: "", status: "待联调", createdAt: "2026-10-30" }],
  };
  const page = await openWorkbench(t, browser, server, { answers: { get_workbench_snapshot: { value: snapshot } } });
  assert.deepEqual(
    await page.locator("#account-list .account-filter").evaluateAll((nodes) =>
      nodes.map((node) => [node.dataset.account, node.querySelector("img").getAttribute("src"), node.querySelector(".dot").style.background]),
    ),
    [
      ["xhs-main", "assets/xiaohongshu.png", "rgb(179, 135, 54)"],
      ["dy-1", "assets/douyin.png", "rgb(54, 115, 89)"],
    ],
  );
  assert.deepEqual(await texts(page, "#workspace .account-card .tag"), ["待登录", "正常"]);
  assert.deepEqual(await page.locator("#workspace .account-card .tag").evaluateAll((nodes) => nodes.map((node) => node.className)), ["tag amber", "tag green"]);
  assert.deepEqual(await texts(page, "#workspace .content-row p"), ["抖音 · dy-1 账号竖屏视频 · 今天 18:30"]);
  assert.deepEqual(await texts(page, "#task-count, #workspace .summary-item strong"), ["1", "2", "1", "1", "—"]);
});

test("the tasks view shows the executions that need the owner, in desktop mode only", async (t) => {
  const executions = [
    { id: "exec-1", contentId: "c-1", status: "pending_approval", steps: ["requested"], versionDigest: "aaaaaaaaaaaaaaaa", createdAt: "2026-10-30 10:00:00" },
    { id: "exec-2", contentId: "gone", status: "submitted_unverified", steps: ["requested", "approved", "submitted"], versionDigest: "bbbbbbbbbbbbbbbb", created_at: "2026-10-29 09:00:00" },
    { id: "exec-3", contentId: "c-1", status: "verified", steps: [], versionDigest: "c" },
    { id: "exec-4", contentId: "c-1", status: "takeover", steps: [], versionDigest: "d" },
    { id: "exec-5", contentId: "c-1", status: "failed", steps: [], versionDigest: "e" },
    { id: "exec-6", contentId: "c-1", status: "denied", versionDigest: "ffffffffffffffff" },
  ];
  const snapshot = {
    ...SNAPSHOT,
    contents: [{ id: "c-1", accountId: "dy-1", title: "新品", body: "", script: "", format: "note", status: "草稿", scheduledTime: "", assets: [] }],
    tasks: [{ id: "t-1", title: "本地任务", detail: "", status: "待联调", createdAt: "" }],
  };
  const rows = (page) =>
    page.locator("#workspace .task-row").evaluateAll((nodes) =>
      nodes.map((row) => [
        row.querySelector("strong").textContent,
        row.querySelector("p").textContent,
        row.querySelector(".task-time").textContent,
        row.querySelector("button")?.outerHTML ?? null,
      ]),
    );
  const page = await openWorkbench(t, browser, server, {
    answers: { get_workbench_snapshot: { value: snapshot }, list_all_executions: { value: executions } },
  });
  await page.click(".sidebar [data-view='tasks']");
  assert.deepEqual(await rows(page), [
    ["新品", "待店主确认发布 · requested", "2026-10-30 10:00:00", '<button class="btn secondary" data-execution="exec-1">接管</button>'],
    ["bbbbbbbbbbbbbbbb", "已提交平台待核验 · submitted", "2026-10-29 09:00:00", '<button class="btn secondary" data-recover="exec-2">核对</button>'],
    ["新品", "denied · ", "", null],
  ]);
  assert.deepEqual(await texts(page, "#workspace .section-head p, #workspace .notice"), [
    "真实执行事实与人工接管。",
    "平台发布状态以真实回执为准；接管后的执行不再自动继续。",
  ]);
  assert.equal(await page.locator("#task-count").textContent(), "1", "the counter counts tasks, not executions");

  const settled = await openWorkbench(t, browser, server, { answers: { list_all_executions: { value: executions.slice(2, 5) } } });
  await settled.click(".sidebar [data-view='tasks']");
  assert.deepEqual(await texts(settled, "#workspace .panel, #workspace .notice"), [
    "当前没有待处理执行。新建内容后，可保存草稿或创建发布准备。",
    "平台发布状态以真实回执为准；接管后的执行不再自动继续。",
  ]);

  const none = await openWorkbench(t, browser, server, { answers: { get_workbench_snapshot: { value: snapshot }, list_all_executions: { value: [] } } });
  await none.click(".sidebar [data-view='tasks']");
  assert.deepEqual(await texts(none, "#workspace .task-row strong"), ["本地任务"], "without executions the tasks view falls back to the tasks");
});

/** Opens the settings of dy-1 from its account card while the filter names another account. */
async function openSettings(t, runtime) {
  const answers = {
    get_workbench_snapshot: { value: { ...SNAPSHOT, accounts: [hostAccount("xiaohongshu", "xhs-main"), hostAccount("douyin", "dy-1")] } },
    get_runtime_status: runtime === undefined ? { error: "Command get_runtime_status not found" } : { value: runtime },
  };
  const page = await openWorkbench(t, browser, server, { answers });
  await page.click("#account-list [data-account='xhs-main']");
  await page.click("#workspace [data-account-settings='dy-1']");
  return page;
}

test("without dy-2 in the host's accounts the side bar's plus shows the first account's settings", async (t) => {
  const page = await openSettings(t, READY);
  await page.keyboard.press("Escape");
  await page.click("[data-action='add-account']");
  assert.deepEqual(await texts(page, "#dialog-root .modal > h2"), ["xhs-main 账号"]);
});

const browserLine = async (page) => (await texts(page, "#dialog-root .detail-row p"))[3];
const callsAfterStartup = async (page) => (await hostCalls(page)).filter((call) => !STARTUP_COMMANDS.includes(call.command));

test("opening an account's browser depends on the runtime and reports the host's answer", async (t) => {
  const cases = [
    { runtime: undefined, line: "运行时随包内置，启动入口待当前版本联调", notice: "指纹浏览器运行时状态未知，请先安装运行时" },
    {
      runtime: { ...READY, ready: false, reason: "运行时组件缺失：私有 Python" },
      line: "运行时未就绪：运行时组件缺失：私有 Python",
      notice: "指纹浏览器运行时未就绪：运行时组件缺失：私有 Python",
    },
    { runtime: { ...READY, ready: false, reason: null }, line: "运行时未就绪：未安装", notice: "指纹浏览器运行时未就绪：未安装" },
  ];
  for (const { runtime, line, notice } of cases) {
    const page = await openSettings(t, runtime);
    assert.equal(await browserLine(page), line);
    for (const action of ["account-login", "open-browser"]) {
      await page.click(`#dialog-root [data-action='${action}']`);
      assert.equal(await toastText(page), notice);
    }
    assert.deepEqual(await callsAfterStartup(page), [], "the host is not asked");
  }

  const page = await openSettings(t, READY);
  assert.equal(await browserLine(page), "运行时已就绪 · 带指纹补丁的 Chromium");
  await answerWith(page, { open_account_browser: { value: { started: true, pid: 4312, profile: "profile", session: "session" } } });
  await page.click("#dialog-root [data-action='account-login']");
  await eventually(async () => (await toastText(page)) === "已启动指纹浏览器（进程 4312），请在窗口中扫码登录");
  await answerWith(page, { open_account_browser: { error: "找不到 setup_runtime.py（安装包 resources 或仓库 runtime/scripts）" } });
  await page.click("#dialog-root [data-action='open-browser']");
  await eventually(async () => (await toastText(page)) === "启动失败：找不到 setup_runtime.py（安装包 resources 或仓库 runtime/scripts）");
  assert.deepEqual(await callsAfterStartup(page), [
    { command: "open_account_browser", args: { accountId: "dy-1" } },
    { command: "open_account_browser", args: { accountId: "dy-1" } },
  ]);
  assert.deepEqual(await texts(page, "#dialog-root .modal > h2"), ["dy-1 账号"], "the dialog stays open");
});

test("closing the account browser reports whether one was running", async (t) => {
  const page = await openSettings(t, READY);
  const cases = [
    [{ value: true }, "已关闭指纹浏览器"],
    [{ value: false }, "当前没有运行中的浏览器"],
    [{ error: "浏览器状态锁不可用" }, "关闭失败：浏览器状态锁不可用"],
  ];
  for (const [answer, notice] of cases) {
    await answerWith(page, { close_account_browser: answer });
    await page.click("#dialog-root [data-action='close-browser']");
    await eventually(async () => (await toastText(page)) === notice);
  }
  assert.deepEqual(await callsAfterStartup(page), Array(3).fill({ command: "close_account_browser", args: {} }));
});

test("a mode change counts once the host stored it; a refused one keeps the previous mode and says why", async (t) => {
  const page = await openSettings(t, READY);
  const stored = hostAccount("douyin", "dy-1", { mode: "每篇确认" });
  await answerWith(page, { set_account_mode: { value: stored } });
  await page.selectOption("#dialog-root [data-account-mode]", "每篇确认");
  await eventually(async () => (await toastText(page)) === "已修改当前账号的运营方式");
  assert.deepEqual(await texts(page, "#account-list [data-account='dy-1'] small"), ["抖音 · 每篇确认"]);

  await answerWith(page, { set_account_mode: { error: "媒体事实表读写失败：error returned from database: (code: 5) database is locked" } });
  await page.selectOption("#dialog-root [data-account-mode]", "只做内容");
  await eventually(async () => (await toastText(page)) === "运营方式保存失败：媒体事实表读写失败：error returned from database: (code: 5) database is locked");
  assert.deepEqual(await texts(page, "#account-list [data-account='dy-1'] small"), ["抖音 · 每篇确认"]);
  assert.equal(await page.locator("#dialog-root [data-account-mode]").inputValue(), "每篇确认", "the choice goes back to the stored mode");
  assert.equal((await pageState(page, ["accounts"])).accounts[1].mode, "每篇确认");
  assert.deepEqual(await callsAfterStartup(page), [
    { command: "set_account_mode", args: { accountId: "dy-1", mode: "每篇确认" } },
    { command: "set_account_mode", args: { accountId: "dy-1", mode: "只做内容" } },
  ]);
  assert.equal(await page.evaluate((key) => localStorage.getItem(key), STORAGE_KEY), null, "desktop mode changes are the host's to keep");
});

test("window buttons in desktop mode call the window commands and show nothing, whatever the answer", async (t) => {
  const page = await openWorkbench(t, browser, server, { answers: { window_close: { error: "window not found" } } });
  for (const which of ["minimize", "maximize", "close"]) await page.click(`[data-window='${which}']`);
  await eventually(async () => (await callsAfterStartup(page)).length === 3);
  assert.deepEqual(await callsAfterStartup(page), [
    { command: "window_minimize", args: {} },
    { command: "window_maximize", args: {} },
    { command: "window_close", args: {} },
  ]);
  assert.equal(await page.locator("#toast").innerHTML(), "");
});
