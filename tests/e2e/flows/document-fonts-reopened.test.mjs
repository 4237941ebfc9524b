// Documents opened while the Document Fonts sheet is open: a second launch naming Flyer.pdf (the
// running application takes it and the launch ends with 0), and Ctrl+Shift+M with a document
// chosen in the dialog (a real design document from GB_TEST_DOCUMENTS when it is there, else a
// PDF written here). Each replaces the sheet's documents and is checked and shown at once, the
// focus staying in the sheet; "Activate" afterwards rescans the document shown, not the first.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { answers, App, binary, tmp } from "../flow.mjs";
import { closeWelcome, value } from "../library-page.mjs";
import { deliver, pressButton, sheet, writePdf } from "../sheets-page.mjs";

const TITLE = "Document Fonts";
const TEMPLATE = path.resolve("../fixtures/fonts/kit/twin_regular.ttf");
const work = path.join(tmp, "document-fonts-reopened");
const poster = path.join(work, "Poster.pdf");
const flyer = path.join(work, "Flyer.pdf");
const real = path.join(process.env.GB_TEST_DOCUMENTS ?? "", "idml2pdf-font_loading.idml");
const menu = process.env.GB_TEST_DOCUMENTS && existsSync(real) ? real : path.join(work, "Menu.pdf");

let app;
before(async () => {
  mkdirSync(work, { recursive: true });
  app = await App.start();
  await app.loaded();
  await closeWelcome(app).catch(() => undefined);
});
after(async () => {
  await app?.stop();
});

// The documents the sheet shows (each head's tooltip is its path) with their font lines.
const shown = async () => {
  const s = await sheet(app, TITLE);
  const heads = await app.session.execute(
    `return [...document.querySelectorAll('[role=dialog][aria-label="${TITLE}"] .doc-head')].map((h) => h.title)`,
  );
  return { heads, lines: s?.lines ?? [], foot: s?.foot ?? "" };
};
const showing = (heads, lines) =>
  app.until(async () => {
    const now = await shown();
    return JSON.stringify(now.heads) === JSON.stringify(heads) && (!lines || JSON.stringify(now.lines) === JSON.stringify(lines)) && now.foot ? now : null;
  }, `the sheet showing ${heads.join(", ")}${lines ? ` with ${JSON.stringify(lines)}` : ""}`).catch(async (e) => {
    assert.deepEqual(await shown(), { heads, lines }, String(e));
  });
const focusInSheet = () =>
  app.session.execute(`return !!document.querySelector('[role=dialog][aria-label="${TITLE}"]')?.contains(document.activeElement)`);

test("documents opened while the sheet is open replace its documents and are checked at once", async () => {
  // A family only the library has, inactive, for the Flyer's "Activate".
  const font = path.join(work, "FlyerSans-Regular.ttf");
  execFileSync("/usr/bin/python3", [path.resolve("rename-font.py"), TEMPLATE, font, "Flyer Sans", "FlyerSans-Regular", "Regular"]);
  await value(app, "import_paths", { paths: [font] });
  await app.until(async () => (await value(app, "family_faces", { family: "Flyer Sans", system: false })).length > 0, "Flyer Sans imported");
  await value(app, "set_active", { families: ["Flyer Sans"], on: false });

  writePdf(poster, ["DejaVuSans"]);
  writePdf(flyer, ["FlyerSans-Regular", "Absent-Regular"]);
  if (menu !== real) writePdf(menu, ["DejaVuSerif"]);

  await deliver(app, "open-documents", [poster]);
  await showing([poster], ["DejaVuSansActive"]);

  // From outside: a second launch hands Flyer.pdf to the running application.
  const launch = spawnSync(binary, [flyer], { encoding: "utf8", env: process.env, timeout: 60_000 });
  assert.equal(launch.status, 0, `the second launch: ${launch.stderr}`);
  const flyerLines = ["Absent-RegularMissing", "FlyerSans-RegularIn library · Flyer Sans"];
  let now = await showing([flyer], flyerLines);
  assert.equal(now.foot, "0 active · 1 to activate · 1 missing");
  assert.ok(await focusInSheet(), "the focus stays in the sheet");
  await app.screenshot("document-fonts-reopened-flyer");

  // The sheet's action checks again the document it shows.
  await pressButton(app, TITLE, "Activate 1");
  now = await showing([flyer], ["Absent-RegularMissing", "FlyerSans-RegularActive"]);
  assert.equal(now.foot, "1 active · 0 to activate · 1 missing");

  // From the menu's key, with a document chosen in the dialog.
  writeFileSync(answers, JSON.stringify([[menu]]));
  App.press("ctrl+shift+m");
  now = await showing([menu]);
  assert.ok(now.lines.length > 0, `${path.basename(menu)} names its fonts: ${JSON.stringify(now)}`);
  assert.ok(!now.lines.some((l) => l.startsWith("FlyerSans-Regular")), "nothing of the Flyer is left");
  assert.ok(await focusInSheet(), "the focus stays in the sheet");
  assert.deepEqual(await app.errorToasts(), []);
  await app.screenshot("document-fonts-reopened");
});
