// The desktop program itself, veltrim-media from the build folder, on a private X server with a
// window manager and a fresh data folder: the window, the page it shows from app.db, its close
// button, the start-ups that cannot go on and the later launches on its folder, which end in
// bounded time whatever holds the hand-over address; and the editor it shows, at two window
// sizes and at the keyboard.
//
// CTest runs this file (desktop_program_window) so that it takes turns with the other window
// tests: web views started side by side under load stall each other, and the page is looked at
// through the program's remote debugging port, which is fixed. Its name keeps it out of npm test.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { chmod, mkdir, mkdtemp, readdir, readFile, readlink, rm, stat, writeFile } from "node:fs/promises";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { eventually, HANG_DEADLINE_MS } from "./support/page-harness.mjs";
import { BUILD_DIR, requireBuilt, sql, startHost } from "./support/host-server.mjs";
import { REPO_ROOT } from "./support/static-server.mjs";

// The WebSocket client that ships inside playwright-core (Node 20 has none of its own).
const { ws: WebSocket } = createRequire(import.meta.url)("playwright-core/lib/utilsBundle");

const PROGRAM = path.join(BUILD_DIR, "apps/desktop/host/veltrim-media");
// Preloaded, it makes a folder refuse socket files as FAT and many network mounts do.
const NO_SOCKET_FILES = path.join(BUILD_DIR, "tests/support/libveltrim_no_socket_files.so");
const SHOTS_DIR = path.join(REPO_ROOT, "test-results/screenshots");
const TITLE = "栖禾掌柜 · 账号运营";
const INSPECTOR = "127.0.0.1:9222";
const PATIENCE = { timeoutMs: HANG_DEADLINE_MS, intervalMs: 50 };
const PATH = "/usr/local/bin:/usr/bin:/bin";
// A whole test, whose every wait is bounded by the hang deadline on its own.
const TEST_DEADLINE_MS = 5 * HANG_DEADLINE_MS;

const run = promisify(execFile);

/**
 * A child process whose output is kept; `exit` settles with its exit code (or signal name).
 * `options` go to spawn (a user and group to run as, a working folder).
 */
function start(argv, env, options = {}) {
  const child = spawn(argv[0], argv.slice(1), { ...options, env, stdio: ["ignore", "pipe", "pipe"] });
  const launched = { child, out: "", err: "" };
  child.stdout.on("data", (chunk) => (launched.out += chunk));
  child.stderr.on("data", (chunk) => (launched.err += chunk));
  launched.exit = new Promise((resolve, reject) => {
    child.once("error", (error) => reject(new Error(`cannot start ${argv[0]}: ${error.message} (scripts/setup installs every tool the tests need)`)));
    child.once("exit", (code, signal) => resolve(code ?? signal));
  });
  return launched;
}

/** What `promise` settles with, or a failure naming `what` when it has not settled within the hang deadline. */
async function within(promise, what) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: nothing within ${HANG_DEADLINE_MS} ms`)), HANG_DEADLINE_MS);
  });
  try {
    return await Promise.race([promise, late]);
  } finally {
    clearTimeout(timer);
  }
}

/** The exit code, or a failure naming the process when it has not ended within the deadline. */
async function exitOf(launched, timeoutMs = HANG_DEADLINE_MS) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`still running after ${timeoutMs} ms; stderr: ${launched.err}`)), timeoutMs);
  });
  try {
    return await Promise.race([launched.exit, late]);
  } finally {
    clearTimeout(timer);
  }
}

async function stop(launched) {
  if (launched.child.exitCode === null && launched.child.signalCode === null) launched.child.kill("SIGKILL");
  await launched.exit.catch(() => {});
}

/** A private X server of 1920 × 1200 on a free display, with openbox as its window manager. */
async function startX() {
  const server = start(["Xvfb", "-displayfd", "1", "-screen", "0", "1920x1200x24", "-nolisten", "tcp", "-noreset"], { PATH });
  // -displayfd: the server picks a free display and writes its number once it accepts clients.
  await eventually(() => server.out.includes("\n") || server.child.exitCode !== null, PATIENCE);
  assert.ok(server.out.includes("\n"), `Xvfb did not start: ${server.err}`);
  const env = { PATH, DISPLAY: `:${server.out.trim()}`, LANG: "C.UTF-8" };
  const windowManager = start(["openbox", "--sm-disable"], env);
  await eventually(async () => (await x(env, ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]).catch(() => "")).includes("window id"), PATIENCE);
  return { env, stop: () => Promise.all([stop(windowManager), stop(server)]) };
}

/** Runs an X tool to its end; answers what it printed. */
async function x(env, argv) {
  const { stdout } = await run(argv[0], argv.slice(1), { env, timeout: HANG_DEADLINE_MS });
  return stdout.trim();
}

/**
 * Home, runtime, cache and data folders of one launch in a fresh temporary folder, removed after
 * the test; the program's own data goes to LOCALAPPDATA there unless `withDataFolder` is false.
 */
async function launchEnvironment(t, { display, withDataFolder = true, extra = {} } = {}) {
  const home = await mkdtemp(path.join(tmpdir(), "veltrim-program-"));
  t.after(() => rm(home, { recursive: true, force: true }));
  for (const folder of ["run", "cache", "config", "webkit-data", "appdata"]) await mkdir(path.join(home, folder));
  await chmod(path.join(home, "run"), 0o700);
  const env = {
    PATH,
    LANG: "C.UTF-8",
    NO_AT_BRIDGE: "1",
    XDG_RUNTIME_DIR: path.join(home, "run"),
    XDG_CACHE_HOME: path.join(home, "cache"),
    XDG_CONFIG_HOME: path.join(home, "config"),
    ...extra,
  };
  if (display) env.DISPLAY = display.env.DISPLAY;
  // Without LOCALAPPDATA the program would fall back to XDG_DATA_HOME and then HOME.
  if (withDataFolder) Object.assign(env, { HOME: home, XDG_DATA_HOME: path.join(home, "webkit-data"), LOCALAPPDATA: path.join(home, "appdata") });
  // A sanitizer build's settings reach the program under test.
  for (const name of ["ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"]) if (process.env[name]) env[name] = process.env[name];
  return { env, dataDir: path.join(home, "appdata", "VeltrimMedia") };
}

/**
 * The program's page through WebKit's remote inspector: `evaluate(expression)` answers the value
 * of a plain (non-promise) expression in the page.
 */
async function inspectPage() {
  const socketPath = await eventually(async () => {
    const listing = await fetch(`http://${INSPECTOR}/`).then((answer) => answer.text(), () => "");
    return listing.includes("veltrim://localhost/index.html") && listing.match(/\/socket\/\d+\/\d+\/WebPage/)?.[0];
  }, PATIENCE);
  const socket = new WebSocket(`ws://${INSPECTOR}${socketPath}`);
  const pending = new Map();
  let nextId = 0;
  const target = new Promise((resolve, reject) => {
    socket.on("error", reject);
    socket.on("message", (data) => {
      const message = JSON.parse(data.toString());
      if (message.method === "Target.targetCreated") resolve(message.params.targetInfo.targetId);
      if (message.method !== "Target.dispatchMessageFromTarget") return;
      const reply = JSON.parse(message.params.message);
      pending.get(reply.id)?.(reply);
      pending.delete(reply.id);
    });
  });
  // The port is fixed: a program of another test run on this machine may hold it.
  const targetId = await within(target, `the inspector at ${INSPECTOR}${socketPath} named no page`);
  return {
    evaluate(expression) {
      const id = ++nextId;
      const inner = { id, method: "Runtime.evaluate", params: { expression, returnByValue: true } };
      const answered = new Promise((resolve, reject) => {
        pending.set(id, (reply) => {
          if (reply.error || reply.result.wasThrown) reject(new Error(`${expression}: ${JSON.stringify(reply)}`));
          else resolve(reply.result.result.value);
        });
        socket.send(JSON.stringify({ id, method: "Target.sendMessageToTarget", params: { targetId, message: JSON.stringify(inner) } }));
      });
      return within(answered, `the page's answer to ${expression}`);
    },
    close: () => socket.close(),
  };
}

/**
 * Writes the window's picture to `file` for a person to look at, once the page has drawn what it
 * rendered: the frame after the next two animation frames, taken again until it no longer changes.
 */
async function picture(page, window, file) {
  await page.evaluate(`requestAnimationFrame(() => requestAnimationFrame(() => (window.__drawn = true)))`);
  await eventually(() => page.evaluate(`window.__drawn === true`), PATIENCE);
  let previous = "";
  await eventually(async () => {
    await x(display.env, ["import", "-window", window, file]);
    const [signature, colours] = (await x(display.env, ["identify", "-format", "%# %k", file])).split(" ");
    const settled = signature === previous && Number(colours) > 1;
    previous = signature;
    return settled;
  }, PATIENCE);
}

/** Processes below `ancestor` whose name (as the kernel keeps it, at most 15 bytes) is `name`, or all of them. */
async function descendantsNamed(ancestor, name) {
  const processes = new Map();
  for (const id of await readdir("/proc")) {
    if (!/^\d+$/.test(id)) continue;
    const stat = await readFile(`/proc/${id}/stat`, "utf8").catch(() => "");
    const match = stat.match(/^\d+ \((.*)\) \S+ (\d+)/s);
    if (match) processes.set(Number(id), { name: match[1], parent: Number(match[2]) });
  }
  const below = (pid) => {
    for (let up = processes.get(pid)?.parent; up > 1; up = processes.get(up)?.parent) if (up === ancestor) return true;
    return false;
  };
  return [...processes].filter(([pid, process]) => (name === undefined || process.name === name) && below(pid)).map(([pid]) => pid);
}

const textsIn = (selector) => `[...document.querySelectorAll(${JSON.stringify(selector)})].map((node) => node.textContent.trim())`;

let display;
before(async () => {
  await requireBuilt(PROGRAM);
  await requireBuilt(NO_SOCKET_FILES);
  display = await startX();
});
after(async () => {
  await display?.stop();
});

test("the window opens titled, 1440 × 960 and frameless on the accounts of app.db, shows them again after its web process is killed, and its close button ends the program with 0", { timeout: TEST_DEADLINE_MS }, async (t) => {
  const launch = await launchEnvironment(t, { display, extra: { VELTRIM_REMOTE_DEBUGGING: "1" } });
  const program = start([PROGRAM], launch.env);
  t.after(() => stop(program));

  const windows = await eventually(async () => {
    const found = await x(display.env, ["xdotool", "search", "--onlyvisible", "--name", `^${TITLE}$`]).catch(() => "");
    return found !== "" && found.split("\n");
  }, PATIENCE);
  assert.equal(windows.length, 1);
  const [window] = windows;
  assert.equal(await x(display.env, ["xprop", "-id", window, "_NET_WM_NAME"]), `_NET_WM_NAME(UTF8_STRING) = "${TITLE}"`);
  // No frame of the window manager's: nothing drawn around it, no decorations asked for.
  assert.equal(await x(display.env, ["xprop", "-id", window, "_MOTIF_WM_HINTS"]), "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0, 0x0, 0x0");
  assert.equal(await x(display.env, ["xprop", "-id", window, "_NET_FRAME_EXTENTS"]), "_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0");
  const geometry = async () => {
    const info = await x(display.env, ["xwininfo", "-id", window]);
    return ["Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"].map((label) => Number(info.match(new RegExp(`${label}:\\s+(\\d+)`))[1]));
  };
  const centred = [240, 120, 1440, 960]; // on the 1920 × 1200 screen
  await eventually(async () => (await geometry()).join() === centred.join(), PATIENCE).catch(() => {});
  assert.deepEqual(await geometry(), centred);

  // The page, once its start-up calls are answered, shows what app.db holds.
  let page = await inspectPage();
  t.after(() => page.close());
  const rendered = `document.getElementById("account-list")?.childElementCount === 4`;
  await eventually(() => page.evaluate(rendered).catch(() => false), PATIENCE);
  const stored = await sql(path.join(launch.dataDir, "app.db"), "SELECT name, status FROM accounts ORDER BY rowid");
  assert.deepEqual(stored.map((row) => row.name), ["松坡咖啡｜官方号", "咖啡师小棠", "松坡咖啡（西湖店）", "松坡咖啡 · 滨江店"]);
  assert.deepEqual(await page.evaluate(textsIn("#account-list [data-account] > span:first-of-type")), [
    "松坡咖啡｜官方号小红书 · 连续运营",
    "咖啡师小棠小红书 · 单次发布",
    "松坡咖啡（西湖店）抖音 · 连续运营",
    "松坡咖啡 · 滨江店抖音 · 只做内容",
  ]);
  // The page's own sample of dy-2 reads "待完善"; the host's seed has every account "待登录".
  assert.deepEqual(await page.evaluate(textsIn("#workspace .account-grid .tag")), stored.map((row) => row.status));
  assert.deepEqual(stored.map((row) => row.status), Array(4).fill("待登录"));
  assert.equal(await page.evaluate(`document.getElementById("runtime-status").textContent`), "指纹浏览器运行时 · 未就绪");

  await mkdir(SHOTS_DIR, { recursive: true });
  await picture(page, window, path.join(SHOTS_DIR, "desktop-program.png"));

  // The page's web process ends: the window loads the page again in a new one, and the page asks
  // the host for the accounts again. The inspector then shows the new process's page.
  const webProcesses = () => descendantsNamed(program.child.pid, "WebKitWebProces");
  const [webProcess] = await webProcesses();
  assert.ok(webProcess, "the program runs its page in a web process of its own");
  process.kill(webProcess, "SIGKILL");
  page.close();
  const [again] = await eventually(async () => {
    const found = await webProcesses();
    return found.length === 1 && found[0] !== webProcess && found;
  }, PATIENCE);
  assert.notEqual(again, webProcess);
  page = await inspectPage();
  await eventually(() => page.evaluate(rendered).catch(() => false), PATIENCE);
  assert.deepEqual(await page.evaluate(textsIn("#workspace .account-grid .tag")), stored.map((row) => row.status));

  const [closeX, closeY] = await page.evaluate(
    `(() => { const box = document.querySelector("[data-window='close']").getBoundingClientRect(); return [Math.round(box.x + box.width / 2), Math.round(box.y + box.height / 2)]; })()`,
  );
  // The web engine's processes end with the program; until then they may still write below its
  // folders.
  const helpers = await descendantsNamed(program.child.pid);
  await x(display.env, ["xdotool", "mousemove", "--window", window, String(closeX), String(closeY), "click", "1"]);
  assert.equal(await exitOf(program), 0, program.err);
  assert.equal(program.out, "");
  await eventually(async () => (await Promise.all(helpers.map((pid) => stat(`/proc/${pid}`).then(() => pid, () => null)))).every((pid) => pid === null), PATIENCE);
});

// ---- The editor in the window ----
// The window's web engine is not the page tests' browser: it sizes and draws a select, and moves
// the focus, its own way. The program shows 300-letter account names and titles from app.db at
// the smallest window and on a full-HD screen, and the owner goes from ＋ 新建内容 through the
// system's file chooser to 发布 with keys alone.

const unbroken = (word, length) => word.repeat(Math.ceil(length / word.length)).slice(0, length);
const LONG_NAME = unbroken("SongpoCoffeeHangzhou", 300);
const LONG_TITLE = unbroken("OsmanthusLatteIsBack", 300);

/** How far the work area, the whole page and the open dialog (if any) scroll sideways, in pixels. */
const SIDEWAYS = `(() => {
  const beyond = (element) => (element === null ? null : element.scrollWidth - element.clientWidth);
  return { page: beyond(document.documentElement), workspace: beyond(document.getElementById("workspace")), dialog: beyond(document.querySelector("#dialog-root .modal")) };
})()`;

/** What has the keyboard: the dialog, or a control by its id or its text. */
const FOCUSED = `((element) => (element.matches("#dialog-root .modal") ? "dialog" : element.id || element.textContent.trim()))`;

test("the editor in the window: 300-letter account names and titles scroll nothing sideways at 1120 × 720 and 1920 × 1080, and the keyboard goes from ＋ 新建内容 through the file chooser to 发布 with no Tab to the title", { timeout: TEST_DEADLINE_MS }, async (t) => {
  const launch = await launchEnvironment(t, { display, extra: { VELTRIM_REMOTE_DEBUGGING: "1" } });
  const program = start([PROGRAM], launch.env);
  t.after(() => stop(program));
  const [window] = await eventually(async () => {
    const found = await windowsTitled();
    return found.length === 1 && found;
  }, PATIENCE);
  let page = await inspectPage();
  t.after(() => page.close());
  await eventually(() => page.evaluate(`document.getElementById("account-list")?.childElementCount === 4`).catch(() => false), PATIENCE);

  // The names and a content as the owner could have them; the page loads again to read them.
  await sql(
    path.join(launch.dataDir, "app.db"),
    `UPDATE accounts SET name = '${LONG_NAME}' WHERE id IN ('xhs-main', 'dy-1');` +
      `INSERT INTO contents (id, account_id, title, body, format, status, scheduled_time) VALUES ('c-long', 'xhs-main', '${LONG_TITLE}', '正文', 'note', '草稿', '今天 18:30');`,
  );
  await page.evaluate(`location.reload()`);
  page.close();
  page = await inspectPage();
  const names = `[...document.querySelectorAll("#account-list .account-name")].map((name) => name.title)`;
  await eventually(async () => JSON.stringify(await page.evaluate(names).catch(() => [])) === JSON.stringify([LONG_NAME, "咖啡师小棠", LONG_NAME, "松坡咖啡 · 滨江店"]), PATIENCE);

  await mkdir(SHOTS_DIR, { recursive: true });
  for (const [width, height] of [
    [1120, 720],
    [1920, 1080],
  ]) {
    await x(display.env, ["xdotool", "windowsize", "--sync", window, String(width), String(height)]);
    await eventually(async () => (await page.evaluate(`[innerWidth, innerHeight].join()`)) === `${width},${height}`, PATIENCE);
    await page.evaluate(`document.querySelector(".sidebar [data-view='content']").click()`);
    await page.evaluate(`document.querySelector("#workspace .page-head [data-action='continuous']").click()`);
    assert.equal(await page.evaluate(`document.getElementById("plan-account").selectedOptions[0].textContent`), `小红书 · ${LONG_NAME}`);
    assert.deepEqual(await page.evaluate(SIDEWAYS), { page: 0, workspace: 0, dialog: 0 }, `${width} × ${height}, the plan dialog`);
    await page.evaluate(`document.querySelector("#dialog-root [data-action='close-dialog']")?.click()`);

    // The title has the keyboard, its caret after the text: a key adds to the title, never replaces it.
    await page.evaluate(`document.querySelector("#workspace [data-content='c-long']").click()`);
    assert.deepEqual(
      await page.evaluate(
        `((title) => [document.getElementById("editor-account").selectedOptions[0].textContent, title.value, ${FOCUSED}(document.activeElement), title.selectionStart, title.selectionEnd])(document.getElementById("editor-title"))`,
      ),
      [`小红书 · ${LONG_NAME}`, LONG_TITLE, "editor-title", 300, 300],
    );
    assert.deepEqual(await page.evaluate(SIDEWAYS), { page: 0, workspace: 0, dialog: null }, `${width} × ${height}, the editor`);
    await picture(page, window, path.join(SHOTS_DIR, `desktop-editor-long-${width}x${height}.png`));
  }

  // Keys from the X server, as the owner's keyboard sends them. Each key's release is noted with
  // what has the focus then, so a key counts once the page has handled it (the parts of a date
  // take Tabs of their own and tell the document nothing else).
  await page.evaluate(
    `window.__released = []; document.addEventListener("keyup", (event) => ["Shift", "Control", "Alt"].includes(event.key) || window.__released.push(${FOCUSED}(document.activeElement)), true)`,
  );
  const released = () => page.evaluate(`window.__released`);
  const press = async (key) => {
    const before = (await released()).length;
    await x(display.env, ["xdotool", "key", key]);
    return eventually(async () => (await released())[before], PATIENCE);
  };
  const activeWindow = () => x(display.env, ["xdotool", "getactivewindow"]);
  await page.evaluate(`document.querySelector(".sidebar [data-view='home']").click(); document.querySelector("#workspace .page-head [data-action='new-content']").focus()`);
  await x(display.env, ["xdotool", "windowactivate", "--sync", window]);
  assert.equal(await press("Return"), "editor-title");
  await x(display.env, ["xdotool", "type", "Latte"]);
  await eventually(async () => (await page.evaluate(`document.getElementById("editor-title").value`)) === "Latte", PATIENCE);
  assert.deepEqual([await press("shift+Tab"), await press("shift+Tab")], ["从素材库选择", "＋ 添加"]);

  // The system's chooser: the path typed into its location bar, then its Open button. The chooser
  // may let an Open pressed right after the typing pass while it still looks the path up, so it is
  // pressed again until the chooser closes: alt+o, which the page ignores should it get one.
  const latte = path.join(path.dirname(launch.dataDir), "latte.png");
  await writeFile(latte, await readFile(path.join(REPO_ROOT, "apps/desktop/ui/assets/veltrim.png")));
  await x(display.env, ["xdotool", "key", "Return"]);
  const chooser = await eventually(async () => {
    const active = await activeWindow();
    return active !== window && active;
  }, PATIENCE);
  await x(display.env, ["xdotool", "key", "ctrl+l"]);
  await x(display.env, ["xdotool", "type", latte]);
  await eventually(async () => {
    if ((await activeWindow()) !== chooser) return true;
    await x(display.env, ["xdotool", "key", "alt+o"]);
    return false;
  }, { ...PATIENCE, intervalMs: 250 });
  await eventually(async () => (await activeWindow()) === window, PATIENCE);
  await eventually(async () => (await page.evaluate(`document.getElementById("toast").textContent`)) === "已落盘 1 份本地素材", PATIENCE);
  assert.deepEqual(
    await page.evaluate(`[document.querySelectorAll("#asset-picker .vt-asset-card").length, ${FOCUSED}(document.activeElement)]`),
    [1, "＋ 添加"],
    "the picker drawn anew with the file keeps the keyboard on ＋ 添加",
  );

  const stops = [];
  while (stops.at(-1) !== "发布" && stops.length < 30) stops.push(await press("Tab"));
  assert.deepEqual(
    stops.filter((stop, i) => stop !== stops[i - 1]),
    ["从素材库选择", "editor-title", "editor-body", "editor-date", "editor-time", "保存草稿", "定时发布", "发布"],
  );
  await x(display.env, ["xdotool", "key", "Return"]);
  await eventually(() => page.evaluate(`document.querySelector("#dialog-root h2")?.textContent === "确认发布这条内容？"`), PATIENCE);
  assert.equal(await page.evaluate(`${FOCUSED}(document.activeElement)`), "dialog");
  await picture(page, window, path.join(SHOTS_DIR, "desktop-editor-keyboard-1920x1080.png"));

  // The web engine's processes end with the program, before its folders go.
  const helpers = await descendantsNamed(program.child.pid);
  await stop(program);
  await eventually(async () => (await Promise.all(helpers.map((pid) => stat(`/proc/${pid}`).then(() => pid, () => null)))).every((pid) => pid === null), PATIENCE);
});

test("without a display the shell reports its failure and the program ends with 101, after start-up made app.db", { timeout: TEST_DEADLINE_MS }, async (t) => {
  const launch = await launchEnvironment(t);
  const program = start([PROGRAM], launch.env);
  t.after(() => stop(program));
  assert.equal(await exitOf(program), 101);
  assert.equal(program.err, '栖禾掌柜桌面宿主启动失败: "cannot open display: neither WAYLAND_DISPLAY nor DISPLAY is set"\n');
  assert.equal(program.out, "");
  assert.ok((await stat(path.join(launch.dataDir, "app.db"))).isFile(), "the host's start-up runs before the shell");
});

test("without any data folder the program reports it before opening a window and ends with 101", { timeout: TEST_DEADLINE_MS }, async (t) => {
  const launch = await launchEnvironment(t, { display, withDataFolder: false });
  const program = start([PROGRAM], launch.env);
  t.after(() => stop(program));
  assert.equal(await exitOf(program), 101);
  assert.equal(program.err, '无法确定用户数据目录: "无法确定 LOCALAPPDATA 目录"\n');
  assert.equal(program.out, "");
});

/** The visible windows titled as the program's, by id. */
async function windowsTitled() {
  const found = await x(display.env, ["xdotool", "search", "--onlyvisible", "--name", `^${TITLE}$`]).catch(() => "");
  return found === "" ? [] : found.split("\n");
}

/** The processes that hold `file` open, by their descriptors. */
async function holdersOf(file) {
  const holders = [];
  for (const id of await readdir("/proc")) {
    if (!/^\d+$/.test(id)) continue;
    const fds = await readdir(`/proc/${id}/fd`).catch(() => []);
    for (const fd of fds) {
      if ((await readlink(`/proc/${id}/fd/${fd}`).catch(() => "")) === file) {
        holders.push(Number(id));
        break;
      }
    }
  }
  return holders;
}

test("one program per data folder: a launch on the same folder from another session hands over and ends with 0, one on another folder runs beside it", { timeout: TEST_DEADLINE_MS }, async (t) => {
  const launch = await launchEnvironment(t, { display });
  const program = start([PROGRAM], launch.env);
  t.after(() => stop(program));
  const [window] = await eventually(async () => {
    const found = await windowsTitled();
    return found.length === 1 && found;
  }, PATIENCE);

  // Another data folder is another program, with a window of its own that takes the focus.
  const elsewhere = await launchEnvironment(t, { display });
  const other = start([PROGRAM], elsewhere.env);
  t.after(() => stop(other));
  const otherWindow = await eventually(async () => {
    const found = await windowsTitled();
    return found.length === 2 && found.find((id) => id !== window);
  }, PATIENCE);
  await eventually(async () => (await x(display.env, ["xdotool", "getactivewindow"])) === otherWindow, PATIENCE);

  // The same data folder from a login with another runtime folder (or none): the running
  // program's window takes the focus, and nothing else runs on its folder.
  const session = await mkdtemp(path.join(tmpdir(), "veltrim-session-"));
  t.after(() => rm(session, { recursive: true, force: true }));
  await chmod(session, 0o700);
  for (const env of [{ ...launch.env, XDG_RUNTIME_DIR: session }, Object.fromEntries(Object.entries(launch.env).filter(([name]) => name !== "XDG_RUNTIME_DIR"))]) {
    const again = start([PROGRAM, "--open", "x.png"], env);
    t.after(() => stop(again));
    assert.equal(await exitOf(again), 0, again.err);
    assert.equal(again.err, "");
    assert.equal(again.out, "");
    await eventually(async () => (await x(display.env, ["xdotool", "getactivewindow"])) === window, PATIENCE);
    await x(display.env, ["xdotool", "windowactivate", "--sync", otherWindow]);
  }
  assert.equal((await windowsTitled()).length, 2);
  assert.deepEqual(await holdersOf(path.join(launch.dataDir, "app.db")), [program.child.pid]);
  assert.equal(program.child.exitCode, null, "the first program still runs");

  // Both end before their folders go: their web engines' processes may still write there.
  for (const launched of [program, other]) {
    const helpers = await descendantsNamed(launched.child.pid);
    await stop(launched);
    await eventually(async () => (await Promise.all(helpers.map((pid) => stat(`/proc/${pid}`).then(() => pid, () => null)))).every((pid) => pid === null), PATIENCE);
  }
});

test("on a data folder that holds no socket (FAT, a network mount) the program starts, a launch from another session hands over and ends with 0, and only the lock is left there", { timeout: TEST_DEADLINE_MS }, async (t) => {
  const launch = await launchEnvironment(t, { display });
  // What an earlier version left of its socket in the folder.
  await mkdir(launch.dataDir);
  await writeFile(path.join(launch.dataDir, "com.veltrim.media-sic"), "");
  const refusing = (env) => ({
    ...env,
    LD_PRELOAD: NO_SOCKET_FILES,
    VELTRIM_NO_SOCKET_FILES: launch.dataDir,
    // A sanitizer build wants its runtime loaded first; the preloaded library has none.
    ASAN_OPTIONS: [env.ASAN_OPTIONS, "verify_asan_link_order=0"].filter(Boolean).join(":"),
  });
  // The refusal works: a socket file cannot be bound there.
  const probe = start([process.execPath, "-e", `require("net").createServer().listen(${JSON.stringify(path.join(launch.dataDir, "probe"))}).on("error", (error) => { console.log(error.code); process.exit(0); })`], refusing(launch.env));
  assert.equal(await exitOf(probe), 0, probe.err);
  assert.equal(probe.out, "EIO\n");

  const program = start([PROGRAM], refusing(launch.env));
  t.after(() => stop(program));
  await eventually(async () => (await windowsTitled()).length === 1, PATIENCE).catch(() => {});
  assert.equal((await windowsTitled()).length, 1, program.err);

  const session = await mkdtemp(path.join(tmpdir(), "veltrim-session-"));
  t.after(() => rm(session, { recursive: true, force: true }));
  await chmod(session, 0o700);
  const again = start([PROGRAM, "--open", "x.png"], refusing({ ...launch.env, XDG_RUNTIME_DIR: session }));
  t.after(() => stop(again));
  assert.equal(await exitOf(again), 0, again.err);
  assert.equal(again.err, "");
  assert.equal(again.out, "");
  assert.equal((await windowsTitled()).length, 1);
  assert.equal(program.child.exitCode, null, "the first program still runs");
  assert.deepEqual((await readdir(launch.dataDir)).sort(), ["app.db", "com.veltrim.media-sim", "harness.db"]);

  const helpers = await descendantsNamed(program.child.pid);
  await stop(program);
  await eventually(async () => (await Promise.all(helpers.map((pid) => stat(`/proc/${pid}`).then(() => pid, () => null)))).every((pid) => pid === null), PATIENCE);
});

test("a launch on a folder whose holder takes no hand-over (a loopback test server) names the folder and ends with 101", { timeout: TEST_DEADLINE_MS }, async (t) => {
  const launch = await launchEnvironment(t, { display });
  await startHost(t, { localAppData: path.dirname(launch.dataDir) });
  const program = start([PROGRAM], launch.env);
  t.after(() => stop(program));
  assert.equal(await exitOf(program), 101);
  assert.equal(program.err, `数据目录已被另一个栖禾掌柜占用: "${launch.dataDir}"\n`);
  assert.equal(program.out, "");
  assert.deepEqual(await windowsTitled(), [], "no window beside the holder");
});

/** The address a data folder's holder listens on: the folder's device and inode, 16 hex digits each. */
async function handoverAddress(folder) {
  const { dev, ino } = await stat(folder, { bigint: true });
  const hex16 = (number) => number.toString(16).padStart(16, "0");
  return `com.veltrim.media-sic.${hex16(dev)}.${hex16(ino)}`;
}

// Takes an abstract address, listens with a queue of none and fills it with a connection of its
// own that it never accepts; prints how many wait there, then holds the address until killed.
const SQUATTER = `
import signal, socket, sys
address = b"\\0" + sys.argv[1].encode()
listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listener.bind(address)
listener.listen(0)
waiting = []
while True:
    connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    connection.setblocking(False)
    try:
        connection.connect(address)
    except BlockingIOError:
        break
    waiting.append(connection)
print(len(waiting), flush=True)
signal.pause()
`;

test("another user's process holding the folder's hand-over address with its queue full: the program starts, and a later launch names the folder and ends with 101 after its own deadline", { timeout: 180_000 }, async (t) => {
  // Any user may take a free abstract name, having read it from /proc/net/unix while the
  // program was not running.
  assert.equal(process.getuid(), 0, "this test needs root: it runs a process as the user nobody");
  const nobody = { uid: Number(await x({ PATH }, ["id", "-u", "nobody"])), gid: Number(await x({ PATH }, ["id", "-g", "nobody"])) };
  const launch = await launchEnvironment(t, { display });
  await mkdir(launch.dataDir);
  const squatter = start(["python3", "-c", SQUATTER, await handoverAddress(launch.dataDir)], { PATH }, { ...nobody, cwd: "/" });
  t.after(() => stop(squatter));
  await eventually(() => squatter.out.includes("\n") || squatter.child.exitCode !== null, PATIENCE);
  assert.match(squatter.out, /^[1-9]\d*\n$/, squatter.err);

  const program = start([PROGRAM], launch.env);
  t.after(() => stop(program));
  await eventually(async () => (await windowsTitled()).length === 1, PATIENCE).catch(() => {});
  assert.equal((await windowsTitled()).length, 1, program.err);

  const session = await mkdtemp(path.join(tmpdir(), "veltrim-session-"));
  t.after(() => rm(session, { recursive: true, force: true }));
  await chmod(session, 0o700);
  const again = start([PROGRAM, "--open", "x.png"], { ...launch.env, XDG_RUNTIME_DIR: session });
  t.after(() => stop(again));
  // Its deadline is the send timeout, 10 s: the bound here only keeps a hang from passing.
  assert.equal(await exitOf(again, 30_000), 101, again.err);
  assert.equal(again.err, `数据目录已被另一个栖禾掌柜占用: "${launch.dataDir}"\n`);
  assert.equal(again.out, "");
  assert.equal((await windowsTitled()).length, 1);
  assert.equal(program.child.exitCode, null, "the first program still runs");
  assert.equal(squatter.child.exitCode, null, "the other user's process still holds the address");

  const helpers = await descendantsNamed(program.child.pid);
  await stop(program);
  await eventually(async () => (await Promise.all(helpers.map((pid) => stat(`/proc/${pid}`).then(() => pid, () => null)))).every((pid) => pid === null), PATIENCE);
});

test("with the running program stopped, 25 launches at once on its folder each end, handed over or naming the folder; continued, it runs on with one window and takes the next launch", { timeout: 240_000 }, async (t) => {
  const launch = await launchEnvironment(t, { display });
  const program = start([PROGRAM], launch.env);
  t.after(() => stop(program));
  const [window] = await eventually(async () => {
    const found = await windowsTitled();
    return found.length === 1 && found;
  }, PATIENCE);

  // Stopped, it accepts nothing: the first launches wait in its queue, the others find it full.
  process.kill(program.child.pid, "SIGSTOP");
  const launches = Array.from({ length: 25 }, () => start([PROGRAM, "--open", "x.png"], launch.env));
  for (const launched of launches) t.after(() => stop(launched));
  // Each launch's deadline is the send timeout, 10 s: the bound only keeps a hang from passing.
  const exits = await Promise.all(launches.map((launched) => exitOf(launched, 30_000)));
  const refused = `数据目录已被另一个栖禾掌柜占用: "${launch.dataDir}"\n`;
  for (const [index, launched] of launches.entries()) {
    const ended = [exits[index], launched.err, launched.out];
    assert.deepEqual(ended, exits[index] === 0 ? [0, "", ""] : [101, refused, ""], `launch ${index}`);
  }
  assert.ok(exits.includes(101), `some launches found the queue full: ${exits}`);

  process.kill(program.child.pid, "SIGCONT");
  const next = start([PROGRAM, "--open", "x.png"], launch.env);
  t.after(() => stop(next));
  assert.equal(await exitOf(next), 0, next.err);
  assert.equal(next.err, "");
  assert.equal(next.out, "");
  assert.deepEqual(await windowsTitled(), [window]);
  assert.equal(program.child.exitCode, null, "the program still runs");
  assert.deepEqual(await holdersOf(path.join(launch.dataDir, "app.db")), [program.child.pid]);

  const helpers = await descendantsNamed(program.child.pid);
  await stop(program);
  await eventually(async () => (await Promise.all(helpers.map((pid) => stat(`/proc/${pid}`).then(() => pid, () => null)))).every((pid) => pid === null), PATIENCE);
});
