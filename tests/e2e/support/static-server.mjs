// A tiny static file server for page tests: serves the shipped front-end folder at "/" and any
// test folders under their own prefixes, with the content types the webview relies on (modules
// run only when served as JavaScript). The page's files that the build writes (the host's import
// rules) are served beside the front-end folder from the build folder, as the program embeds them.
import { createServer } from "node:http";
import { access, readFile, stat } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const REPO_ROOT = fileURLToPath(new URL("../../../", import.meta.url));
export const UI_DIR = path.join(REPO_ROOT, "apps/desktop/ui");
export const FIXTURES_DIR = path.join(REPO_ROOT, "tests/e2e/fixtures");
// scripts/test names the build folder; a developer's own build sits in "build".
export const BUILD_DIR = path.resolve(REPO_ROOT, process.env.VELTRIM_BUILD_DIR ?? "build");
export const UI_GENERATED_DIR = path.join(BUILD_DIR, "apps/desktop/ui-generated");
const GENERATED_FILES = ["page/import-rules.js"];

export const CONTENT_TYPES = {
  ".html": "text/html; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".json": "application/json; charset=utf-8",
  ".png": "image/png",
  ".svg": "image/svg+xml",
  ".ico": "image/x-icon",
  ".txt": "text/plain; charset=utf-8",
};

// Maps a request path to the files it may be, inside the folders served under one prefix, or an
// empty list. The longest matching prefix wins; nothing outside its folders is ever reachable.
function resolveFiles(folders, pathname) {
  let decoded;
  try {
    decoded = decodeURIComponent(pathname);
  } catch {
    return [];
  }
  if (decoded.includes("\0")) return [];
  const prefix = Object.keys(folders)
    .filter((candidate) => decoded.startsWith(candidate))
    .sort((a, b) => b.length - a.length)[0];
  if (prefix === undefined) return [];
  let relative = decoded.slice(prefix.length);
  if (relative === "" || relative.endsWith("/")) relative += "index.html";
  return folders[prefix].flatMap((folder) => {
    const file = path.resolve(folder, relative);
    const inside = path.relative(folder, file);
    return inside.startsWith("..") || path.isAbsolute(inside) ? [] : [file];
  });
}

// The files the build writes for the page, which a page test cannot do without.
async function requireGeneratedFiles() {
  for (const file of GENERATED_FILES) {
    try {
      await access(path.join(UI_GENERATED_DIR, file));
    } catch {
      throw new Error(`${path.join(UI_GENERATED_DIR, file)} is missing: build first (scripts/test builds everything; VELTRIM_BUILD_DIR names the build folder)`);
    }
  }
}

/**
 * Starts the server on 127.0.0.1 with a free port.
 * @param {{root?: string, mounts?: Record<string, string>}} options mounts maps a path prefix
 *   ending in "/" (such as "/__fixtures__/") to a folder.
 * @returns {Promise<{origin: string, url: (path: string) => string, close: () => Promise<void>}>}
 */
export async function startStaticServer({ root = UI_DIR, mounts = {} } = {}) {
  const folders = { "/": [path.resolve(root)] };
  if (path.resolve(root) === path.resolve(UI_DIR)) {
    await requireGeneratedFiles();
    folders["/"].push(UI_GENERATED_DIR);
  }
  for (const [prefix, folder] of Object.entries(mounts)) folders[prefix] = [path.resolve(folder)];

  const server = createServer(async (request, response) => {
    if (request.method !== "GET" && request.method !== "HEAD") {
      response.writeHead(405, { Allow: "GET, HEAD" }).end();
      return;
    }
    let file = null;
    for (const candidate of resolveFiles(folders, new URL(request.url, "http://localhost").pathname)) {
      if ((await stat(candidate).catch(() => null))?.isFile()) {
        file = candidate;
        break;
      }
    }
    if (file === null) {
      response.writeHead(404, { "Content-Type": "text/plain; charset=utf-8" }).end("not found");
      return;
    }
    const body = await readFile(file);
    response.writeHead(200, {
      "Content-Type": CONTENT_TYPES[path.extname(file).toLowerCase()] ?? "application/octet-stream",
      "Content-Length": body.length,
      "Cache-Control": "no-store",
    });
    response.end(request.method === "HEAD" ? undefined : body);
  });

  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    url: (pathname) => new URL(pathname, origin).href,
    close: () =>
      new Promise((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      }),
  };
}
