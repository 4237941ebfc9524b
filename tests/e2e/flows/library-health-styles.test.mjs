// The Library Health sheet in the running application with a family whose roman and italic files
// carry one PostScript name, and an older copy of the roman: "Remove Duplicates" removes the
// older copy only, so both styles keep their files and rows. The italic's 160-character version
// is cut at its end: its line keeps at least 120 px of path and its "Remove" button, in the
// light and the dark theme. Then two families sharing a PostScript name, with a browsed folder
// holding copies of one of them: only those copies count and go, the other family keeps its
// file. Screenshots light and dark.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { App, tmp } from "../flow.mjs";
import { restart } from "../inspector-page.mjs";
import { addWatchedFolder, closeWelcome, value } from "../library-page.mjs";
import { openHealthSheet, pressButton, sheet } from "../sheets-page.mjs";

const TITLE = "Library Health";
const FIXTURES = path.resolve("../fixtures/fonts/health");
const TEMPLATE = path.resolve("../fixtures/fonts/kit/twin_regular.ttf");
const FAMILY = "Health Pair";
const PS_NAME = "HealthPair";
const work = path.join(tmp, "library-health-styles");

let app;
before(async () => {
  app = await App.start();
  await app.loaded();
  await closeWelcome(app).catch(() => undefined);
});
after(async () => {
  await app?.stop();
});

const openSheet = () => openHealthSheet(app);

// Each face line of the sheet as drawn: its texts, tooltips and where its parts sit.
const faceLines = () =>
  app.session.execute(`
    const d = document.querySelector('[role=dialog][aria-label="' + arguments[0] + '"]');
    const list = d.querySelector(".health-list").getBoundingClientRect();
    return [...d.querySelectorAll(".health-face")].map((l) => {
      const line = l.getBoundingClientRect();
      const what = l.querySelector(".health-what");
      const label = l.querySelector(".health-label");
      const pathBox = l.querySelector(".health-path").getBoundingClientRect();
      const button = l.querySelector("button").getBoundingClientRect();
      return {
        text: what.textContent,
        tip: what.title,
        lineTip: l.title,
        cut: label.scrollWidth > label.clientWidth,
        pathWidth: pathBox.width,
        buttonOnLine: button.width > 0 && button.left >= line.left && button.right <= Math.min(line.right, list.right),
        buttonText: l.querySelector("button").textContent,
      };
    });
  `, [TITLE]);

async function checkLongLine(theme) {
  const lines = await faceLines();
  const long = lines.find((l) => l.text.startsWith("Library · Italic · v2.000; "));
  assert.ok(long, `${theme}: the italic's line in ${JSON.stringify(lines)}`);
  assert.ok(long.cut, `${theme}: the long version is cut`);
  assert.equal(long.tip, long.text, `${theme}: its tooltip holds the whole text`);
  assert.equal(long.text.length, "Library · Italic · v".length + 160);
  for (const l of lines) {
    assert.ok(l.pathWidth >= 120, `${theme}: the path keeps 120 px: ${JSON.stringify(l)}`);
    assert.ok(l.buttonOnLine && l.buttonText === "Remove", `${theme}: "Remove" stays on the line: ${JSON.stringify(l)}`);
  }
  return lines;
}

test("Library Health: a roman and an italic of one PostScript name keep their files; the older copy goes", async () => {
  mkdirSync(work, { recursive: true });
  const names = ["shared_ps_roman.ttf", "shared_ps_italic_long_version.ttf", "shared_ps_roman_v1.ttf"];
  const incoming = names.map((n) => {
    copyFileSync(path.join(FIXTURES, n), path.join(work, n));
    return path.join(work, n);
  });
  await value(app, "import_paths", { paths: incoming });
  const faces = await app.until(async () => {
    const f = await value(app, "family_faces", { family: FAMILY, system: false });
    return f.length === 3 ? f : null;
  }, "the three imported faces");
  const pathOf = (style, version) => faces.find((f) => f.style === style && f.version.startsWith(version)).path;
  const roman = pathOf("Regular", "2.000");
  const older = pathOf("Regular", "1.000");
  const italic = pathOf("Italic", "2.000");

  const report = await value(app, "library_health");
  assert.deepEqual(report.duplicates.map((g) => [g.psName, g.faces.length]), [[PS_NAME, 3]], JSON.stringify(report));

  let s = await openSheet();
  assert.equal(s.foot, "1 extra copies · 0 missing");
  const lines = await checkLongLine("light");
  assert.deepEqual(lines.map((l) => l.lineTip).sort(), [italic, older, roman].sort());
  assert.deepEqual(lines.filter((l) => !l.cut).map((l) => l.text).sort(), ["Library · Regular · v1.000", "Library · Regular · v2.000"]);
  await app.screenshot("library-health-styles-light");

  await pressButton(app, TITLE, "Remove 1 Duplicates");
  const toast = await app.until(async () => (await app.toasts()).find((t) => t.title === "Duplicates removed") ?? null, "the toast");
  assert.equal(toast.body, "1 file removed");
  assert.ok(existsSync(roman), "the roman stays on disk");
  assert.ok(existsSync(italic), "the italic stays on disk");
  assert.ok(!existsSync(older), "the older copy of the roman is deleted");
  const left = await value(app, "family_faces", { family: FAMILY, system: false });
  assert.deepEqual(left.map((f) => [f.style, f.path]).sort(), [["Italic", italic], ["Regular", roman]]);

  // The sheet shows the two styles left, with nothing more to remove in bulk.
  s = await app.until(async () => {
    const now = await sheet(app, TITLE);
    return now.foot === "0 extra copies · 0 missing" ? now : null;
  }, "the report after the removal");
  assert.equal(s.buttons.some((b) => /Duplicates$/.test(b.text)), false);
  assert.deepEqual((await faceLines()).map((l) => l.lineTip).sort(), [italic, roman].sort());
  assert.deepEqual(await app.errorToasts(), []);

  app = await restart(app, { dark: true });
  await openSheet();
  await checkLongLine("dark");
  await app.screenshot("library-health-styles-dark");
  await app.screenshot("library-health-styles");
});

// "Dup Probe" Regular and Italic and "Dup Probe Condensed" Regular all carry the PostScript name
// DupProbe; a browsed folder holds copies of the first two. Only those two are extra copies: the
// Condensed family is no copy of anything and keeps its one file.
test("Library Health: a family sharing the PostScript name of another is no copy of it", async () => {
  const incoming = path.join(work, "dup-probe");
  const browsed = path.join(work, "dup-probe-browsed");
  mkdirSync(incoming, { recursive: true });
  mkdirSync(browsed, { recursive: true });
  const make = (file, family, style) => {
    const out = path.join(incoming, file);
    execFileSync("/usr/bin/python3", [path.resolve("rename-font.py"), TEMPLATE, out, family, "DupProbe", style]);
    return out;
  };
  const files = [
    make("DupProbe-Regular.ttf", "Dup Probe", "Regular"),
    make("DupProbe-Italic.ttf", "Dup Probe", "Italic"),
    make("DupProbe-Condensed.ttf", "Dup Probe Condensed", "Regular"),
  ];
  await value(app, "import_paths", { paths: files });
  for (const f of files.slice(0, 2)) copyFileSync(f, path.join(browsed, path.basename(f)));
  await addWatchedFolder(app, browsed);

  const condensedFaces = () => value(app, "family_faces", { family: "Dup Probe Condensed", system: false });
  const probeFaces = () => value(app, "family_faces", { family: "Dup Probe", system: false });
  const group = await app.until(async () => {
    const g = (await value(app, "library_health")).duplicates.find((d) => d.psName === "DupProbe");
    return g?.faces.length === 5 ? g : null;
  }, "the five DupProbe faces in one group");
  const [condensed] = await condensedFaces();
  assert.ok(condensed && existsSync(condensed.path), JSON.stringify(group));
  const before = await probeFaces();
  assert.equal(before.length, 4, JSON.stringify(before));

  // The sheet of the first case may still be open: it follows no change made elsewhere.
  if (await sheet(app, TITLE)) await pressButton(app, TITLE, "Done");
  await app.until(async () => ((await sheet(app, TITLE)) === null ? true : null), "the sheet closed");
  const s = await openSheet();
  assert.equal(s.foot, "2 extra copies · 0 missing");
  assert.ok(s.buttons.some((b) => b.text === "Remove 2 Duplicates"), JSON.stringify(s.buttons));
  await pressButton(app, TITLE, "Remove 2 Duplicates");
  const toast = await app.until(async () => (await app.toasts()).find((t) => t.title === "Duplicates removed") ?? null, "the toast");
  assert.equal(toast.body, "2 files removed");

  assert.ok(existsSync(condensed.path), "DupProbe-Condensed stays on disk");
  assert.deepEqual((await condensedFaces()).map((f) => f.path), [condensed.path], "the Condensed family keeps its face");
  const left = await probeFaces();
  assert.deepEqual(left.map((f) => f.style).sort(), ["Italic", "Regular"], "one file of each style is kept");
  for (const f of left) assert.ok(existsSync(f.path), `${f.path} stays on disk`);
  await app.until(async () => ((await sheet(app, TITLE))?.foot === "0 extra copies · 0 missing" ? true : null), "the report after the removal");
  assert.deepEqual(await app.errorToasts(), []);
});
