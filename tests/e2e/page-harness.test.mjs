// The page-test harness itself: the static server and the guard every page test relies on.
// A guard that stopped noticing errors would let every other page test pass on a broken page.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { request } from "node:http";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { FIXTURES_DIR, UI_DIR, UI_GENERATED_DIR } from "./support/static-server.mjs";
import { eventually, launchBrowser, openGuardedPage, openPage, startServedBrowser, closeServedBrowser } from "./support/page-harness.mjs";

let server;
let browser;
before(async () => ({ server, browser } = await startServedBrowser({ mounts: { "/__fixtures__/": FIXTURES_DIR } })));
after(() => closeServedBrowser({ server, browser }));

// A raw request, so that paths reach the server exactly as written (no URL normalisation).
function get(rawPath, method = "GET") {
  return new Promise((resolve, reject) => {
    const { hostname, port } = new URL(server.origin);
    const call = request({ hostname, port, path: rawPath, method }, (response) => {
      const chunks = [];
      response.on("data", (chunk) => chunks.push(chunk));
      response.on("end", () =>
        resolve({ status: response.statusCode, type: response.headers["content-type"] ?? null, body: Buffer.concat(chunks) }),
      );
    });
    call.on("error", reject);
    call.end();
  });
}

test("the server answers each file with the content type of its extension", async () => {
  const cases = [
    ["/vendor/veltrim-workbench-ui/index.js", "text/javascript; charset=utf-8"],
    ["/vendor/veltrim-workbench-ui/theme.css", "text/css; charset=utf-8"],
    ["/vendor/veltrim-workbench-ui/manifest.json", "application/json; charset=utf-8"],
    ["/business-overrides.css", "text/css; charset=utf-8"],
    ["/__fixtures__/components.html", "text/html; charset=utf-8"],
    ["/__fixtures__/owner.mjs", "text/javascript; charset=utf-8"],
    // Written by the build, served beside the page's own files as the program embeds it.
    ["/page/import-rules.js", "text/javascript; charset=utf-8"],
  ];
  for (const [rawPath, type] of cases) {
    const answer = await get(rawPath);
    let file = path.join(UI_DIR, rawPath);
    if (rawPath.startsWith("/__fixtures__/")) file = path.join(FIXTURES_DIR, rawPath.slice("/__fixtures__/".length));
    if (rawPath === "/page/import-rules.js") file = path.join(UI_GENERATED_DIR, rawPath);
    assert.deepEqual([answer.status, answer.type], [200, type], rawPath);
    assert.ok(answer.body.equals(await readFile(file)), `${rawPath} is served byte for byte`);
  }
});

test("the server refuses paths outside its folders, missing files and other methods", async () => {
  const cases = [
    ["/../package.json", "GET", 404],
    ["/%2e%2e/package.json", "GET", 404],
    ["/vendor/..%2f..%2f..%2f..%2fpackage.json", "GET", 404],
    ["/__fixtures__/..%2fpage-harness.test.mjs", "GET", 404],
    ["/%E0%A4%A", "GET", 404],
    ["/favicon.ico", "GET", 404],
    ["/vendor", "GET", 404],
    ["/business-overrides.css", "POST", 405],
  ];
  for (const [rawPath, method, status] of cases) {
    assert.equal((await get(rawPath, method)).status, status, `${method} ${rawPath}`);
  }
  const head = await get("/business-overrides.css", "HEAD");
  assert.deepEqual([head.status, head.type, head.body.length], [200, "text/css; charset=utf-8", 0]);
});

test("the guard records page errors, console errors and requests leaving the origin", async () => {
  const session = await openGuardedPage(browser, server.url("/__fixtures__/blank.html"));
  try {
    assert.deepEqual(session.problems, [], "a quiet page records nothing");
    await session.page.evaluate(async () => {
      console.error("加载失败");
      setTimeout(() => {
        throw new Error("未处理的错误");
      });
      await fetch("http://192.0.2.1/upload").catch(() => {});
    });
    await eventually(() => session.problems.length >= 4);
    assert.deepEqual([...session.problems].sort(), [
      "console error: Failed to load resource: net::ERR_BLOCKED_BY_CLIENT.Inspector",
      "console error: 加载失败",
      "page error: 未处理的错误",
      `request leaving ${server.origin}: http://192.0.2.1/upload`,
    ]);
  } finally {
    await session.close();
  }
});

test("a missing same-origin file counts as a console error", async () => {
  const session = await openGuardedPage(browser, server.url("/__fixtures__/blank.html"));
  try {
    await session.page.evaluate(() => {
      const image = document.createElement("img");
      image.src = "missing.png";
      document.body.append(image);
    });
    await eventually(() => session.problems.length > 0);
    assert.deepEqual(session.problems, [
      "console error: Failed to load resource: the server responded with a status of 404 (Not Found)",
    ]);
  } finally {
    await session.close();
  }
});

test("an init script installs its stub in the page", async (t) => {
  const page = await openPage(t, browser, server.url("/__fixtures__/blank.html"), {
    initScript: (answer) => {
      window.__stubBridge = { invoke: async () => answer };
    },
    initArg: { ok: true },
  });
  assert.deepEqual(await page.evaluate(() => window.__stubBridge.invoke("get_runtime_status")), { ok: true });
});

test("a missing browser fails loudly", async () => {
  await assert.rejects(launchBrowser({ executablePath: "/nonexistent/chromium" }), {
    message:
      "Chromium is missing at /nonexistent/chromium: the page tests need Debian's chromium package (scripts/setup installs it)",
  });
});

test("the package's entry exports exactly its two components", async (t) => {
  const page = await openPage(t, browser, server.url("/__fixtures__/blank.html"));
  const exported = await page.evaluate(async () => {
    const entry = await import("/vendor/veltrim-workbench-ui/index.js");
    return Object.entries(entry).map(([name, value]) => [name, typeof value, value.name]);
  });
  assert.deepEqual(exported, [
    ["AssetPicker", "function", "AssetPicker"],
    ["CollaborationSidebar", "function", "CollaborationSidebar"],
  ]);
});

test("the package descriptor names the package, its entry and its style sheets", async () => {
  const manifest = JSON.parse(await readFile(path.join(UI_DIR, "vendor/veltrim-workbench-ui/manifest.json"), "utf8"));
  assert.deepEqual(Object.entries(manifest), [
    ["name", "veltrim-workbench-ui"],
    ["version", "0.1.0"],
    ["entry", "index.js"],
    ["styles", ["theme.css", "components.css"]],
    ["description", "专业工作台共享交互、组件样式与主题变量，不是Agent或Harness。"],
  ]);
});
