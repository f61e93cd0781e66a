// The page's own sheet as the browser computes it, together with the package's theme and the
// product's overrides: the shell's columns, the colours that reach the page's rules, the page body
// as the size container of the asset picker, and a few sizes and layers the owner relies on.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { startServedBrowser, closeServedBrowser } from "./support/page-harness.mjs";
import { openWorkbench } from "./support/workbench.mjs";

let server;
let browser;
before(async () => ({ server, browser } = await startServedBrowser()));
after(() => closeServedBrowser({ server, browser }));

const openAssistant = (page) => page.click("#assistant-rail");

test("the third column holds the rail or the assistant, narrower below a 1200px window", async (t) => {
  const cases = [
    { width: 1440, open: false, expected: { columns: "215px 1185px 40px", rail: "flex", panel: "none" } },
    { width: 1440, open: true, expected: { columns: "215px 905px 320px", rail: "none", panel: "flex", panelHeight: 894 } },
    { width: 1100, open: false, expected: { columns: "195px 867px 38px", rail: "flex", panel: "none" } },
    { width: 1100, open: true, expected: { columns: "195px 610px 295px", rail: "none", panel: "flex", panelHeight: 894 } },
  ];
  for (const { width, open, expected } of cases) {
    const page = await openWorkbench(t, browser, server, { viewport: { width, height: 960 } });
    if (open) await openAssistant(page);
    const shown = await page.evaluate((open) => {
      const display = (id) => getComputedStyle(document.getElementById(id)).display;
      const shell = {
        columns: getComputedStyle(document.querySelector(".app-shell")).gridTemplateColumns,
        rail: display("assistant-rail"),
        panel: display("assistant"),
      };
      // The panel is bounded by the shell, so the sidebar's chat scrolls and its composer stays
      // in view: title bar 38px and status bar 28px leave 894px of a 960px window.
      if (open) shell.panelHeight = document.getElementById("assistant").getBoundingClientRect().height;
      return shell;
    }, open);
    assert.deepEqual(shown, expected, `${width}px window, assistant ${open ? "open" : "closed"}`);
  }
});

// Colours of the page's own rules that come through the theme's mapped names.
const pagePalette = (page) =>
  page.evaluate(() => {
    const style = (selector) => getComputedStyle(document.querySelector(selector));
    return {
      primary: [style(".btn.primary").backgroundColor, style(".btn.primary").color],
      secondaryBorder: style(".btn.secondary").borderTopColor,
      panelBorder: style(".panel").borderTopColor,
      activeTab: [style(".tabs .active").borderBottomColor, style(".tabs .active").color],
      orangeIcon: [style(".task-icon.orange").backgroundColor, style(".task-icon.orange").color],
    };
  });

test("the theme and the product's overrides reach the page's own rules", async (t) => {
  const palette = (accent, line) => ({
    primary: [accent, "rgb(255, 255, 255)"],
    secondaryBorder: "rgb(215, 223, 232)",
    panelBorder: line,
    activeTab: [accent, "rgb(53, 75, 107)"],
    orangeIcon: ["rgb(255, 240, 232)", accent],
  });
  const cases = [
    { name: "with the product's overrides", overrides: true, expected: palette("rgb(154, 91, 50)", "rgb(221, 210, 198)") },
    { name: "without them", overrides: false, expected: palette("rgb(185, 100, 69)", "rgb(224, 229, 236)") },
  ];
  for (const { name, overrides, expected } of cases) {
    const page = await openWorkbench(t, browser, server);
    if (!overrides) await page.evaluate(() => document.querySelector('link[href="business-overrides.css"]').remove());
    assert.deepEqual(await pagePalette(page), expected, name);
  }
});

const PICKER_ASSETS = [
  { id: "a1", kind: "image", label: "门店窗景", icon: "▧" },
  { id: "a2", kind: "video", label: "制作花絮", icon: "▶" },
  { id: "a3", kind: "image", label: "桂花拿铁", icon: "☕" },
  { id: "a4", kind: "image", label: "拉花特写", icon: "✿" },
];

test("the asset picker counts its columns by the page body's width, not the window's", async (t) => {
  // Window 1287px: 1287 − 215 (side bar) − 40 (rail) − 2 × 26 (the body's padding) = 980.
  const cases = [
    { width: 1287, open: false, expected: { bodyWidth: 980, columns: 3 } },
    { width: 1288, open: false, expected: { bodyWidth: 981, columns: 4 } },
    { width: 1440, open: false, expected: { bodyWidth: 1133, columns: 4 } },
    { width: 1440, open: true, expected: { bodyWidth: 853, columns: 3 } },
  ];
  for (const { width, open, expected } of cases) {
    const page = await openWorkbench(t, browser, server, { viewport: { width, height: 960 } });
    if (open) await openAssistant(page);
    const shown = await page.evaluate(async (assets) => {
      const { AssetPicker } = await import("/vendor/veltrim-workbench-ui/index.js");
      const body = document.querySelector(".page-body");
      const root = body.appendChild(document.createElement("div"));
      new AssetPicker(root, { value: assets });
      const style = getComputedStyle(body);
      return {
        bodyWidth: body.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight),
        columns: getComputedStyle(root.querySelector(".vt-asset-grid")).gridTemplateColumns.split(" ").length,
      };
    }, PICKER_ASSETS);
    assert.deepEqual(shown, expected, `${width}px window, assistant ${open ? "open" : "closed"}`);
  }
});

test("a disabled button is dimmed with the not-allowed cursor", async (t) => {
  const page = await openWorkbench(t, browser, server);
  const look = await page.evaluate(async (assets) => {
    const { AssetPicker } = await import("/vendor/veltrim-workbench-ui/index.js");
    const root = document.querySelector(".page-body").appendChild(document.createElement("div"));
    new AssetPicker(root, { value: assets });
    const look = (button) => [button.disabled, getComputedStyle(button).opacity, getComputedStyle(button).cursor];
    const [earlier, later] = root.querySelectorAll('[data-vt-asset-index="0"] [data-vt-action="move"]');
    return { earlier: look(earlier), later: look(later) };
  }, PICKER_ASSETS);
  assert.deepEqual(look, { earlier: [true, "0.45", "not-allowed"], later: [false, "1", "pointer"] });
});

test("label sizes and control widths follow where they stand", async (t) => {
  const page = await openWorkbench(t, browser, server);
  const labels = await page.evaluate(() => {
    const size = (selector) => getComputedStyle(document.querySelector(selector)).fontSize;
    return {
      allAccounts: size('[data-account="all"] > span:last-child'),
      accountRow: size('#account-list [data-account="xhs-main"] > span:not(.dot)'),
      sectionLink: size('.section-head [data-view="tasks"]'),
    };
  });
  assert.deepEqual(labels, { allAccounts: "12px", accountRow: "13px", sectionLink: "12px" });

  // Selects of the data view's filter bar keep their natural width; a form's input fills its field.
  await page.click('.tabs [data-view="data"]');
  await page.click('[data-action="projects"]');
  await page.click('[data-action="new-project"]');
  const widths = await page.evaluate(() => {
    const width = (element) => element.getBoundingClientRect().width;
    const field = document.querySelector(".modal .field");
    const selects = [...document.querySelectorAll(".filter-bar select")];
    return {
      inputFillsField: width(field.querySelector("input")) === width(field),
      filterSelectsNatural: selects.every((select) => width(select) < select.parentElement.clientWidth / 4),
    };
  });
  assert.deepEqual(widths, { inputFillsField: true, filterSelectsNatural: true });
});

test("a notice stays visible above an open dialog", async (t) => {
  const page = await openWorkbench(t, browser, server);
  await page.click('[data-action="projects"]');
  await page.click('[data-action="new-project"]');
  await page.click('[data-action="create-project"]');
  const onTop = await page.evaluate(() => {
    const toast = document.querySelector("#toast .toast");
    const box = toast.getBoundingClientRect();
    // A notice lets clicks through to what lies beneath it; hit as if it took them, it is on top.
    toast.style.pointerEvents = "auto";
    const top = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
    return [toast.textContent, top === toast, document.querySelector(".modal-backdrop") !== null];
  });
  assert.deepEqual(onTop, ["给项目起个名字", true, true]);
});

// The smallest window the shell allows, two common laptop sizes and a full-HD screen.
const WINDOW_SIZES = [
  { width: 1120, height: 720 },
  { width: 1280, height: 800 },
  { width: 1440, height: 960 },
  { width: 1920, height: 1080 },
];

/** The editor on the sample picture note, in a window of `viewport`, the assistant open or not. */
async function editorAt(t, viewport, withAssistant) {
  const page = await openWorkbench(t, browser, server, { viewport });
  await page.click('.content-row[data-content="draft-xhs"]');
  await page.waitForSelector(".editor-layout");
  if (withAssistant) await openAssistant(page);
  return page;
}

const sizeName = ({ width, height }, withAssistant) => `${width}×${height}, assistant ${withAssistant ? "open" : "closed"}`;

// The editor as the editor opens, scrolled to its top: the action bar must not need scrolling, and
// the asset cards' number circles (and the cover badge) must leave the kind labels readable. Then
// the bar must not hide a field that the keyboard moves to.
const editorAtItsSize = (page) =>
  page.evaluate(() => {
    const buttons = [...document.querySelectorAll(".editor-actions button")].map((button) => {
      const box = button.getBoundingClientRect();
      return [button.textContent, document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2) === button];
    });
    // The label's text itself, not its box: the box may reach under the circle.
    const textBox = (element) => {
      const range = document.createRange();
      range.selectNodeContents(element);
      return range.getBoundingClientRect();
    };
    const apart = (a, b) => a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
    const labels = [...document.querySelectorAll(".vt-asset-card")].map((card) => {
      const label = textBox(card.querySelector(".kind"));
      const badges = [card.querySelector(".vt-asset-index"), card.querySelector(".vt-asset-cover")].filter(Boolean);
      return [card.querySelector(".kind").textContent, badges.every((badge) => apart(label, badge.getBoundingClientRect()))];
    });
    // Each of the form's fields, focused from the form's top, stops above the bar, not behind it.
    const bar = document.querySelector(".editor-actions");
    const fieldsAboveBar = [...document.querySelectorAll(".editor-form :is(input, select, textarea)")].every((field) => {
      document.getElementById("workspace").scrollTop = 0;
      field.focus();
      const box = field.getBoundingClientRect();
      return Math.min(box.bottom, box.top + 30) <= bar.getBoundingClientRect().top;
    });
    return { buttons, labels, fieldsAboveBar };
  });

test("at every window size the editor's action buttons take the click and the cards' labels stay readable", async (t) => {
  const expected = {
    buttons: [
      ["保存草稿", true],
      ["定时发布", true],
      ["发布", true],
    ],
    labels: [
      ["图片", true],
      ["图片", true],
      ["图片", true],
    ],
    fieldsAboveBar: true,
  };
  for (const viewport of WINDOW_SIZES) {
    for (const withAssistant of [false, true]) {
      const page = await editorAt(t, viewport, withAssistant);
      assert.deepEqual(await editorAtItsSize(page), expected, sizeName(viewport, withAssistant));
    }
  }
});

// WCAG's contrast ratio of two opaque "rgb(r, g, b)" colours.
function contrast(first, second) {
  const luminance = (colour) => {
    const [r, g, b] = colour.match(/\d+/g).map((channel) => {
      const c = Number(channel) / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [light, dark] = [luminance(first), luminance(second)].sort((a, b) => b - a);
  return (light + 0.05) / (dark + 0.05);
}

test("the assistant head's mark and close sign stand out at least 3:1 from the dark head", async (t) => {
  const page = await openWorkbench(t, browser, server);
  await openAssistant(page);
  const colours = await page.evaluate(() => {
    const colour = (selector, property) => getComputedStyle(document.querySelector(`#assistant ${selector}`))[property];
    return {
      head: colour(".vt-collab-head", "backgroundColor"),
      mark: colour(".vt-collab-mark", "color"),
      close: colour(".vt-collab-close", "color"),
    };
  });
  assert.equal(colours.head, "rgb(60, 63, 72)");
  for (const sign of ["mark", "close"]) {
    const ratio = contrast(colours[sign], colours.head);
    assert.ok(ratio >= 3, `${sign} ${colours[sign]} on ${colours.head}: ${ratio.toFixed(2)}:1`);
  }
});
