// The type specimen in the running test build: one opened from the System Fonts view sets its
// system families in their own faces; sixty Noto families browsed in place give the first fifty
// pages, each style line in its own loaded face once Print is enabled, and a PDF whose every
// family heading tops a sheet of its own.
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync, rmSync } from "node:fs";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { after, before, test } from "node:test";

import { App, tmp } from "../flow.mjs";
import { clickWith, CONTROL, contextClick } from "../input.mjs";
import { closeWelcome, value } from "../library-page.mjs";
import { clickText } from "../inspector-page.mjs";

const pdf = path.join(tmp, "specimen-sixty.pdf");
const browsed = path.join(tmp, "Noto Browsed");
const NOTO = "/usr/share/fonts/truetype/noto";
const SELECTED = 60;
const PAGES = 50;

let app;
before(async () => {
  rmSync(pdf, { force: true });
  app = await App.start(["--print-to", pdf]);
  await app.loaded();
  await closeWelcome(app);
});
after(async () => {
  await app?.stop();
});

// The Noto families of the system's Noto folder with the most styles first, as fontconfig names
// them, with their files. The colour emoji font is left out: it has no outlines to print.
function notoFamilies() {
  if (!existsSync(NOTO)) return [];
  const out = execFileSync("fc-list", ["--format", "%{family[0]}\t%{file}\n", ":"], { encoding: "utf8" });
  const byFamily = new Map();
  for (const line of out.split("\n")) {
    const [family, file] = line.split("\t");
    if (!file?.startsWith(`${NOTO}/`) || /Emoji/i.test(file)) continue;
    byFamily.set(family, [...(byFamily.get(family) ?? []), file]);
  }
  return [...byFamily].sort((a, b) => b[1].length - a[1].length || a[0].localeCompare(b[0]));
}

// The specimen's pages as drawn now, with each style line's face and whether it is loaded.
const SPECIMEN = `
  const loaded = new Set([...document.fonts].filter((f) => f.status === "loaded").map((f) => f.family.replace(/"/g, "")));
  const sheet = document.querySelector(".specimen-sheet");
  return {
    ready: sheet?.dataset.ready === "true",
    print: !!sheet && !sheet.querySelector(".specimen-bar .btn.primary").disabled,
    pages: [...document.querySelectorAll(".specimen-page")].map((p) => ({
      family: p.dataset.family,
      heading: p.querySelector(".specimen-name").textContent,
      styles: [...p.querySelectorAll(".specimen-style")].map((s) => {
        const face = s.dataset.face;
        return { face, loaded: loaded.has(face), check: document.fonts.check('16px "' + face + '"') };
      }),
    })),
  };
`;
const specimen = () => app.session.execute(SPECIMEN);

async function openSpecimenFromMenu(first) {
  await contextClick(app, `.family-list [data-family="${first}"]`);
  await clickText(app, ".menu button, .menu .item", "Print Specimen…");
  await app.until(async () => (await specimen()).print, "Print / Save as PDF enabled", 120_000);
  return specimen();
}

async function closeSpecimen() {
  await clickText(app, ".specimen-bar .btn", "Close");
  await app.until(async () => !(await app.root()).sheets.includes("specimen"), "the specimen to close");
}

// Every style line of every page set in a face the document has loaded.
function assertFacesLoaded(pages) {
  for (const page of pages) {
    assert.ok(page.styles.length > 0, `${page.family} shows its styles`);
    for (const s of page.styles) {
      assert.ok(/^gb-\d+$/.test(s.face), `${page.family}: ${s.face}`);
      assert.ok(s.loaded, `${page.family}: ${s.face} loaded`);
      assert.ok(s.check, `${page.family}: document.fonts.check for ${s.face}`);
    }
  }
}

test("a specimen opened from the System Fonts view sets its system families in their faces", async () => {
  const families = ["DejaVu Sans", "DejaVu Serif"];
  await app.session.click(await app.session.find('.sidebar [data-view="system"]'));
  for (const f of families) {
    await app.until(() => app.session.execute(`return !!document.querySelector('.family-list [data-family="${f}"]')`), `${f} listed`);
  }
  await app.session.click(await app.session.find(`.family-list [data-family="${families[0]}"]`));
  await clickWith(app, `.family-list [data-family="${families[1]}"]`, CONTROL);
  const shown = await openSpecimenFromMenu(families[0]);
  assert.deepEqual(shown.pages.map((p) => p.family).sort(), families);
  for (const page of shown.pages) {
    assert.equal(page.heading, page.family);
    const faces = await value(app, "family_faces", { family: page.family, system: true });
    assert.ok(faces.length > 0, `${page.family} has system faces`);
    assert.deepEqual(page.styles.map((s) => s.face).sort(), faces.map((f) => `gb-${f.id}`).sort(), `${page.family}'s style lines`);
  }
  assertFacesLoaded(shown.pages);
  await closeSpecimen();
});

test("sixty Noto families browsed in place: fifty pages, every face loaded, one heading per sheet", async (t) => {
  const chosen = notoFamilies().slice(0, SELECTED);
  if (chosen.length < SELECTED) {
    t.skip(`the system has ${chosen.length} Noto families in ${NOTO}, ${SELECTED} are needed`);
    return;
  }
  mkdirSync(browsed, { recursive: true });
  for (const [, files] of chosen) for (const f of files) copyFileSync(f, path.join(browsed, path.basename(f)));
  const added = await app.call("add_folder", { path: browsed });
  assert.ok("ok" in added, JSON.stringify(added));

  // The library holds only the browsed folder: every family it lists is one of those copied.
  await app.session.click(await app.session.find('.sidebar [data-view="all"]'));
  const listed = await app.until(async () => {
    const names = (await value(app, "list_families", { filter: { view: "all", query: "" } })).map((f) => f.name);
    return names.length === SELECTED ? names : null;
  }, `${SELECTED} families browsed in place`, 120_000);
  const styles = (await Promise.all(listed.map((f) => value(app, "family_faces", { family: f, system: false })))).map((l) => l.length);
  t.diagnostic(`${styles.reduce((a, b) => a + b, 0)} styles in the ${SELECTED} families`);

  const first = await app.until(
    () => app.session.execute(`return document.querySelector(".family-list [data-family]")?.dataset.family ?? null`),
    "the list drawn",
  );
  await app.session.click(await app.session.find(`.family-list [data-family="${first}"]`));
  App.press("ctrl+a");
  await app.until(
    () => app.session.execute(`return document.querySelectorAll(".family-list .selected, .family-list [aria-selected=true]").length > 1`),
    "every family selected",
  );
  const shown = await openSpecimenFromMenu(first);
  const pageFamilies = shown.pages.map((p) => p.family);
  assert.equal(pageFamilies.length, PAGES, "the first fifty families get pages");
  assert.equal(new Set(pageFamilies).size, PAGES);
  assert.ok(pageFamilies.every((f) => listed.includes(f)), pageFamilies.join(", "));
  for (const page of shown.pages) {
    const faces = await value(app, "family_faces", { family: page.family, system: false });
    assert.deepEqual(page.styles.map((s) => s.face).sort(), faces.map((f) => `gb-${f.id}`).sort(), `${page.family}'s style lines`);
  }
  t.diagnostic(`${shown.pages.reduce((n, p) => n + p.styles.length, 0)} style lines on the ${PAGES} pages`);
  assertFacesLoaded(shown.pages);
  await app.screenshot("specimen-noto");

  await clickText(app, ".specimen-bar .btn.primary", "Print / Save as PDF");
  await app.until(() => existsSync(pdf), "the PDF", 120_000);
  const sheets = Number(/Pages:\s+(\d+)/.exec(execFileSync("pdfinfo", [pdf], { encoding: "utf8" }))[1]);
  // A family's page opens with its name and then "<n> styles"; a family's further sheets do not.
  // Long names wrap, so the page's text is read with its lines joined.
  const longestFirst = [...pageFamilies].sort((a, b) => b.length - a.length);
  const headings = [];
  const tops = [];
  const blank = [];
  for (let p = 1; p <= sheets; p++) {
    const text = execFileSync("pdftotext", ["-f", String(p), "-l", String(p), pdf, "-"], { encoding: "utf8" })
      .normalize("NFKC") // the text's ligatures ("ﬁ") as their letters
      .replace(/\s+/g, " ")
      .trim();
    tops.push(text.slice(0, 60));
    blank.push(...(text === "" ? [p] : []));
    const family = longestFirst.find((f) => text.startsWith(`${f} `));
    if (family !== undefined && /^\d+ styles?\b/.test(text.slice(family.length + 1))) headings.push(family);
  }
  t.diagnostic(`${sheets} sheets`);
  assert.deepEqual(blank, [], "no blank sheet of paper");
  assert.deepEqual(headings, pageFamilies, `fifty headings, each at the top of a sheet, in order; the sheets begin: ${tops.join(" | ")}`);
  await closeSpecimen();
});
