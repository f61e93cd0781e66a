// The content editor in both modes: the working copy and its form, the platform preview, local
// files and the asset library, and saving to local storage or to the host.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { eventually, startServedBrowser, closeServedBrowser } from "./support/page-harness.mjs";
import {
  PNG_HEADER,
  STARTUP_COMMANDS,
  STORAGE_KEY,
  hostCalls,
  openWorkbench,
  pageState,
  pngFile,
  recordToasts,
  texts,
  toastText,
  toastsSeen,
} from "./support/workbench.mjs";

let server;
let browser;
before(async () => ({ server, browser } = await startServedBrowser()));
after(() => closeServedBrowser({ server, browser }));

const NOW = Date.parse("2026-10-30T10:00:00Z");
const DEFAULT_SCRIPT = "0–4 秒：门店窗景与桂花拿铁。\n4–12 秒：桂花蜜与浓缩融合。\n12–20 秒：窗边喝咖啡，门店地址。";
const LIBRARY = {
  window: { id: "window", kind: "image", label: "门店窗景", icon: "▧" },
  latte: { id: "latte", kind: "image", label: "桂花拿铁", icon: "☕" },
  art: { id: "art", kind: "image", label: "拉花特写", icon: "✿" },
  making: { id: "making", kind: "video", label: "制作花絮 · 20 秒", icon: "▶" },
};

const saved = (page) => page.evaluate((key) => JSON.parse(localStorage.getItem(key)), STORAGE_KEY);
const callsAfterStartup = async (page) => (await hostCalls(page)).filter((call) => !STARTUP_COMMANDS.includes(call.command));
const value = (page, selector) => page.locator(selector).inputValue();

/** What the form shows: heading, selects with their options, fields and the action bar. */
async function formTexts(page) {
  const options = (selector) =>
    page.locator(`${selector} option`).evaluateAll((nodes) => nodes.map((node) => [node.value, node.textContent, node.selected]));
  return {
    heading: (await texts(page, ".editor-top h1"))[0],
    account: await options("#editor-account"),
    format: await options("#editor-format"),
    labels: await texts(page, ".editor-form .field > label"),
    title: await value(page, "#editor-title"),
    body: await value(page, "#editor-body"),
    script: (await page.locator("#editor-script").count()) === 0 ? null : await value(page, "#editor-script"),
    date: await value(page, "#editor-date"),
    time: await value(page, "#editor-time"),
    status: await texts(page, ".editor-form header .tag"),
    actions: await texts(page, ".editor-actions > *"),
  };
}

/** What the preview shows, part by part. */
async function previewTexts(page) {
  return page.locator(".editor-preview").evaluate((aside) => {
    const text = (selector) => aside.querySelector(selector)?.textContent ?? null;
    return {
      heading: text("h3"),
      header: text(".preview-header"),
      account: [aside.querySelector(".preview-account img").alt, text(".preview-account strong")],
      cover: [aside.querySelector(".preview-cover").className, text(".preview-cover")],
      title: text("[data-preview-title]"),
      body: text("[data-preview-body]"),
      interactions: text(".preview-interactions"),
      note: text(".preview-note"),
      paging: text(".preview-paging"),
      closing: text(".editor-note"),
    };
  });
}

const CLOSING = "预览与后续执行共用账号、素材顺序和文案。最终平台效果以真实回执为准。";
const ACCOUNT_OPTIONS = [
  ["xhs-main", "小红书 · 松坡咖啡｜官方号"],
  ["xhs-staff", "小红书 · 咖啡师小棠"],
  ["dy-1", "抖音 · 松坡咖啡（西湖店）"],
  ["dy-2", "抖音 · 松坡咖啡 · 滨江店"],
];
const accountOptions = (selected) => ACCOUNT_OPTIONS.map(([id, text]) => [id, text, id === selected]);

test("a sample note opens in the editor with its form, its account's contents and its preview", async (t) => {
  const page = await openWorkbench(t, browser, server);
  await page.click("#workspace [data-content='draft-xhs'].btn");
  assert.deepEqual(await formTexts(page), {
    heading: "编辑内容",
    account: accountOptions("xhs-main"),
    format: [
      ["note", "图文笔记", true],
      ["vertical-video", "视频笔记", false],
    ],
    labels: ["发布账号", "内容形式", "素材 多张图片按顺序准备", "标题", "正文 / 发布文案", "发布日期", "发布时间"],
    title: "把秋天装进杯子，桂花拿铁限时回归",
    body: "推开店门，就闻到了今年第一口桂花香。\n\n桂花蜜融进丝滑拿铁，咖啡香里多了一点秋天的甜。\n\n#杭州咖啡 #桂花拿铁",
    script: null,
    date: "2026-10-30",
    time: "18:30",
    status: ["草稿"],
    actions: ["小红书 · 松坡咖啡｜官方号", "保存草稿", "定时发布", "发布"],
  });
  assert.deepEqual(await texts(page, ".editor-top > *"), ["‹ 返回内容库编辑内容选择账号与形式，再准备素材和发布内容。", "✦ 让栖禾协助"]);
  assert.deepEqual(await texts(page, ".editor-library header"), ["这个账号的内容每个账号独立准备"]);
  assert.deepEqual(await page.locator(".editor-library .content-row").evaluateAll((rows) => rows.map((row) => row.dataset.content)), ["draft-xhs"]);
  assert.deepEqual(await page.locator("[data-view].active").count(), 0, "no view is active in the editor");
  assert.deepEqual(await previewTexts(page), {
    heading: "小红书发布预览",
    header: "小红书 · 图文效果",
    account: ["小红书", "松坡咖啡｜官方号"],
    cover: ["preview-cover", "SONGPO COFFEE秋天是桂花味的▧"],
    title: "把秋天装进杯子，桂花拿铁限时回归",
    body: "推开店门，就闻到了今年第一口桂花香。\n\n桂花蜜融进丝滑拿铁，咖啡香里多了一点秋天的甜。\n\n#杭州咖啡 #桂花拿铁",
    interactions: "♡ 赞☆ 收藏💬 评论",
    note: "当前：门店窗景 · 共3张，按当前顺序准备",
    paging: "1 / 3",
    closing: CLOSING,
  });

  // The picker's preview steps the platform preview; a reorder starts it again at the cover.
  await page.click("#asset-picker [data-vt-action='preview'][data-index='2'].vt-asset-image");
  const stepped = await previewTexts(page);
  assert.deepEqual([stepped.cover[1], stepped.note, stepped.paging], ["SONGPO COFFEE秋天是桂花味的✿", "当前：拉花特写 · 共3张，按当前顺序准备", "3 / 3"]);
  await page.click("#asset-picker [data-vt-action='cover'][data-index='2']");
  assert.deepEqual((await pageState(page, ["editing"])).editing.assets.map((asset) => asset.id), ["art", "window", "latte"]);
  assert.deepEqual((await previewTexts(page)).paging, "1 / 3");

  // Leaving through the back button saves nothing.
  await page.fill("#editor-title", "不会保存的标题");
  await page.click("[data-action='close-editor']");
  assert.deepEqual(await pageState(page, ["view", "contentId", "editing"]), { view: "content", contentId: null, editing: null });
  assert.equal((await texts(page, "#workspace .content-row h3"))[0], "把秋天装进杯子，桂花拿铁限时回归");
  assert.equal(await saved(page), null);
});

test("a content's time opens as its hours and minutes, else 18:30", async (t) => {
  const contents = ["今天 07:05", "明天", "", "9:30 或 21:45"].map((time, index) => ({
    id: `c-${index}`,
    account: "dy-2",
    title: "t",
    body: "",
    script: "",
    format: "note",
    status: "草稿",
    time,
    assets: [],
  }));
  const page = await openWorkbench(t, browser, server, { saved: { contents } });
  const times = [];
  for (const content of contents) {
    await page.evaluate(async (id) => (await import("/page/editor.js")).openEditor(id), content.id);
    times.push(await value(page, "#editor-time"));
  }
  assert.deepEqual(times, ["07:05", "18:30", "18:30", "21:45"]);
});

test("a new draft starts on the filtered account and is refused without a title, then without assets", async (t) => {
  const page = await openWorkbench(t, browser, server);
  await page.click("#account-list [data-account='dy-2']");
  await page.click("#workspace .page-head [data-action='new-content']");
  const form = await formTexts(page);
  assert.deepEqual(
    [form.heading, form.account, form.format, form.title, form.script, form.time, form.status],
    [
      "新建内容",
      accountOptions("dy-2"),
      [
        ["note", "图文（待平台核验）", false],
        ["vertical-video", "竖屏短视频", true],
      ],
      "",
      DEFAULT_SCRIPT,
      "18:30",
      ["草稿"],
    ],
  );
  const preview = await previewTexts(page);
  assert.deepEqual([preview.title, preview.body, preview.note, preview.paging], ["输入标题后在这里预览", "正文会与发布版本保持一致。", "竖屏视频 · 素材与字幕以当前版本为准", "0 / 0"]);

  // A title of blanks counts as none, even when the assets are missing too.
  for (const [title, action, notice] of [
    ["", "save-draft", "先填写标题"],
    ["   ", "save-draft", "先填写标题"],
    ["   ", "publish", "先填写标题"],
    ["   ", "schedule", "先填写标题"],
    [" 新品 ", "save-draft", "至少添加一份素材"],
    [" 新品 ", "publish", "至少添加一份素材"],
  ]) {
    await page.fill("#editor-title", title);
    await page.click(`.editor-actions [data-action='${action}']`);
    assert.equal(await toastText(page), notice, `${JSON.stringify(title)} ${action}`);
  }
  assert.equal(await page.locator("#dialog-root").innerHTML(), "", "no dialog opens");
  assert.equal(await saved(page), null);
  assert.deepEqual((await pageState(page, ["contents"])).contents.length, 2);
});

test("switching to a Douyin account turns the format to video and keeps title, body and assets", async (t) => {
  const page = await openWorkbench(t, browser, server);
  await page.click("#workspace [data-content='draft-xhs'].content-row");
  await page.fill("#editor-title", "改过的标题");
  await page.selectOption("#editor-account", "dy-1");
  const form = await formTexts(page);
  assert.deepEqual(
    [form.account, form.format, form.labels[2], form.title, form.script, form.actions[0]],
    [
      accountOptions("dy-1"),
      [
        ["note", "图文（待平台核验）", false],
        ["vertical-video", "竖屏短视频", true],
      ],
      "素材 视频与封面",
      "改过的标题",
      DEFAULT_SCRIPT,
      "抖音 · 松坡咖啡（西湖店）",
    ],
  );
  const editing = (await pageState(page, ["editing"])).editing;
  assert.deepEqual([editing.account, editing.format, editing.script], ["dy-1", "vertical-video", ""], "the default script is only shown");
  assert.deepEqual(editing.assets.map((asset) => asset.id), ["window", "latte", "art"]);
  assert.deepEqual(await page.locator(".editor-library .content-row").evaluateAll((rows) => rows.map((row) => row.dataset.content)), ["draft-dy"]);
  const video = await previewTexts(page);
  assert.deepEqual(
    [video.heading, video.header, video.account, video.cover, video.note],
    ["抖音发布预览", "抖音 · 视频效果", ["抖音", "松坡咖啡（西湖店）"], ["preview-cover video dark", "视频笔记▶00:20"], "竖屏视频 · 素材与字幕以当前版本为准"],
  );

  // A Douyin picture note has a dark cover and no script field.
  await page.selectOption("#editor-format", "note");
  assert.equal((await formTexts(page)).script, null);
  assert.deepEqual((await previewTexts(page)).cover, ["preview-cover dark", "SONGPO COFFEE秋天是桂花味的▧"]);

  // Saved without touching the script field, the script stays empty.
  await page.selectOption("#editor-format", "vertical-video");
  await page.click("[data-action='save-draft']");
  assert.deepEqual(
    (await saved(page)).contents.find((item) => item.id === "draft-xhs"),
    {
      id: "draft-xhs",
      account: "dy-1",
      title: "改过的标题",
      body: "推开店门，就闻到了今年第一口桂花香。\n\n桂花蜜融进丝滑拿铁，咖啡香里多了一点秋天的甜。\n\n#杭州咖啡 #桂花拿铁",
      script: "",
      format: "vertical-video",
      status: "草稿",
      time: "今天 18:30",
      assets: [LIBRARY.window, LIBRARY.latte, LIBRARY.art],
    },
  );
});

test("typing keeps the focus and updates only the preview's title and body", async (t) => {
  const page = await openWorkbench(t, browser, server);
  await page.click("#workspace .page-head [data-action='new-content']");
  // Marks on the form and the picker: a render would replace them.
  await page.evaluate(() => {
    document.querySelector(".editor-form").dataset.mark = "kept";
    document.querySelector("#asset-picker .vt-asset-add").dataset.mark = "kept";
  });
  await page.focus("#editor-title");
  await page.keyboard.type("秋天 <b>&");
  await page.focus("#editor-body");
  await page.keyboard.type("第一行");
  await page.keyboard.press("Enter");
  await page.keyboard.type("第二行");
  assert.equal(await page.evaluate(() => document.activeElement.id), "editor-body");
  assert.deepEqual(await page.locator("[data-mark='kept']").count(), 2, "nothing rendered");
  assert.deepEqual(
    [(await previewTexts(page)).title, (await previewTexts(page)).body],
    ["秋天 <b>&", "第一行\n第二行"],
  );
  const editing = (await pageState(page, ["editing"])).editing;
  assert.deepEqual([editing.title, editing.body], ["秋天 <b>&", "第一行\n第二行"]);

  await page.fill("#editor-title", "");
  await page.fill("#editor-body", "");
  await page.fill("#editor-date", "2026-11-02");
  await page.fill("#editor-time", "07:45");
  const preview = await previewTexts(page);
  assert.deepEqual([preview.title, preview.body], ["输入标题后在这里预览", "正文会与发布版本保持一致。"]);
  const fields = (await pageState(page, ["editing"])).editing;
  assert.deepEqual([fields.date, fields.time], ["2026-11-02", "07:45"], "every field writes its own key");
});

test("files chosen in static preview get ids of their own and their kinds from the browser's type", async (t) => {
  const page = await openWorkbench(t, browser, server);
  await page.click("#workspace [data-content='draft-xhs'].content-row");
  await page.clock.setFixedTime(NOW);
  await recordToasts(page);
  await page.setInputFiles("#asset-file-input", [
    { name: "门店.png", mimeType: "image/png", buffer: Buffer.from("png") },
    { name: "花絮.mp4", mimeType: "video/mp4", buffer: Buffer.from("mp4") },
    { name: "无类型", mimeType: "", buffer: Buffer.from("?") },
  ]);
  await eventually(async () => (await toastsSeen(page)).length === 1);
  assert.deepEqual(await toastsSeen(page), ["已选择 3 份本地素材"]);
  assert.deepEqual((await pageState(page, ["editing"])).editing.assets, [
    LIBRARY.window,
    LIBRARY.latte,
    LIBRARY.art,
    { id: `upload-${NOW}-3`, kind: "image", label: "门店.png", icon: "▧" },
    { id: `upload-${NOW}-4`, kind: "video", label: "花絮.mp4", icon: "▶" },
    { id: `upload-${NOW}-5`, kind: "image", label: "无类型", icon: "▧" },
  ]);
  assert.equal(await page.locator("#asset-file-input").inputValue(), "", "the same file can be chosen again");
  assert.equal(await page.locator("#asset-picker .vt-asset-card").count(), 6);

  // The picker's add tile opens the system's chooser on the same input.
  const [chooser] = await Promise.all([page.waitForEvent("filechooser"), page.click("#asset-picker .vt-asset-add")]);
  assert.equal(chooser.isMultiple(), true);
  await chooser.setFiles({ name: "再来一张.jpg", mimeType: "image/jpeg", buffer: Buffer.from("jpg") });
  await eventually(async () => (await pageState(page, ["editing"])).editing.assets.length === 7);
  assert.deepEqual((await pageState(page, ["editing"])).editing.assets[6], { id: `upload-${NOW}-6`, kind: "image", label: "再来一张.jpg", icon: "▧" });
  assert.deepEqual(await toastsSeen(page), ["已选择 3 份本地素材", "已选择 1 份本地素材"]);
  assert.equal(await saved(page), null, "choosing files saves nothing");
});

test("the asset library adds a library asset once, and does nothing outside the editor", async (t) => {
  const page = await openWorkbench(t, browser, server);
  await page.click("#workspace .page-head [data-action='new-content']");
  await page.click("#asset-picker [data-vt-action='choose']");
  assert.deepEqual(await texts(page, "#dialog-root .modal > h2, #dialog-root .choice, #dialog-root .notice, #dialog-root .modal-actions button"), [
    "素材库",
    "▧ 门店窗景图片 · 本地合成演示素材",
    "☕ 桂花拿铁图片 · 本地合成演示素材",
    "✿ 拉花特写图片 · 本地合成演示素材",
    "▶ 制作花絮 · 20 秒视频 · 本地合成演示素材",
    "素材由你手动选择或上传。不会扫描本机目录，也不会自动上传平台。",
    "上传素材",
    "完成",
  ]);
  await page.click("#dialog-root [data-choose-asset='latte']");
  assert.equal(await toastText(page), "素材已加入当前内容");
  assert.equal(await page.locator("#dialog-root").innerHTML(), "");
  assert.deepEqual((await pageState(page, ["editing"])).editing.assets, [LIBRARY.latte]);
  assert.equal((await previewTexts(page)).note, "当前：桂花拿铁 · 共1张，按当前顺序准备");

  // The same asset again: nothing happens and the dialog stays.
  await page.click("#asset-picker [data-vt-action='choose']");
  await page.click("#dialog-root [data-choose-asset='latte']");
  assert.equal(await page.locator("#dialog-root .modal").count(), 1);
  assert.deepEqual((await pageState(page, ["editing"])).editing.assets, [LIBRARY.latte]);

  // "上传素材" opens the chooser and leaves the dialog open.
  const [chooser] = await Promise.all([page.waitForEvent("filechooser"), page.click("#dialog-root [data-action='upload-assets']")]);
  await chooser.setFiles({ name: "a.png", mimeType: "image/png", buffer: Buffer.from("a") });
  await eventually(async () => (await toastText(page)) === "已选择 1 份本地素材");
  assert.equal(await page.locator("#dialog-root .modal").count(), 1);
  assert.equal((await pageState(page, ["editing"])).editing.assets.length, 2);

  // From the side bar while the editor is not shown, choosing and uploading change no content.
  await page.click("#dialog-root [data-action='close-dialog']");
  await page.click(".sidebar [data-view='content']");
  const before = await pageState(page, ["contents", "editing"]);
  await page.click(".sidebar [data-action='assets']");
  await page.click("#dialog-root [data-choose-asset='art']");
  assert.equal(await page.locator("#dialog-root .modal").count(), 1);
  await page.setInputFiles("#asset-file-input", { name: "b.png", mimeType: "image/png", buffer: Buffer.from("b") });
  await eventually(async () => (await toastText(page)) === "已选择 1 份本地素材");
  assert.deepEqual(await pageState(page, ["contents", "editing"]), before);
});

test("saving a new draft puts it first, writes local storage and survives a reload", async (t) => {
  const page = await openWorkbench(t, browser, server);
  await page.clock.setFixedTime(NOW);
  await page.click("#workspace .page-head [data-action='new-content']");
  await page.fill("#editor-title", "  新品上市  ");
  await page.fill("#editor-body", "  正文原样保存  ");
  await page.fill("#editor-time", "09:15");
  await page.click("#asset-picker [data-vt-action='choose']");
  await page.click("#dialog-root [data-choose-asset='window']");
  await page.click("[data-action='save-draft']");
  assert.equal(await toastText(page), "草稿已保存到本地内容库");
  assert.deepEqual(await pageState(page, ["view", "editing", "contentId"]), { view: "content", editing: null, contentId: `content-${NOW}` });
  const content = {
    id: `content-${NOW}`,
    account: "xhs-main",
    title: "新品上市",
    body: "  正文原样保存  ",
    script: "",
    format: "note",
    time: "今天 09:15",
    assets: [LIBRARY.window],
    status: "草稿",
  };
  assert.deepEqual((await saved(page)).contents, [content, ...(await pageState(page, ["contents"])).contents.slice(1)]);

  await page.reload();
  await page.waitForFunction(() => document.getElementById("account-list").childElementCount > 0);
  await page.click(".sidebar [data-view='content']");
  assert.deepEqual(await texts(page, "#workspace .content-row h3"), ["新品上市", "把秋天装进杯子，桂花拿铁限时回归", "杭州的秋天，藏在这杯桂花拿铁里"]);

  // Saving it again writes the same record; an existing content keeps its status.
  await page.click(`#workspace [data-content='content-${NOW}']`);
  assert.equal((await texts(page, ".editor-top h1"))[0], "编辑内容");
  await page.fill("#editor-title", "新品上市（改）");
  await page.click("[data-action='save-draft']");
  const contents = (await saved(page)).contents;
  assert.deepEqual(contents.map((item) => [item.id, item.title, item.status]), [
    [`content-${NOW}`, "新品上市（改）", "草稿"],
    ["draft-xhs", "把秋天装进杯子，桂花拿铁限时回归", "草稿"],
    ["draft-dy", "杭州的秋天，藏在这杯桂花拿铁里", "草稿"],
  ]);
});

test("an existing content keeps its status when saved in static preview", async (t) => {
  const contents = [{ id: "c-1", account: "xhs-staff", title: "排好的", body: "", script: "", format: "note", status: "本地已排程", time: "今天 20:00", assets: [LIBRARY.art] }];
  const page = await openWorkbench(t, browser, server, { saved: { contents } });
  await page.click("#workspace [data-content='c-1']");
  assert.deepEqual((await formTexts(page)).status, ["本地已排程"]);
  await page.click("[data-action='save-draft']");
  assert.deepEqual((await saved(page)).contents, [{ ...contents[0], time: "今天 20:00" }]);
});

// Desktop mode: a host that knows one content of dy-1, so that the sample "draft-xhs" is unknown.
const HOST_CONTENT = {
  id: "c-1",
  accountId: "dy-1",
  title: "新品",
  body: "正文",
  script: "",
  format: "note",
  status: "待审核",
  scheduledTime: "今天 19:00",
  assets: [{ id: "3f2a.png", kind: "image" }],
};
const SNAPSHOT = { project: "松坡咖啡", accounts: [], contents: [HOST_CONTENT], tasks: [], persistedState: {} };

test("desktop mode: an unknown content opens empty, loads its history and is first saved under its id", async (t) => {
  const history = [
    { id: "exec-2", action: "publish", status: "submitted_unverified", steps: ["requested", "approved", "submitted"], createdAt: "2026-10-30 10:00:00" },
    { id: "exec-1", action: "publish", status: "failed", steps: [], created_at: "2026-10-29 09:00:00" },
  ];
  const stored = { id: "draft-xhs", accountId: "xhs-main", title: "新品", body: "", script: "", format: "note", status: "草稿", scheduledTime: "今天 18:30", assets: [{ id: "window", kind: "image" }] };
  const page = await openWorkbench(t, browser, server, {
    answers: { get_workbench_snapshot: { value: SNAPSHOT }, list_executions: { value: history }, save_content: { value: stored } },
  });
  await page.click("#workspace [data-content='draft-xhs']");
  await eventually(async () => (await page.locator(".editor-form .notice").count()) === 1);
  const form = await formTexts(page);
  assert.deepEqual([form.heading, form.title, form.account.find((option) => option[2])?.[0]], ["编辑内容", "", "xhs-main"]);
  assert.deepEqual(await texts(page, ".editor-form .notice h4, .editor-form .notice .spread"), [
    "执行历史",
    "publish · submitted_unverifiedsubmitted · 2026-10-30 10:00:00",
    "publish · failed · 2026-10-29 09:00:00",
  ]);
  assert.deepEqual((await pageState(page, ["executions"])).executions, history);

  await page.fill("#editor-title", " 新品 ");
  await page.click("#asset-picker [data-vt-action='choose']");
  await page.click("#dialog-root [data-choose-asset='window']");
  await page.click("[data-action='save-draft']");
  await eventually(async () => (await toastText(page)) === "草稿已保存到本地内容库");
  assert.deepEqual(await callsAfterStartup(page), [
    { command: "list_executions", args: { contentId: "draft-xhs" } },
    {
      command: "save_content",
      args: {
        edit: {
          id: "draft-xhs",
          accountId: "xhs-main",
          format: "note",
          title: "新品",
          body: "",
          script: "",
          scheduledTime: "今天 18:30",
          assets: [{ id: "window", kind: "image" }],
        },
      },
    },
  ]);
  const state = await pageState(page, ["contents", "view", "editing"]);
  assert.deepEqual(state.contents[0], {
    id: "draft-xhs",
    account: "xhs-main",
    title: "新品",
    body: "",
    script: "",
    format: "note",
    status: "草稿",
    time: "今天 18:30",
    assets: [{ id: "window", kind: "image", label: "window", icon: "▧" }],
  });
  assert.deepEqual(state.contents.slice(1).map((item) => item.id), ["c-1"]);
  assert.deepEqual([state.view, state.editing], ["content", null]);
  assert.equal(await saved(page), null, "the host's business store keeps desktop saves");
});

test("desktop mode: a saved content takes the host's answer, its stored names and its status", async (t) => {
  const answer = {
    ...HOST_CONTENT,
    title: "新品（改）",
    script: "分镜",
    status: "草稿",
    scheduled_time: "今天 07:00",
    scheduledTime: undefined,
    assets: [{ id: "3f2a.png", kind: "image" }, { id: "9c1d.mp4", kind: "video" }],
  };
  const page = await openWorkbench(t, browser, server, {
    answers: { get_workbench_snapshot: { value: SNAPSHOT }, save_content: { sequence: [{ error: "内容至少需要一份素材" }, { value: null }, { value: answer }] } },
  });
  await page.click("#workspace [data-content='c-1']");
  await page.fill("#editor-title", "新品（改）");
  for (const notice of ["保存失败：内容至少需要一份素材", "保存未接入"]) {
    await page.click("[data-action='save-draft']");
    await eventually(async () => (await toastText(page)) === notice);
    assert.equal(await page.locator(".editor-form").count(), 1, "the editor stays");
  }
  await page.click("[data-action='save-draft']");
  await eventually(async () => (await toastText(page)) === "草稿已保存到本地内容库");
  assert.deepEqual((await pageState(page, ["contents"])).contents, [
    {
      id: "c-1",
      account: "dy-1",
      title: "新品（改）",
      body: "正文",
      script: "分镜",
      format: "note",
      status: "草稿",
      time: "今天 07:00",
      assets: [
        { id: "3f2a.png", kind: "image", label: "3f2a.png", icon: "▧" },
        { id: "9c1d.mp4", kind: "video", label: "9c1d.mp4", icon: "▶" },
      ],
    },
  ]);
  assert.deepEqual(await texts(page, "#workspace .content-row .tag"), ["草稿"]);
});

test("desktop mode: a 100 KB file reaches the host as Base64 of the same bytes", async (t) => {
  const bytes = Buffer.concat([PNG_HEADER, randomBytes(100 * 1024 - PNG_HEADER.length)]);
  const page = await openWorkbench(t, browser, server, {
    answers: {
      get_workbench_snapshot: { value: SNAPSHOT },
      save_asset: { value: { id: "5b7e2c.png", path: "C:\\data\\assets\\5b7e2c.png", mime: "image/png", size: bytes.length } },
    },
  });
  await page.click("#workspace [data-content='c-1']");
  await page.setInputFiles("#asset-file-input", { name: "随机.png", mimeType: "image/png", buffer: bytes });
  await eventually(async () => (await toastText(page)) === "已落盘 1 份本地素材");
  const [call] = (await callsAfterStartup(page)).filter((item) => item.command === "save_asset");
  assert.deepEqual(Object.keys(call.args), ["name", "bytesBase64"]);
  assert.equal(call.args.name, "随机.png");
  assert.match(call.args.bytesBase64, /^[A-Za-z0-9+/]*={0,2}$/);
  assert.equal(call.args.bytesBase64.length % 4, 0);
  assert.ok(Buffer.from(call.args.bytesBase64, "base64").equals(bytes), "the host gets the file's own bytes");
  assert.deepEqual((await pageState(page, ["editing"])).editing.assets, [
    { id: "3f2a.png", kind: "image", label: "3f2a.png", icon: "▧" },
    { id: "5b7e2c.png", kind: "image", label: "随机.png", icon: "▧" },
  ]);
});

test("desktop mode: files the host does not store are left out, each with its reason", async (t) => {
  const files = [
    pngFile("一.png", "1"),
    pngFile("二.png", "2"),
    { name: "三.mov", mimeType: "video/quicktime", buffer: Buffer.from("\0\0\0\x14ftypqt  3", "latin1") },
  ];
  const cases = [
    {
      name: "the second of three failing",
      answers: [{ value: { id: "a.png" } }, { error: "不支持的素材格式" }, { value: { id: "c.mov" } }],
      notices: ["素材落盘失败：不支持的素材格式", "素材落盘失败：不支持的素材格式；二.png 未加入当前版本，已落盘 2 份本地素材"],
      added: [
        { id: "a.png", kind: "image", label: "一.png", icon: "▧" },
        { id: "c.mov", kind: "video", label: "三.mov", icon: "▶" },
      ],
    },
    {
      name: "all failing, one answered without an id",
      answers: [{ error: "素材超过 10485760 字节上限：一.png（10485761 字节）" }, { value: { path: "C:\\x" } }, { value: null }],
      notices: [
        "素材落盘失败：素材超过 10485760 字节上限：一.png（10485761 字节）",
        "素材落盘失败：宿主未返回素材标识",
        "素材落盘失败：宿主未返回素材标识",
        "素材落盘失败：素材超过 10485760 字节上限：一.png（10485761 字节）；素材落盘失败：宿主未返回素材标识；素材未落盘，未加入当前版本",
      ],
      added: [],
    },
  ];
  for (const { name, answers, notices, added } of cases) {
    const page = await openWorkbench(t, browser, server, {
      answers: { get_workbench_snapshot: { value: SNAPSHOT }, save_asset: { sequence: answers } },
    });
    await page.click("#workspace [data-content='c-1']");
    await recordToasts(page);
    await page.setInputFiles("#asset-file-input", files);
    await eventually(async () => (await toastsSeen(page)).length === notices.length);
    await t.test(name, async () => {
      assert.deepEqual(await toastsSeen(page), notices);
      assert.deepEqual((await callsAfterStartup(page)).filter((call) => call.command === "save_asset").map((call) => call.args.name), ["一.png", "二.png", "三.mov"]);
      assert.deepEqual((await pageState(page, ["editing"])).editing.assets, [{ id: "3f2a.png", kind: "image", label: "3f2a.png", icon: "▧" }, ...added]);
      assert.equal(await page.locator("#asset-file-input").inputValue(), "");
    });
  }
});

// A notice lies over the editor's action bar for seconds: in the smallest window a long one across
// all its buttons. A click the owner aims at a button beneath it must reach the button, not the
// notice.
test("desktop mode: a click on 发布 or 保存草稿 beneath a notice reaches the button", async (t) => {
  const request = { executionId: "exec-9", runId: "run-1", approvalId: "appr-1", versionDigest: "0123456789abcdef", summary: "" };
  const menu = { name: `${"门店价目表".repeat(60)}.png`, mimeType: "image/png", buffer: Buffer.from("价目表") };
  const page = await openWorkbench(t, browser, server, {
    viewport: { width: 1120, height: 720 },
    answers: { get_workbench_snapshot: { value: SNAPSHOT }, save_content: { value: HOST_CONTENT }, request_publish: { value: request } },
  });
  await page.click("#workspace [data-content='c-1']");
  // A refusal whose notice names the file, then the middle of the part of the button it covers.
  const underNotice = async (action) => {
    await page.setInputFiles("#asset-file-input", menu);
    await eventually(async () => (await toastText(page)).endsWith("；素材未落盘，未加入当前版本"));
    return page.evaluate((action) => {
      const button = document.querySelector(`.editor-actions [data-action='${action}']`).getBoundingClientRect();
      const notice = document.querySelector("#toast .toast").getBoundingClientRect();
      const [left, right] = [Math.max(button.left, notice.left), Math.min(button.right, notice.right)];
      const [top, bottom] = [Math.max(button.top, notice.top), Math.min(button.bottom, notice.bottom)];
      return left < right && top < bottom ? { x: (left + right) / 2, y: (top + bottom) / 2 } : null;
    }, action);
  };

  const onPublish = await underNotice("publish");
  assert.notEqual(onPublish, null, "the notice lies over 发布");
  await page.mouse.click(onPublish.x, onPublish.y);
  await page.waitForSelector("#dialog-root [data-action='approve-publish']");
  await page.keyboard.press("Escape");

  const onSave = await underNotice("save-draft");
  assert.notEqual(onSave, null, "the notice lies over 保存草稿");
  await page.mouse.click(onSave.x, onSave.y);
  await eventually(async () => (await toastText(page)) === "草稿已保存到本地内容库");
  assert.equal((await pageState(page, ["view"])).view, "content");
});

test("desktop mode: answers that arrive after the owner opened another content stay with their own", async (t) => {
  const other = { ...HOST_CONTENT, id: "c-2", title: "另一条", assets: [{ id: "other.png", kind: "image" }] };
  const page = await openWorkbench(t, browser, server, {
    answers: {
      get_workbench_snapshot: { value: { ...SNAPSHOT, contents: [HOST_CONTENT, other] } },
      save_asset: { hold: true },
      save_content: { hold: true },
    },
  });
  const settle = (command, value) =>
    page.evaluate(
      ([command, value]) => window.__held.find((call) => call.command === command && !call.done && (call.done = true)).resolve(value),
      [command, value],
    );
  const held = (count) => eventually(() => page.evaluate((count) => window.__held.length === count, count));

  // An upload for c-1 finishes while c-2 is open: c-2's assets stay as they are, and the owner
  // learns that the stored file went into no content.
  await page.click("#workspace [data-content='c-1']");
  await page.setInputFiles("#asset-file-input", pngFile("late.png", "late"));
  await held(1);
  await page.click(".editor-library [data-content='c-2']");
  await settle("save_asset", { id: "late.png" });
  await eventually(async () => (await toastText(page)) === "late.png 已落盘，但选择时的编辑器已关闭，未加入任何内容");
  assert.deepEqual((await pageState(page, ["editing"])).editing.assets.map((asset) => asset.id), ["other.png"]);

  // A save of c-1 answered while c-2 is open leaves c-2 open as the content being edited.
  await page.click(".editor-library [data-content='c-1']");
  await page.click("[data-action='save-draft']");
  await held(2);
  await page.click(".editor-library [data-content='c-2']");
  await page.fill("#editor-title", "另一条（未存）");
  await settle("save_content", { ...HOST_CONTENT, title: "新品（存）" });
  await eventually(async () => (await toastText(page)) === "草稿已保存到本地内容库");
  const state = await pageState(page, ["contentId", "view", "editing", "contents"]);
  assert.deepEqual([state.contentId, state.view, state.editing.title], ["c-2", "editor", "另一条（未存）"]);
  assert.deepEqual(state.contents.map((item) => item.title), ["新品（存）", "另一条"]);
});
