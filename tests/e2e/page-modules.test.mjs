// The page's own modules import one way: a reader follows a click from the router down without
// coming back up. A module that imports one of its importers makes a circle; this finds any.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readdir, readFile } from "node:fs/promises";
import path from "node:path";
import { UI_DIR } from "./support/static-server.mjs";

async function importsOfPageModules() {
  const folder = path.join(UI_DIR, "page");
  const graph = new Map();
  for (const name of (await readdir(folder)).filter((file) => file.endsWith(".js"))) {
    const text = await readFile(path.join(folder, name), "utf8");
    graph.set(name, [...text.matchAll(/^import [^;]*? from "\.\/([\w-]+\.js)";/gms)].map((match) => match[1]));
  }
  return graph;
}

test("no page module imports, directly or further down, a module that imports it", async () => {
  const graph = await importsOfPageModules();
  assert.ok(graph.get("frame.js").includes("actions.js"), "the reader sees the page's own imports");
  const circles = [];
  const visit = (name, trail) => {
    if (trail.includes(name)) return circles.push([...trail.slice(trail.indexOf(name)), name].join(" → "));
    for (const next of graph.get(name) ?? []) visit(next, [...trail, name]);
  };
  for (const name of graph.keys()) visit(name, []);
  assert.deepEqual([...new Set(circles)], []);
});
