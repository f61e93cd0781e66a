// The page against the real host: the host's loopback test server from the build folder, started
// on a fresh data folder of its own, the shell's bridge script on its fetch transport, and a look
// into the business database the host writes.
import { execFile, spawn } from "node:child_process";
import { access, constants, mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { HANG_DEADLINE_MS, openPage } from "./page-harness.mjs";
import { BUILD_DIR, REPO_ROOT } from "./static-server.mjs";
import { rendered } from "./workbench.mjs";

export { BUILD_DIR };
export const TEST_SERVER = path.join(BUILD_DIR, "apps/desktop/host/veltrim-media-test-server");
export const BRIDGE_SCRIPT = path.join(REPO_ROOT, "apps/desktop/shell/bridge/bridge.js");


/** Fails loudly when a built program the tests run is not there. */
export async function requireBuilt(file) {
  try {
    await access(file, constants.X_OK);
  } catch {
    throw new Error(`${file} is missing: build first (scripts/test builds everything; VELTRIM_BUILD_DIR names the build folder)`);
  }
}

/**
 * A fresh local application data folder, removed when the test `t` ends. The host keeps its data
 * in its "VeltrimMedia" folder.
 */
export async function freshAppData(t) {
  const localAppData = await mkdtemp(path.join(tmpdir(), "veltrim-e2e-"));
  t.after(() => rm(localAppData, { recursive: true, force: true }));
  const dataDir = path.join(localAppData, "VeltrimMedia");
  return { localAppData, dataDir, appDb: path.join(dataDir, "app.db") };
}

/**
 * Starts the host's test server on `localAppData` for the test `t` and stops it when the test ends.
 * Answers {url(path), ...the data folders}.
 */
export async function startHost(t, appData) {
  await requireBuilt(TEST_SERVER);
  const server = spawn(TEST_SERVER, ["--port", "0", "--max-seconds", "600"], {
    env: { PATH: process.env.PATH, LANG: "C.UTF-8", LOCALAPPDATA: appData.localAppData },
    stdio: ["ignore", "pipe", "pipe"],
  });
  const exited = new Promise((resolve) => server.once("exit", (code, signal) => resolve(code ?? signal)));
  // The test's hooks run in the order they were registered, so this one runs before the hooks of
  // the pages opened on the host: it closes them first, or a call still on its way when the server
  // ends would fail there with a reset connection.
  const pages = [];
  t.after(async () => {
    for (const page of pages) await page.context().close();
    server.kill("SIGTERM");
    await exited;
  });
  let out = "";
  let err = "";
  server.stderr.on("data", (chunk) => (err += chunk));
  const origin = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the test server did not start within ${HANG_DEADLINE_MS} ms: ${err}`)), HANG_DEADLINE_MS);
    server.stdout.on("data", (chunk) => {
      out += chunk;
      const line = out.match(/^listening on (http:\/\/127\.0\.0\.1:\d+)\n/);
      if (line) {
        clearTimeout(timer);
        resolve(line[1]);
      }
    });
    exited.then((code) => {
      clearTimeout(timer);
      reject(new Error(`the test server ended with ${code} before listening: ${err}`));
    });
  });
  return { ...appData, url: (pathname) => origin + pathname, pages };
}

/**
 * The workbench page on the host, with the shell's own bridge on the fetch transport. `options`
 * go to the page's guard (openPage).
 */
export async function openHostPage(t, browser, host, options = {}) {
  const bridge = await readFile(BRIDGE_SCRIPT, "utf8");
  const page = await openPage(t, browser, host.url("/index.html"), {
    ...options,
    initScript: { content: `window.__VELTRIM_TRANSPORT__ = "fetch";\n${bridge}` },
  });
  host.pages.push(page);
  await rendered(page);
  return page;
}

/** Reloads the page and waits for the render that follows its start-up calls. */
export async function reload(page) {
  await page.reload();
  await rendered(page);
}

/** Runs SQL on the host's database with the sqlite3 tool; a query answers its rows as objects. */
export async function sql(database, statement) {
  let stdout;
  try {
    ({ stdout } = await promisify(execFile)("sqlite3", ["-json", "-bail", "-cmd", `.timeout ${HANG_DEADLINE_MS}`, database, statement]));
  } catch (error) {
    if (error.code === "ENOENT") throw new Error("the sqlite3 tool is missing (scripts/setup installs it)");
    throw error;
  }
  return stdout.trim() === "" ? [] : JSON.parse(stdout);
}
