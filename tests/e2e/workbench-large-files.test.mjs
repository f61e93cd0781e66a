// Files chosen in the page against the real host. The page judges each by its first bytes alone,
// by the host's own rules, and refuses at once what the host's import would refuse, in the host's
// own words, before reading the rest of it or sending any of it: a file over its kind's limit, a
// file of no kind the import takes. The other files of the same choice go on to the host as ever.
// The large files are sparse (a header, then a hole), so that a gibibyte costs the disk nothing.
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

const MP4 = Buffer.from([0, 0, 0, 0x20, ...Buffer.from("ftypisom")]);
const PNG = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
const ZIP = Buffer.from("PK\x03\x04\x14\x00\x00\x00", "latin1");

// A file of `size` bytes: its header, then a hole.
async function sparseFile(folder, name, header, size) {
  const file = path.join(folder, name);
  const handle = await open(file, "w");
  await handle.write(header);
  await handle.truncate(size);
  await handle.close();
  return file;
}

async function filesFolder(t) {
  const folder = await mkdtemp(path.join(tmpdir(), "veltrim-large-files-"));
  t.after(() => rm(folder, { recursive: true, force: true }));
  return folder;
}

// Keeps, in order, every notice the page shows, every part of a file the page's main thread reads
// (a slice of it, or the whole), every file it hands its reading worker and every call in parts it
// sends to the host (the one way a file's bytes leave the page).
const recordUploadSteps = (page) =>
  page.evaluate(() => {
    window.__steps = [];
    // Kept as the notice is written, in order with the steps around it.
    const root = document.getElementById("toast");
    const markup = Object.getOwnPropertyDescriptor(Element.prototype, "innerHTML");
    Object.defineProperty(root, "innerHTML", {
      get: () => markup.get.call(root),
      set: (html) => {
        markup.set.call(root, html);
        window.__steps.push(`notice ${root.textContent}`);
      },
    });
    const slice = Blob.prototype.slice;
    Blob.prototype.slice = function (start, end, ...rest) {
      if (this instanceof File) window.__steps.push(`slice ${this.name} ${start}-${end}`);
      return slice.call(this, start, end, ...rest);
    };
    for (const method of ["arrayBuffer", "bytes", "stream", "text"]) {
      const read = Blob.prototype[method];
      Blob.prototype[method] = function (...args) {
        if (this instanceof File) window.__steps.push(`${method} ${this.name}`);
        return read.apply(this, args);
      };
    }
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

/** Opens a new draft titled 秋季新品 on a fresh host and starts recording the upload's steps. */
async function newDraftOnHost(t) {
  const host = await startHost(t, await freshAppData(t));
  // A call of tens of MiB is watched, not routed, on its way out.
  const page = await openHostPage(t, browser, host, { blockLeaving: false });
  await page.click("#workspace .page-head [data-action='new-content']");
  await page.fill("#editor-title", "秋季新品");
  await recordUploadSteps(page);
  return { host, page };
}

const storedAssets = (host) => readdir(path.join(host.dataDir, "assets"));

test("a gibibyte video is refused at once, unread, and a 99 MiB one chosen before it is stored", async (t) => {
  const folder = await filesFolder(t);
  const huge = await sparseFile(folder, "门店全片.mp4", MP4, 1024 * MiB);
  const fine = await sparseFile(folder, "花絮.mp4", MP4, 99 * MiB);
  const { host, page } = await newDraftOnHost(t);

  await page.setInputFiles("#asset-file-input", [fine, huge]);
  const refusal = "素材落盘失败：素材超过 104857600 字节上限：门店全片.mp4（1073741824 字节）";
  await shows(page, `${refusal}；门店全片.mp4 未加入当前版本，已落盘 1 份本地素材`);
  // The refusal came first, before the file chosen ahead of it was read; of the large file only
  // its header was read, and nothing of it sent: only the other one was.
  assert.deepEqual(await page.evaluate(() => window.__steps), [
    "slice 花絮.mp4 0-16",
    "slice 门店全片.mp4 0-16",
    `notice ${refusal}`,
    "read 花絮.mp4",
    "send",
    `notice ${refusal}；门店全片.mp4 未加入当前版本，已落盘 1 份本地素材`,
  ]);

  const [stored] = await storedAssets(host);
  assert.match(stored, /^asset-\d+\.mp4$/);
  assert.equal((await stat(path.join(host.dataDir, "assets", stored))).size, 99 * MiB);
  assert.deepEqual((await pageState(page, ["editing"])).editing.assets, [{ id: stored, kind: "video", label: "花絮.mp4", icon: "▶" }]);
  await page.click("[data-action='save-draft']");
  await shows(page, "草稿已保存到本地内容库");
  assert.deepEqual(await sql(host.appDb, "SELECT asset_id, kind, position FROM content_assets"), [{ asset_id: stored, kind: "video", position: 0 }]);
});

test("a 50 MiB PNG and a 200 MiB file of no media kind are refused by their headers in the host's words, unsent; a 2 MiB PNG is stored", async (t) => {
  const folder = await filesFolder(t);
  const poster = await sparseFile(folder, "新品海报.png", PNG, 50 * MiB);
  const backup = await sparseFile(folder, "门店备份.zip", ZIP, 200 * MiB);
  const photo = await sparseFile(folder, "门店.png", PNG, 2 * MiB);
  const { host, page } = await newDraftOnHost(t);

  await page.setInputFiles("#asset-file-input", [poster, backup, photo]);
  const tooLarge = "素材落盘失败：素材超过 10485760 字节上限：新品海报.png（52428800 字节）";
  const unsupported = "素材落盘失败：不支持的素材格式（只接受明确的图片/视频文件头）：门店备份.zip";
  const last = `${tooLarge}；${unsupported}；新品海报.png、门店备份.zip 未加入当前版本，已落盘 1 份本地素材`;
  await shows(page, last);
  // Both were refused from their first 16 bytes, before anything was read whole or sent; the
  // one call in parts the page made carried the 2 MiB picture.
  assert.deepEqual(await page.evaluate(() => window.__steps), [
    "slice 新品海报.png 0-16",
    `notice ${tooLarge}`,
    "slice 门店备份.zip 0-16",
    `notice ${unsupported}`,
    "slice 门店.png 0-16",
    "read 门店.png",
    "send",
    `notice ${last}`,
  ]);

  const [stored, ...others] = await storedAssets(host);
  assert.deepEqual(others, []);
  assert.match(stored, /^asset-\d+\.png$/);
  assert.equal((await stat(path.join(host.dataDir, "assets", stored))).size, 2 * MiB);
  assert.deepEqual((await pageState(page, ["editing"])).editing.assets, [{ id: stored, kind: "image", label: "门店.png", icon: "▧" }]);
});

// Headers like those of the host's own import tests, each as the first bytes of a small file: the
// page's judgement, by the rules the build wrote from the host's definitions, and the host's own
// answer to the same file agree, and are what the row says (a media type taken, or the refusal).
test("the page and the host judge a table of headers alike", async (t) => {
  const host = await startHost(t, await freshAppData(t));
  const page = await openHostPage(t, browser, host);
  const unsupported = "不支持的素材格式（只接受明确的图片/视频文件头）：样本";
  const bytes = (text) => [...Buffer.from(text, "latin1")];
  const rows = [
    ["PNG", [...PNG, 0, 0, 0, 13], "image/png"],
    ["PNG short of its last byte", [...PNG].slice(0, 7), unsupported],
    ["JPEG", bytes("\xFF\xD8\xFF\xE0"), "image/jpeg"],
    ["JPEG short", bytes("\xFF\xD8"), unsupported],
    ["GIF87a alone", bytes("GIF87a"), "image/gif"],
    ["GIF89a", bytes("GIF89a" + "x".repeat(10)), "image/gif"],
    ["GIF88a", bytes("GIF88a"), unsupported],
    ["WebP", bytes("RIFF\x10\0\0\0WEBPVP8 "), "image/webp"],
    ["WAVE", bytes("RIFF\x10\0\0\0WAVEfmt "), unsupported],
    ["WebP cut short", bytes("RIFF\x10\0\0\0WEB"), unsupported],
    ["WebP whose size reads ftyp", bytes("RIFFftypWEBPVP8 "), "image/webp"],
    ["MP4 of any brand", bytes("\0\0\0\x20ftypM4A "), "video/mp4"],
    ["MP4 cut after ftyp", [...MP4].slice(0, 8), "video/mp4"],
    ["WebM", bytes("\x1A\x45\xDF\xA3\x01"), "video/webm"],
    ["PNG mark past the first byte", [0, ...PNG], unsupported],
    ["ZIP", [...ZIP], unsupported],
    ["Windows program", bytes("MZ\x90\0\x03\0\0\0"), unsupported],
    ["ELF program", bytes("\x7FELF\x02\x01\x01"), unsupported],
    ["script", bytes("#!/bin/sh\n"), unsupported],
    ["empty", [], "素材为空：样本"],
  ];
  const judged = await page.evaluate(async (rows) => {
    const { judgeFile } = await import("/page/upload.js");
    const base64 = (bytes) => btoa(String.fromCharCode(...bytes));
    const out = [];
    for (const [label, bytes] of rows) {
      const verdict = await judgeFile(new File([new Uint8Array(bytes)], "样本"));
      let answer;
      try {
        answer = (await window.__VELTRIM__.core.invoke("save_asset", { name: "样本", bytesBase64: base64(bytes) })).mime;
      } catch (error) {
        answer = String(error instanceof Error ? error.message : error);
      }
      out.push([label, verdict.mime ?? verdict.refusal.text, answer]);
    }
    return out;
  }, rows);
  assert.deepEqual(
    judged,
    rows.map(([label, , expected]) => [label, expected, expected]),
  );
});
