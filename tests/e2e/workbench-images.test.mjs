// The front end's three images as the page and the window rely on them: the product logo square
// and opaque, the two platform marks small with transparency.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { UI_DIR } from "./support/static-server.mjs";

const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
const COLOUR_TYPES = { 2: "RGB", 6: "RGBA" };

// The PNG header: the signature, then IHDR as the first chunk with the size, depth and colour type.
async function pngHeader(file) {
  const bytes = await readFile(path.join(UI_DIR, file));
  assert.ok(bytes.subarray(0, 8).equals(PNG_SIGNATURE), `${file} is a PNG`);
  assert.equal(bytes.toString("latin1", 12, 16), "IHDR", `${file} starts with its header chunk`);
  return {
    width: bytes.readUInt32BE(16),
    height: bytes.readUInt32BE(20),
    depth: bytes[24],
    colour: COLOUR_TYPES[bytes[25]] ?? `type ${bytes[25]}`,
  };
}

test("the logo is a 1024 × 1024 RGB PNG and the platform marks are 32 × 32 RGBA PNGs", async () => {
  const cases = [
    ["assets/veltrim.png", { width: 1024, height: 1024, depth: 8, colour: "RGB" }],
    ["assets/douyin.png", { width: 32, height: 32, depth: 8, colour: "RGBA" }],
    ["assets/xiaohongshu.png", { width: 32, height: 32, depth: 8, colour: "RGBA" }],
  ];
  for (const [file, expected] of cases) assert.deepEqual(await pngHeader(file), expected, file);
});
