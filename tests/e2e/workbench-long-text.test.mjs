// Texts the owner typed, as long and as strange as they come: a project name of 150 letters
// without a break, a content title and a plan scope of 600, an account name and a title of 300,
// and right-to-left overrides in the project name, an account name, a title and a file's name. At
// the smallest window and on a full-HD screen, every window control and every dialog button stays
// where a click reaches it, the side bar and the editor's action bar stay low, and the page's own
// words keep their order.
// Screenshots go to test-results/screenshots for a person to look at.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { eventually, startServedBrowser, closeServedBrowser } from "./support/page-harness.mjs";
import { REPO_ROOT } from "./support/static-server.mjs";
import { draftContent, openWorkbench, pngFile, texts } from "./support/workbench.mjs";

const SHOTS_DIR = path.join(REPO_ROOT, "test-results/screenshots");

let server;
let browser;
before(async () => {
  await mkdir(SHOTS_DIR, { recursive: true });
  ({ server, browser } = await startServedBrowser());
});
after(() => closeServedBrowser({ server, browser }));

const unbroken = (word, length) => word.repeat(Math.ceil(length / word.length)).slice(0, length);
const LONG_TITLE = unbroken("OsmanthusLatte", 600);
const LONG_SCOPE = unbroken("AutumnMenuPhotos", 600);
const NAMES = {
  "a 150-letter project name": unbroken("SongpoCoffee", 150),
  "a right-to-left override in the project name": "\u202e松坡咖啡 Songpo",
};

const draft = draftContent("c-1", LONG_TITLE, ["3f2a.png"]);
const plan = { id: "p-1", accountId: "xhs-main", frequency: "daily", executedCount: 2, quantityLimit: 8, contentScope: [LONG_SCOPE], scheduledAt: "18:30", status: "active", createdAt: "", updatedAt: "" };
const request = { executionId: "exec-9", runId: "run-1", approvalId: "appr-1", versionDigest: "0123456789abcdef", summary: "" };

/** The controls matching `selector` that a click at their centre would not reach. */
const unreachable = (page, selector) =>
  page.locator(selector).evaluateAll((controls) =>
    controls
      .filter((control) => {
        const box = control.getBoundingClientRect();
        const hit = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
        return hit === null || !control.contains(hit);
      })
      .map((control) => control.textContent.trim()),
  );

/** Whether the `fixed` words at the end of `selector`'s text are drawn in reading order. */
const readsInOrder = (page, selector, fixed) =>
  page.locator(selector).evaluate((element, fixed) => {
    const boxes = [];
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
      for (let i = 0; i < node.length; i++) {
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        boxes.push(range.getBoundingClientRect());
      }
    }
    const own = boxes.slice(boxes.length - fixed.length).filter((box) => box.width > 0);
    return own.every((box, i) => i === 0 || box.top > own[i - 1].top + 1 || box.left >= own[i - 1].right - 0.5);
  }, fixed);

const overflows = (page, selector) => page.locator(selector).evaluate((element) => element.scrollWidth > element.clientWidth);

test("long and right-to-left owner texts leave every control in reach and the page's own words in order", async (t) => {
  for (const viewport of [
    { width: 1120, height: 720 },
    { width: 1920, height: 1080 },
  ]) {
    for (const [name, project] of Object.entries(NAMES)) {
      const size = `${viewport.width}x${viewport.height}`;
      const page = await openWorkbench(t, browser, server, {
        viewport,
        answers: {
          get_workbench_snapshot: { value: { project, accounts: [], contents: [draft], tasks: [], persistedState: {} } },
          list_plans: { value: [plan] },
          save_content: { value: draft },
          request_publish: { value: request },
        },
      });
      const shot = (screen) => page.screenshot({ path: path.join(SHOTS_DIR, `long-text-${screen}-${name.includes("override") ? "rtl" : "long"}-${size}.png`) });
      await t.test(`${name}, ${size}`, async () => {
        assert.deepEqual(await unreachable(page, ".titlebar [data-window]"), [], "window controls");
        assert.equal(await readsInOrder(page, "#workspace .breadcrumb", " / 全部账号"), true, "breadcrumb");
        assert.deepEqual(await texts(page, "#workspace .breadcrumb"), [`${project} / 全部账号`]);
        await page.click(".sidebar [data-view='content']");
        assert.deepEqual(await unreachable(page, "#workspace .content-row .tag, #workspace .page-actions .btn"), [], "the title leaves its tag alone");
        assert.equal(await overflows(page, "#workspace"), false);
        await shot("content");

        await page.click("#workspace .page-head [data-action='continuous']");
        assert.deepEqual(await unreachable(page, "#dialog-root .modal button"), [], "plan dialog");
        assert.equal(await overflows(page, "#dialog-root .modal"), false);
        await shot("plans");
        await page.keyboard.press("Escape");

        await page.click("#workspace [data-content='c-1']");
        assert.deepEqual(await unreachable(page, ".titlebar [data-window], .editor-actions .btn"), [], "editor");
        await page.click("[data-action='publish']");
        await page.waitForSelector("#dialog-root [data-action='approve-publish']");
        assert.deepEqual(await unreachable(page, "#dialog-root .modal button"), [], "publish dialog");
        assert.equal(await overflows(page, "#dialog-root .modal"), false);
        await shot("publish");
      });
    }
  }
});

// A project, an account and a title named by the owner with a right-to-left override. The
// override must end with the owner's text: every line that puts the page's own words or another
// name after it holds the text in an isolating element, the page's words outside it.
const RTL_PROJECT = "\u202e松坡咖啡 Songpo";
const RTL_NAME = "\u202e西湖店 West Lake";
const RTL_TITLE = "\u202e桂花拿铁 Latte";
const LONG_NAME = unbroken("SongpoCoffeeHangzhou", 300);
const LONG_CONTENT_TITLE = unbroken("OsmanthusLatteIsBack", 300);

const hostAccount = (id, platform, name) => ({
  id,
  platform,
  name,
  note: "门店",
  profileRef: "独立环境 1",
  mode: "连续运营",
  status: "待登录",
  fans: "—",
  views: "—",
  interactions: "—",
});

/** The child nodes of `selector`'s first match: the page's words as text, an isolated owner text as {isolated}. */
const parts = (page, selector) =>
  page
    .locator(selector)
    .first()
    .evaluate((element) =>
      [...element.childNodes].map((node) => {
        if (node.nodeType === Node.TEXT_NODE) return node.textContent;
        const isolating = getComputedStyle(node).unicodeBidi === "isolate";
        return isolating ? { isolated: node.textContent } : { [node.localName]: node.textContent };
      }),
    );

test("right-to-left owner texts stay inside their isolates in the task row, the assistant's context and the content row", async (t) => {
  for (const viewport of [
    { width: 1120, height: 720 },
    { width: 1920, height: 1080 },
  ]) {
    const size = `${viewport.width}x${viewport.height}`;
    const content = { ...draftContent("c-rtl", RTL_TITLE, ["3f2a.png"]), accountId: "dy-1" };
    const page = await openWorkbench(t, browser, server, {
      viewport,
      answers: {
        get_workbench_snapshot: {
          value: { project: RTL_PROJECT, accounts: [hostAccount("xhs-main", "xiaohongshu", "官方号"), hostAccount("dy-1", "douyin", RTL_NAME)], contents: [content], tasks: [], persistedState: {} },
        },
        save_content: { value: content },
      },
    });
    await t.test(size, async () => {
      assert.deepEqual(await parts(page, "#workspace .content-row p"), ["抖音 · ", { isolated: RTL_NAME }, { br: "" }, "图文笔记 · ", { isolated: "今天 18:30" }]);
      assert.deepEqual(await parts(page, "#account-list [data-account='dy-1'] .account-name"), [{ isolated: RTL_NAME }]);

      await page.click("#workspace [data-content='c-rtl']");
      assert.deepEqual(await parts(page, ".editor-actions .status"), ["抖音 · ", { isolated: RTL_NAME }]);
      await page.click("[data-action='schedule']");
      await page.click("#dialog-root [data-action='confirm-schedule']");
      await page.waitForSelector("#dialog-root .modal", { state: "detached" });
      await page.click(".sidebar [data-view='tasks']");
      assert.deepEqual(await parts(page, "#workspace .task-row strong"), [{ isolated: RTL_TITLE }, " · 定时准备"]);
      await page.screenshot({ path: path.join(SHOTS_DIR, `rtl-task-row-${size}.png`) });

      // The account's name after the project's must not come out mirrored.
      await page.click("#account-list [data-account='xhs-main']");
      await page.click("#assistant-rail");
      assert.deepEqual(await parts(page, "#assistant [data-vt-context] > span"), [{ isolated: RTL_PROJECT }, " · ", { isolated: "官方号" }]);
      await page.screenshot({ path: path.join(SHOTS_DIR, `rtl-assistant-${size}.png`) });
    });
  }
});

// The bar over the form's lower edge: how tall it is, and which of the two fields has its first
// line (where the caret is) behind something once focused the way the keyboard focuses it.
const editorFit = (page) =>
  page.evaluate(() => {
    const covered = ["editor-title", "editor-body"].filter((id) => {
      const field = document.getElementById(id);
      field.focus();
      const box = field.getBoundingClientRect();
      return document.elementFromPoint(box.x + box.width / 2, box.y + Math.min(box.height / 2, 20)) !== field;
    });
    return { barHeight: Math.round(document.querySelector(".editor-actions").getBoundingClientRect().height), covered };
  });

test("a 300-letter account name and title keep the side-bar entry and the editor's action bar low", async (t) => {
  for (const viewport of [
    { width: 1120, height: 720 },
    { width: 1920, height: 1080 },
  ]) {
    const size = `${viewport.width}x${viewport.height}`;
    const content = draftContent("c-long", LONG_CONTENT_TITLE, ["3f2a.png"]);
    const page = await openWorkbench(t, browser, server, {
      viewport,
      answers: {
        get_workbench_snapshot: {
          value: { project: "松坡咖啡", accounts: [hostAccount("xhs-main", "xiaohongshu", LONG_NAME), hostAccount("dy-1", "douyin", "西湖店")], contents: [content], tasks: [], persistedState: {} },
        },
        save_asset: { hold: true },
      },
    });
    await t.test(size, async () => {
      // Two lines of the name and the mode's line, like an entry whose name takes two lines.
      const entries = await page.locator("#account-list .account-filter").evaluateAll((buttons) =>
        buttons.map((button) => ({ height: Math.round(button.getBoundingClientRect().height), title: button.querySelector(".account-name").title, mode: button.querySelector("small").textContent })),
      );
      assert.deepEqual(entries, [
        { height: 75, title: LONG_NAME, mode: "小红书 · 连续运营" },
        { height: 54, title: "西湖店", mode: "抖音 · 连续运营" },
      ]);
      assert.equal(await overflows(page, ".sidebar"), false);

      // The content's row takes two lines of its title and a line each for its account and time,
      // wherever it stands; its lines carry the whole texts as their titles.
      const row = (place) =>
        page.locator(`${place} .content-row`).evaluate((button) => ({
          height: Math.round(button.getBoundingClientRect().height),
          titles: [...button.querySelectorAll("h3, p")].map((line) => line.title),
        }));
      const rowShown = { height: 98, titles: [LONG_CONTENT_TITLE, `小红书 · ${LONG_NAME}\n图文笔记 · 今天 18:30`] };
      assert.deepEqual(await row("#workspace"), rowShown);
      await page.click("#workspace [data-content='c-long']");
      assert.deepEqual(await row(".editor-library"), rowShown);
      assert.deepEqual(await editorFit(page), { barHeight: 49, covered: [] });
      assert.equal(await page.locator(".editor-actions .status").getAttribute("title"), `小红书 · ${LONG_NAME}`);
      assert.deepEqual(await unreachable(page, ".editor-actions .btn"), []);
      assert.equal(await overflows(page, "#workspace"), false);
      await page.screenshot({ path: path.join(SHOTS_DIR, `long-name-editor-${size}.png`) });

      // The upload's progress takes a line of its own above the buttons, and no more.
      await page.setInputFiles("#asset-file-input", pngFile("新品.png", "新品"));
      await page.waitForSelector("#upload-progress");
      assert.deepEqual(await editorFit(page), { barHeight: 75, covered: [] });
      // Read at once: the progress moves on while the upload runs.
      assert.equal(await page.locator("#upload-progress").evaluate((line) => line.title === line.textContent), true);
      await page.screenshot({ path: path.join(SHOTS_DIR, `long-name-uploading-${size}.png`) });

      // Neither the data view's account choice nor the assistant's context line runs sideways.
      await page.click("#account-list [data-account='xhs-main']");
      await page.click(".sidebar [data-view='data']");
      await page.click("#assistant-rail");
      assert.deepEqual([await overflows(page, "#workspace"), await overflows(page, "#assistant")], [false, false]);
      assert.equal(await page.locator("#assistant [data-vt-context]").getAttribute("title"), `松坡咖啡 · ${LONG_NAME}`);
      await page.screenshot({ path: path.join(SHOTS_DIR, `long-name-data-assistant-${size}.png`) });
    });
  }
});

// Files named with a right-to-left override, refused by the page (no media header) and by the host
// (a refusal that repeats the name): every notice holds the name, or the host's text, in an
// isolate of its own, and the page's words after it keep their order.
test("notices about a file named with a right-to-left override hold its name, or the host's text, in an isolate", async (t) => {
  const menu = "\u202e价目表.png";
  const poster = "\u202e新品海报.png";
  const hostRefusal = `素材超过 10485760 字节上限：${poster}（10485761 字节）`;
  for (const viewport of [
    { width: 1120, height: 720 },
    { width: 1920, height: 1080 },
  ]) {
    const size = `${viewport.width}x${viewport.height}`;
    const page = await openWorkbench(t, browser, server, {
      viewport,
      answers: {
        get_workbench_snapshot: { value: { project: "松坡咖啡", accounts: [], contents: [draftContent("c-1", "新品", ["3f2a.png"])], tasks: [], persistedState: {} } },
        save_asset: { error: hostRefusal },
      },
    });
    await page.click("#workspace [data-content='c-1']");
    const noticeAfter = async (file, text) => {
      await page.setInputFiles("#asset-file-input", file);
      await eventually(async () => (await page.locator("#toast").textContent()) === text, { timeoutMs: 120_000 });
      return parts(page, "#toast .toast");
    };
    await t.test(size, async () => {
      const refused = `素材落盘失败：不支持的素材格式（只接受明确的图片/视频文件头）：${menu}；素材未落盘，未加入当前版本`;
      assert.deepEqual(await noticeAfter({ name: menu, mimeType: "image/png", buffer: Buffer.from("价目表：桂花拿铁 28 元\n") }, refused), [
        "素材落盘失败：不支持的素材格式（只接受明确的图片/视频文件头）：",
        { isolated: menu },
        "；素材未落盘，未加入当前版本",
      ]);
      assert.equal(await readsInOrder(page, "#toast .toast", "；素材未落盘，未加入当前版本"), true);
      await page.screenshot({ path: path.join(SHOTS_DIR, `rtl-refused-file-${size}.png`) });

      const sentBack = `素材落盘失败：${hostRefusal}；素材未落盘，未加入当前版本`;
      assert.deepEqual(await noticeAfter(pngFile(poster), sentBack), [
        "素材落盘失败：",
        { isolated: hostRefusal },
        "；素材未落盘，未加入当前版本",
      ]);
      assert.equal(await readsInOrder(page, "#toast .toast", "；素材未落盘，未加入当前版本"), true);
    });
  }
});
