// Files larger than any import, chosen in the page against the real host: the page refuses them
// in the host's own words before reading any of their bytes, and the other files of the same
// choice go on to the host as ever. The files are sparse (an MP4 header, then a hole), so that a
// gibibyte costs the disk nothing.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtemp, open, readdir, rm, stat } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { eventually, launchBrowser } from "./support/page-harness.mjs";
import { freshAppData, openHostPage, sql, startHost } from "./support/host-server.mjs";
import { pageState, toastText } from "./support/workbench.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const MiB = 1024 * 1024;

// An MP4 of `size` bytes: its header, then a hole.
async function sparseVideo(folder, name, size) {
  const file = path.join(folder, name);
  const handle = await open(file, "w");
  await handle.write(Buffer.from([0, 0, 0, 0x20, ...Buffer.from("ftypisom")]));
  await handle.truncate(size);
  await handle.close();
  return file;
}

async function filesFolder(t) {
  const folder = await mkdtemp(path.join(tmpdir(), "veltrim-large-files-"));
  t.after(() => rm(folder, { recursive: true, force: true }));
  return folder;
}

// Keeps, in order, every notice the page shows, every file it hands its reading worker and every
// call in parts it sends to the host (the one way a file's bytes leave the page).
const recordUploadSteps = (page) =>
  page.evaluate(() => {
    window.__steps = [];
    new MutationObserver((records) => {
      for (const record of records) for (const node of record.addedNodes) window.__steps.push(`notice ${node.textContent}`);
    }).observe(document.getElementById("toast"), { childList: true });
    const post = Worker.prototype.postMessage;
    Worker.prototype.postMessage = function (message, ...rest) {
      if (message?.file !== undefined) window.__steps.push(`read ${message.file.name}`);
      return post.call(this, message, ...rest);
    };
    const send = window.fetch;
    window.fetch = function (resource, init = {}) {
      if (init.headers?.["x-veltrim-call"] === "parts") window.__steps.push("send");
      return send.call(this, resource, init);
    };
  });

const shows = (page, notice) => eventually(async () => (await toastText(page)) === notice, { timeoutMs: 240_000 });

test("a gibibyte video is refused at once, unread, and a 99 MiB one chosen before it is stored", async (t) => {
  const folder = await filesFolder(t);
  const huge = await sparseVideo(folder, "门店全片.mp4", 1024 * MiB);
  const fine = await sparseVideo(folder, "花絮.mp4", 99 * MiB);
  const host = await startHost(t, await freshAppData(t));
  // The 99 MiB file's call is 132 MiB: watched, not routed, on its way out.
  const page = await openHostPage(t, browser, host, { blockLeaving: false });
  await page.click("#workspace .page-head [data-action='new-content']");
  await page.fill("#editor-title", "秋季新品");
  await recordUploadSteps(page);

  await page.setInputFiles("#asset-file-input", [fine, huge]);
  const refusal = "素材落盘失败：素材超过 104857600 字节上限：门店全片.mp4（1073741824 字节）";
  await shows(page, `${refusal}；门店全片.mp4 未加入当前版本，已落盘 1 份本地素材`);
  // The refusal came first, before the file chosen ahead of it was read; the large file was never
  // read nor sent: only the other one was.
  assert.deepEqual(await page.evaluate(() => window.__steps), [
    `notice ${refusal}`,
    "read 花絮.mp4",
    "send",
    `notice ${refusal}；门店全片.mp4 未加入当前版本，已落盘 1 份本地素材`,
  ]);

  const [stored] = await readdir(path.join(host.dataDir, "assets"));
  assert.match(stored, /^asset-\d+\.mp4$/);
  assert.equal((await stat(path.join(host.dataDir, "assets", stored))).size, 99 * MiB);
  assert.deepEqual((await pageState(page, ["editing"])).editing.assets, [{ id: stored, kind: "video", label: "花絮.mp4", icon: "▶" }]);
  await page.click("[data-action='save-draft']");
  await shows(page, "草稿已保存到本地内容库");
  assert.deepEqual(await sql(host.appDb, "SELECT asset_id, kind, position FROM content_assets"), [{ asset_id: stored, kind: "video", position: 0 }]);
});
