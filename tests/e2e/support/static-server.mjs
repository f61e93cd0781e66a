// A tiny static file server for page tests: serves the shipped front-end folder at "/" and any
// test folders under their own prefixes, with the content types the webview relies on (modules
// run only when served as JavaScript).
import { createServer } from "node:http";
import { readFile, stat } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const REPO_ROOT = fileURLToPath(new URL("../../../", import.meta.url));
export const UI_DIR = path.join(REPO_ROOT, "apps/desktop/ui");
export const FIXTURES_DIR = path.join(REPO_ROOT, "tests/e2e/fixtures");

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

// Maps a request path to a file inside one of the served folders, or null. The longest matching
// prefix wins; nothing outside the chosen folder is ever reachable.
function resolveFile(folders, pathname) {
  let decoded;
  try {
    decoded = decodeURIComponent(pathname);
  } catch {
    return null;
  }
  if (decoded.includes("\0")) return null;
  const prefix = Object.keys(folders)
    .filter((candidate) => decoded.startsWith(candidate))
    .sort((a, b) => b.length - a.length)[0];
  if (prefix === undefined) return null;
  const folder = folders[prefix];
  let relative = decoded.slice(prefix.length);
  if (relative === "" || relative.endsWith("/")) relative += "index.html";
  const file = path.resolve(folder, relative);
  const inside = path.relative(folder, file);
  return inside.startsWith("..") || path.isAbsolute(inside) ? null : file;
}

/**
 * Starts the server on 127.0.0.1 with a free port.
 * @param {{root?: string, mounts?: Record<string, string>}} options mounts maps a path prefix
 *   ending in "/" (such as "/__fixtures__/") to a folder.
 * @returns {Promise<{origin: string, url: (path: string) => string, close: () => Promise<void>}>}
 */
export async function startStaticServer({ root = UI_DIR, mounts = {} } = {}) {
  const folders = { "/": path.resolve(root) };
  for (const [prefix, folder] of Object.entries(mounts)) folders[prefix] = path.resolve(folder);

  const server = createServer(async (request, response) => {
    if (request.method !== "GET" && request.method !== "HEAD") {
      response.writeHead(405, { Allow: "GET, HEAD" }).end();
      return;
    }
    const file = resolveFile(folders, new URL(request.url, "http://localhost").pathname);
    const info = file && (await stat(file).catch(() => null));
    if (!info?.isFile()) {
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
