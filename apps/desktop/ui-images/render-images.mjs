// Draws the front end's three images from the SVG drawings beside this script into
// apps/desktop/ui/assets. Run it (node apps/desktop/ui-images/render-images.mjs) after changing a
// drawing and commit the PNGs: the build ships the committed files and never draws them itself.
// The drawings live outside apps/desktop/ui because everything in that folder ships.
//
// Chromium draws each SVG at its own size; ImageMagick then fixes the PNG colour type the page
// relies on (an opaque RGB logo, RGBA platform marks) and strips metadata, so that drawing the
// same SVG again gives the same bytes.
import { execFileSync } from "node:child_process";
import { readFile } from "node:fs/promises";
import { fileURLToPath } from "node:url";
import { launchBrowser } from "../../../tests/e2e/support/page-harness.mjs";

const HERE = new URL("./", import.meta.url);
const ASSETS = new URL("../ui/assets/", import.meta.url);

// The logo is the page's icon and title-bar image and must be opaque; the marks keep their
// transparent corners.
const IMAGES = [
  { source: "veltrim.svg", output: "veltrim.png", size: 1024, alpha: false },
  { source: "douyin.svg", output: "douyin.png", size: 32, alpha: true },
  { source: "xiaohongshu.svg", output: "xiaohongshu.png", size: 32, alpha: true },
];

const browser = await launchBrowser();
try {
  for (const { source, output, size, alpha } of IMAGES) {
    const svg = await readFile(new URL(source, HERE), "utf8");
    const page = await browser.newPage({ viewport: { width: size, height: size }, deviceScaleFactor: 1 });
    await page.setContent(`<!doctype html><style>html,body{margin:0}svg{display:block}</style>${svg}`);
    const shot = await page.screenshot({ type: "png", omitBackground: alpha });
    await page.close();
    const target = fileURLToPath(new URL(output, ASSETS));
    const mode = alpha ? [`PNG32:${target}`] : ["-background", "white", "-alpha", "remove", "-alpha", "off", `PNG24:${target}`];
    execFileSync("convert", ["png:-", "-strip", ...mode], { input: shot });
    console.log(`${output}: ${size}×${size} ${alpha ? "RGBA" : "RGB"}`);
  }
} finally {
  await browser.close();
}
