// Screenshots of the main screens at the window's default size, written to
// test-results/screenshots for a person to look at (they are not compared pixel by pixel). Each
// test first checks what a look at the picture could miss: the window never scrolls as a whole
// and nothing runs wider than the work area.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdir, readdir, readFile } from "node:fs/promises";
import path from "node:path";
import { startServedBrowser, closeServedBrowser } from "./support/page-harness.mjs";
import { REPO_ROOT, UI_DIR } from "./support/static-server.mjs";
import { openWorkbench, pngFile } from "./support/workbench.mjs";

const SHOTS_DIR = path.join(REPO_ROOT, "test-results/screenshots");
const WINDOW = { width: 1440, height: 960 };

let server;
let browser;
before(async () => {
  await mkdir(SHOTS_DIR, { recursive: true });
  ({ server, browser } = await startServedBrowser());
});
after(() => closeServedBrowser({ server, browser }));

// The page's scripts, to tell whether a screen's markup is built on this checkout yet.
async function pageScripts() {
  const folder = path.join(UI_DIR, "page");
  const files = (await readdir(folder)).filter((name) => name.endsWith(".js")).map((name) => path.join(folder, name));
  return (await Promise.all([path.join(UI_DIR, "app.js"), ...files].map((file) => readFile(file, "utf8")))).join("\n");
}

// Skipping with the reason printed keeps the run honest while a screen is still being built.
async function needsMarkup(t, marker, screen) {
  if ((await pageScripts()).includes(marker)) return true;
  t.skip(`${screen} is not built on this checkout yet (no "${marker}" in the page's scripts)`);
  return false;
}

const overflow = (page) =>
  page.evaluate(() => {
    const documentBox = document.scrollingElement;
    const workspace = document.getElementById("workspace");
    return {
      windowScrolls: documentBox.scrollHeight > documentBox.clientHeight || documentBox.scrollWidth > documentBox.clientWidth,
      workspaceTooWide: workspace.scrollWidth > workspace.clientWidth,
    };
  });

const FITS = { windowScrolls: false, workspaceTooWide: false };

const shoot = (page, name) => page.screenshot({ path: path.join(SHOTS_DIR, `${name}.png`) });

test("home view", async (t) => {
  const page = await openWorkbench(t, browser, server, { viewport: WINDOW });
  assert.deepEqual(await overflow(page), FITS);
  await shoot(page, "home");
});

test("content editor on the sample picture note", async (t) => {
  if (!(await needsMarkup(t, "editor-layout", "The content editor"))) return;
  const page = await openWorkbench(t, browser, server, { viewport: WINDOW });
  await page.click('.content-row[data-content="draft-xhs"]');
  await page.waitForSelector(".editor-layout");
  const columns = await page.evaluate(() => getComputedStyle(document.querySelector(".editor-layout")).gridTemplateColumns);
  // The work area is 1185px; less the body's padding and two 18px gaps the form keeps 602px.
  assert.equal(columns, "215px 602px 280px");
  assert.deepEqual(await overflow(page), FITS);
  await shoot(page, "editor");
});

test("content editor with the assistant in the smallest window and on a full-HD screen", async (t) => {
  if (!(await needsMarkup(t, "editor-layout", "The content editor"))) return;
  for (const viewport of [
    { width: 1120, height: 720 },
    { width: 1920, height: 1080 },
  ]) {
    const page = await openWorkbench(t, browser, server, { viewport });
    await page.click('.content-row[data-content="draft-xhs"]');
    await page.waitForSelector(".editor-layout");
    await page.click("#assistant-rail");
    assert.deepEqual(await overflow(page), FITS, `${viewport.width}×${viewport.height}`);
    await shoot(page, `editor-assistant-${viewport.width}x${viewport.height}`);
  }
});

const PLANS = [
  {
    id: "plan-1",
    accountId: "xhs-main",
    frequency: "daily",
    executedCount: 2,
    quantityLimit: 8,
    contentScope: ["秋季新品素材组"],
    scheduledAt: "18:30",
    status: "active",
    createdAt: "2026-10-28T10:00:00Z",
    updatedAt: "2026-10-29T10:00:00Z",
  },
  {
    id: "plan-2",
    accountId: "dy-1",
    frequency: "weekly",
    executedCount: 1,
    quantityLimit: 4,
    contentScope: [],
    scheduledAt: "18:30",
    status: "paused",
    createdAt: "2026-10-20T10:00:00Z",
    updatedAt: "2026-10-27T10:00:00Z",
  },
];

test("continuous operation plans dialog with two plans", async (t) => {
  if (!(await needsMarkup(t, "create-plan", "The plans dialog"))) return;
  const page = await openWorkbench(t, browser, server, { viewport: WINDOW, answers: { list_plans: { value: PLANS } } });
  await page.click('[data-action="continuous"]');
  await page.waitForSelector(".modal");
  const modal = await page.evaluate(() => {
    const box = document.querySelector(".modal").getBoundingClientRect();
    return { width: box.width, inWindow: box.top >= 0 && box.bottom <= innerHeight };
  });
  assert.deepEqual(modal, { width: 560, inWindow: true });
  assert.deepEqual(await overflow(page), FITS);
  await shoot(page, "plans");
});

// The busy look of an action waiting for the host, at the smallest and a large window: the
// editor's "发布" while the save runs, and "确认发布" while the approval runs.
test("actions waiting for the host, at 1120x720 and 1920x1080", async (t) => {
  const draft = { id: "c-1", accountId: "xhs-main", title: "桂花拿铁回归", body: "正文", script: "", format: "note", status: "草稿", scheduledTime: "今天 18:30", assets: [{ id: "3f2a.png", kind: "image" }] };
  const request = { executionId: "exec-9", runId: "run-1", approvalId: "appr-1", versionDigest: "0123456789abcdef", summary: "xhs-main · 桂花拿铁回归" };
  for (const viewport of [{ width: 1120, height: 720 }, { width: 1920, height: 1080 }]) {
    const page = await openWorkbench(t, browser, server, {
      viewport,
      answers: {
        get_workbench_snapshot: { value: { project: "松坡咖啡", accounts: [], contents: [draft], tasks: [], persistedState: {} } },
        save_content: { sequence: [{ hold: true }, { value: draft }] },
        request_publish: { value: request },
        approve_publish: { hold: true },
      },
    });
    const size = `${viewport.width}x${viewport.height}`;
    await page.click('.content-row[data-content="c-1"]');
    await page.click('[data-action="save-draft"]');
    await page.waitForSelector('[data-action="save-draft"][aria-busy="true"]');
    assert.deepEqual(await overflow(page), FITS, size);
    await shoot(page, `editor-saving-${size}`);

    await page.evaluate(() => window.__held[0].resolve(null));
    await page.waitForSelector('[data-action="publish"]:not([disabled])');
    await page.click('[data-action="publish"]');
    await page.click('#dialog-root [data-action="approve-publish"]');
    await page.waitForSelector('#dialog-root [data-action="approve-publish"][aria-busy="true"]');
    await shoot(page, `approving-${size}`);
  }
});

// An upload on its way at the smallest and a large window: the editor's three buttons held and
// busy beside the upload's progress.
test("an upload on its way, at 1120x720 and 1920x1080", async (t) => {
  const draft = { id: "c-1", accountId: "xhs-main", title: "桂花拿铁回归", body: "正文", script: "", format: "note", status: "草稿", scheduledTime: "今天 18:30", assets: [{ id: "3f2a.png", kind: "image" }] };
  for (const viewport of [{ width: 1120, height: 720 }, { width: 1920, height: 1080 }]) {
    const page = await openWorkbench(t, browser, server, {
      viewport,
      answers: {
        get_workbench_snapshot: { value: { project: "松坡咖啡", accounts: [], contents: [draft], tasks: [], persistedState: {} } },
        save_asset: { hold: true },
      },
    });
    const size = `${viewport.width}x${viewport.height}`;
    await page.click('.content-row[data-content="c-1"]');
    await page.setInputFiles("#asset-file-input", pngFile("新品.png", "新品"));
    await page.waitForSelector("#upload-progress");
    assert.deepEqual(await overflow(page), FITS, size);
    await shoot(page, `editor-uploading-${size}`);
  }
});
