// Texts from local storage and from the host are data, never markup: hostile names, ids and
// figures must show as the characters they are in every view and dialog and run nothing.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { eventually, startServedBrowser, closeServedBrowser } from "./support/page-harness.mjs";
import { answerWith, hostCalls, openWorkbench, pngFile, texts, toastText } from "./support/workbench.mjs";

let server;
let browser;
before(async () => ({ server, browser } = await startServedBrowser()));
after(() => closeServedBrowser({ server, browser }));

// Markup that would run script or load a file if it ever reached the page as markup (a load from
// the page's origin fails the test through the guard as well), and quotes that would leave an
// attribute.
const HOSTILE = `<img src="x" onerror="window.__x=1">&amp;<script>window.__x=2</script>`;
const HOSTILE_ID = `x" autofocus onfocus="window.__x=3" data-y='`;

/** Nothing of the hostile texts became an element, an attribute or a script. */
async function assertInert(page, where) {
  const found = await page.evaluate(() => ({
    x: typeof window.__x,
    scripts: document.querySelectorAll("script").length,
    handlers: [...document.querySelectorAll("*")].flatMap((node) => node.getAttributeNames().filter((name) => name.startsWith("on") || name === "autofocus")),
    images: [...new Set([...document.images].map((image) => image.getAttribute("src")))].sort(),
  }));
  assert.deepEqual(
    found,
    { x: "undefined", scripts: 1, handlers: [], images: ["assets/douyin.png", "assets/veltrim.png", "assets/xiaohongshu.png"] },
    where,
  );
}

/** Visits every view, then the projects dialog and the assistant, checking each. */
async function visitEverything(page) {
  for (const view of ["home", "content", "tasks", "data"]) {
    await page.click(`.sidebar [data-view='${view}']`);
    await assertInert(page, view);
  }
  await page.click("[data-action='projects']");
  await assertInert(page, "projects dialog");
  await page.keyboard.press("Escape");
  await page.click("#assistant-rail");
  assert.deepEqual(await texts(page, "#assistant [data-vt-context]"), [`${HOSTILE} · 全部账号`]);
  await assertInert(page, "assistant");
  await page.click("#assistant .vt-collab-close");
}

test("hostile texts from local storage render as text in static preview", async (t) => {
  const saved = {
    project: HOSTILE,
    accounts: ["xhs-main", "xhs-staff", "dy-1", "dy-2"].map((id) => ({ id, mode: HOSTILE })),
    contents: [{ id: HOSTILE_ID, account: "dy-1", title: HOSTILE, body: HOSTILE, script: "", format: HOSTILE, status: HOSTILE, time: HOSTILE, assets: [] }],
    tasks: [{ id: HOSTILE_ID, title: HOSTILE, detail: HOSTILE, status: HOSTILE, time: HOSTILE }],
  };
  const page = await openWorkbench(t, browser, server, { saved });
  await assertInert(page, "first render");
  assert.deepEqual(await texts(page, "#project-name, #project-title, #workspace .breadcrumb"), [HOSTILE, HOSTILE, `${HOSTILE} / 全部账号`]);
  assert.deepEqual(await texts(page, "#account-list small"), ["小红书", "小红书", "抖音", "抖音"].map((label) => `${label} · ${HOSTILE}`));
  assert.deepEqual(
    await page.locator("#workspace .content-row").evaluateAll((rows) =>
      rows.map((row) => [row.dataset.content, row.querySelector("h3").textContent, row.querySelector("p").innerText, row.querySelector(".tag").textContent]),
    ),
    [[HOSTILE_ID, HOSTILE, `抖音 · 松坡咖啡（西湖店）\n竖屏视频 · ${HOSTILE}`, HOSTILE]],
  );
  await visitEverything(page);
  await page.click(".sidebar [data-view='tasks']");
  assert.deepEqual(await texts(page, "#workspace .task-row strong, #workspace .task-row p, #workspace .task-time"), [HOSTILE, HOSTILE, HOSTILE]);
  await page.click(".sidebar [data-view='home']");
  await page.click("#workspace [data-account-settings='dy-1']");
  assert.deepEqual(await texts(page, "#dialog-root .detail-row p >> nth=2"), [`当前：${HOSTILE}`]);
  await assertInert(page, "settings dialog");
});

test("hostile texts from the host render as text in desktop mode, ids included", async (t) => {
  const account = {
    id: HOSTILE_ID,
    platform: HOSTILE,
    name: HOSTILE,
    note: HOSTILE,
    profileRef: HOSTILE,
    mode: HOSTILE,
    status: HOSTILE,
    fans: HOSTILE,
    views: HOSTILE,
    interactions: HOSTILE,
  };
  const snapshot = {
    project: HOSTILE,
    accounts: [account, { ...account, id: "dy-1", platform: "douyin", name: "西湖店", fans: "—", views: "—", interactions: "—" }],
    contents: [{ id: HOSTILE_ID, accountId: HOSTILE_ID, title: HOSTILE, body: HOSTILE, script: HOSTILE, format: "note", status: HOSTILE, scheduledTime: HOSTILE, assets: [{ id: HOSTILE_ID, kind: HOSTILE }] }],
    tasks: [{ id: HOSTILE_ID, contentId: HOSTILE_ID, title: HOSTILE, detail: HOSTILE, status: HOSTILE, createdAt: HOSTILE }],
    persistedState: {},
  };
  const executions = [
    { id: HOSTILE_ID, contentId: "none", status: "pending_approval", steps: [HOSTILE], versionDigest: HOSTILE, createdAt: HOSTILE },
    { id: HOSTILE_ID, contentId: "none", status: HOSTILE, steps: [HOSTILE], versionDigest: HOSTILE, createdAt: HOSTILE },
  ];
  const page = await openWorkbench(t, browser, server, {
    answers: {
      get_workbench_snapshot: { value: snapshot },
      list_all_executions: { value: executions },
      get_runtime_status: { value: { ready: false, root: HOSTILE, chromium: HOSTILE, python: HOSTILE, reason: HOSTILE } },
      set_account_mode: { error: HOSTILE },
    },
  });
  await assertInert(page, "first render");
  await visitEverything(page);

  await page.click(".sidebar [data-view='tasks']");
  assert.deepEqual(
    await page.locator("#workspace .task-row").evaluateAll((rows) => rows.map((row) => [row.querySelector("strong").textContent, row.querySelector("p").textContent, row.querySelector("button")?.dataset.execution])),
    [
      [HOSTILE, `待店主确认发布 · ${HOSTILE}`, HOSTILE_ID],
      [HOSTILE, `${HOSTILE} · ${HOSTILE}`, undefined],
    ],
  );

  await page.click(`#account-list .account-filter >> nth=0`);
  assert.deepEqual(await texts(page, "#workspace .breadcrumb, #workspace .page-title p"), [`${HOSTILE} / ${HOSTILE}`, `小红书 · ${HOSTILE}`]);
  await page.click(".sidebar [data-view='home']");
  assert.deepEqual(await texts(page, "#workspace .account-stats strong"), [HOSTILE, HOSTILE, HOSTILE, "—", "—", "—"]);
  await page.click("#workspace .account-card [data-account-settings] >> nth=0");
  assert.deepEqual(await texts(page, "#dialog-root .modal > h2, #dialog-root .detail-row p"), [
    HOSTILE,
    `${HOSTILE} · 不与其他账号共用登录态`,
    "由店主在可见浏览器中完成，不读取密码或Cookie",
    `当前：${HOSTILE}`,
    `运行时未就绪：${HOSTILE}`,
  ]);
  await assertInert(page, "settings dialog");

  await page.click("#dialog-root [data-action='account-login']");
  assert.equal(await toastText(page), `指纹浏览器运行时未就绪：${HOSTILE}`);
  await page.selectOption("#dialog-root [data-account-mode]", "每篇确认");
  await eventually(async () => (await toastText(page)) === `运营方式保存失败：${HOSTILE}`);
  assert.deepEqual((await hostCalls(page)).at(-1), { command: "set_account_mode", args: { accountId: HOSTILE_ID, mode: "每篇确认" } });
  await answerWith(page, { set_account_mode: { value: { ...account, mode: HOSTILE } } });
  await page.selectOption("#dialog-root [data-account-mode]", "连续运营");
  await eventually(async () => (await toastText(page)) === "已修改当前账号的运营方式");
  await assertInert(page, "after the mode change");
});

test("hostile texts reach the editor, its preview and the publish and schedule dialogs as text", async (t) => {
  const asset = { id: HOSTILE_ID, kind: "image", label: HOSTILE, icon: HOSTILE };
  const contents = [{ id: HOSTILE_ID, account: "xhs-main", title: HOSTILE, body: HOSTILE, script: "", format: "note", status: HOSTILE, time: "今天 18:30", assets: [asset] }];
  const page = await openWorkbench(t, browser, server, { saved: { contents } });
  await page.click(".sidebar [data-view='content']");
  await page.click("#workspace .content-row");
  await assertInert(page, "editor");
  assert.deepEqual(await page.locator("#editor-title").inputValue(), HOSTILE);
  assert.deepEqual(await page.locator("#editor-body").inputValue(), HOSTILE);
  assert.deepEqual(await texts(page, ".editor-form header .tag, .preview-cover .visual, [data-preview-title], [data-preview-body], .preview-note"), [
    HOSTILE,
    HOSTILE,
    HOSTILE,
    HOSTILE,
    `当前：${HOSTILE} · 共1张，按当前顺序准备`,
  ]);
  await page.fill("#editor-title", HOSTILE_ID);
  assert.deepEqual(await texts(page, "[data-preview-title]"), [HOSTILE_ID]);
  await page.click("[data-action='schedule']");
  await assertInert(page, "schedule dialog");
  await page.keyboard.press("Escape");
  await page.click("[data-action='publish']");
  assert.deepEqual(await texts(page, "#dialog-root .notice >> nth=0"), [`${HOSTILE_ID}小红书 · 松坡咖啡｜官方号图文笔记 · 1 份素材`]);
  await assertInert(page, "publish dialog");
});

test("hostile texts from the host reach the history, the approval dialog and the plans as text", async (t) => {
  const content = { id: HOSTILE_ID, accountId: "xhs-main", title: HOSTILE, body: HOSTILE, script: HOSTILE, format: "vertical-video", status: HOSTILE, scheduledTime: HOSTILE, assets: [{ id: HOSTILE_ID, kind: "video" }] };
  const plan = { id: HOSTILE_ID, accountId: HOSTILE_ID, frequency: HOSTILE, executedCount: HOSTILE, quantityLimit: HOSTILE, contentScope: [HOSTILE, HOSTILE], scheduledAt: HOSTILE, status: "active" };
  const page = await openWorkbench(t, browser, server, {
    answers: {
      get_workbench_snapshot: { value: { project: "p", accounts: [], contents: [content], tasks: [], persistedState: {} } },
      list_plans: { value: [plan] },
      list_executions: { value: [{ id: HOSTILE_ID, action: HOSTILE, status: HOSTILE, steps: [HOSTILE], createdAt: HOSTILE }] },
      save_content: { value: content },
      save_asset: { error: HOSTILE },
      request_publish: { value: { executionId: HOSTILE_ID, runId: HOSTILE, approvalId: HOSTILE, versionDigest: HOSTILE, summary: HOSTILE } },
    },
  });
  await page.click("#workspace .content-row");
  await eventually(async () => (await page.locator(".editor-form .notice").count()) === 1);
  assert.deepEqual(await texts(page, ".editor-form .notice .spread"), [`${HOSTILE} · ${HOSTILE}${HOSTILE} · ${HOSTILE}`]);
  assert.deepEqual(await page.locator("#editor-script").inputValue(), HOSTILE);
  await assertInert(page, "editor with history");
  await page.setInputFiles("#asset-file-input", pngFile(HOSTILE, "x"));
  await eventually(async () => (await toastText(page)) === `素材落盘失败：${HOSTILE}；素材未落盘，未加入当前版本`);
  await page.click("[data-action='publish']");
  await eventually(async () => (await page.locator("#dialog-root .modal").count()) === 1);
  assert.deepEqual(await texts(page, "#dialog-root .notice >> nth=0"), [`${HOSTILE}小红书 · 松坡咖啡｜官方号 · 竖屏视频版本摘要：${HOSTILE}`]);
  await assertInert(page, "approval dialog");
  await page.keyboard.press("Escape");
  await page.click("[data-action='close-editor']");
  await page.click("#workspace .page-head [data-action='continuous']");
  assert.deepEqual(await texts(page, "#dialog-root .detail-row strong, #dialog-root .detail-row p"), [
    `松坡咖啡｜官方号 · ${HOSTILE}`,
    `运行中 · 已执行 ${HOSTILE} / ${HOSTILE} · 范围：${HOSTILE}、${HOSTILE}`,
  ]);
  assert.deepEqual(await page.locator("#dialog-root [data-plan-id]").evaluateAll((nodes) => nodes.map((node) => node.dataset.planId)), [HOSTILE_ID, HOSTILE_ID]);
  await assertInert(page, "plans dialog");
});
