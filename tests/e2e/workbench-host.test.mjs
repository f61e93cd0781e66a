// The page against the real host: the host's loopback test server from the build folder runs the
// program's own start-up and commands on a fresh data folder, and the page talks to it through
// the shell's bridge script on its fetch transport. What the owner does must be in app.db and
// come back after a reload.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { eventually, launchBrowser } from "./support/page-harness.mjs";
import { freshAppData, openHostPage, reload, sql, startHost } from "./support/host-server.mjs";
import { pageState, recordToasts, texts, toastText, toastsSeen } from "./support/workbench.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

async function hostOnFreshData(t) {
  return startHost(t, await freshAppData(t));
}

const shows = (page, notice) => eventually(async () => (await toastText(page)) === notice);
const dialogOpen = (page) => eventually(async () => (await page.locator("#dialog-root .modal").count()) === 1);

// A picture the host recognises by its header: a version publishes only files the data folder holds.
async function uploadPicture(page) {
  const header = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0x0d, 0x49, 0x48, 0x44, 0x52]);
  await page.setInputFiles("#asset-file-input", { name: "周末.png", mimeType: "image/png", buffer: header });
  await shows(page, "已落盘 1 份本地素材");
}

const seedAccount = (id, platform, name, note, mode, profile) => ({
  id,
  platform,
  name,
  note,
  mode,
  profile,
  status: "待登录",
  fans: "—",
  views: "—",
  interactions: "—",
});

test("start-up loads the seeded accounts and a runtime that is not there", async (t) => {
  const host = await hostOnFreshData(t);
  const page = await openHostPage(t, browser, host);

  // The page's own samples differ from the seed (dy-2 reads "待完善" there): these are the host's.
  assert.deepEqual((await pageState(page, ["accounts"])).accounts, [
    seedAccount("xhs-main", "xhs", "松坡咖啡｜官方号", "门店日常与新品", "连续运营", "独立环境 1"),
    seedAccount("xhs-staff", "xhs", "咖啡师小棠", "咖啡师日常", "单次发布", "独立环境 2"),
    seedAccount("dy-1", "douyin", "松坡咖啡（西湖店）", "门店短视频", "连续运营", "独立环境 3"),
    seedAccount("dy-2", "douyin", "松坡咖啡 · 滨江店", "分店账号", "只做内容", "独立环境 4"),
  ]);
  assert.deepEqual(await texts(page, "#account-list [data-account]"), [
    "松坡咖啡｜官方号小红书 · 连续运营",
    "咖啡师小棠小红书 · 单次发布",
    "松坡咖啡（西湖店）抖音 · 连续运营",
    "松坡咖啡 · 滨江店抖音 · 只做内容",
  ]);
  assert.deepEqual(await texts(page, "#workspace .account-grid .tag"), Array(4).fill("待登录"));

  const runtime = path.join(host.dataDir, "runtime");
  const reason = `随包运行时目录不存在：${runtime}`;
  assert.deepEqual((await pageState(page, ["runtime"])).runtime, {
    ready: false,
    root: runtime,
    chromium: path.join(runtime, "browser-cache/chromium-146.0.7680.177.5/chrome.exe"),
    python: path.join(runtime, ".venv/Scripts/python.exe"),
    reason,
  });
  assert.equal(await page.locator("#runtime-status").textContent(), "指纹浏览器运行时 · 未就绪");
  await page.click(".sidebar [data-action='settings']");
  await dialogOpen(page);
  assert.deepEqual(await texts(page, "#dialog-root .detail-row p"), [
    "独立环境 1 · 不与其他账号共用登录态",
    "由店主在可见浏览器中完成，不读取密码或Cookie",
    "当前：连续运营",
    `运行时未就绪：${reason}`,
  ]);
  await page.click("#dialog-root [data-action='open-browser']");
  assert.equal(await toastText(page), `指纹浏览器运行时未就绪：${reason}`);
});

test("a content saved from the editor is in app.db and comes back after a reload", async (t) => {
  const host = await hostOnFreshData(t);
  const page = await openHostPage(t, browser, host);
  await page.click("#workspace .page-head [data-action='new-content']");
  await page.selectOption("#editor-account", "dy-1");
  await page.fill("#editor-title", "  秋季新品上市  ");
  await page.fill("#editor-body", "第一行\n第二行 #杭州咖啡");
  await page.fill("#editor-time", "09:15");
  for (const asset of ["making", "window"]) {
    await page.click("#asset-picker [data-vt-action='choose']");
    await page.click(`#dialog-root [data-choose-asset='${asset}']`);
  }
  await page.click("[data-action='save-draft']");
  await shows(page, "草稿已保存到本地内容库");

  const [stored] = await sql(host.appDb, "SELECT id, account_id, title, body, script, format, status, scheduled_time FROM contents");
  assert.match(stored.id, /^content-[0-9a-f-]{36}$/);
  assert.deepEqual(stored, {
    id: stored.id,
    account_id: "dy-1",
    title: "秋季新品上市",
    body: "第一行\n第二行 #杭州咖啡",
    script: "",
    format: "vertical-video",
    status: "草稿",
    scheduled_time: "今天 09:15",
  });
  assert.deepEqual(await sql(host.appDb, "SELECT content_id, asset_id, kind, position FROM content_assets ORDER BY position"), [
    { content_id: stored.id, asset_id: "making", kind: "video", position: 0 },
    { content_id: stored.id, asset_id: "window", kind: "image", position: 1 },
  ]);

  // The host's one content replaces the page's two samples.
  await reload(page);
  await page.click(".sidebar [data-view='content']");
  assert.deepEqual(await texts(page, "#workspace .content-row h3"), ["秋季新品上市"]);
  await page.click(`#workspace [data-content='${stored.id}']`);
  assert.deepEqual(
    await page.evaluate(() => ["editor-account", "editor-format", "editor-title", "editor-body", "editor-time"].map((id) => document.getElementById(id).value)),
    ["dy-1", "vertical-video", "秋季新品上市", "第一行\n第二行 #杭州咖啡", "09:15"],
  );
  assert.deepEqual((await pageState(page, ["editing"])).editing.assets.map((asset) => [asset.id, asset.kind]), [
    ["making", "video"],
    ["window", "image"],
  ]);
});

test("a plan created and paused is in app.db and stays paused after a reload", async (t) => {
  const host = await hostOnFreshData(t);
  const page = await openHostPage(t, browser, host);
  const rows = () =>
    page.locator("#dialog-root .detail-row").evaluateAll((nodes) =>
      nodes.map((row) => [
        row.querySelector("strong").textContent,
        row.querySelector("p").textContent,
        [...row.querySelectorAll("button")].map((button) => `${button.dataset.planStatus} ${button.textContent}`),
      ]),
    );

  await page.click("#workspace .page-head [data-action='continuous']");
  await dialogOpen(page);
  await page.selectOption("#plan-account", "dy-1");
  await page.selectOption("#plan-frequency", "weekly");
  await page.fill("#plan-limit", "6");
  await page.fill("#plan-scope", " 秋季新品 ");
  await page.click("#dialog-root [data-action='create-plan']");
  await shows(page, "计划已保存，发布仍需你逐篇确认");
  const [{ id }] = (await pageState(page, ["plans"])).plans;
  await page.click(`#dialog-root [data-plan-status='paused'][data-plan-id='${id}']`);
  await shows(page, "已暂停该计划，未来不再排新内容");

  assert.deepEqual(await sql(host.appDb, "SELECT id, account_id, frequency, executed_count, quantity_limit, content_scope, scheduled_at, status FROM plans"), [
    { id, account_id: "dy-1", frequency: "weekly", executed_count: 0, quantity_limit: 6, content_scope: '["秋季新品"]', scheduled_at: "18:30", status: "paused" },
  ]);

  await reload(page);
  await page.click("#workspace .page-head [data-action='continuous']");
  await dialogOpen(page);
  assert.deepEqual(await rows(), [["松坡咖啡（西湖店） · weekly", "已暂停 · 已执行 0 / 6 · 范围：秋季新品", ["active 恢复", "cancelled 取消"]]]);
});

test("an account's mode change is in app.db and comes back after a reload", async (t) => {
  const host = await hostOnFreshData(t);
  const page = await openHostPage(t, browser, host);
  await page.click(".sidebar [data-action='settings']");
  await dialogOpen(page);
  await page.selectOption("#dialog-root [data-account-mode='xhs-main']", "每篇确认");
  await shows(page, "已修改当前账号的运营方式");
  assert.deepEqual(await sql(host.appDb, "SELECT id, mode FROM accounts ORDER BY rowid"), [
    { id: "xhs-main", mode: "每篇确认" },
    { id: "xhs-staff", mode: "单次发布" },
    { id: "dy-1", mode: "连续运营" },
    { id: "dy-2", mode: "只做内容" },
  ]);

  await reload(page);
  assert.deepEqual(await texts(page, "#account-list [data-account='xhs-main'] small"), ["小红书 · 每篇确认"]);
  await page.click(".sidebar [data-action='settings']");
  await dialogOpen(page);
  assert.equal(await page.locator("#dialog-root [data-account-mode='xhs-main']").inputValue(), "每篇确认");
});

test(
  "request, approve and resume on an account without a platform prefix: nothing is published, the owner is told so",
  async (t) => {
    const host = await hostOnFreshData(t);
    await sql(
      host.appDb,
      "INSERT INTO accounts (id, platform, name, note, profile_ref, mode) VALUES ('shop-1', 'xiaohongshu', '门店自营号', '自营渠道', '独立环境 5', '每篇确认')",
    );
    const page = await openHostPage(t, browser, host);
    await page.click("#account-list [data-account='shop-1']");
    await page.click("#workspace .page-head [data-action='new-content']");
    await page.fill("#editor-title", "门店周末活动");
    await page.fill("#editor-body", "周末两杯同享");
    await uploadPicture(page);

    await page.click("[data-action='publish']");
    await dialogOpen(page);
    const [content] = await sql(host.appDb, "SELECT id FROM contents");
    const [execution] = await sql(host.appDb, "SELECT id, content_id, account_id, version_digest, status, steps FROM executions");
    const { id, version_digest: digest, ...requested } = execution;
    assert.match(digest, /^[0-9a-f]{16}$/);
    assert.deepEqual(requested, { content_id: content.id, account_id: "shop-1", status: "pending_approval", steps: '["requested"]' });
    assert.deepEqual(await texts(page, "#dialog-root .modal > *"), [
      "确认发布这条内容？",
      `门店周末活动小红书 · 门店自营号 · 图文笔记版本摘要：${digest}`,
      "确认后进入 Harness 审批执行：真实执行器按账号平台驱动指纹浏览器，未回读到平台作品时保持待核验，不伪造已发布。",
      "拒绝确认发布",
    ]);

    // The publisher knows no platform for this account: it publishes nothing and says "pending".
    await page.click("#dialog-root [data-action='approve-publish']");
    await shows(page, "已执行发布（pending），未回读到作品仍为待核验");
    assert.deepEqual(await sql(host.appDb, "SELECT status, steps FROM executions"), [
      { status: "submitted_unverified", steps: '["requested","approved","submitted"]' },
    ]);
    assert.deepEqual(await sql(host.appDb, "SELECT execution_id, work_id, status, evidence FROM receipts"), [
      { execution_id: id, work_id: null, status: "pending", evidence: "执行器回执 state=pending：未回读到作品，保持待核验" },
    ]);

    // Resuming reads the work back; for such an account the read-back only has the runtime's note.
    await reload(page);
    await page.click(".sidebar [data-view='tasks']");
    assert.deepEqual(await texts(page, "#workspace .task-row p"), ["已提交平台待核验 · submitted"]);
    await page.click(`#workspace [data-recover='${id}']`);
    await shows(page, "平台未回读到作品，请人工核对，不会重复发布");
    assert.deepEqual(await texts(page, "#workspace .task-row p"), ["已提交平台待核验 · recovery_needs_review"]);
    assert.deepEqual(await sql(host.appDb, "SELECT status, steps, error FROM executions"), [
      {
        status: "submitted_unverified",
        steps: '["requested","approved","submitted","recovery_needs_review"]',
        error: `指纹浏览器运行时不可用：随包运行时目录不存在：${host.dataDir}/runtime`,
      },
    ]);
  },
);

test("double clicks on the actions that write make one record each in app.db", async (t) => {
  const host = await hostOnFreshData(t);
  // An account without a platform prefix: its approval publishes nothing and answers "pending".
  await sql(
    host.appDb,
    "INSERT INTO accounts (id, platform, name, note, profile_ref, mode) VALUES ('shop-1', 'xiaohongshu', '门店自营号', '自营渠道', '独立环境 5', '每篇确认')",
  );
  const page = await openHostPage(t, browser, host);
  await recordToasts(page);
  const rows = async () =>
    (await sql(host.appDb, "SELECT (SELECT count(*) FROM contents) AS contents, (SELECT count(*) FROM executions) AS executions, (SELECT count(*) FROM receipts) AS receipts, (SELECT count(*) FROM plans) AS plans"))[0];

  await page.click("#account-list [data-account='shop-1']");
  await page.click("#workspace .page-head [data-action='new-content']");
  await page.fill("#editor-title", "门店周末活动");
  await uploadPicture(page);
  await page.dblclick("[data-action='save-draft']");
  await shows(page, "草稿已保存到本地内容库");
  assert.deepEqual(await rows(), { contents: 1, executions: 0, receipts: 0, plans: 0 }, "保存草稿");

  await page.click("#workspace .content-row");
  await page.dblclick("[data-action='publish']");
  await dialogOpen(page);
  assert.deepEqual(await rows(), { contents: 1, executions: 1, receipts: 0, plans: 0 }, "发布");
  await page.dblclick("#dialog-root [data-action='approve-publish']");
  await shows(page, "已执行发布（pending），未回读到作品仍为待核验");
  assert.deepEqual(await rows(), { contents: 1, executions: 1, receipts: 1, plans: 0 }, "确认发布");
  assert.deepEqual(await sql(host.appDb, "SELECT status FROM executions"), [{ status: "submitted_unverified" }]);

  await page.click(".sidebar [data-view='content']");
  await page.click("#workspace .content-row");
  await page.click("[data-action='schedule']");
  await dialogOpen(page);
  await page.dblclick("#dialog-root [data-action='confirm-schedule']");
  await shows(page, "已保存本地发布安排");
  assert.equal((await pageState(page, ["tasks"])).tasks.length, 1, "确认安排 adds one local task");

  await page.click("#workspace .page-head [data-action='continuous']");
  await dialogOpen(page);
  await page.dblclick("#dialog-root [data-action='create-plan']");
  await shows(page, "计划已保存，发布仍需你逐篇确认");
  assert.deepEqual(await rows(), { contents: 1, executions: 1, receipts: 1, plans: 1 }, "创建计划");
  assert.deepEqual(
    (await toastsSeen(page)).filter((text) => /失败/.test(text)),
    [],
    "no second call was refused behind a success",
  );
});

// The oversize case has the host's text in the stand-in bridge's page tests: 10 MiB through the
// guarded page's request routing takes longer than a busy machine allows.
test("a text file named .png leaves the host's reason on screen, then what was not added", async (t) => {
  const host = await hostOnFreshData(t);
  const page = await openHostPage(t, browser, host);
  await page.click("#workspace .page-head [data-action='new-content']");
  await page.setInputFiles("#asset-file-input", { name: "menu.png", mimeType: "image/png", buffer: Buffer.from("价目表：桂花拿铁 28 元\n") });
  await shows(page, "素材落盘失败：不支持的素材格式（只接受明确的图片/视频文件头）：menu.png；素材未落盘，未加入当前版本");
  assert.deepEqual((await pageState(page, ["editing"])).editing.assets, []);
});

test("a content with a sample of the asset library is refused at its publish request, before any approval, naming the asset", async (t) => {
  const host = await hostOnFreshData(t);
  const page = await openHostPage(t, browser, host);
  await page.click("#workspace .page-head [data-action='new-content']");
  await page.fill("#editor-title", "桂花拿铁回归");
  await page.click("#asset-picker [data-vt-action='choose']");
  await page.click("#dialog-root [data-choose-asset='latte']");

  await page.click("[data-action='publish']");
  await shows(page, "发布请求失败：业务存储失败：素材 latte 在数据目录中没有文件，请先上传再发布");
  assert.equal(await page.locator("#dialog-root").innerHTML(), "", "no approval is offered");
  assert.deepEqual(await sql(host.appDb, "SELECT (SELECT count(*) FROM contents) AS contents, (SELECT count(*) FROM executions) AS executions"), [
    { contents: 1, executions: 0 },
  ]);
  assert.deepEqual(await sql(path.join(host.dataDir, "harness.db"), "SELECT (SELECT count(*) FROM runs) AS runs, (SELECT count(*) FROM approvals) AS approvals"), [
    { runs: 0, approvals: 0 },
  ]);
});
