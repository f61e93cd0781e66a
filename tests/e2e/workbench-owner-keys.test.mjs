// The owner at work while the host takes its time, and at the keyboard: files still uploading
// when a save is pressed, a content opened again while its save is on its way, plans changed
// while their dialog was closed and opened again, a double Enter or a held key on a control
// that opens a dialog, Tab going round each dialog, a new content written and published with
// the keyboard alone through the file chooser, an account chosen with the arrow keys, and Escape
// while an input method composes. The stand-in bridge holds answers back until the test releases
// them.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { eventually, startServedBrowser, closeServedBrowser } from "./support/page-harness.mjs";
import {
  STARTUP_COMMANDS,
  heldCount,
  hostCalls,
  openWorkbench,
  pageState,
  pngFile,
  release,
  texts,
  toastText,
  draftContent as content,
} from "./support/workbench.mjs";

let server;
let browser;
before(async () => ({ server, browser } = await startServedBrowser()));
after(() => closeServedBrowser({ server, browser }));

const C1 = content("c-1", "桂花拿铁回归", ["a.png", "b.png"]);
const SNAPSHOT = { project: "松坡咖啡", accounts: [], contents: [C1, content("c-2", "另一条", ["other.png"])], tasks: [], persistedState: {} };
const REQUEST = { executionId: "exec-9", runId: "run-1", approvalId: "appr-1", versionDigest: "0123456789abcdef", summary: "xhs-main · 桂花拿铁回归" };
const PLAN = { id: "p-1", accountId: "xhs-main", frequency: "daily", executedCount: 0, quantityLimit: 4, contentScope: ["门店日常"], scheduledAt: "18:30", status: "active", createdAt: "", updatedAt: "" };
const READY = { ready: true, root: "/data/runtime", chromium: "/data/runtime/chrome", python: "/data/runtime/python", reason: null };
const PICTURE = pngFile("新品.png", "新品");

// Desktop mode on the snapshot above; without answers, the static preview on its samples.
const open = (t, answers) =>
  openWorkbench(t, browser, server, answers === undefined ? {} : { answers: { get_workbench_snapshot: { value: SNAPSHOT }, ...answers } });
const callsMade = async (page) => (await hostCalls(page)).filter((call) => !STARTUP_COMMANDS.includes(call.command));
const commandsMade = async (page) => (await callsMade(page)).map((call) => call.command);
const shows = (page, notice) => eventually(async () => (await toastText(page)) === notice);
const dialogShown = (page) => eventually(async () => (await page.locator("#dialog-root .modal").count()) === 1);
const noDialog = async (page) => (await page.locator("#dialog-root").innerHTML()) === "";
const assetIds = async (page) => (await pageState(page, ["editing"])).editing.assets.map((asset) => asset.id);

/** How the controls matching `selector` look: their text, disabled, marked busy. */
const marks = (page, selector) =>
  page.locator(selector).evaluateAll((nodes) => nodes.map((node) => [node.textContent, node.disabled, node.getAttribute("aria-busy")]));

/** What has the focus: the dialog itself, or a control by its text (or id). */
const focused = (page) =>
  page.evaluate(() => {
    const element = document.activeElement;
    if (element?.matches("#dialog-root .modal")) return "dialog";
    return element?.id || element?.textContent.trim() || element?.tagName;
  });

async function editContent(page, id) {
  await page.click(`#workspace [data-content='${id}']`);
  await eventually(async () => (await pageState(page, ["contentId"])).contentId === id);
}

const ACTIONS = ".editor-actions [data-action]";
const ADD = "#asset-picker [data-vt-action='add']";

/** Presses Tab until `last` has the focus: the stops on the way, a stop held over several presses (a date's parts) once. */
async function tabTo(page, last) {
  const stops = [];
  for (let presses = 0; stops.at(-1) !== last && presses < 40; presses++) {
    await page.keyboard.press("Tab");
    const stop = await focused(page);
    if (stop !== stops.at(-1)) stops.push(stop);
  }
  return stops;
}

/**
 * From now on the page's file choosers come to the test instead of the system; `chooseWithEnter`
 * opens one from the focused control and chooses `files` there. The browser is told without
 * waiting for it, so this is asked for before the owner's first key; a chooser nobody takes is
 * cancelled at once by headless Chromium.
 */
function takeFileChoosers(page) {
  const opened = [];
  page.on("filechooser", (chooser) => opened.push(chooser));
  return {
    async chooseWithEnter(files) {
      await page.keyboard.press("Enter");
      await (await eventually(() => opened.shift())).setFiles(files);
    },
  };
}

// Files chosen, then one of the editor's actions pressed while the host still stores them: the
// action waits, held and busy beside the upload's progress, and saves the files once they are in.
const uploadRow = (action, answers, afterSaving) => ({
  name: `upload, then ${action}`,
  answers: { save_asset: { hold: true }, save_content: { value: content("c-1", "桂花拿铁回归", ["a.png", "b.png", "new-1.png"]) }, ...answers },
  async run(page) {
    await editContent(page, "c-1");
    await page.setInputFiles("#asset-file-input", PICTURE);
    await eventually(async () => (await heldCount(page, "save_asset")) === 1);
    assert.deepEqual(await marks(page, ACTIONS), [["保存草稿", true, "true"], ["定时发布", true, "true"], ["发布", true, "true"]]);
    assert.equal(await page.locator("#upload-progress").textContent(), "素材上传中 1/1 · 等待落盘");
    // A press that still arrives (a control that was pressed as it was being held) saves nothing.
    await page.locator(`[data-action='${action}']`).dispatchEvent("click");
    assert.deepEqual(await commandsMade(page), ["list_executions", "save_asset"]);

    await release(page, "save_asset", { value: { id: "new-1.png" } });
    await shows(page, "已落盘 1 份本地素材");
    assert.deepEqual(await marks(page, ACTIONS), [["保存草稿", false, null], ["定时发布", false, null], ["发布", false, null]]);
    assert.equal(await page.locator("#upload-progress").count(), 0);
    await page.click(`[data-action='${action}']`);
    await afterSaving(page);
    const saves = (await callsMade(page)).filter((call) => call.command === "save_content");
    assert.deepEqual(saves.map((call) => call.args.edit.assets.map((asset) => asset.id)), [["a.png", "b.png", "new-1.png"]]);
  },
});

// A press of Enter that opens a dialog, pressed twice or held until the key repeats: it acts on
// nothing inside the dialog, which takes the first focus itself where its first button would
// change a record or a running process.
const pressKinds = {
  "double Enter": async (page) => {
    await page.keyboard.press("Enter");
    await page.keyboard.press("Enter");
  },
  "a held Enter that repeats": async (page) => {
    await page.keyboard.down("Enter");
    await page.keyboard.down("Enter");
    await page.keyboard.down("Enter");
    await page.keyboard.up("Enter");
  },
};
const openers = [
  { name: "连续运营", answers: { list_plans: { value: [PLAN] } }, control: "#workspace .page-head [data-action='continuous']", untouched: async (page) => assert.deepEqual(await commandsMade(page), []) },
  {
    name: "账号设置",
    answers: { get_runtime_status: { value: READY }, open_account_browser: { value: { pid: 42 } } },
    control: ".sidebar [data-action='settings']",
    untouched: async (page) => assert.deepEqual(await commandsMade(page), []),
  },
  {
    name: "素材库",
    answers: {},
    before: (page) => editContent(page, "c-1"),
    control: ".sidebar [data-action='assets']",
    untouched: async (page) => assert.deepEqual(await assetIds(page), ["a.png", "b.png"]),
  },
];
const keyRows = openers.flatMap((opener) =>
  Object.entries(pressKinds).map(([kind, press]) => ({
    name: `${kind} on ${opener.name}`,
    answers: opener.answers,
    async run(page) {
      await opener.before?.(page);
      await page.focus(opener.control);
      await press(page);
      await dialogShown(page);
      assert.equal(await focused(page), "dialog");
      await opener.untouched(page);
    },
  })),
);

// Each modal dialog: Tab and Shift+Tab go round its controls and never reach the page behind.
const dialogs = [
  { name: "运营项目", open: (page) => page.click(".sidebar [data-action='projects']") },
  {
    name: "新建项目",
    open: async (page) => {
      await page.click(".sidebar [data-action='projects']");
      await page.click("#dialog-root [data-action='new-project']");
    },
  },
  { name: "账号设置", open: (page) => page.click(".sidebar [data-action='settings']") },
  { name: "连续运营", answers: { list_plans: { value: [PLAN] } }, open: (page) => page.click("#workspace .page-head [data-action='continuous']") },
  {
    name: "素材库",
    open: async (page) => {
      await editContent(page, "c-1");
      await page.click(".sidebar [data-action='assets']");
    },
  },
  {
    name: "确认发布",
    answers: { save_content: { value: C1 }, request_publish: { value: REQUEST } },
    open: async (page) => {
      await editContent(page, "c-1");
      await page.click("[data-action='publish']");
    },
  },
  {
    name: "定时发布",
    answers: { save_content: { value: C1 } },
    open: async (page) => {
      await editContent(page, "c-1");
      await page.click("[data-action='schedule']");
    },
  },
];
const tabRows = dialogs.map((shown) => ({
  name: `Tab and Shift+Tab in ${shown.name}`,
  answers: shown.answers ?? {},
  async run(page) {
    await shown.open(page);
    await dialogShown(page);
    const stops = await page.locator("#dialog-root .modal").evaluate((modal) =>
      [...modal.querySelectorAll("button, input, select")].map((element) => element.id || element.textContent.trim()),
    );
    const round = async (key) => {
      const seen = [];
      for (let i = 0; i < stops.length * 2; i++) {
        await page.keyboard.press(key);
        assert.equal(await page.evaluate(() => document.querySelector("#dialog-root .modal").contains(document.activeElement)), true, `${key} ${i + 1}`);
        seen.push(await focused(page));
      }
      return seen;
    };
    // Two rounds each way, in the dialog's own order, wherever the first press lands.
    const inOrder = (seen, order) => seen.map((_, i) => order[(order.indexOf(seen[0]) + i) % order.length]);
    const forward = await round("Tab");
    assert.deepEqual(forward, inOrder(forward, stops));
    const backward = await round("Shift+Tab");
    assert.deepEqual(backward, inOrder(backward, [...stops].reverse()));
  },
}));

test("the owner while the host takes its time, and at the keyboard: one row each", async (t) => {
  const rows = [
    uploadRow("save-draft", {}, (page) => shows(page, "草稿已保存到本地内容库")),
    uploadRow("publish", { request_publish: { value: REQUEST } }, dialogShown),
    uploadRow("schedule", {}, dialogShown),
    {
      name: "upload, then the editor closes: the stored file is named as added to no content",
      answers: { save_asset: { hold: true } },
      async run(page) {
        await editContent(page, "c-1");
        await page.setInputFiles("#asset-file-input", PICTURE);
        await eventually(async () => (await heldCount(page, "save_asset")) === 1);
        await page.click("[data-action='close-editor']");
        await release(page, "save_asset", { value: { id: "new-1.png" } });
        await shows(page, "新品.png 已落盘，但选择时的编辑器已关闭，未加入任何内容");
        assert.deepEqual((await pageState(page, ["contents"])).contents[0].assets.map((asset) => asset.id), ["a.png", "b.png"]);
      },
    },
    {
      name: "a content opened again while its save is on its way opens with the saved version",
      answers: { save_content: { hold: true } },
      async run(page) {
        await editContent(page, "c-1");
        await page.fill("#editor-title", "桂花拿铁回归（第二版）");
        await page.click("[data-action='save-draft']");
        await page.click(".editor-library [data-content='c-1']");
        assert.equal(await page.inputValue("#editor-title"), "桂花拿铁回归（第二版）", "nothing opens before the save answers");
        assert.deepEqual(await marks(page, ".editor-library [data-content='c-1']"), [[await page.textContent(".editor-library [data-content='c-1']"), true, "true"]]);
        await release(page, "save_content", { value: { ...C1, title: "桂花拿铁回归（第二版）" } });
        await eventually(async () => (await pageState(page, ["view", "contentId"])).view === "editor");
        await eventually(async () => (await page.inputValue("#editor-title")) === "桂花拿铁回归（第二版）");
        assert.deepEqual((await pageState(page, ["contentId", "editing"])).editing.title, "桂花拿铁回归（第二版）");
        assert.deepEqual(await commandsMade(page), ["list_executions", "save_content", "list_executions"]);
      },
    },
    {
      name: "a plan created while its dialog was closed and opened again shows in the new opening",
      answers: { create_plan: { hold: true } },
      async run(page) {
        await page.click("#workspace .page-head [data-action='continuous']");
        await page.click("#dialog-root [data-action='create-plan']");
        await page.keyboard.press("Escape");
        await page.click("#workspace .page-head [data-action='continuous']");
        assert.deepEqual(await texts(page, "#dialog-root .plan-rows"), ["还没有连续运营计划。计划只负责排程，每一篇仍需你确认发布。"]);
        await page.fill("#plan-scope", "秋季新品");
        await release(page, "create_plan", { value: PLAN });
        await shows(page, "计划已保存，发布仍需你逐篇确认");
        assert.deepEqual(await texts(page, "#dialog-root .detail-row strong, #dialog-root .detail-row p"), ["松坡咖啡｜官方号 · daily", "运行中 · 已执行 0 / 4 · 范围：门店日常"]);
        assert.deepEqual([await page.inputValue("#plan-scope"), await focused(page)], ["秋季新品", "plan-scope"], "what the owner fills in stays");
      },
    },
    {
      name: "a plan paused while its dialog was closed and opened again shows paused in the new opening",
      answers: { list_plans: { value: [PLAN] }, set_plan_status: { hold: true } },
      async run(page) {
        await page.click("#workspace .page-head [data-action='continuous']");
        await page.click("#dialog-root [data-plan-status='paused']");
        await page.keyboard.press("Escape");
        await page.click("#workspace .page-head [data-action='continuous']");
        await release(page, "set_plan_status", { value: { ...PLAN, status: "paused" } });
        await shows(page, "已暂停该计划，未来不再排新内容");
        assert.deepEqual(await texts(page, "#dialog-root .detail-row p, #dialog-root .detail-row button"), ["已暂停 · 已执行 0 / 4 · 范围：门店日常", "恢复", "取消"]);
      },
    },
    {
      name: "after a plan's status changes the focus stays in its place, and Escape takes it back to the opener",
      answers: { list_plans: { value: [PLAN] }, set_plan_status: { hold: true } },
      async run(page) {
        await page.focus("#workspace .page-head [data-action='continuous']");
        await page.keyboard.press("Enter");
        await page.keyboard.press("Tab");
        assert.equal(await focused(page), "暂停");
        await page.keyboard.press("Enter");
        await release(page, "set_plan_status", { value: { ...PLAN, status: "paused" } });
        await shows(page, "已暂停该计划，未来不再排新内容");
        assert.equal(await focused(page), "恢复");
        await page.keyboard.press("Escape");
        assert.ok(await noDialog(page));
        assert.equal(await focused(page), "↻ 连续运营");
      },
    },
    ...keyRows,
    ...tabRows,
    {
      name: "a new content written and published with the keyboard alone: the title has the keyboard at once, ＋ 添加 again once the chosen file is in",
      answers: { save_asset: { hold: true }, save_content: { value: content("c-9", "秋季新品", ["new-1.png"]) }, request_publish: { value: REQUEST } },
      async run(page) {
        const choosers = takeFileChoosers(page);
        await page.focus("#workspace .page-head [data-action='new-content']");
        await page.keyboard.press("Enter");
        assert.equal(await focused(page), "editor-title");
        await page.keyboard.type("秋季新品");
        await page.keyboard.press("Shift+Tab");
        await page.keyboard.press("Shift+Tab");
        assert.equal(await focused(page), "＋ 添加");
        await choosers.chooseWithEnter(PICTURE);
        assert.equal(await focused(page), "＋ 添加");
        await release(page, "save_asset", { value: { id: "new-1.png" } });
        await shows(page, "已落盘 1 份本地素材");
        assert.equal(await focused(page), "＋ 添加", "the picker drawn anew with the file keeps the keyboard where it was");
        assert.deepEqual(await tabTo(page, "发布"), ["从素材库选择", "editor-title", "editor-body", "editor-date", "editor-time", "保存草稿", "定时发布", "发布"]);
        await page.keyboard.press("Enter");
        await dialogShown(page);
        const saves = (await callsMade(page)).filter((call) => call.command === "save_content");
        assert.deepEqual(
          saves.map(({ args }) => [args.edit.title, args.edit.assets]),
          [["秋季新品", [{ id: "new-1.png", kind: "image" }]]],
        );
      },
    },
    {
      name: "a saved content opens with the keyboard after its title: a key adds to the title",
      answers: {},
      async run(page) {
        await editContent(page, "c-1");
        await page.keyboard.type("！");
        assert.deepEqual([await focused(page), await page.inputValue("#editor-title")], ["editor-title", "桂花拿铁回归！"]);
      },
    },
    {
      name: "static preview: the file chooser cancelled, then files that join at once, leave the keyboard on ＋ 添加",
      async run(page) {
        await page.click("#workspace .page-head [data-action='new-content']");
        await page.focus(ADD);
        // Headless Chromium cancels a chooser that no test takes.
        await page.keyboard.press("Enter");
        assert.equal(await focused(page), "＋ 添加");
        await page.setInputFiles("#asset-file-input", [PICTURE, { ...PICTURE, name: "窗景.png" }]);
        assert.deepEqual(await texts(page, "#asset-picker .vt-asset-card .vt-asset-image"), ["图片▧", "图片▧"]);
        assert.equal(await focused(page), "＋ 添加");
      },
    },
    {
      name: "an account chosen with the arrow keys keeps the keyboard on the selector, which goes on choosing",
      answers: {},
      async run(page) {
        await page.click("#workspace .page-head [data-action='new-content']");
        await page.focus("#editor-account");
        await page.keyboard.press("ArrowDown");
        assert.deepEqual([await page.inputValue("#editor-account"), await focused(page)], ["xhs-staff", "editor-account"]);
        await page.keyboard.press("ArrowDown");
        assert.deepEqual([await page.inputValue("#editor-account"), await page.inputValue("#editor-format"), await focused(page)], ["dy-1", "vertical-video", "editor-account"]);
      },
    },
    {
      name: "Escape while an input method composes leaves the dialog and its form",
      answers: {},
      async run(page) {
        await page.click(".sidebar [data-action='projects']");
        await page.click("#dialog-root [data-action='new-project']");
        await page.fill("#new-project-name", "咖啡");
        const session = await page.context().newCDPSession(page);
        await session.send("Input.imeSetComposition", { text: "shi", selectionStart: 3, selectionEnd: 3 });
        await page.keyboard.press("Escape");
        assert.equal(await page.locator("#new-project-name").count(), 1, "the dialog stays");
        await session.send("Input.insertText", { text: "师" });
        assert.equal(await page.inputValue("#new-project-name"), "咖啡师");
        await page.keyboard.press("Escape");
        assert.ok(await noDialog(page), "a plain Escape still closes it");
      },
    },
  ];
  for (const row of rows) {
    const page = await open(t, row.answers);
    await t.test(row.name, () => row.run(page));
    await page.context().close();
  }
});
