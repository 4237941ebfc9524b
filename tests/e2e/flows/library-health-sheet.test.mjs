// The Library Health sheet in the running application, opened by the menu's "health": a library
// holding a collection file whose two faces are also imported as single files, a copy of an
// installed DejaVu font (a conflict) and a managed file deleted on disk. "Remove Duplicates"
// leaves every PostScript name in a file fc-scan still reads; "Forget Missing" empties the
// missing list. Screenshots light and dark.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, rmSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { App, tmp } from "../flow.mjs";
import { restart } from "../inspector-page.mjs";
import { closeWelcome, value } from "../library-page.mjs";
import { macWords, openHealthSheet, pressButton, sheet } from "../sheets-page.mjs";

const TITLE = "Library Health";
const TEMPLATE = path.resolve("../fixtures/fonts/kit/twin_regular.ttf");
const DEJAVU_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
const work = path.join(tmp, "library-health-sheet");
const NAMES = ["HealthX-Regular", "HealthY-Regular"];

let app;
before(async () => {
  app = await App.start();
  await app.loaded();
  await closeWelcome(app).catch(() => undefined);
});
after(async () => {
  await app?.stop();
});

const py = (script, ...args) => execFileSync("/usr/bin/python3", ["-c", script, ...args], { encoding: "utf8" });
const renamed = (file, family, ps) => {
  execFileSync("/usr/bin/python3", [path.resolve("rename-font.py"), TEMPLATE, file, family, ps]);
  return file;
};
const psNamesIn = (files) =>
  files.flatMap((f) => execFileSync("fc-scan", ["--format", "%{postscriptname}\n", f], { encoding: "utf8" }).split("\n")).filter(Boolean);

const openSheet = () => openHealthSheet(app);

const toastShown = (title) =>
  app.until(async () => (await app.toasts()).find((t) => t.title === title) ?? null, `the toast "${title}"`);

test("Library Health: duplicates removed without losing a face, missing files forgotten", async () => {
  mkdirSync(work, { recursive: true });
  const x = renamed(path.join(work, "HealthX.ttf"), "Health X", NAMES[0]);
  const y = renamed(path.join(work, "HealthY.ttf"), "Health Y", NAMES[1]);
  const both = path.join(work, "HealthBoth.ttc");
  py(`
import sys
from fontTools.ttLib import TTFont
from fontTools.ttLib.ttCollection import TTCollection
c = TTCollection()
c.fonts = [TTFont(sys.argv[1]), TTFont(sys.argv[2])]
c.save(sys.argv[3])
`, x, y, both);
  assert.deepEqual(psNamesIn([both]).sort(), NAMES);
  const dejavu = path.join(work, "DejaVuSans-Bold.ttf");
  copyFileSync(DEJAVU_BOLD, dejavu);
  const gone = renamed(path.join(work, "HealthGone.ttf"), "Health Gone", "HealthGone-Regular");
  await value(app, "import_paths", { paths: [both, x, y, dejavu, gone] });

  // The managed copy of one file disappears from disk.
  const goneFaces = await app.until(async () => {
    const faces = await value(app, "family_faces", { family: "Health Gone", system: false });
    return faces.length ? faces : null;
  }, "the imported files");
  rmSync(goneFaces[0].path);

  const report = await value(app, "library_health");
  const groups = Object.fromEntries(report.duplicates.map((g) => [g.psName, g.faces.map((f) => path.extname(f.path))]));
  assert.deepEqual(Object.keys(groups).sort(), NAMES, JSON.stringify(report.duplicates));
  assert.ok(report.conflicts.some((g) => g.psName === "DejaVuSans-Bold"), JSON.stringify(report.conflicts));
  assert.deepEqual(report.missing.map((f) => f.path), [goneFaces[0].path]);
  const groupFiles = [...new Set(report.duplicates.flatMap((g) => g.faces.map((f) => f.path)))];

  let s = await openSheet();
  assert.match(s.foot, /^\d+ extra copies · 1 missing$/);
  assert.match(s.text, /Conflicts with installed fonts/);
  assert.deepEqual(await macWords(app, ".sheet"), []);
  await app.screenshot("library-health-sheet-light");

  // Which faces the groups keep depends on their order; a collection file is never removed in
  // bulk, so the button may not be offered at all.
  const remove = s.buttons.find((b) => /^Remove \d+ Duplicates$/.test(b.text));
  if (remove) {
    await pressButton(app, TITLE, remove.text);
    await toastShown("Duplicates removed");
  }
  // Every PostScript name of the groups is still in a file of the library.
  const left = groupFiles.filter((f) => existsSync(f));
  const faces = await value(app, "library_health");
  assert.ok(faces.duplicates.every((g) => g.faces.some((f) => f.path.endsWith(".ttc"))), JSON.stringify(faces.duplicates));
  assert.deepEqual(NAMES.filter((n) => !psNamesIn(left).includes(n)), [], `names in ${left}`);
  for (const family of ["Health X", "Health Y"]) {
    const kept = await value(app, "family_faces", { family, system: false });
    assert.ok(kept.length > 0 && kept.every((f) => existsSync(f.path)), `${family}: ${JSON.stringify(kept)}`);
  }

  await pressButton(app, TITLE, "Forget Missing");
  const cleaned = await toastShown("Missing files cleaned up");
  assert.equal(cleaned.body, "1 file removed");
  s = await app.until(async () => {
    const now = await sheet(app, TITLE);
    return /Missing files/.test(now.text) ? null : now;
  }, "the missing list to empty");
  assert.deepEqual((await value(app, "library_health")).missing, []);
  assert.equal(s.foot, "0 extra copies · 0 missing");
  assert.deepEqual(await app.errorToasts(), []);
  assert.deepEqual(await macWords(app, ".sheet"), []);
  await app.screenshot("library-health-sheet-cleaned-light");

  app = await restart(app, { dark: true });
  await openSheet();
  assert.deepEqual(await macWords(app, ".sheet"), []);
  await app.screenshot("library-health-sheet-dark");
  await app.screenshot("library-health-sheet");
});
