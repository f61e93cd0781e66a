// Draws the front end's three images from the SVG drawings beside this script into
// apps/desktop/ui/assets, and the program's packaging icons from the logo into
// apps/desktop/host/icons. Run it (node apps/desktop/ui-images/render-images.mjs) after changing a
// drawing and commit what it writes: the build ships the committed files and never draws them
// itself. The drawings live outside apps/desktop/ui because everything in that folder ships.
//
// Chromium draws each SVG at the size wanted (a small icon drawn small is sharper than a big one
// scaled down); ImageMagick then fixes the PNG colour type the page relies on (an opaque RGB logo,
// RGBA platform marks and icons), packs the icon file, and strips metadata, so that drawing the
// same SVG again gives the same bytes.
import { execFileSync } from "node:child_process";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launchBrowser } from "../../../tests/e2e/support/page-harness.mjs";

const HERE = new URL("./", import.meta.url);
const ASSETS = new URL("../ui/assets/", import.meta.url);
const ICONS = new URL("../host/icons/", import.meta.url);

// The logo is the page's icon and title-bar image and must be opaque; the marks keep their
// transparent corners.
const IMAGES = [
  { source: "veltrim.svg", output: "veltrim.png", size: 1024, alpha: false },
  { source: "douyin.svg", output: "douyin.png", size: 32, alpha: true },
  { source: "xiaohongshu.svg", output: "xiaohongshu.png", size: 32, alpha: true },
];

// The packaging icons: two PNGs for the desktop's menus and the icon file with the six sizes of
// the window icon.
const ICON_PNGS = [32, 128];
const ICO_SIZES = [16, 24, 32, 48, 64, 256];

const browser = await launchBrowser();

/** The SVG drawn by Chromium at `size` × `size`, as PNG bytes. */
async function draw(source, size, alpha) {
  const svg = await readFile(new URL(source, HERE), "utf8");
  const page = await browser.newPage({ viewport: { width: size, height: size }, deviceScaleFactor: 1 });
  await page.setContent(`<!doctype html><style>html,body{margin:0}svg{display:block;width:${size}px;height:${size}px}</style>${svg}`);
  const shot = await page.screenshot({ type: "png", omitBackground: alpha });
  await page.close();
  return shot;
}

const convert = (args, input) => execFileSync("convert", args, { input });

try {
  for (const { source, output, size, alpha } of IMAGES) {
    const target = fileURLToPath(new URL(output, ASSETS));
    const mode = alpha ? [`PNG32:${target}`] : ["-background", "white", "-alpha", "remove", "-alpha", "off", `PNG24:${target}`];
    convert(["png:-", "-strip", ...mode], await draw(source, size, alpha));
    console.log(`${output}: ${size}×${size} ${alpha ? "RGBA" : "RGB"}`);
  }

  for (const size of ICON_PNGS) {
    const output = `${size}x${size}.png`;
    convert(["png:-", "-strip", `PNG32:${fileURLToPath(new URL(output, ICONS))}`], await draw("veltrim.svg", size, true));
    console.log(`icons/${output}: ${size}×${size} RGBA`);
  }

  const work = await mkdtemp(path.join(tmpdir(), "veltrim-icons-"));
  try {
    const parts = [];
    for (const size of ICO_SIZES) {
      const part = path.join(work, `${size}.png`);
      convert(["png:-", "-strip", `PNG32:${part}`], await draw("veltrim.svg", size, true));
      parts.push(part);
    }
    convert([...parts, "-strip", fileURLToPath(new URL("icon.ico", ICONS))]);
    console.log(`icons/icon.ico: ${ICO_SIZES.join(", ")} pixels, 32-bit`);
  } finally {
    await rm(work, { recursive: true, force: true });
  }
} finally {
  await browser.close();
}
