// The front end's three images as the page and the window rely on them: the product logo square
// and opaque, the two platform marks small with transparency; and the program's packaging icons
// made from the logo.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { REPO_ROOT, UI_DIR } from "./support/static-server.mjs";

const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
const COLOUR_TYPES = { 2: "RGB", 6: "RGBA" };

// The PNG header: the signature, then IHDR as the first chunk with the size, depth and colour type.
async function pngHeader(file, folder = UI_DIR) {
  const bytes = await readFile(path.join(folder, file));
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

const ICONS_DIR = path.join(REPO_ROOT, "apps/desktop/host/icons");

test("the packaging icons: the logo at 32 and 128 pixels, and an icon file of the window icon's six sizes", async () => {
  assert.deepEqual(await pngHeader("32x32.png", ICONS_DIR), { width: 32, height: 32, depth: 8, colour: "RGBA" });
  assert.deepEqual(await pngHeader("128x128.png", ICONS_DIR), { width: 128, height: 128, depth: 8, colour: "RGBA" });

  // The icon file's directory: reserved 0, type 1 (icon), the count, then one 16-byte entry per
  // image (width and height with 0 for 256, ..., bits per pixel at offset 6, size, offset).
  const ico = await readFile(path.join(ICONS_DIR, "icon.ico"));
  assert.deepEqual([ico.readUInt16LE(0), ico.readUInt16LE(2)], [0, 1]);
  const images = Array.from({ length: ico.readUInt16LE(4) }, (_, i) => {
    const entry = 6 + 16 * i;
    const size = (byte) => (byte === 0 ? 256 : byte);
    const [width, height, bits, length, offset] = [size(ico[entry]), size(ico[entry + 1]), ico.readUInt16LE(entry + 6), ico.readUInt32LE(entry + 8), ico.readUInt32LE(entry + 12)];
    assert.ok(offset + length <= ico.length, `image ${i} lies inside the file`);
    return `${width}×${height} ${bits}-bit`;
  });
  assert.deepEqual(images, ["16×16 32-bit", "24×24 32-bit", "32×32 32-bit", "48×48 32-bit", "64×64 32-bit", "256×256 32-bit"]);
});
