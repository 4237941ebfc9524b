// Similar & Pairings with the native analysis: a serif family lists similar families of the
// library, and a click on one focuses it; an icon font made here lists nothing comparable.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { after, test } from "node:test";

import { App, skipFlow, tmp } from "../flow.mjs";
import { closeWelcome, importLibrary, LIBRARY_FONTS, missingFonts, value } from "../library-page.mjs";
import { focusFamily, openTab, panel } from "../inspector-page.mjs";

const ICONS = "Flow Icons";

// An icon font: forty private-use code points drawn as squares, no letters.
function makeIconFont(file) {
  execFileSync("/usr/bin/python3", ["-c", `
import sys
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
names = [".notdef"] + ["icon%d" % i for i in range(40)]
fb = FontBuilder(1000, isTTF=True)
fb.setupGlyphOrder(names)
fb.setupCharacterMap({0xE000 + i: "icon%d" % i for i in range(40)})
glyphs = {}
for n in names:
    pen = TTGlyphPen(None)
    pen.moveTo((100, 0)); pen.lineTo((100, 700)); pen.lineTo((700, 700)); pen.lineTo((700, 0)); pen.closePath()
    glyphs[n] = pen.glyph()
fb.setupGlyf(glyphs)
fb.setupHorizontalMetrics({n: (800, 100) for n in names})
fb.setupHorizontalHeader(ascent=800, descent=-200)
fb.setupNameTable({"familyName": sys.argv[2], "styleName": "Regular"})
fb.setupOS2()
fb.setupPost()
fb.save(sys.argv[1])
`, file, ICONS]);
}

let app;
after(async () => {
  await app?.stop();
});

const rows = () =>
  app.session.execute(`
    return [...document.querySelectorAll(".inspector .discover .similar-row")].map((r) => ({
      name: r.dataset.family, right: r.querySelector(".meta span:last-child").textContent }));`);

test("similar families of a serif face focus on a click; an icon font has nothing comparable", async (t) => {
  app = await App.start();
  await app.loaded();
  await closeWelcome(app);
  if (missingFonts().length > 0) return skipFlow(t, app, "inspector-discover", "URW base 35 or DejaVu fonts missing");
  await importLibrary(app);
  const icon = path.join(tmp, "flow-icons.ttf");
  makeIconFont(icon);
  await value(app, "import_paths", { paths: [icon] });
  await app.until(async () => app.session.execute("return !!document.querySelector('.family-list [data-family=\"Flow Icons\"]')"), "the icon family in the list");

  await focusFamily(app, "C059");
  await openTab(app, "Similar & Pairings");
  const similar = await app.until(async () => {
    const r = await rows();
    return r.length > 0 ? r : null;
  }, "the similar families");
  const library = new Set(Object.values(LIBRARY_FONTS));
  const inLibrary = similar.filter((r) => library.has(r.name) && !r.right.startsWith("System"));
  assert.ok(inLibrary.length > 0, `similar families of the library: ${JSON.stringify(similar)}`);
  for (const r of similar) assert.match(r.right, /^(System · )?\d{1,3}%$/);
  await app.until(async () => app.session.execute("return !document.querySelector('.inspector .discover .spin')"), "the pairings");
  const footnote = await app.session.execute("return document.querySelector('.inspector .footnote').textContent");
  assert.match(footnote, /— computed on this computer\.$/);
  await app.screenshot("inspector-discover");

  const picked = inLibrary[0].name;
  await app.session.click(await app.session.find(`.inspector .similar-row[data-family="${picked}"]`));
  await app.until(async () => (await panel(app))?.family === picked, `the inspector on ${picked}`);
  assert.equal(await app.session.execute("return document.querySelector('.family-list [aria-selected=true]')?.dataset.family"), picked);
  assert.equal((await panel(app)).tab, "discover", "the tab stays open");

  await focusFamily(app, ICONS);
  await app.until(async () => app.session.execute(
    "return document.querySelector('.inspector .discover')?.textContent.includes('Nothing comparable (symbol or icon font).')"), "the icon font's empty list");
  await app.screenshot("inspector-discover-icons");
  assert.deepEqual(await app.errorToasts(), []);
});
