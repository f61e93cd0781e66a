// The page while the host takes its time, as real browser work makes it (an approval lasts
// minutes, an upload seconds): the stand-in bridge holds answers back until the test releases
// them, so the owner can double-click, close dialogs, open another content and type meanwhile.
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
  recordToasts,
  release,
  toastText,
  toastsSeen,
  draftContent as content,
} from "./support/workbench.mjs";

let server;
let browser;
before(async () => ({ server, browser } = await startServedBrowser()));
after(() => closeServedBrowser({ server, browser }));

const C1 = content("c-1", "桂花拿铁回归", ["a.png", "b.png"]);
const C2 = content("c-2", "另一条", ["other.png"]);
const SNAPSHOT = { project: "松坡咖啡", accounts: [], contents: [C1, C2], tasks: [], persistedState: {} };
const REQUEST = { executionId: "exec-9", runId: "run-1", approvalId: "appr-1", versionDigest: "0123456789abcdef", summary: "xhs-main · 桂花拿铁回归" };
const PLAN = { id: "p-1", accountId: "xhs-main", frequency: "daily", executedCount: 0, quantityLimit: 4, contentScope: ["门店日常"], scheduledAt: "18:30", status: "active", createdAt: "", updatedAt: "" };
const EXECUTION = { id: "exec-1", contentId: "c-1", action: "publish", versionDigest: "aaaa", status: "pending_approval", steps: ["requested"], createdAt: "2026-10-30 10:00:00" };

const open = (t, answers) => openWorkbench(t, browser, server, { answers: { get_workbench_snapshot: { value: SNAPSHOT }, ...answers } });
const afterStartup = async (page) => (await hostCalls(page)).filter((call) => !STARTUP_COMMANDS.includes(call.command));
const shows = (page, notice) => eventually(async () => (await toastText(page)) === notice);
const dialogShown = (page) => eventually(async () => (await page.locator("#dialog-root .modal").count()) === 1);

/** How the controls matching `selector` look: disabled and marked busy, per control. */
const marks = (page, selector) =>
  page.locator(selector).evaluateAll((nodes) => nodes.map((node) => [node.textContent, node.disabled, node.getAttribute("aria-busy")]));

async function editContent(page, id) {
  await page.click(`[data-content='${id}']`);
  await eventually(async () => (await pageState(page, ["contentId"])).contentId === id);
}

async function newDraft(page) {
  await page.click("#workspace .page-head [data-action='new-content']");
  await page.fill("#editor-title", "秋季新品");
  await page.click("#asset-picker [data-vt-action='choose']");
  await page.click("#dialog-root [data-choose-asset='latte']");
}

const EDITOR_ACTIONS = ".editor-actions .btn";

test("a double click while the host answers makes one call; its control is held and busy until the answer", async (t) => {
  const saved = { value: content("c-new", "秋季新品", ["latte"]) };
  const cases = [
    {
      name: "保存草稿 on a new draft",
      answers: { save_content: { hold: true } },
      prepare: newDraft,
      control: "[data-action='save-draft']",
      held: [EDITOR_ACTIONS, [["保存草稿", true, "true"], ["定时发布", true, null], ["发布", true, null]]],
      answer: [["save_content", saved]],
      notices: ["草稿已保存", "草稿已保存到本地内容库"],
    },
    {
      name: "发布 on a new draft",
      answers: { save_content: { hold: true }, request_publish: { hold: true } },
      prepare: newDraft,
      control: "[data-action='publish']",
      held: [EDITOR_ACTIONS, [["保存草稿", true, null], ["定时发布", true, null], ["发布", true, "true"]]],
      answer: [["save_content", saved], ["request_publish", { value: REQUEST }]],
      notices: ["草稿已保存"],
    },
    {
      name: "确认安排",
      answers: { save_content: { sequence: [{ value: C1 }, { hold: true }] } },
      prepare: async (page) => {
        await editContent(page, "c-1");
        await page.click("[data-action='schedule']");
        await dialogShown(page);
      },
      control: "#dialog-root [data-action='confirm-schedule']",
      held: ["#dialog-root .modal-actions .btn", [["取消", false, null], ["确认安排", true, "true"]]],
      answer: [["save_content", { value: C1 }]],
      notices: ["草稿已保存", "已保存本地发布安排"],
      after: async (page) => assert.equal((await pageState(page, ["tasks"])).tasks.length, 1, "one local task"),
    },
    {
      name: "确认发布",
      answers: { save_content: { value: C1 }, request_publish: { value: REQUEST }, approve_publish: { hold: true } },
      prepare: async (page) => {
        await editContent(page, "c-1");
        await page.click("[data-action='publish']");
        await dialogShown(page);
      },
      control: "#dialog-root [data-action='approve-publish']",
      held: ["#dialog-root .modal-actions .btn", [["拒绝", true, null], ["确认发布", true, "true"]]],
      answer: [["approve_publish", { value: { executionId: "exec-9", status: "verified", workId: "7350123" } }]],
      notices: ["已发布并回读到作品 7350123"],
    },
    {
      name: "创建计划",
      answers: { create_plan: { hold: true } },
      prepare: async (page) => {
        await page.click("#workspace .page-head [data-action='continuous']");
        await dialogShown(page);
      },
      control: "#dialog-root [data-action='create-plan']",
      held: ["#dialog-root .modal-actions .btn", [["关闭", false, null], ["创建计划", true, "true"]]],
      answer: [["create_plan", { value: PLAN }]],
      notices: ["计划已保存，发布仍需你逐篇确认"],
      after: async (page) => assert.deepEqual((await pageState(page, ["plans"])).plans, [PLAN]),
    },
    {
      name: "暂停 of a plan",
      answers: { list_plans: { value: [PLAN] }, set_plan_status: { hold: true } },
      prepare: async (page) => {
        await page.click("#workspace .page-head [data-action='continuous']");
        await dialogShown(page);
      },
      control: "#dialog-root [data-plan-status='paused']",
      held: ["#dialog-root [data-plan-id='p-1']", [["暂停", true, "true"], ["取消", true, null]]],
      answer: [["set_plan_status", { value: { ...PLAN, status: "paused" } }]],
      notices: ["已暂停该计划，未来不再排新内容"],
    },
    {
      name: "接管 of an execution",
      answers: { list_all_executions: { value: [EXECUTION] }, takeover_execution: { hold: true } },
      prepare: (page) => page.click(".sidebar [data-view='tasks']"),
      control: "[data-execution='exec-1']",
      held: ["[data-execution='exec-1']", [["接管", true, "true"]]],
      answer: [["takeover_execution", { value: { ...EXECUTION, status: "takeover", takeoverBy: "店主" } }]],
      notices: ["已接管该执行，后续不再自动继续"],
    },
  ];
  for (const { name, answers, prepare, control, held, answer, notices, after } of cases) {
    const page = await open(t, answers);
    await prepare(page);
    await recordToasts(page);
    const before = (await afterStartup(page)).length;
    await page.dblclick(control);
    const [command] = answer[0];
    await eventually(async () => (await heldCount(page, command)) === 1);
    await t.test(name, async () => {
      const [selector, expected] = held;
      assert.deepEqual(await marks(page, selector), expected, "held while the host answers");
      for (const [command, value] of answer) await release(page, command, value);
      await eventually(async () => (await toastsSeen(page)).length === notices.length);
      assert.deepEqual(await toastsSeen(page), notices);
      const made = (await afterStartup(page)).slice(before).map((call) => call.command);
      assert.deepEqual(made, answer.map(([command]) => command), "one call of each");
      assert.deepEqual(await page.locator("[data-in-flight], [aria-busy]").count(), 0, "nothing is held after the answer");
      await after?.(page);
    });
  }
});

test("the publish dialog opens with no decision focused, so Enter decides nothing", async (t) => {
  const page = await open(t, { save_content: { value: C1 }, request_publish: { value: REQUEST } });
  await editContent(page, "c-1");
  await page.focus("[data-action='publish']");
  await page.keyboard.press("Enter");
  await dialogShown(page);
  assert.equal(await page.evaluate(() => document.activeElement.matches("#dialog-root .modal")), true);
  await page.keyboard.press("Enter");
  await page.keyboard.press("Space");
  assert.deepEqual((await afterStartup(page)).map((call) => call.command), ["list_executions", "save_content", "request_publish"]);
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement.textContent), "拒绝", "the decisions are a Tab away");
  await page.keyboard.press("Escape");
  assert.equal(await page.locator("#dialog-root").innerHTML(), "");
});

// The owner leaves the dialog, opens the other content and types in its title.
async function moveOnToC2(page) {
  await page.keyboard.press("Escape");
  await page.click("[data-content='c-2']");
  await page.click("#editor-title");
  await page.keyboard.press("End");
  await page.keyboard.type("（未存）");
}

/** The editor of c-2 as the owner left it: its text, its picker and the focus in its title. */
async function c2Untouched(page) {
  const state = await pageState(page, ["view", "contentId", "editing"]);
  assert.deepEqual([state.view, state.contentId, state.editing.title], ["editor", "c-2", "另一条（未存）"]);
  assert.deepEqual(await page.locator("#asset-picker .vt-asset-card").count(), 1);
  assert.deepEqual(await page.evaluate(() => [document.activeElement.id, document.activeElement.value]), ["editor-title", "另一条（未存）"]);
  assert.equal(await page.locator("#dialog-root").innerHTML(), "", "no dialog opens over it");
}

test("a late answer leaves the editor the owner went on to alone, and still tells the outcome", async (t) => {
  const cases = [
    {
      name: "an approval",
      answers: { save_content: { value: C1 }, request_publish: { value: REQUEST }, approve_publish: { hold: true } },
      start: async (page) => {
        await page.click("[data-action='publish']");
        await dialogShown(page);
        await page.click("#dialog-root [data-action='approve-publish']");
      },
      answer: ["approve_publish", { value: { executionId: "exec-9", status: "submitted_unverified", workId: null } }],
      notice: "已执行发布（submitted_unverified），未回读到作品仍为待核验",
    },
    {
      name: "a publish request",
      answers: { save_content: { value: C1 }, request_publish: { hold: true } },
      start: (page) => page.click("[data-action='publish']"),
      answer: ["request_publish", { value: REQUEST }],
      notice: "草稿已保存",
      after: async (page) => assert.equal((await pageState(page, ["pendingApproval"])).pendingApproval, undefined),
    },
    {
      name: "a schedule",
      answers: { save_content: { sequence: [{ value: C1 }, { hold: true }] } },
      start: async (page) => {
        await page.click("[data-action='schedule']");
        await dialogShown(page);
        await page.fill("#schedule-time", "20:45");
        await page.click("#dialog-root [data-action='confirm-schedule']");
      },
      answer: ["save_content", { value: C1 }],
      notice: "已保存本地发布安排",
      after: async (page) => {
        const [saved] = (await pageState(page, ["contents"])).contents;
        assert.deepEqual([saved.id, saved.status, saved.time], ["c-1", "本地已排程", "今天 20:45"]);
      },
    },
    {
      name: "a plan created from a dialog the owner closed",
      answers: { create_plan: { hold: true } },
      start: async (page) => {
        await page.click("[data-action='close-editor']");
        await page.click("#workspace .page-head [data-action='continuous']");
        await dialogShown(page);
        await page.click("#dialog-root [data-action='create-plan']");
      },
      answer: ["create_plan", { value: PLAN }],
      notice: "计划已保存，发布仍需你逐篇确认",
      after: async (page) => assert.deepEqual((await pageState(page, ["plans"])).plans, [PLAN]),
    },
  ];
  for (const { name, answers, start, answer, notice, after } of cases) {
    const page = await open(t, answers);
    await editContent(page, "c-1");
    await start(page);
    await eventually(async () => (await heldCount(page, answer[0])) === 1);
    await moveOnToC2(page);
    await release(page, ...answer);
    await shows(page, notice);
    await t.test(name, async () => {
      await c2Untouched(page);
      await after?.(page);
    });
  }
});

test("an approval that failed once the platform may have the work says so, offers 核对 and no 确认发布 again", async (t) => {
  const reason = "invalid request: 抖音执行器失败：invalid request: 点击发布后页面没有应答";
  const pending = { id: "exec-9", contentId: "c-1", action: "publish", versionDigest: "0123456789abcdef", status: "pending_approval", steps: ["requested"], error: null, takeoverBy: null, createdAt: "2026-10-30 10:00:00" };
  // What the host leaves once the submit went out, and what it leaves when the flow failed before it.
  const submitted = { ...pending, status: "submitted_unverified", steps: ["requested", "approved", "submitted"], error: reason };
  const notSubmitted = { ...pending, steps: ["requested", "approved"], error: reason };
  const mayHaveIt = `发布失败：${reason}；平台可能已收到这条作品，请先点「核对」确认，不要重复发布`;
  const approveC1 = async (page) => {
    await page.click("[data-action='publish']");
    await dialogShown(page);
    await page.click("#dialog-root [data-action='approve-publish']");
  };
  const inTasksWithCheck = async (page) => {
    assert.equal(await page.locator("#dialog-root").innerHTML(), "", "no dialog offers the approval");
    assert.deepEqual(await pageState(page, ["view", "editing"]), { view: "tasks", editing: null });
    assert.deepEqual(await page.locator("[data-recover='exec-9']").allTextContents(), ["核对"]);
    assert.equal(await page.locator("[data-action='approve-publish'], [data-execution='exec-9']").count(), 0);
  };
  const cases = [
    {
      name: "the owner waited with the dialog open",
      histories: [[pending], [submitted]],
      meanwhile: async () => {},
      notice: mayHaveIt,
      after: inTasksWithCheck,
    },
    {
      name: "the owner opened the dialog again for the same execution",
      histories: [[pending], [submitted]],
      meanwhile: async (page) => {
        await page.keyboard.press("Escape");
        await page.click("[data-action='publish']");
        await eventually(async () => (await page.locator("#dialog-root [data-action='approve-publish']").count()) === 1);
      },
      notice: mayHaveIt,
      after: inTasksWithCheck,
    },
    {
      name: "the owner went on to another content",
      histories: [[pending], [], [submitted]],
      meanwhile: moveOnToC2,
      notice: mayHaveIt,
      after: c2Untouched,
    },
    {
      name: "the flow failed before the submit",
      histories: [[pending], [notSubmitted]],
      meanwhile: async () => {},
      notice: `发布失败：${reason}`,
      after: async (page) => {
        assert.deepEqual(await marks(page, "#dialog-root .modal-actions .btn"), [["拒绝", false, null], ["确认发布", false, null]]);
        assert.equal((await pageState(page, ["view"])).view, "editor");
      },
    },
  ];
  for (const { name, histories, meanwhile, notice, after } of cases) {
    const page = await open(t, {
      save_content: { value: C1 },
      request_publish: { value: REQUEST },
      approve_publish: { hold: true },
      list_executions: { sequence: histories.map((value) => ({ value })) },
    });
    await editContent(page, "c-1");
    await approveC1(page);
    await eventually(async () => (await heldCount(page, "approve_publish")) === 1);
    await meanwhile(page);
    await release(page, "approve_publish", { error: reason });
    await shows(page, notice);
    await t.test(name, async () => {
      await after(page);
      const calls = await afterStartup(page);
      assert.deepEqual(calls.at(-1), { command: "list_executions", args: { contentId: "c-1" } }, "the host says how the execution stands");
      assert.equal(calls.filter((call) => call.command === "approve_publish").length, 1);
    });
  }
});

test("a late history stays with its own content and is drawn in place, the focus untouched", async (t) => {
  const history = (id) => [{ id, action: "publish", status: "pending_approval", steps: ["requested"], createdAt: "2026-10-30 10:00:00" }];
  const page = await open(t, { list_executions: { hold: true } });
  await editContent(page, "c-1");
  await page.click("[data-content='c-2']");
  await page.click("#editor-title");
  await page.keyboard.press("End");
  await page.keyboard.type("（未存）");

  await release(page, "list_executions", { value: history("exec-c1") });
  assert.equal(await page.locator("#editor-history").count(), 0, "c-1's history is not c-2's");
  assert.deepEqual((await pageState(page, ["executions"])).executions, []);

  await release(page, "list_executions", { value: history("exec-c2") });
  await eventually(async () => (await page.locator("#editor-history").count()) === 1);
  assert.deepEqual(await page.locator("#editor-history .spread").allTextContents(), ["publish · pending_approvalrequested · 2026-10-30 10:00:00"]);
  await c2Untouched(page);
});

test("an upload lands in the picker's list as it stands when the answer arrives", async (t) => {
  const file = (name) => pngFile(name, name);
  const ids = async (page) => (await pageState(page, ["editing"])).editing.assets.map((asset) => asset.id);

  await t.test("what the owner removed stays removed, what the owner added stays", async () => {
    const page = await open(t, { save_asset: { hold: true } });
    await editContent(page, "c-1");
    await page.setInputFiles("#asset-file-input", file("new.png"));
    await eventually(async () => (await heldCount(page, "save_asset")) === 1);
    await page.click("#asset-picker [data-vt-asset-index='0'] [data-vt-action='remove']");
    await page.click("#asset-picker [data-vt-action='choose']");
    await page.click("#dialog-root [data-choose-asset='latte']");
    await release(page, "save_asset", { value: { id: "new-1.png" } });
    await shows(page, "已落盘 1 份本地素材");
    assert.deepEqual(await ids(page), ["b.png", "latte", "new-1.png"]);
    assert.deepEqual(await page.locator("#asset-picker .vt-asset-card").count(), 3);
  });

  await t.test("two overlapping selections keep all their files", async () => {
    const page = await open(t, { save_asset: { hold: true } });
    await editContent(page, "c-1");
    await page.setInputFiles("#asset-file-input", [file("one.png"), file("two.png")]);
    await eventually(async () => (await heldCount(page, "save_asset")) === 1);
    await page.setInputFiles("#asset-file-input", file("three.png"));
    await eventually(async () => (await heldCount(page, "save_asset")) === 2);
    await release(page, "save_asset", { value: { id: "one-1.png" } });
    await release(page, "save_asset", { value: { id: "three-1.png" } });
    await eventually(async () => (await ids(page)).length === 3);
    await release(page, "save_asset", { value: { id: "two-1.png" } });
    await eventually(async () => (await ids(page)).length === 5);
    assert.deepEqual(await ids(page), ["a.png", "b.png", "three-1.png", "one-1.png", "two-1.png"]);
  });

  await t.test("a card dragged while the upload finishes drops nowhere, so the cover stays", async () => {
    const page = await open(t, { save_asset: { hold: true } });
    await editContent(page, "c-1");
    await page.setInputFiles("#asset-file-input", file("new.png"));
    await eventually(async () => (await heldCount(page, "save_asset")) === 1);
    const card = (index) => page.locator(`#asset-picker [data-vt-asset-index='${index}']`).boundingBox();
    await page.hover("#asset-picker [data-vt-asset-index='0']");
    await page.mouse.down();
    const second = await card(1);
    await page.mouse.move(second.x + 10, second.y + 10, { steps: 5 });
    await release(page, "save_asset", { value: { id: "new-1.png" } });
    await shows(page, "已落盘 1 份本地素材");
    const third = await card(2);
    await page.mouse.move(third.x + 10, third.y + 10, { steps: 5 });
    await page.mouse.up();
    assert.deepEqual(await ids(page), ["a.png", "b.png", "new-1.png"]);
  });
});
