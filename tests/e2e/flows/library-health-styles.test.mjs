// The Library Health sheet in the running application with a family whose roman and italic files
// carry one PostScript name, and an older copy of the roman: "Remove Duplicates" removes the
// older copy only, so both styles keep their files and rows. The italic's 160-character version
// is cut at its end: its line keeps at least 120 px of path and its "Remove" button, in the
// light and the dark theme. Screenshots light and dark.
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { App, tmp } from "../flow.mjs";
import { restart } from "../inspector-page.mjs";
import { closeWelcome, value } from "../library-page.mjs";
import { openHealthSheet, pressButton, sheet } from "../sheets-page.mjs";

const TITLE = "Library Health";
const FIXTURES = path.resolve("../fixtures/fonts/health");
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
