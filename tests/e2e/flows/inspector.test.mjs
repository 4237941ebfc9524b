// The inspector on a small library of known designs plus the installed Inter variable font:
// Space opens it; Nimbus Roman's styles are the faces fc-scan finds in its files; the Tester's
// weight axis and tabular figures reach the text area (more ink at 900 than at 100); the
// Glyphs tab holds the code points of the face's cmap and pages them; Copy CSS copies the exact
// declaration; a collection pill links the family. Screenshots of every tab, light and dark.
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync, writeFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { after, test } from "node:test";

import { App, outDir, skipFlow, tmp } from "../flow.mjs";
import { closeWelcome, importLibrary, missingFonts, value } from "../library-page.mjs";
import {
  clickText, cmapCodePoints, elementShot, focusFamily, ink, openTab, panel, restart, screenshotTabs, setField,
} from "../inspector-page.mjs";

const INTER = "/usr/share/fonts/truetype/inter-vf/Inter-roman.var.ttf";

let app;
after(async () => {
  await app?.stop();
});

const fcStyles = (files) =>
  execFileSync("fc-scan", ["--format", "%{style[0]}\n", ...files], { encoding: "utf8" }).trim().split("\n").sort();

test("the inspector shows a family's styles, tester, glyphs, CSS and groups in the family's own faces", async (t) => {
  app = await App.start();
  await app.loaded();
  await closeWelcome(app);
  if (missingFonts().length > 0 || !existsSync(INTER)) {
    return skipFlow(t, app, "inspector", `missing fonts: ${[...missingFonts(), INTER].filter((f) => !existsSync(f)).join(", ")}`);
  }
  await app.session.cmd("POST", "/timeouts", { script: 120_000 });
  await importLibrary(app);
  const interCopy = path.join(tmp, "Inter-roman.var.ttf");
  copyFileSync(INTER, interCopy);
  await value(app, "import_paths", { paths: [interCopy] });
  await app.until(async () => app.session.execute("return !!document.querySelector('.family-list [data-family=\"Inter\"]')"), "Inter in the list");

  // Space opens the panel on the focused family; its styles are the faces of its files.
  const nimbus = await focusFamily(app, "Nimbus Roman");
  const nimbusFiles = ["NimbusRoman-Regular.otf", "NimbusRoman-Bold.otf"].map((f) => path.join(tmp, "library-fonts", f));
  assert.deepEqual(nimbus.styles.map((s) => s.style).sort(), fcStyles(nimbusFiles));
  assert.match(nimbus.line, /^2 styles · /);
  await app.until(async () => (await panel(app)).styles.every((s) => s.state === "loaded"), "the styles in their own faces");
  // Linux drives no design app: the header offers no Apply Font control.
  assert.equal(await app.session.execute("return document.querySelector('.insp-actions .apply-menu')"), null);

  // Copy CSS: the "Copied" toast with the exact declaration of the shown face.
  const shown = nimbus.styles.find((s) => s.selected);
  const faces = await value(app, "family_faces", { family: "Nimbus Roman", system: false });
  const face = faces.find((f) => f.id === shown.id);
  const css = `font-family: "Nimbus Roman"; font-weight: ${face.weight};${face.italic ? " font-style: italic;" : ""}`;
  await app.session.click(await app.session.find('.inspector button[aria-label="Copy CSS font-family"]'));
  await app.until(async () => (await app.toasts()).some((x) => x.title === "Copied" && x.body === css), `the Copied toast with ${css}`);

  // Glyphs: the code points of the face's cmap from 33 on, without the C1 controls, 600 at a time.
  await openTab(app, "Glyphs");
  const expected = cmapCodePoints(face.path).filter((c) => c >= 33 && !(c >= 127 && c <= 159));
  const glyphs = () => app.session.execute(`
    const g = document.querySelector(".inspector .glyphs");
    return g ? { count: Number(g.dataset.count), cells: g.querySelectorAll(".glyph").length,
      more: document.querySelector(".inspector .show-more")?.textContent ?? null } : null;`);
  const first = await app.until(async () => {
    const g = await glyphs();
    return g && g.count > 0 ? g : null;
  }, "the glyph grid");
  assert.equal(first.count, expected.length, "the Glyphs count is the cmap's");
  assert.equal(first.cells, Math.min(600, expected.length));
  if (expected.length > 600) {
    await clickText(app, ".inspector .show-more", first.more);
    await app.until(async () => (await glyphs()).cells === Math.min(1200, expected.length), "Show more to add 600 cells");
  }
  const firstLabel = `U+${expected[0].toString(16).toUpperCase().padStart(4, "0")}`;
  assert.equal(await app.session.execute("return document.querySelector('.inspector .glyph-code')?.textContent"), firstLabel);

  // A collection pill links the family; family_memberships answers it.
  const id = await value(app, "create_group", { kind: "collection", name: "Book Faces" });
  await openTab(app, "Info");
  await app.until(async () => app.session.execute("return !!document.querySelector('.inspector .pill[data-group=\"' + arguments[0] + '\"]')", [id]), "the new collection's pill");
  await app.session.click(await app.session.find(`.inspector .pill[data-group="${id}"]`));
  await app.until(async () => (await value(app, "family_memberships", { family: "Nimbus Roman" })).collections.includes(id), "the family in the collection");
  await app.until(async () => app.session.execute("return document.querySelector('.inspector .pill[data-group=\"' + arguments[0] + '\"]').classList.contains('on')", [id]), "the pill switched on");

  await screenshotTabs(app, "inspector", "light");

  // Tester on Inter: the weight axis at 900 puts more ink on the text area than at 100; tabular figures.
  await focusFamily(app, "Inter");
  await openTab(app, "Tester");
  const area = ".inspector textarea.tester";
  await app.until(async () => app.session.execute(`return document.querySelector(${JSON.stringify(area)}).dataset.faceState === "loaded"`), "Inter's face in the tester");
  const computed = (prop) => app.session.execute(`return getComputedStyle(document.querySelector(${JSON.stringify(area)}))[arguments[0]]`, [prop]);
  await setField(app, '.inspector .axis input[aria-label="wght"]', "100");
  await app.until(async () => (await computed("fontVariationSettings")) === '"wght" 100', "wght 100");
  const thinShot = await elementShot(app, area);
  const light = ink(thinShot.png, thinShot.rect);
  await setField(app, '.inspector .axis input[aria-label="wght"]', "900");
  await app.until(async () => (await computed("fontVariationSettings")) === '"wght" 900', "wght 900");
  const heavyShot = await elementShot(app, area);
  const heavy = ink(heavyShot.png, heavyShot.rect);
  mkdirSync(outDir, { recursive: true });
  writeFileSync(path.join(outDir, "inspector-tester-wght-100.png"), thinShot.png);
  writeFileSync(path.join(outDir, "inspector-tester-wght-900.png"), heavyShot.png);
  assert.ok(heavy > light * 1.3, `more ink at 900 (${heavy}) than at 100 (${light})`);
  await app.session.click(await app.session.find('.inspector .feats button[title="Tabular figures"]'));
  // The engine writes the value 1 of '"tnum" 1' as the bare tag.
  await app.until(async () => /^"tnum"( 1)?$/.test(await computed("fontFeatureSettings")), "tnum on");
  t.diagnostic(`ink at wght 100: ${light}, at 900: ${heavy}; computed features ${await computed("fontFeatureSettings")}`);
  await app.screenshot("inspector-tester-inter-light");
  assert.deepEqual(await app.errorToasts(), []);

  // Dark: the same library in a second start.
  app = await restart(app, { dark: true });
  assert.equal(await app.session.execute("return matchMedia('(prefers-color-scheme: dark)').matches"), true);
  await focusFamily(app, "Nimbus Roman");
  await screenshotTabs(app, "inspector", "dark");
  await app.screenshot("inspector");
});
