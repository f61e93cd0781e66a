// Shared harness of the page tests: Debian's Chromium driven by playwright-core, one fresh
// browser context per test, and a guard that fails the test on any page error, any console
// error and any request that leaves the page's origin. The pages must work offline and quietly;
// a test that tolerated either would hide exactly the faults these tests exist to catch.
import assert from "node:assert/strict";
import { access, constants } from "node:fs/promises";
import { chromium } from "playwright-core";
import { startStaticServer } from "./static-server.mjs";

export const CHROMIUM_PATH = "/usr/bin/chromium";

// How long a test waits for what should come at once before it calls it a hang, here and in
// every playwright wait of a guarded page. It only guards against a hang, so it is minutes: a
// loaded machine is slow, not hung, and a passing test never waits it out.
export const HANG_DEADLINE_MS = 180_000;

// Nothing but the page under test may reach the network; a throw-away profile per launch comes
// from playwright itself (it starts Chromium with a fresh temporary user-data directory).
export const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];

/** Launches Chromium; a missing browser is an error, never a reason to skip. */
export async function launchBrowser({ executablePath = CHROMIUM_PATH } = {}) {
  try {
    await access(executablePath, constants.X_OK);
  } catch {
    throw new Error(
      `Chromium is missing at ${executablePath}: the page tests need Debian's chromium package (scripts/setup installs it)`,
    );
  }
  return chromium.launch({ executablePath, headless: true, args: CHROMIUM_ARGS, timeout: HANG_DEADLINE_MS });
}

/** The static server (with `serverOptions`) and the browser that most test files share. */
export async function startServedBrowser(serverOptions) {
  const server = await startStaticServer(serverOptions);
  return { server, browser: await launchBrowser() };
}

/** Closes what startServedBrowser started, or the part of it that did start. */
export async function closeServedBrowser({ server, browser }) {
  await browser?.close();
  await server?.close();
}

/**
 * Opens `url` in a new context of `browser` and records every problem the guard sees.
 * @param {object} [options]
 * @param {Function|string|{path: string}} [options.initScript] runs before any script of each
 *   document (for instance a stub of the host bridge); `options.initArg` is handed to a function.
 * @param {{width: number, height: number}} [options.viewport]
 * @param {boolean} [options.blockLeaving] true (the default) routes every request and blocks one
 *   leaving the origin; false only watches for them, for pages that send bodies of a hundred
 *   megabytes, which a routed request hands through the browser's debugging channel at a crawl.
 *   Either way a leaving request fails the page.
 * @returns {Promise<{page, context, origin: string, problems: string[], close: () => Promise<void>}>}
 */
export async function openGuardedPage(browser, url, { initScript, initArg, viewport, blockLeaving = true } = {}) {
  const origin = new URL(url).origin;
  const problems = [];
  const context = await browser.newContext({ viewport: viewport ?? { width: 1440, height: 960 }, serviceWorkers: "block" });
  context.setDefaultTimeout(HANG_DEADLINE_MS);
  try {
    if (blockLeaving) {
      await context.route("**/*", (route) => {
        const requested = route.request().url();
        if (new URL(requested).origin === origin) return route.continue();
        problems.push(`request leaving ${origin}: ${requested}`);
        return route.abort("blockedbyclient");
      });
    } else {
      context.on("request", (request) => {
        if (new URL(request.url()).origin !== origin) problems.push(`request leaving ${origin}: ${request.url()}`);
      });
    }
    context.on("weberror", (error) => problems.push(`page error: ${error.error().message}`));
    context.on("console", (message) => {
      if (message.type() === "error") problems.push(`console error: ${message.text()}`);
    });
    if (initScript !== undefined) await context.addInitScript(initScript, initArg);
    const page = await context.newPage();
    page.on("crash", () => problems.push("page crashed"));
    await page.goto(url);
    return { page, context, origin, problems, close: () => context.close() };
  } catch (error) {
    await context.close();
    throw error;
  }
}

/**
 * Opens a guarded page for the node:test context `t`. When the test ends the context closes and
 * the test fails if the guard recorded anything.
 */
export async function openPage(t, browser, url, options) {
  const session = await openGuardedPage(browser, url, options);
  t.after(async () => {
    await session.close();
    assert.deepEqual(session.problems, [], "the page must run without errors and stay on its origin");
  });
  return session.page;
}

/** Polls `condition` until it returns a truthy value or the deadline passes. */
export async function eventually(condition, { timeoutMs = HANG_DEADLINE_MS, intervalMs = 10 } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`condition not met within ${timeoutMs} ms`);
    await new Promise((resolve) => setTimeout(resolve, intervalMs));
  }
}
