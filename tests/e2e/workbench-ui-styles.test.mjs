// The package's theme, component sheet and the product's overrides as the browser computes them.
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
  { id: "a2", kind: "video", label: "开箱视频", icon: "🎬" },
  { id: "a3", kind: "image", label: "价目表", icon: "🧾" },
  { id: "a4", kind: "image", label: "新品", icon: "📷" },
  { id: "a5", kind: "image", label: "店员", icon: "🙂" },
];

async function mountedPage(t, fixture, { withOverrides = true, viewport } = {}) {
  const page = await openPage(t, browser, server.url(`/__fixtures__/${fixture}`), { viewport });
  await page.evaluate(
    ({ assets, withOverrides }) => {
      if (!withOverrides) document.querySelector('link[href="/business-overrides.css"]').remove();
      window.mountPicker({ value: assets });
      window.mountSidebar({ message: "可以帮你整理待办。", actions: [{ id: "tasks", label: "整理待办" }] });
    },
    { assets: ASSETS, withOverrides },
  );
  return page;
}

// The colours a reader sees on the components, as computed by the browser.
const palette = (page) =>
  page.evaluate(() => {
    const style = (selector) => getComputedStyle(document.querySelector(selector));
    return {
      coverBorder: style(".vt-asset-card.cover").borderTopColor,
      cardBorder: style(".vt-asset-card:not(.cover)").borderTopColor,
      coverBadge: style(".vt-asset-cover").backgroundColor,
      send: style('[data-vt-action="send"]').backgroundColor,
      lightImage: [style(".vt-asset-image:not(.dark)").backgroundColor, style(".vt-asset-image:not(.dark)").color],
      darkImage: [style(".vt-asset-image.dark").backgroundColor, style(".vt-asset-image.dark").color],
      head: [style(".vt-collab-head").backgroundColor, style(".vt-collab-head h3").color, style(".vt-collab-tag").color],
      mark: style(".vt-collab-mark").color,
      close: style(".vt-collab-close").color,
    };
  });

const DEFAULT_PALETTE = {
  coverBorder: "rgb(185, 100, 69)",
  cardBorder: "rgb(224, 229, 236)",
  coverBadge: "rgb(185, 100, 69)",
  send: "rgb(185, 100, 69)",
  lightImage: ["rgb(222, 213, 199)", "rgb(89, 78, 64)"],
  darkImage: ["rgb(53, 66, 77)", "rgb(243, 232, 215)"],
  head: ["rgba(0, 0, 0, 0)", "rgb(41, 51, 69)", "rgb(106, 118, 137)"],
  mark: "rgb(53, 75, 107)",
  close: "rgb(106, 118, 137)",
};

test("the product's overrides reach the components through the theme's mapping", async (t) => {
  const cases = [
    {
      name: "workbench with the product's overrides",
      fixture: "components.html",
      expected: {
        ...DEFAULT_PALETTE,
        coverBorder: "rgb(154, 91, 50)",
        cardBorder: "rgb(221, 210, 198)",
        coverBadge: "rgb(154, 91, 50)",
        send: "rgb(154, 91, 50)",
        lightImage: ["rgb(217, 203, 187)", "rgb(77, 63, 52)"],
        darkImage: ["rgb(49, 43, 37)", "rgb(243, 232, 215)"],
        head: ["rgb(60, 63, 72)", "rgb(255, 255, 255)", "rgb(255, 255, 255)"],
        // Lighter on the dark head; without the overrides they keep the theme's blue and grey.
        mark: "rgb(159, 179, 209)",
        close: "rgb(201, 208, 219)",
      },
    },
    {
      name: "workbench without the overrides",
      fixture: "components.html",
      withOverrides: false,
      expected: DEFAULT_PALETTE,
    },
    {
      name: "component sheet alone, outside any workbench",
      fixture: "bare.html",
      expected: { ...DEFAULT_PALETTE, head: ["rgba(0, 0, 0, 0)", "rgb(0, 0, 0)", "rgb(106, 118, 137)"] },
    },
  ];
  for (const { name, fixture, withOverrides, expected } of cases) {
    const page = await mountedPage(t, fixture, { withOverrides });
    assert.deepEqual(await palette(page), expected, name);
  }
});

test("keyboard focus shows a 2px outline in the current accent", async (t) => {
  const page = await mountedPage(t, "components.html");
  await page.keyboard.press("Tab");
  assert.deepEqual(
    await page.evaluate(() => {
      const focused = document.activeElement;
      const style = getComputedStyle(focused);
      return [focused.getAttribute("aria-label"), style.outline, style.outlineOffset];
    }),
    ["预览门店外景", "rgb(154, 91, 50) solid 2px", "2px"],
  );
});

test("the theme sets the workbench font size, and component rules set their own", async (t) => {
  const page = await mountedPage(t, "components.html");
  assert.deepEqual(
    await page.evaluate(() =>
      [".vt-collab-close", ".vt-asset-add", '[data-vt-action="choose"]', "textarea[data-vt-input]"].map(
        (selector) => getComputedStyle(document.querySelector(selector)).fontSize,
      ),
    ),
    ["13px", "11px", "11px", "12px"],
  );
});

test("the picker shows four cards a row, three when its container is at most 980px wide", async (t) => {
  for (const [width, columns] of [
    [1200, 4],
    [981, 4],
    [980, 3],
    [900, 3],
  ]) {
    const page = await mountedPage(t, "components.html", { viewport: { width, height: 900 } });
    const count = await page.evaluate(
      () => getComputedStyle(document.querySelector(".vt-asset-grid")).gridTemplateColumns.split(" ").length,
    );
    assert.equal(count, columns, `body ${width}px wide`);
  }
});

test("clicks on a card's number and cover badge reach the preview button beneath", async (t) => {
  const page = await mountedPage(t, "components.html");
  for (const selector of ['[data-vt-asset-index="1"] .vt-asset-index', '[data-vt-asset-index="0"] .vt-asset-cover']) {
    const box = await page.locator(selector).boundingBox();
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  }
  assert.deepEqual(await page.evaluate(() => window.log), [
    ["preview", "a2", 1],
    ["preview", "a1", 0],
  ]);
});

test("the sidebar's slot takes no space until the owner fills it", async (t) => {
  const page = await mountedPage(t, "components.html");
  const slotHeight = () => page.evaluate(() => window.sidebar.getSlot().getBoundingClientRect().height);
  assert.equal(await slotHeight(), 0);
  await page.evaluate(() => (window.sidebar.getSlot().textContent = "待审批 1 项"));
  assert.ok((await slotHeight()) > 0);
});

test("a message keeps its line breaks, an empty line included", async (t) => {
  const page = await mountedPage(t, "components.html");
  const lines = await page.evaluate(() => {
    const message = document.querySelector("[data-vt-message]");
    const height = (text) => {
      window.sidebar.setMessage(text);
      return message.getBoundingClientRect().height;
    };
    const oneLine = height("第一段");
    return Math.round((height("第一段\n\n第二段   第二句") - oneLine) / (12 * 1.8)) + 1;
  });
  assert.equal(lines, 3);
});
