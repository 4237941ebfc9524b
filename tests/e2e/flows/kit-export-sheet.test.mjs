// The Export Web Font Kit sheet in the running application: opened from a family's menu, the
// first export asks for the destination (the scripted folder dialog), then the sheet reports
// what the folder holds: fonts.css, index.html and as many WOFF2 files as it says, each read by
// fontTools, their total size on disk written as the sheet writes it; a face whose licence
// forbids the web is listed as skipped. Screenshots light and dark.
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { after, before, test } from "node:test";

import { App, answers, tmp } from "../flow.mjs";
import { contextClick } from "../input.mjs";
import { clickText, restart } from "../inspector-page.mjs";
import { closeWelcome, value } from "../library-page.mjs";
import { macWords, pressButton, sheet } from "../sheets-page.mjs";

const TITLE = "Export Web Font Kit";
const FAMILY = "Kit Embed";
const FIXTURES = ["embed_0002.ttf", "embed_0008.ttf"].map((f) => path.resolve("../fixtures/fonts/kit", f));
const dest = path.join(tmp, "kit-sheet-dest");

let app;
before(async () => {
  app = await App.start();
  await app.loaded();
  await closeWelcome(app).catch(() => undefined);
});
after(async () => {
  await app?.stop();
});

// The sheet's byte format.
const bytesText = (n) => (n > 1_048_576 ? `${(n / 1_048_576).toFixed(1)} MB` : `${Math.max(1, Math.round(n / 1024))} KB`);

async function openSheet() {
  await app.until(async () => (await app.session.execute(`return !!document.querySelector('[data-family="${FAMILY}"]')`)) || null, "the family in the list");
  assert.ok(await contextClick(app, `[data-family="${FAMILY}"]`), "the family menu opens");
  await clickText(app, ".context-menu button, .context-menu [role=menuitem]", "Export Web Font Kit…");
  return app.until(() => sheet(app, TITLE), "the kit sheet");
}

test("kit export from the family menu into a folder chosen at the first export", async () => {
  const dir = path.join(tmp, "kit-sheet-fonts");
  mkdirSync(dir, { recursive: true });
  const paths = FIXTURES.map((f) => {
    const to = path.join(dir, path.basename(f));
    copyFileSync(f, to);
    return to;
  });
  await value(app, "import_paths", { paths });

  let s = await openSheet();
  assert.match(s.text, /Kit Embed — every style, subset and compressed for self-hosting\./);
  assert.match(s.text, /Not chosen yet/);
  assert.deepEqual(await macWords(app, ".sheet"), []);
  await app.screenshot("kit-export-sheet-light");

  mkdirSync(dest, { recursive: true });
  writeFileSync(answers, JSON.stringify([[dest]]));
  await pressButton(app, TITLE, "Export");
  s = await app.until(async () => {
    const now = await sheet(app, TITLE);
    return /exported as WOFF2/.test(now.text) ? now : null;
  }, "the kit's result");
  const shown = readFileSync(`${answers}.log`, "utf8").trim().split("\n").map((l) => JSON.parse(l));
  assert.equal(shown.at(-1).title, "Choose where to save the web font kit");
  assert.equal(shown.at(-1).directory, true);

  // The kit's own folder, the one thing the export wrote into the destination.
  const written = readdirSync(dest);
  assert.equal(written.length, 1, `${written}`);
  const kit = path.join(dest, written[0]);
  assert.ok(existsSync(path.join(kit, "fonts.css")) && existsSync(path.join(kit, "index.html")), `fonts.css and index.html in ${kit}`);
  const woff2 = readdirSync(path.join(kit, "fonts")).filter((f) => f.endsWith(".woff2")).map((f) => path.join(kit, "fonts", f));
  const files = Number(/(\d+) fonts? exported as WOFF2/.exec(s.text)[1]);
  assert.equal(woff2.length, files, `${woff2}`);
  const flavours = execFileSync("/usr/bin/python3", ["-c", `
import sys
from fontTools.ttLib import TTFont
for f in sys.argv[1:]:
    font = TTFont(f)
    print(font.flavor, len(font.getGlyphOrder()) > 0)
`, ...woff2], { encoding: "utf8" }).trim().split("\n");
  assert.deepEqual(flavours, woff2.map(() => "woff2 True"));
  const onDisk = woff2.reduce((sum, f) => sum + statSync(f).size, 0);
  assert.match(s.text, new RegExp(`→ ${bytesText(onDisk).replace(".", "\\.")}\\.`), `the size of ${woff2} on disk`);
  assert.match(s.text, /No web license on record for Kit Embed\./);
  assert.match(s.text, /Skipped.*license doesn't allow web embedding/);
  assert.deepEqual(s.buttons.map((b) => b.text), [" Show in Files", "Done"]);
  assert.deepEqual(await macWords(app, ".sheet"), []);
  assert.deepEqual(await app.errorToasts(), []);
  await app.screenshot("kit-export-sheet-result-light");

  app = await restart(app, { dark: true });
  s = await openSheet();
  // The destination chosen before is kept.
  assert.match(s.text, new RegExp(dest.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")));
  assert.deepEqual(await macWords(app, ".sheet"), []);
  await app.screenshot("kit-export-sheet-dark");
  await app.screenshot("kit-export-sheet");
});
