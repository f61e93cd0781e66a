// Texts the owner typed, as long and as strange as they come: a project name of 150 letters
// without a break, a content title and a plan scope of 600, and a right-to-left override in the
// project name. At the smallest window and on a full-HD screen, every window control and every
// dialog button stays where a click reaches it, and the page's own words keep their order.
// Screenshots go to test-results/screenshots for a person to look at.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { startServedBrowser, closeServedBrowser } from "./support/page-harness.mjs";
import { REPO_ROOT } from "./support/static-server.mjs";
import { draftContent, openWorkbench, texts } from "./support/workbench.mjs";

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
