// The asset picker in a real browser: markup, reordering by buttons and by drag and drop, the
// preview, what is reported to the owner and in which order, and the component's lifecycle.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { FIXTURES_DIR } from "./support/static-server.mjs";
import { openPage, startServedBrowser, closeServedBrowser } from "./support/page-harness.mjs";

let server;
let browser;
before(async () => ({ server, browser } = await startServedBrowser({ mounts: { "/__fixtures__/": FIXTURES_DIR } })));
after(() => closeServedBrowser({ server, browser }));

const ASSETS = [
  { id: "a1", kind: "image", label: "门店外景", icon: "🏠" },
  { id: "a2", kind: "image", label: "新品近景", icon: "📷" },
  { id: "a3", kind: "video", label: "开箱视频", icon: "🎬" },
  { id: "a4", kind: "image", label: "价目表", icon: "🧾" },
];

const card = (index) => `#picker-root [data-vt-asset-index="${index}"]`;

/** Opens the fixture page and mounts a picker on the first `count` assets. */
async function pickerPage(t, count, options = {}) {
  const page = await openPage(t, browser, server.url("/__fixtures__/components.html"));
  await page.evaluate((options) => window.mountPicker(options), { value: ASSETS.slice(0, count), ...options });
  return page;
}

const order = (page) => page.evaluate(() => window.picker.getValue().map((item) => item.id));

/** What the picker reported since the last reset, then forgets it. */
const takeLog = (page) =>
  page.evaluate(() => {
    const log = window.log;
    window.log = [];
    return log;
  });

// Shows what the paging row reads and which of its buttons are disabled.
const paging = (page) =>
  page.evaluate(() => {
    const row = document.querySelector("#picker-root .vt-asset-paging");
    const [previous, next] = row.querySelectorAll("button");
    return { counter: row.querySelector("span").textContent, previous: previous.disabled, next: next.disabled };
  });

test("renders cards, the add tile, the tool row and the paging row exactly", async (t) => {
  const page = await pickerPage(t, 0, {
    value: [
      { id: "v", kind: "video", label: "开箱", icon: "🎬" },
      { id: "i", kind: "image", label: "", icon: "" },
      { id: "x", kind: "audio" },
    ],
  });
  const html = await page.evaluate(() => document.querySelector("#picker-root").innerHTML);
  assert.equal(
    html,
    '<div class="vt-asset-grid">' +
      '<article class="vt-asset-card cover" draggable="true" data-vt-asset-index="0">' +
      '<span class="vt-asset-index">1</span><span class="vt-asset-cover">封面</span>' +
      '<button class="vt-asset-image dark" data-vt-action="preview" data-index="0" aria-label="预览开箱">' +
      '<span class="kind">视频</span><span class="emoji">🎬</span></button>' +
      '<div class="vt-asset-actions">' +
      '<button data-vt-action="move" data-index="0" data-delta="-1" aria-label="前移" disabled="">‹</button>' +
      '<button data-vt-action="move" data-index="0" data-delta="1" aria-label="后移">›</button>' +
      '<button class="cover-button" data-vt-action="cover" data-index="0">当前封面</button>' +
      '<button data-vt-action="remove" data-index="0" aria-label="移除素材">×</button></div></article>' +
      '<article class="vt-asset-card" draggable="true" data-vt-asset-index="1">' +
      '<span class="vt-asset-index">2</span>' +
      '<button class="vt-asset-image" data-vt-action="preview" data-index="1" aria-label="预览">' +
      '<span class="kind">图片</span><span class="emoji">▧</span></button>' +
      '<div class="vt-asset-actions">' +
      '<button data-vt-action="move" data-index="1" data-delta="-1" aria-label="前移">‹</button>' +
      '<button data-vt-action="move" data-index="1" data-delta="1" aria-label="后移">›</button>' +
      '<button class="cover-button" data-vt-action="cover" data-index="1">设为封面</button>' +
      '<button data-vt-action="remove" data-index="1" aria-label="移除素材">×</button></div></article>' +
      '<article class="vt-asset-card" draggable="true" data-vt-asset-index="2">' +
      '<span class="vt-asset-index">3</span>' +
      '<button class="vt-asset-image" data-vt-action="preview" data-index="2" aria-label="预览">' +
      '<span class="kind">图片</span><span class="emoji">▧</span></button>' +
      '<div class="vt-asset-actions">' +
      '<button data-vt-action="move" data-index="2" data-delta="-1" aria-label="前移">‹</button>' +
      '<button data-vt-action="move" data-index="2" data-delta="1" aria-label="后移" disabled="">›</button>' +
      '<button class="cover-button" data-vt-action="cover" data-index="2">设为封面</button>' +
      '<button data-vt-action="remove" data-index="2" aria-label="移除素材">×</button></div></article>' +
      '<button class="vt-asset-add" data-vt-action="add">＋ 添加</button></div>' +
      '<div class="vt-asset-tools"><span>可拖动排序，或用箭头调整</span>' +
      '<button data-vt-action="choose">从素材库选择</button></div>' +
      '<div class="vt-asset-paging">' +
      '<button data-vt-action="preview" data-index="0" aria-label="上一项" disabled="">‹</button>' +
      "<span>1 / 3</span>" +
      '<button data-vt-action="preview" data-index="1" aria-label="下一项">›</button></div>',
  );
  assert.deepEqual(await takeLog(page), [], "mounting reports nothing");
});

test("an empty list shows only the add tile and 0 / 0 with both paging buttons disabled", async (t) => {
  const page = await pickerPage(t, 0, { addLabel: "" });
  assert.deepEqual(
    await page.evaluate(() => ({
      grid: [...document.querySelector("#picker-root .vt-asset-grid").children].map((child) => child.outerHTML),
    })),
    { grid: ['<button class="vt-asset-add" data-vt-action="add">＋ 添加</button>'] },
  );
  assert.deepEqual(await paging(page), { counter: "0 / 0", previous: true, next: true });
});

test("add and choose only announce themselves to the owner", async (t) => {
  const page = await pickerPage(t, 2, { addLabel: "上传素材" });
  await page.getByRole("button", { name: "＋ 上传素材" }).click();
  await page.getByRole("button", { name: "从素材库选择" }).click();
  assert.deepEqual(await takeLog(page), [["add"], ["choose"]]);
  assert.deepEqual(await order(page), ["a1", "a2"]);
});

// Each row: the clicks that set the scene, then the one activation whose effect is checked.
// An activation of a disabled button is forced through, as an assistive tool might deliver it.
const BUTTON_CASES = [
  {
    name: "making the third of four the cover moves it to the front",
    count: 4,
    act: `${card(2)} [data-vt-action="cover"]`,
    order: ["a3", "a1", "a2", "a4"],
    log: [["change", ["a3", "a1", "a2", "a4"]], ["preview", "a3", 0]],
  },
  {
    name: "choosing the current cover keeps the order and still reports",
    count: 1,
    act: `${card(0)} [data-vt-action="cover"]`,
    order: ["a1"],
    log: [["change", ["a1"]], ["preview", "a1", 0]],
  },
  {
    name: "moving the second earlier swaps it with the first and previews the first place",
    count: 3,
    setup: [`${card(2)} [data-vt-action="preview"]`],
    act: `${card(1)} [aria-label="前移"]`,
    order: ["a2", "a1", "a3"],
    log: [["change", ["a2", "a1", "a3"]], ["preview", "a2", 0]],
  },
  {
    name: "moving the first earlier is ignored",
    count: 3,
    act: `${card(0)} [aria-label="前移"]`,
    force: true,
    order: ["a1", "a2", "a3"],
    log: [],
  },
  {
    name: "moving the last later is ignored",
    count: 3,
    act: `${card(2)} [aria-label="后移"]`,
    force: true,
    order: ["a1", "a2", "a3"],
    log: [],
  },
  {
    name: "removing the previewed last asset moves the preview to the new last",
    count: 4,
    setup: [`${card(3)} [data-vt-action="preview"]`],
    act: `${card(3)} [data-vt-action="remove"]`,
    order: ["a1", "a2", "a3"],
    log: [["change", ["a1", "a2", "a3"]], ["preview", "a3", 2]],
  },
  {
    name: "removing an asset before the previewed one keeps the position number",
    count: 4,
    setup: [`${card(2)} [data-vt-action="preview"]`],
    act: `${card(0)} [data-vt-action="remove"]`,
    order: ["a2", "a3", "a4"],
    log: [["change", ["a2", "a3", "a4"]], ["preview", "a4", 2]],
  },
  {
    name: "removing the only asset previews nothing",
    count: 1,
    act: `${card(0)} [data-vt-action="remove"]`,
    order: [],
    log: [["change", []], ["preview", null, 0]],
  },
  {
    name: "the next button previews without changing the list",
    count: 3,
    act: '#picker-root [aria-label="下一项"]',
    order: ["a1", "a2", "a3"],
    log: [["preview", "a2", 1]],
  },
];

for (const row of BUTTON_CASES) {
  test(`buttons: ${row.name}`, async (t) => {
    const page = await pickerPage(t, row.count);
    for (const selector of row.setup ?? []) await page.click(selector);
    await takeLog(page);
    if (row.force) {
      await page.$eval(row.act, (button) => {
        button.disabled = false;
        button.click();
      });
    } else {
      await page.click(row.act);
    }
    assert.deepEqual(await order(page), row.order);
    assert.deepEqual(await takeLog(page), row.log);
  });
}

// Which of the picker's buttons has the keyboard, as "action index delta" or its label.
const focusedButton = (page) =>
  page.evaluate(() => {
    const button = document.activeElement;
    if (!button?.matches?.("#picker-root button")) return button?.tagName ?? null;
    const { vtAction, index, delta } = button.dataset;
    if (button.closest(".vt-asset-paging")) return button.getAttribute("aria-label");
    return [vtAction, index, delta].filter((part) => part !== undefined).join(" ");
  });

test("a button pressed from the keyboard keeps the keyboard on the item it acted on", async (t) => {
  const page = await pickerPage(t, 4);
  const steps = [
    // 后移 three times: the item travels to the end, where only 前移 is left to it.
    { focus: '[data-vt-action="move"][data-index="0"][data-delta="1"]', key: "Enter", then: "move 1 1" },
    { key: "Enter", then: "move 2 1" },
    { key: " ", then: "move 3 -1" },
    { key: "Enter", then: "move 2 -1", order: ["a2", "a3", "a1", "a4"] },
    { focus: '[data-vt-action="cover"][data-index="3"]', key: "Enter", then: "cover 0", order: ["a4", "a2", "a3", "a1"] },
    // × from the last item on: the one before takes the keyboard, then the add tile.
    { focus: '[data-vt-action="remove"][data-index="3"]', key: "Enter", then: "remove 2" },
    { focus: '[data-vt-action="remove"][data-index="0"]', key: "Enter", then: "remove 0", order: ["a2", "a3"] },
    { key: "Enter", then: "remove 0" },
    { key: "Enter", then: "add", order: [] },
  ];
  for (const step of steps) {
    if (step.focus) await page.focus(`#picker-root ${step.focus}`);
    await page.keyboard.press(step.key === " " ? "Space" : step.key);
    assert.equal(await focusedButton(page), step.then, JSON.stringify(step));
    if (step.order) assert.deepEqual(await order(page), step.order);
  }

  await page.evaluate((assets) => window.picker.setValue(assets), ASSETS.slice(0, 3));
  await page.focus('#picker-root [aria-label="下一项"]');
  const seen = [];
  for (let press = 0; press < 3; press += 1) {
    await page.keyboard.press("Enter");
    seen.push([await focusedButton(page), (await paging(page)).counter]);
  }
  // At the end of the list 下一项 is disabled and 上一项 takes the keyboard.
  assert.deepEqual(seen, [["下一项", "2 / 3"], ["上一项", "3 / 3"], ["上一项", "2 / 3"]]);
  await page.focus('#picker-root .vt-asset-grid [data-vt-action="preview"][data-index="2"]');
  await page.keyboard.press("Enter");
  assert.deepEqual([await focusedButton(page), (await paging(page)).counter], ["preview 2", "3 / 3"]);
});

test("paging steps the preview through the list and stops at both ends", async (t) => {
  const page = await pickerPage(t, 3);
  const steps = [];
  for (const name of ["下一项", "下一项", "上一项"]) {
    await page.getByRole("button", { name, exact: true }).click();
    steps.push(await paging(page));
  }
  assert.deepEqual(steps, [
    { counter: "2 / 3", previous: false, next: false },
    { counter: "3 / 3", previous: false, next: true },
    { counter: "2 / 3", previous: false, next: false },
  ]);
  assert.deepEqual(await takeLog(page), [
    ["preview", "a2", 1],
    ["preview", "a3", 2],
    ["preview", "a2", 1],
  ]);
});

test("drag and drop moves the dragged asset to the target's place", async (t) => {
  const cases = [
    { from: 0, to: 2, order: ["a2", "a3", "a1"] },
    { from: 2, to: 0, order: ["a3", "a1", "a2"] },
  ];
  const page = await pickerPage(t, 3);
  for (const { from, to, order: expected } of cases) {
    await page.evaluate((value) => window.mountPicker({ value }), ASSETS.slice(0, 3));
    await page.dragAndDrop(card(from), card(to));
    assert.deepEqual(await order(page), expected, `drag ${from} onto ${to}`);
    assert.deepEqual(await takeLog(page), [["change", expected], ["preview", expected[0], 0]]);
    assert.equal(await page.evaluate(() => window.picker.dragIndex), null, "a move clears the drag source");
  }
});

test("dropping a card onto itself changes and reports nothing", async (t) => {
  const page = await pickerPage(t, 3);
  await page.dragAndDrop(card(1), card(1), { sourcePosition: { x: 10, y: 30 }, targetPosition: { x: 40, y: 40 } });
  assert.deepEqual(await order(page), ["a1", "a2", "a3"]);
  assert.deepEqual(await takeLog(page), []);
});

// Drops that did not start on one of the picker's cards, as the webview delivers them.
function dropOnCard(page, index, { text, file = false }) {
  return page.evaluate(
    ({ index, text, file }) => {
      const transfer = new DataTransfer();
      if (text !== undefined) transfer.setData("text/plain", text);
      if (file) transfer.items.add(new File(["x"], "photo.png", { type: "image/png" }));
      const event = new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: transfer });
      document.querySelector(`#picker-root [data-vt-asset-index="${index}"] .vt-asset-image`).dispatchEvent(event);
      return event.defaultPrevented;
    },
    { index, text, file },
  );
}

// Only a drag that started on a card of the list shown moves anything; a drop's text is never
// taken for a position, not even one that names a card.
test("a drop from outside moves nothing, whatever its text", async (t) => {
  const drops = [{ file: true }, { text: "门店" }, { text: "" }, { text: "  " }, { text: "1.5" }, { text: "7" }, { text: "0" }];
  const page = await pickerPage(t, 3);
  for (const drop of drops) {
    await page.evaluate((value) => window.mountPicker({ value }), ASSETS.slice(0, 3));
    assert.equal(await dropOnCard(page, 2, drop), true, `the webview never opens a dropped ${JSON.stringify(drop)}`);
    assert.deepEqual(await order(page), ["a1", "a2", "a3"], JSON.stringify(drop));
    assert.deepEqual(await takeLog(page), [], JSON.stringify(drop));
  }
});

test("a list set while a card is dragged ends the drag's claim: its drop moves nothing", async (t) => {
  const page = await pickerPage(t, 3);
  await page.hover(card(0));
  await page.mouse.down();
  const second = await page.locator(card(1)).boundingBox();
  await page.mouse.move(second.x + 10, second.y + 10, { steps: 5 });
  assert.equal(await page.evaluate(() => window.picker.dragIndex), 0, "the drag started on the first card");

  // What a finishing upload does: the owner's list with the new asset appended.
  await page.evaluate((value) => window.picker.setValue(value), ASSETS.slice(0, 4));
  const third = await page.locator(card(2)).boundingBox();
  await page.mouse.move(third.x + 10, third.y + 10, { steps: 5 });
  await page.mouse.up();
  assert.deepEqual(await order(page), ["a1", "a2", "a3", "a4"]);
  assert.deepEqual(await takeLog(page), []);
  assert.equal(await dropOnCard(page, 2, { file: true }), true);
  assert.deepEqual(await order(page), ["a1", "a2", "a3", "a4"], "a later file drop moves nothing either");
});

test("a drag that ends without a drop leaves no source behind for a later file drop", async (t) => {
  const page = await pickerPage(t, 3);
  await page.hover(card(0));
  await page.mouse.down();
  const hint = await page.locator("#picker-root .vt-asset-tools span").boundingBox();
  await page.mouse.move(hint.x + 5, hint.y + 5, { steps: 5 });
  await page.mouse.up();
  assert.equal(await dropOnCard(page, 2, { file: true }), true);
  assert.deepEqual(await order(page), ["a1", "a2", "a3"]);
  assert.deepEqual(await takeLog(page), []);
});

test("setValue copies the list, clamps the preview and reports only when asked", async (t) => {
  const page = await pickerPage(t, 4);
  await page.click(`${card(3)} [data-vt-action="preview"]`);
  await takeLog(page);

  await page.evaluate((value) => window.picker.setValue(value), ASSETS.slice(0, 2));
  assert.deepEqual(await takeLog(page), []);
  assert.deepEqual(await paging(page), { counter: "2 / 2", previous: false, next: true });

  await page.evaluate((value) => window.picker.setValue(value, true), ASSETS.slice(0, 3));
  assert.deepEqual(await takeLog(page), [["change", ["a1", "a2", "a3"]], ["preview", "a2", 1]]);

  await page.evaluate(() => window.picker.setValue([], true));
  assert.deepEqual(await takeLog(page), [["change", []], ["preview", null, 0]]);
  assert.deepEqual(await paging(page), { counter: "0 / 0", previous: true, next: true });

  assert.deepEqual(
    await page.evaluate(() => {
      try {
        window.picker.setValue("a1");
        return "accepted";
      } catch (error) {
        return [error.name, window.picker.getValue().length];
      }
    }),
    ["TypeError", 0],
  );
});

test("allowCover false drops the cover mark, badge and buttons", async (t) => {
  const page = await pickerPage(t, 2, { allowCover: false });
  assert.deepEqual(
    await page.evaluate(() => {
      const root = document.querySelector("#picker-root");
      return {
        covers: root.querySelectorAll(".cover, .vt-asset-cover, .cover-button").length,
        actions: [...root.querySelectorAll(".vt-asset-actions")].map((row) => row.textContent),
      };
    }),
    { covers: 0, actions: ["‹›×", "‹›×"] },
  );
});

test("the owner's list is never changed and every report is a fresh copy", async (t) => {
  const page = await pickerPage(t, 0);
  // Frozen, so that any write into the owner's array or items throws and fails the page.
  await page.evaluate((assets) => {
    window.owned = Object.freeze(assets.map((item) => Object.freeze(item)));
    window.mountPicker({ value: window.owned });
  }, ASSETS);
  await page.click(`${card(2)} [data-vt-action="cover"]`);
  await page.dragAndDrop(card(0), card(3));
  await page.click(`${card(1)} [data-vt-action="remove"]`);
  await page.evaluate(() => window.picker.setValue(window.owned, true));
  assert.deepEqual(
    await page.evaluate(() => {
      const picker = window.picker;
      const reported = window.lastChange;
      return {
        owned: window.owned.map((item) => item.id),
        ownItemsKept: picker.value.some((item) => window.owned.includes(item)),
        reportedIsOwn: reported === picker.value || reported.some((item) => picker.value.includes(item)),
        getValueFresh: picker.getValue() !== picker.getValue() && picker.getValue()[0] !== picker.value[0],
        carried: picker.getValue()[0],
      };
    }),
    {
      owned: ["a1", "a2", "a3", "a4"],
      ownItemsKept: false,
      reportedIsOwn: false,
      getValueFresh: true,
      carried: ASSETS[0],
    },
  );
});

test("hostile labels, icons and add labels render as text", async (t) => {
  const hostile = `<img src=x onerror="window.pwned=1">"'&amp;`;
  const page = await pickerPage(t, 0, { value: [{ id: `"><img src=x>`, label: hostile, icon: hostile }], addLabel: hostile });
  assert.deepEqual(
    await page.evaluate(() => {
      const root = document.querySelector("#picker-root");
      return {
        images: root.querySelectorAll("img").length,
        label: root.querySelector(".vt-asset-image").getAttribute("aria-label"),
        icon: root.querySelector(".emoji").textContent,
        add: root.querySelector(".vt-asset-add").textContent,
        pwned: window.pwned ?? null,
      };
    }),
    { images: 0, label: `预览${hostile}`, icon: hostile, add: `＋ ${hostile}`, pwned: null },
  );
});

test("a container that is not an HTML element is refused before anything happens", async (t) => {
  const page = await openPage(t, browser, server.url("/__fixtures__/components.html"));
  const outcomes = await page.evaluate(() =>
    [null, undefined, {}, document, document.createTextNode("x"), document.createElementNS("http://www.w3.org/2000/svg", "svg")].map(
      (root) => {
        try {
          new window.ui.AssetPicker(root, { value: [] });
          return "accepted";
        } catch (error) {
          return `${error.name}: ${error.message}`;
        }
      },
    ),
  );
  assert.deepEqual(outcomes, Array(6).fill("TypeError: AssetPicker需要HTMLElement容器"));
});

test("destroy empties the root and removes every listener it added", async (t) => {
  const page = await openPage(t, browser, server.url("/__fixtures__/components.html"));
  const result = await page.evaluate((value) => {
    const root = document.querySelector("#picker-root");
    const added = [];
    const removed = [];
    root.addEventListener = (type, listener) => added.push([type, listener]);
    root.removeEventListener = (type, listener) => removed.push([type, listener]);
    const picker = new window.ui.AssetPicker(root, { value, onChange: () => window.log.push("change") });
    picker.destroy();
    return {
      types: added.map(([type]) => type),
      allRemoved: added.length === removed.length && added.every(([type, fn], i) => removed[i][0] === type && removed[i][1] === fn),
      empty: root.childNodes.length,
    };
  }, ASSETS.slice(0, 2));
  assert.deepEqual(result, {
    types: ["click", "dragstart", "dragover", "drop", "dragend"],
    allRemoved: true,
    empty: 0,
  });
});

test("after destroy, clicks and drops in the former root do nothing", async (t) => {
  const page = await pickerPage(t, 2);
  await page.evaluate(() => {
    window.picker.destroy();
    document.querySelector("#picker-root").innerHTML =
      '<article data-vt-asset-index="1"><button class="vt-asset-image" data-vt-action="add">+</button></article>' +
      '<article data-vt-asset-index="0"></article>';
  });
  await page.click("#picker-root button");
  assert.equal(await dropOnCard(page, 1, { text: "0" }), false);
  assert.deepEqual(await takeLog(page), []);
  assert.deepEqual(await order(page), ["a1", "a2"]);
});
