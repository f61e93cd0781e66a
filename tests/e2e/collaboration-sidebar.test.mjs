// The collaboration sidebar in a real browser: markup, the composer's keyboard and focus, the
// intents handed to the owner, in-place updates and the component's lifecycle.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { FIXTURES_DIR } from "./support/static-server.mjs";
import { openPage, startServedBrowser, closeServedBrowser } from "./support/page-harness.mjs";

let server;
let browser;
before(async () => ({ server, browser } = await startServedBrowser({ mounts: { "/__fixtures__/": FIXTURES_DIR } })));
after(() => closeServedBrowser({ server, browser }));

const INPUT = "#sidebar-root textarea[data-vt-input]";

async function sidebarPage(t, options = {}) {
  const page = await openPage(t, browser, server.url("/__fixtures__/components.html"));
  await page.evaluate((options) => window.mountSidebar(options), options);
  return page;
}

const takeLog = (page) =>
  page.evaluate(() => {
    const log = window.log;
    window.log = [];
    return log;
  });

// The composer as the user sees it: its text, whether it has the focus, and the sidebar's draft.
const composer = (page) =>
  page.evaluate(() => {
    const input = document.querySelector("#sidebar-root textarea[data-vt-input]");
    return { value: input.value, focused: document.activeElement === input, draft: window.sidebar.draft };
  });

test("renders head, context, chat and composer exactly", async (t) => {
  const page = await sidebarPage(t, {
    title: "小禾",
    context: "我的运营 · 抖音主号",
    message: "可以帮你整理待办。",
    actions: [{ id: "tasks", label: "整理待办" }, {}],
    voiceEnabled: false,
  });
  assert.equal(
    await page.evaluate(() => document.querySelector("#sidebar-root").innerHTML),
    '<div class="vt-collab-head"><div class="row"><span class="vt-collab-mark">✦</span>' +
      '<h3>小禾</h3><span class="vt-collab-tag">协作</span></div>' +
      '<button class="vt-collab-close" data-vt-action="close" aria-label="收起协作侧栏">×</button></div>' +
      '<div class="vt-collab-context" data-vt-context="">我的运营 · 抖音主号</div>' +
      '<div class="vt-collab-chat"><div class="vt-collab-message" data-vt-message="">可以帮你整理待办。</div>' +
      '<div class="vt-collab-actions">' +
      '<button data-vt-action="shortcut" data-action-id="tasks" data-text="整理待办">整理待办</button>' +
      '<button data-vt-action="shortcut" data-action-id="" data-text=""></button></div>' +
      '<div class="vt-collab-slot" data-vt-slot=""></div></div>' +
      '<div class="vt-collab-composer">' +
      '<textarea data-vt-input="" placeholder="描述你要准备的内容，例如标题与正文" aria-label="协作输入"></textarea>' +
      '<div class="vt-collab-tools"><span></span><button class="primary" data-vt-action="send">发送</button></div></div>',
  );
});

test("without options the sidebar shows the default title, nothing else and the voice button", async (t) => {
  const page = await sidebarPage(t);
  assert.deepEqual(
    await page.evaluate(() => {
      const root = document.querySelector("#sidebar-root");
      const text = (selector) => root.querySelector(selector).textContent;
      return {
        head: text(".vt-collab-head .row"),
        context: text("[data-vt-context]"),
        message: text("[data-vt-message]"),
        shortcuts: root.querySelectorAll('[data-vt-action="shortcut"]').length,
        tools: root.querySelector(".vt-collab-tools").innerHTML,
      };
    }),
    {
      head: "✦栖禾协作",
      context: "",
      message: "",
      shortcuts: 0,
      tools:
        '<button data-vt-action="voice" aria-label="语音输入">语音</button>' +
        '<button class="primary" data-vt-action="send">发送</button>',
    },
  );
});

test("the head, shortcut and voice buttons call their owner back", async (t) => {
  const page = await sidebarPage(t, { actions: [{ id: "tasks", label: "整理待办" }, { label: "没有编号" }, { id: 7 }] });
  for (const name of ["整理待办", "没有编号"]) await page.getByRole("button", { name, exact: true }).click();
  await page.click('#sidebar-root [data-action-id="7"]');
  await page.getByRole("button", { name: "语音输入" }).click();
  await page.getByRole("button", { name: "收起协作侧栏" }).click();
  assert.deepEqual(await takeLog(page), [
    ["intent", { type: "action", actionId: "tasks", text: "整理待办" }],
    ["intent", { type: "action", actionId: "", text: "没有编号" }],
    ["intent", { type: "action", actionId: "7", text: "" }],
    ["voice"],
    ["close"],
  ]);
});

test("sending hands over the trimmed text, then empties and refocuses the composer", async (t) => {
  for (const send of ["Control+Enter", "Meta+Enter", "button"]) {
    const page = await sidebarPage(t);
    await page.fill(INPUT, "  写一条新品笔记\n ");
    if (send === "button") await page.click('#sidebar-root [data-vt-action="send"]');
    else await page.press(INPUT, send);
    assert.deepEqual(await takeLog(page), [["intent", { type: "text", text: "写一条新品笔记" }]], send);
    assert.deepEqual(await composer(page), { value: "", focused: true, draft: "" }, send);
  }
});

test("Enter alone and Shift+Enter insert a line break and send nothing", async (t) => {
  const page = await sidebarPage(t);
  await page.click(INPUT);
  await page.keyboard.type("标题");
  await page.keyboard.press("Enter");
  await page.keyboard.type("正文");
  await page.keyboard.press("Shift+Enter");
  assert.deepEqual(await takeLog(page), []);
  assert.deepEqual(await composer(page), { value: "标题\n正文\n", focused: true, draft: "标题\n正文\n" });
});

test("blank text sends nothing and stays in the composer", async (t) => {
  const page = await sidebarPage(t);
  await page.fill(INPUT, "  \n\t ");
  await page.press(INPUT, "Control+Enter");
  await page.click('#sidebar-root [data-vt-action="send"]');
  assert.deepEqual(await takeLog(page), []);
  assert.equal((await composer(page)).value, "  \n\t ");
});

test("Control+Enter while an input method composes sends nothing; once the text is in, it sends", async (t) => {
  const page = await sidebarPage(t);
  await page.click(INPUT);
  await page.keyboard.type("整理");
  const session = await page.context().newCDPSession(page);
  await session.send("Input.imeSetComposition", { text: "dai", selectionStart: 3, selectionEnd: 3 });
  await page.keyboard.press("Control+Enter");
  assert.deepEqual(await takeLog(page), []);
  await session.send("Input.insertText", { text: "待办" });
  await page.keyboard.press("Control+Enter");
  assert.deepEqual(await takeLog(page), [["intent", { type: "text", text: "整理待办" }]]);
});

test("Control+Enter outside the composer does nothing", async (t) => {
  const page = await sidebarPage(t);
  await page.fill(INPUT, "整理待办");
  await page.evaluate(() => window.sidebar.getSlot().append(document.createElement("input")));
  await page.press("#sidebar-root [data-vt-slot] input", "Control+Enter");
  assert.deepEqual(await takeLog(page), []);
  assert.equal((await composer(page)).draft, "整理待办");
});

test("setContext and setMessage update in place and keep the typed text and the focus", async (t) => {
  const page = await sidebarPage(t, { context: "我的运营", message: "旧消息" });
  await page.click(INPUT);
  await page.keyboard.type("准备标题");
  await page.evaluate(() => {
    window.sidebar.setContext("我的运营 · 小红书主号");
    window.sidebar.setMessage("<b>已确认</b>\n第二行");
  });
  await page.keyboard.type("和正文");
  assert.deepEqual(
    await page.evaluate(() => {
      const root = document.querySelector("#sidebar-root");
      const message = root.querySelector("[data-vt-message]");
      return {
        context: root.querySelector("[data-vt-context]").textContent,
        message: message.textContent,
        messageElements: message.children.length,
        options: [window.sidebar.options.context, window.sidebar.options.message],
      };
    }),
    {
      context: "我的运营 · 小红书主号",
      message: "<b>已确认</b>\n第二行",
      messageElements: 0,
      options: ["我的运营 · 小红书主号", "<b>已确认</b>\n第二行"],
    },
  );
  assert.deepEqual(await composer(page), { value: "准备标题和正文", focused: true, draft: "准备标题和正文" });
});

test("hostile titles, texts, ids and labels render as text and come back unchanged", async (t) => {
  const hostile = `<img src=x onerror="window.pwned=1">"'&amp;`;
  const page = await sidebarPage(t, {
    title: hostile,
    context: hostile,
    message: hostile,
    actions: [{ id: `" onclick="window.pwned=1`, label: hostile }],
  });
  await page.click('#sidebar-root [data-vt-action="shortcut"]');
  assert.deepEqual(
    await page.evaluate(() => {
      const root = document.querySelector("#sidebar-root");
      const text = (selector) => root.querySelector(selector).textContent;
      return {
        images: root.querySelectorAll("img").length,
        texts: [text("h3"), text("[data-vt-context]"), text("[data-vt-message]"), text('[data-vt-action="shortcut"]')],
        pwned: window.pwned ?? null,
      };
    }),
    { images: 0, texts: [hostile, hostile, hostile, hostile], pwned: null },
  );
  assert.deepEqual(await takeLog(page), [["intent", { type: "action", actionId: `" onclick="window.pwned=1`, text: hostile }]]);
});

test("a container that is not an HTML element is refused before anything happens", async (t) => {
  const page = await sidebarPage(t);
  const outcomes = await page.evaluate(() =>
    [null, undefined, {}, document, document.createTextNode("x")].map((root) => {
      try {
        new window.ui.CollaborationSidebar(root);
        return "accepted";
      } catch (error) {
        return `${error.name}: ${error.message}`;
      }
    }),
  );
  assert.deepEqual(outcomes, Array(5).fill("TypeError: CollaborationSidebar需要HTMLElement容器"));
});

test("destroy removes the listeners and the content; updates afterwards only store their text", async (t) => {
  const page = await sidebarPage(t);
  const result = await page.evaluate(() => {
    const root = document.createElement("div");
    document.body.append(root);
    const added = [];
    const removed = [];
    root.addEventListener = (type, listener) => added.push([type, listener]);
    root.removeEventListener = (type, listener) => removed.push([type, listener]);
    const sidebar = new window.ui.CollaborationSidebar(root, {});
    const slotBefore = sidebar.getSlot() === root.querySelector("[data-vt-slot]");
    sidebar.destroy();
    sidebar.destroy();
    root.innerHTML = '<div data-vt-context="">其他内容</div>';
    sidebar.setContext("新的上下文");
    return {
      types: added.map(([type]) => type),
      allRemoved: removed.length === added.length && added.every(([type, fn], i) => removed[i][0] === type && removed[i][1] === fn),
      slotBefore,
      slotAfter: sidebar.getSlot(),
      foreign: root.textContent,
      stored: sidebar.options.context,
    };
  });
  assert.deepEqual(result, {
    types: ["click", "input", "keydown"],
    allRemoved: true,
    slotBefore: true,
    slotAfter: null,
    foreign: "其他内容",
    stored: "新的上下文",
  });
});
