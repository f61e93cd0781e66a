// The workbench page as a static preview: no host, sample data, local storage, and the views,
// dialogs and notices that work without the desktop client.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { startServedBrowser, closeServedBrowser } from "./support/page-harness.mjs";
import { STORAGE_KEY, openWorkbench, pageState, recordToasts, rendered, texts, toastText, toastsSeen } from "./support/workbench.mjs";

let server;
let browser;
before(async () => ({ server, browser } = await startServedBrowser()));
after(() => closeServedBrowser({ server, browser }));

// What the side bar lists: id, icon, name and the small line of each account.
const sidebarAccounts = (page) =>
  page.locator("#account-list .account-filter").evaluateAll((buttons) =>
    buttons.map((button) => [
      button.dataset.account,
      button.querySelector("img.platform").alt,
      button.querySelector("span").firstChild.textContent,
      button.querySelector("small").textContent,
    ]),
  );

// Each content row: its target, thumbnail lines, title and the two lines below it, status tag.
const contentRows = (page) =>
  page.locator("#workspace .content-row").evaluateAll((rows) =>
    rows.map((row) => {
      // The texts between line breaks, owner texts in their isolates included.
      const lines = (element) =>
        [...element.childNodes].reduce((found, node) => (node.nodeName === "BR" ? [...found, ""] : [...found.slice(0, -1), found.at(-1) + node.textContent]), [""]);
      return [
        row.dataset.content,
        row.querySelector(".content-thumb").className,
        lines(row.querySelector(".content-thumb span")),
        row.querySelector("h3").textContent,
        lines(row.querySelector("p")),
        row.querySelector(".tag").className,
        row.querySelector(".tag").textContent,
      ];
    }),
  );

const pageHeadTexts = async (page) => ({
  breadcrumb: (await texts(page, "#workspace .breadcrumb"))[0],
  title: (await texts(page, "#workspace .page-title h1"))[0],
  subtitle: (await texts(page, "#workspace .page-title p"))[0],
  activeTabs: await page.locator("[data-view].active").evaluateAll((nodes) => nodes.map((node) => node.dataset.view)),
});

const SAMPLE_ROWS = [
  ["draft-xhs", "content-thumb", ["图文", "笔记"], "把秋天装进杯子，桂花拿铁限时回归", ["小红书 · 松坡咖啡｜官方号", "图文笔记 · 今天 18:30"], "tag amber", "草稿"],
  ["draft-dy", "content-thumb dark", ["竖屏", "视频"], "杭州的秋天，藏在这杯桂花拿铁里", ["抖音 · 松坡咖啡（西湖店）", "竖屏视频 · 今天 19:00"], "tag amber", "草稿"],
];

const SAMPLE_SIDEBAR = [
  ["xhs-main", "小红书", "松坡咖啡｜官方号", "小红书 · 连续运营"],
  ["xhs-staff", "小红书", "咖啡师小棠", "小红书 · 单次发布"],
  ["dy-1", "抖音", "松坡咖啡（西湖店）", "抖音 · 连续运营"],
  ["dy-2", "抖音", "松坡咖啡 · 滨江店", "抖音 · 只做内容"],
];

test("a first start shows the four sample accounts, the two sample contents, no task and the preview runtime line", async (t) => {
  const page = await openWorkbench(t, browser, server);
  assert.deepEqual(await sidebarAccounts(page), SAMPLE_SIDEBAR);
  assert.deepEqual(
    await page.locator("#account-list .dot").evaluateAll((dots) => dots.map((dot) => dot.style.background)),
    ["rgb(179, 135, 54)", "rgb(179, 135, 54)", "rgb(179, 135, 54)", "rgb(179, 135, 54)"],
  );
  assert.deepEqual(await contentRows(page), SAMPLE_ROWS);
  assert.equal(await page.locator("#task-count").textContent(), "0");
  assert.equal(await page.locator("#runtime-status").textContent(), "内置运行时 · 预览模式");
  assert.deepEqual(await texts(page, "#project-name, #project-title"), ["我的运营", "我的运营"]);
  assert.deepEqual(await pageHeadTexts(page), {
    breadcrumb: "我的运营 / 全部账号",
    title: "我的运营",
    subtitle: "自己管理账号和内容，也可以让栖禾协助。",
    activeTabs: ["home", "home"],
  });
  assert.deepEqual(await texts(page, "#workspace .summary-item"), ["4账号", "2本地内容", "0待处理任务", "—真实数据待回读"]);
  assert.deepEqual(await texts(page, "#workspace .account-card h3"), ["松坡咖啡｜官方号", "咖啡师小棠", "松坡咖啡（西湖店）", "松坡咖啡 · 滨江店"]);
  assert.deepEqual(await texts(page, "#workspace .account-card .account-stats"), Array(4).fill("—粉丝—近 7 天浏览—互动"));
  assert.deepEqual(await texts(page, "#workspace .account-card .spread span"), [
    "连续运营 · 独立环境 1",
    "单次发布 · 独立环境 2",
    "连续运营 · 独立环境 3",
    "只做内容 · 独立环境 4",
  ]);
  assert.equal(await page.locator("#assistant").isHidden(), true);
  assert.equal(await page.locator("#assistant-rail").isVisible(), true);
});

test("every file of the page is served with its content type and every image loads", async (t) => {
  const page = await openWorkbench(t, browser, server);
  const served = new Map();
  page.on("response", (response) =>
    served.set(new URL(response.url()).pathname, [response.status(), response.headers()["content-type"]]),
  );
  await page.reload();
  await rendered(page);
  const js = [200, "text/javascript; charset=utf-8"];
  const css = [200, "text/css; charset=utf-8"];
  const png = [200, "image/png"];
  assert.deepEqual(Object.fromEntries([...served].sort(([a], [b]) => a.localeCompare(b))), {
    "/app.js": js,
    "/assets/douyin.png": png,
    "/assets/veltrim.png": png,
    "/assets/xiaohongshu.png": png,
    "/business-overrides.css": css,
    "/index.html": [200, "text/html; charset=utf-8"],
    "/page/actions.js": js,
    "/page/dom.js": js,
    "/page/editor.js": js,
    "/page/frame.js": js,
    "/page/host.js": js,
    "/page/import-rules.js": js,
    "/page/inflight.js": js,
    "/page/overlay.js": js,
    "/page/plans.js": js,
    "/page/publishing.js": js,
    "/page/state.js": js,
    "/page/status.js": js,
    "/page/upload.js": js,
    "/page/views.js": js,
    "/styles.css": css,
    "/vendor/veltrim-workbench-ui/asset-picker.js": js,
    "/vendor/veltrim-workbench-ui/collaboration-sidebar.js": js,
    "/vendor/veltrim-workbench-ui/components.css": css,
    "/vendor/veltrim-workbench-ui/index.js": js,
    "/vendor/veltrim-workbench-ui/theme.css": css,
  });
  const images = await page.locator("img").evaluateAll((nodes) => nodes.map((node) => [node.getAttribute("src"), node.complete, node.naturalWidth]));
  assert.deepEqual(new Set(images.map(([src, complete, width]) => `${src} ${complete} ${width}`)), new Set([
    "assets/veltrim.png true 1024",
    "assets/xiaohongshu.png true 32",
    "assets/douyin.png true 32",
  ]));
});

test("the fixed document carries the shell's ids, attributes and texts", async (t) => {
  const page = await openWorkbench(t, browser, server);
  assert.deepEqual(
    await page.evaluate(() => ({
      lang: document.documentElement.lang,
      title: document.title,
      icon: document.querySelector("link[rel=icon]").getAttribute("href"),
      sheets: [...document.querySelectorAll("link[rel=stylesheet]")].map((link) => link.getAttribute("href")),
      body: document.body.className,
      windowButtons: [...document.querySelectorAll(".window-actions button")].map((button) => [
        button.dataset.action,
        button.dataset.window,
        button.getAttribute("aria-label"),
        button.textContent,
      ]),
      navigation: [...document.querySelectorAll(".sidebar > nav.main-nav:not(.bottom-nav) button")].map((button) => [button.dataset.view, button.textContent]),
      bottom: [...document.querySelectorAll(".bottom-nav button")].map((button) => [button.dataset.action, button.textContent]),
      rail: [document.getElementById("assistant-rail").dataset.action, document.getElementById("assistant-rail").getAttribute("aria-label")],
      status: document.querySelector(".statusbar").textContent.replace(/\s+/g, " ").trim(),
      toast: [document.getElementById("toast").getAttribute("role"), document.getElementById("toast").getAttribute("aria-live")],
      fileInput: [document.getElementById("asset-file-input").accept, document.getElementById("asset-file-input").multiple],
      workspace: [document.getElementById("workspace").tagName, document.getElementById("workspace").tabIndex],
    })),
    {
      lang: "zh-CN",
      title: "栖禾掌柜 · 账号运营",
      icon: "assets/veltrim.png",
      sheets: ["styles.css", "vendor/veltrim-workbench-ui/theme.css", "vendor/veltrim-workbench-ui/components.css", "business-overrides.css"],
      body: "vt-workbench",
      windowButtons: [
        ["window", "minimize", "最小化", "—"],
        ["window", "maximize", "最大化", "□"],
        ["window", "close", "关闭", "×"],
      ],
      navigation: [
        ["home", "⌂ 运营首页"],
        ["content", "▤ 内容"],
        ["tasks", "↻ 任务0"],
        ["data", "▥ 数据"],
      ],
      bottom: [
        ["assets", "▧ 素材库"],
        ["settings", "⚙ 账号设置"],
      ],
      rail: ["assistant", "打开栖禾"],
      status: "内置运行时 · 预览模式 真实执行器已接入 · 发布前需店主审批",
      toast: ["status", "polite"],
      fileInput: ["image/*,video/*", true],
      workspace: ["MAIN", -1],
    },
  );
});

test("saved state comes back in static preview by its own rules", async (t) => {
  const savedContent = { id: "content-1", account: "dy-2", title: "滨江店周末早餐", body: "", script: "", format: "vertical-video", status: "待联调", time: "今天 09:00", assets: [] };
  const savedTask = { id: "task-1", title: "滨江店周末早餐", detail: "账号与版本已保存", status: "待联调", time: "刚刚" };
  const cases = [
    { name: "nothing saved", saved: undefined },
    { name: "text that does not parse", saved: "{\"project\": " },
    { name: "JSON that is no object", saved: "null" },
    { name: "a list", saved: "[1, 2]" },
    {
      name: "values of the wrong kinds",
      saved: { project: "", accounts: { "xhs-main": "只做内容" }, contents: { "draft-xhs": {} }, tasks: "none" },
    },
    {
      name: "a whole saved state",
      saved: {
        project: "滨江店运营",
        accounts: [
          { id: "xhs-staff", mode: "每篇确认" },
          { id: "dy-2", mode: "" },
          { id: "xhs-main", mode: 3 },
          { id: "dy-9", mode: "连续运营" },
          null,
        ],
        contents: [savedContent],
        tasks: [savedTask],
      },
      project: "滨江店运营",
      modes: ["连续运营", "每篇确认", "连续运营", "只做内容"],
      contents: ["content-1"],
      taskCount: "1",
    },
    {
      name: "lists with entries that are not objects",
      saved: { contents: [null, savedContent, 7, "draft", [savedContent]], tasks: [savedTask, null, "task"] },
      contents: ["content-1"],
      taskCount: "1",
      views: ["content", "tasks"],
    },
  ];
  for (const { name, saved, project = "我的运营", modes = ["连续运营", "单次发布", "连续运营", "只做内容"], contents = ["draft-xhs", "draft-dy"], taskCount = "0", views = [] } of cases) {
    const page = await openWorkbench(t, browser, server, { saved });
    // Every view that lists the saved entries draws (the page guard fails the test on an error).
    for (const view of views) await page.click(`.sidebar [data-view='${view}']`);
    const shown = await pageState(page, ["project", "accounts", "contents"]);
    assert.deepEqual(
      {
        project: shown.project,
        modes: shown.accounts.map((item) => item.mode),
        accountIds: shown.accounts.map((item) => item.id),
        contents: shown.contents.map((item) => item.id),
        taskCount: await page.locator("#task-count").textContent(),
        projectName: await page.locator("#project-name").textContent(),
      },
      { project, modes, accountIds: ["xhs-main", "xhs-staff", "dy-1", "dy-2"], contents, taskCount, projectName: project },
      name,
    );
  }
});

test("the account filter narrows the content library and names the account in the head, while home lists every content", async (t) => {
  const page = await openWorkbench(t, browser, server);
  await page.click("#account-list [data-account='xhs-staff']");
  assert.deepEqual(await pageHeadTexts(page), {
    breadcrumb: "我的运营 / 咖啡师小棠",
    title: "咖啡师小棠",
    subtitle: "小红书 · 咖啡师日常",
    activeTabs: ["home", "home"],
  });
  assert.deepEqual((await contentRows(page)).map((row) => row[0]), ["draft-xhs", "draft-dy"]);
  assert.deepEqual(await page.locator(".sidebar .account-filter.active").evaluateAll((nodes) => nodes.map((node) => node.dataset.account)), ["xhs-staff"]);

  await page.click("#workspace .tabs [data-view='content']");
  assert.deepEqual(await pageHeadTexts(page), {
    breadcrumb: "我的运营 / 咖啡师小棠",
    title: "内容",
    subtitle: "小红书 · 咖啡师日常",
    activeTabs: ["content", "content"],
  });
  assert.deepEqual(await texts(page, "#workspace .panel"), ["这个账号还没有内容，可以手动新建或让栖禾协助。"]);

  await page.click("#account-list [data-account='dy-1']");
  assert.deepEqual((await contentRows(page)).map((row) => row[0]), ["draft-dy"]);
  await page.click(".sidebar [data-account='all']");
  assert.deepEqual(await contentRows(page), SAMPLE_ROWS);
  assert.equal(await page.locator(".sidebar > .account-filter.active").getAttribute("data-account"), "all");
});

test("the tasks view lists local tasks, or says there are none, and its take-over leads back to the contents", async (t) => {
  const empty = await openWorkbench(t, browser, server);
  await empty.click(".sidebar [data-view='tasks']");
  assert.deepEqual(await texts(empty, "#workspace .section-head"), ["任务本地准备、待联调执行与人工接管。✦ 让栖禾做件事"]);
  assert.deepEqual(await texts(empty, "#workspace .panel, #workspace .notice"), [
    "还没有任务。新建内容后，可保存草稿或创建发布准备。",
    "当前版本尚未连接真实平台。待联调任务不会产生公开发布，也不会伪造平台回执。",
  ]);

  const tasks = [
    { id: "task-2", title: "桂花拿铁 · 定时准备", detail: "本地安排，自动执行待联调", status: "待联调", time: "刚刚" },
    { id: "task-1", title: "滨江店早餐", detail: "账号与版本已保存，等待指纹浏览器与真实平台联调", status: "待联调", time: "今天 09:00" },
  ];
  const page = await openWorkbench(t, browser, server, { saved: { tasks } });
  await page.click(".sidebar [data-view='tasks']");
  const rows = await page.locator("#workspace .task-row").evaluateAll((nodes) =>
    nodes.map((row) => [
      row.querySelector(".task-icon").className,
      row.querySelector(".task-icon").textContent,
      row.querySelector("strong").textContent,
      row.querySelector("p").textContent,
      row.querySelector(".task-time").textContent,
      row.querySelector("button").dataset.action,
      row.querySelector("button").textContent,
    ]),
  );
  assert.deepEqual(rows, [
    ["task-icon orange", "↻", "桂花拿铁 · 定时准备", "本地安排，自动执行待联调", "刚刚", "takeover", "接管"],
    ["task-icon orange", "↻", "滨江店早餐", "账号与版本已保存，等待指纹浏览器与真实平台联调", "今天 09:00", "takeover", "接管"],
  ]);
  assert.equal(await page.locator("#task-count").textContent(), "2");
  await page.click("#workspace .task-row button >> nth=0");
  assert.equal((await pageHeadTexts(page)).title, "内容");
  assert.equal(await toastText(page), "已回到内容库，可手动编辑或处理任务");
});

test("the data view shows no figures and says read-back is not connected", async (t) => {
  const page = await openWorkbench(t, browser, server);
  await page.click(".sidebar [data-view='data']");
  assert.deepEqual(await pageHeadTexts(page), {
    breadcrumb: "我的运营 / 全部账号",
    title: "账号数据",
    subtitle: "自己管理账号和内容，也可以让栖禾协助。",
    activeTabs: ["data", "data"],
  });
  assert.deepEqual(
    await page.locator("#workspace .filter-bar select").evaluateAll((selects) =>
      selects.map((select) => [select.getAttribute("aria-label"), [...select.options].map((option) => option.textContent)]),
    ),
    [
      ["数据账号", ["全部账号", "松坡咖啡｜官方号", "咖啡师小棠", "松坡咖啡（西湖店）", "松坡咖啡 · 滨江店"]],
      ["数据时间", ["近 7 天", "近 30 天"]],
    ],
  );
  assert.deepEqual(await texts(page, "#workspace .metric-card"), ["内容浏览—尚未回读", "点赞—尚未回读", "收藏—尚未回读", "评论—尚未回读"]);
  assert.deepEqual(await texts(page, "#workspace .empty.panel h3"), ["还没有真实数据"]);
  await page.click("#workspace [data-action='refresh-data']");
  assert.equal(await toastText(page), "真实账号与数据回读尚未接入");
});

test("the side bar's plus opens the settings of dy-2 whatever the filter; a card opens its own account's", async (t) => {
  const page = await openWorkbench(t, browser, server);
  await page.click("#account-list [data-account='xhs-main']");
  await page.click("[data-action='add-account']");
  assert.deepEqual(await texts(page, "#dialog-root .modal > h2"), ["松坡咖啡 · 滨江店"]);
  assert.deepEqual(await texts(page, "#dialog-root .detail-row p"), [
    "独立环境 4 · 不与其他账号共用登录态",
    "由店主在可见浏览器中完成，不读取密码或Cookie",
    "当前：只做内容",
    "运行时随包内置，启动入口待当前版本联调",
  ]);
  assert.equal(await page.locator("#dialog-root [data-account-mode]").inputValue(), "只做内容");
  assert.deepEqual(
    await page.locator("#dialog-root .tag").evaluateAll((tags) => tags.map((tag) => [tag.className, tag.textContent])),
    [
      ["tag amber", "待完善"],
      ["tag orange", "已绑定"],
    ],
  );
  await page.keyboard.press("Escape");

  await page.click("[data-action='settings'] >> nth=0");
  assert.deepEqual(await texts(page, "#dialog-root .modal > h2"), ["松坡咖啡｜官方号"], "the side bar's settings follow the filter");
  await page.keyboard.press("Escape");

  await page.click("#workspace [data-account-settings='dy-1']");
  assert.deepEqual(await texts(page, "#dialog-root .modal > h2"), ["松坡咖啡（西湖店）"]);
  await page.click("#dialog-root [data-action='account-login']");
  assert.equal(await toastText(page), "指纹浏览器只在桌面应用中启动");
  await page.click("#dialog-root [data-action='close-browser']");
  assert.equal(await toastText(page), "指纹浏览器只在桌面应用中启动", "closing does nothing in static preview");
  await page.click("#dialog-root [data-action='close-dialog']");
  assert.equal(await page.locator("#dialog-root").innerHTML(), "");
});

test("Escape closes a dialog and gives the focus back to its opener; without a dialog it changes nothing", async (t) => {
  const page = await openWorkbench(t, browser, server);
  await page.click(".sidebar [data-view='data']");
  await page.focus("#workspace select >> nth=0");
  await page.keyboard.press("Escape");
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "数据账号");

  await page.click("[data-action='projects']");
  assert.equal(await page.evaluate(() => document.activeElement.textContent), "我的运营默认项目 · 4 个账号", "the first button takes the focus");
  await page.keyboard.press("Escape");
  assert.equal(await page.locator("#dialog-root").innerHTML(), "");
  assert.equal(await page.evaluate(() => document.activeElement.dataset.action), "projects");

  // A dialog opened from a dialog: its opener is gone, so closing leaves the focus alone.
  await page.click("[data-action='projects']");
  await page.click("#dialog-root [data-action='new-project']");
  await page.keyboard.press("Escape");
  assert.equal(await page.locator("#dialog-root").innerHTML(), "");
  assert.equal(await page.evaluate(() => document.activeElement === document.body), true);
});

test("window buttons in static preview say the desktop client controls the window", async (t) => {
  const page = await openWorkbench(t, browser, server);
  for (const which of ["minimize", "maximize", "close"]) {
    await page.evaluate(() => document.getElementById("toast").replaceChildren());
    await page.click(`[data-window='${which}']`);
    assert.equal(await page.locator("#toast").innerHTML(), '<div class="toast">窗口控制由桌面客户端提供</div>', which);
  }
});

test("a second notice within 2.8 s replaces the first and stays its own full 2.8 s", async (t) => {
  const page = await openWorkbench(t, browser, server);
  await page.click(".sidebar [data-view='data']");
  await page.clock.install({ time: new Date("2026-10-30T10:00:00+08:00") });
  await page.clock.pauseAt(new Date("2026-10-30T10:00:01+08:00"));
  await page.click("[data-window='close']");
  await page.clock.runFor(2000);
  await page.click("#workspace [data-action='refresh-data']");
  assert.equal(await toastText(page), "真实账号与数据回读尚未接入");
  await page.clock.runFor(2799);
  assert.equal(await toastText(page), "真实账号与数据回读尚未接入", "the first notice's timer clears nothing");
  await page.clock.runFor(1);
  assert.equal(await page.locator("#toast").innerHTML(), "");
});

test("a new project name shows everywhere but in the projects list, and survives a restart", async (t) => {
  const page = await openWorkbench(t, browser, server);
  await page.click("[data-action='projects']");
  await page.click("#dialog-root [data-action='new-project']");
  await page.fill("#new-project-name", "   ");
  await page.click("#dialog-root [data-action='create-project']");
  assert.equal(await toastText(page), "给项目起个名字");
  assert.deepEqual(await texts(page, "#dialog-root .modal > h2"), ["新建项目"]);

  await page.fill("#new-project-name", "  咖啡师个人号 ");
  await page.click("#dialog-root [data-action='create-project']");
  assert.equal(await toastText(page), "项目已创建");
  assert.equal(await page.locator("#dialog-root").innerHTML(), "");
  assert.deepEqual(await texts(page, "#project-name, #project-title, #workspace .breadcrumb"), ["咖啡师个人号", "咖啡师个人号", "咖啡师个人号 / 全部账号"]);
  await page.click("#assistant-rail");
  assert.deepEqual(await texts(page, "#assistant [data-vt-context]"), ["咖啡师个人号 · 全部账号"]);
  await page.click("[data-action='projects']");
  assert.deepEqual(await texts(page, "#dialog-root .choice strong"), ["我的运营", "新建项目"]);

  assert.deepEqual(JSON.parse(await page.evaluate((key) => localStorage.getItem(key), STORAGE_KEY)).project, "咖啡师个人号");
  await page.reload();
  await rendered(page);
  assert.deepEqual(await texts(page, "#project-name"), ["咖啡师个人号"]);
});

test("the assistant panel opens and closes, and its shortcuts, text and voice answer", async (t) => {
  const page = await openWorkbench(t, browser, server);
  await page.click("#account-list [data-account='dy-1']");
  await page.click("#workspace .page-actions [data-action='assistant']");
  assert.deepEqual([await page.locator("#assistant").isVisible(), await page.locator("#assistant-rail").isHidden()], [true, true]);
  assert.deepEqual(await texts(page, "#assistant [data-vt-context], #assistant [data-vt-message]"), [
    "我的运营 · 松坡咖啡（西湖店）",
    "我可以协助你管理账号、编辑内容、准备发布和查看任务。\n\n当前真实模型与平台执行尚未接入，你可以先直接使用工作台。",
  ]);
  assert.deepEqual(await texts(page, "#assistant [data-vt-action='shortcut']"), ["做一条新品内容", "整理待办", "看看账号数据"]);

  await page.click("#assistant [data-action-id='tasks']");
  assert.equal((await pageHeadTexts(page)).title, "任务");
  await page.click("#assistant [data-action-id='data']");
  assert.equal((await pageHeadTexts(page)).title, "账号数据");
  await page.fill("#assistant [data-vt-input]", "帮我写一条新品文案");
  await page.click("#assistant [data-vt-action='send']");
  assert.equal(await toastText(page), "栖禾模型尚未接入，可先使用相同的工作台功能");
  await page.click("#assistant [data-vt-action='voice']");
  assert.equal(await toastText(page), "语音输入待接入，不会调用真实麦克风");
  await page.click("#assistant [data-action-id='new-content']");
  assert.deepEqual(
    [(await texts(page, ".editor-top h1"))[0], await page.locator("#editor-account").inputValue()],
    ["新建内容", "dy-1"],
    "the first shortcut opens a new draft for the filtered account",
  );

  await page.click("#assistant .vt-collab-close");
  assert.deepEqual([await page.locator("#assistant").isHidden(), await page.locator("#assistant-rail").isVisible()], [true, true]);
  assert.equal(await page.locator("#assistant").innerHTML(), "");
});

test("a mode change in static preview is kept in the page and in local storage", async (t) => {
  const page = await openWorkbench(t, browser, server);
  await page.click("#workspace [data-account-settings='xhs-staff']");
  await page.selectOption("#dialog-root [data-account-mode]", "每篇确认");
  assert.equal(await toastText(page), "已修改当前账号的运营方式");
  assert.deepEqual((await sidebarAccounts(page))[1], ["xhs-staff", "小红书", "咖啡师小棠", "小红书 · 每篇确认"]);
  assert.deepEqual(await texts(page, "#dialog-root .detail-row p >> nth=2"), ["当前：单次发布"], "the open dialog is not redrawn");
  assert.deepEqual(JSON.parse(await page.evaluate((key) => localStorage.getItem(key), STORAGE_KEY)).accounts, [
    { id: "xhs-main", mode: "连续运营" },
    { id: "xhs-staff", mode: "每篇确认" },
    { id: "dy-1", mode: "连续运营" },
    { id: "dy-2", mode: "只做内容" },
  ]);
  await page.reload();
  await rendered(page);
  assert.deepEqual((await sidebarAccounts(page))[1], ["xhs-staff", "小红书", "咖啡师小棠", "小红书 · 每篇确认"]);
});

test("a full local storage keeps each change in the page, and its notice is the last word", async (t) => {
  const editDraft = (action) => async (page) => {
    await page.click("#workspace [data-content='draft-xhs'].content-row");
    await page.fill("#editor-title", "秋日限定");
    await page.click(`[data-action='${action}']`);
  };
  // Nothing was stored, so the editor stays open on the copy and no dialog follows the save.
  const keptInEditor = async (page) => {
    const { view, editing, contents } = await pageState(page, ["view", "editing", "contents"]);
    assert.deepEqual([view, editing.title, contents[0].title], ["editor", "秋日限定", "秋日限定"]);
    assert.equal(await page.locator("#dialog-root").innerHTML(), "");
  };
  const cases = [
    {
      name: "a new project",
      act: async (page) => {
        await page.click("[data-action='projects']");
        await page.click("#dialog-root [data-action='new-project']");
        await page.fill("#new-project-name", "滨江店");
        await page.click("#dialog-root [data-action='create-project']");
      },
      kept: async (page) => assert.deepEqual(await texts(page, "#project-name, #project-title"), ["滨江店", "滨江店"]),
    },
    {
      name: "a mode change",
      act: async (page) => {
        await page.click("#workspace [data-account-settings='xhs-staff']");
        await page.selectOption("#dialog-root [data-account-mode]", "每篇确认");
      },
      kept: async (page) => assert.deepEqual((await sidebarAccounts(page))[1][3], "小红书 · 每篇确认"),
    },
    { name: "保存草稿", act: editDraft("save-draft"), kept: keptInEditor },
    { name: "定时发布", act: editDraft("schedule"), kept: keptInEditor },
    { name: "发布", act: editDraft("publish"), kept: keptInEditor },
  ];
  for (const { name, act, kept } of cases) {
    const page = await openWorkbench(t, browser, server);
    await page.evaluate(() => {
      Storage.prototype.setItem = () => {
        throw new DOMException("quota", "QuotaExceededError");
      };
    });
    await recordToasts(page);
    await act(page);
    await t.test(name, async () => {
      assert.deepEqual(await toastsSeen(page), ["本地保存空间不足，请先处理旧草稿"]);
      await kept(page);
    });
  }
});

test("a local task goes first, updates the counter and the runtime line at once, and is saved", async (t) => {
  const page = await openWorkbench(t, browser, server, { saved: { tasks: [{ id: "task-1", title: "旧任务", detail: "", status: "待联调", time: "昨天" }] } });
  await page.clock.install({ time: new Date("2026-10-30T10:00:00Z") });
  await page.clock.pauseAt(new Date("2026-10-30T10:00:05Z"));
  await page.evaluate(async () => {
    document.getElementById("runtime-status").textContent = "";
    (await import("/page/status.js")).addTask("桂花拿铁 · 定时准备", "本地安排，自动执行待联调");
  });
  assert.deepEqual(await texts(page, "#task-count, #runtime-status"), ["2", "内置运行时 · 预览模式"]);
  assert.deepEqual(JSON.parse(await page.evaluate((key) => localStorage.getItem(key), STORAGE_KEY)).tasks, [
    { id: `task-${Date.parse("2026-10-30T10:00:05Z")}`, title: "桂花拿铁 · 定时准备", detail: "本地安排，自动执行待联调", status: "待联调", time: "刚刚" },
    { id: "task-1", title: "旧任务", detail: "", status: "待联调", time: "昨天" },
  ]);
  assert.deepEqual(await texts(page, "#workspace .summary-item strong >> nth=2"), ["1"], "views follow at the next render");
});
