// The Document Fonts sheet in the running application, against the real document scan, library
// and web catalogues (the local catalogue server). A PDF written here and rewritten by qpdf names
// five fonts: a system face (active), an imported face made inactive, a family of each fixture
// catalogue (served under another PostScript name, so the document's font stays missing once
// its family is in the library) and a font nobody has. "Activate" with the font manager's link
// folder blocked reports the file it could not activate; unblocked it activates. "Get free"
// with one family refused by the server names that family and counts the other; again with the
// server answering, the lines read "In … library". Screenshots light and dark.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, renameSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { App, tmp } from "../flow.mjs";
import { restart } from "../inspector-page.mjs";
import { closeWelcome, value } from "../library-page.mjs";
import { deliver, macWords, pressButton, sheet, startCatalogueServer, writePdf } from "../sheets-page.mjs";

const TITLE = "Document Fonts";
const TEMPLATE = path.resolve("../fixtures/fonts/kit/twin_regular.ttf");
const FONTS = ["DejaVuSans", "KitTwin-Regular", "Caveat-Regular", "Satoshi-Bold", "Nowhere-Regular"];
const dataHome = process.env.XDG_DATA_HOME ?? path.join(process.env.HOME ?? "", ".local/share");
const linkFolder = path.join(dataHome, "fonts", "Glyphbarn");
const work = path.join(tmp, "document-fonts-sheet");
const pdf = path.join(work, "Brochure.pdf");

let app;
let server;
before(async () => {
  mkdirSync(work, { recursive: true });
  server = await startCatalogueServer();
  app = await App.start();
  await app.loaded();
  await closeWelcome(app).catch(() => undefined);
});
after(async () => {
  await app?.stop();
  server?.stop();
});

const pdfFonts = (file) =>
  execFileSync("pdffonts", [file], { encoding: "utf8" })
    .split("\n")
    .slice(2)
    .map((l) => l.split(/\s+/)[0])
    .filter(Boolean);

// The font manager cannot write its link folder while a plain file stands in its place (mode
// bits alone do not stop a process running as root).
function blockLinks(blocked) {
  if (blocked) {
    if (existsSync(linkFolder)) renameSync(linkFolder, `${linkFolder}.away`);
    mkdirSync(path.dirname(linkFolder), { recursive: true });
    writeFileSync(linkFolder, "");
  } else {
    rmSync(linkFolder, { force: true });
    if (existsSync(`${linkFolder}.away`)) renameSync(`${linkFolder}.away`, linkFolder);
  }
}

const renamed = (file, family, ps, style = "Regular") => {
  execFileSync("/usr/bin/python3", [path.resolve("rename-font.py"), TEMPLATE, file, family, ps, style]);
  return file;
};

async function openSheet() {
  await deliver(app, "open-documents", [pdf]);
  return app.until(async () => {
    const s = await sheet(app, TITLE);
    return s && s.foot ? s : null;
  }, "the scanned document");
}

const toastsNow = async () => (await app.toasts()).map((t) => (t.body ? `${t.title}: ${t.body}` : t.title));

async function waitForToast(title) {
  return app.until(async () => {
    const toasts = await app.toasts();
    return toasts.find((t) => t.title === title) ?? null;
  }, `the toast "${title}"`);
}

const closeToasts = () =>
  app.session.execute(`document.querySelectorAll(".toasts .toast button[aria-label='Close']").forEach((b) => b.click())`);

const lineOf = async (name) => (await sheet(app, TITLE)).lines.find((l) => l.startsWith(name));

test("Document Fonts: activate, fetch free families, and what fails on the way", async () => {
  writePdf(pdf, FONTS);
  assert.deepEqual(pdfFonts(pdf), FONTS, "pdffonts reads the five fonts");

  // The imported face no system folder has, made inactive.
  const kit = renamed(path.join(work, "KitTwin-Regular.ttf"), "Kit Twin", "KitTwin-Regular");
  await value(app, "import_paths", { paths: [kit] });
  await app.until(async () => (await value(app, "family_faces", { family: "Kit Twin", system: false })).length > 0, "Kit Twin imported");
  await value(app, "set_active", { families: ["Kit Twin"], on: false });

  // The catalogue families arrive as fonts of that family under other names (a full name such
  // as "Satoshi Bold" would match the document's font as well).
  const caveat = [
    ["/s/caveat/v1/Caveat-400.ttf", renamed(path.join(work, "caveat-400.ttf"), "Caveat", "CaveatServed-Book", "Book")],
    ["/s/caveat/v1/Caveat-700.ttf", renamed(path.join(work, "caveat-700.ttf"), "Caveat", "CaveatServed-Heavy", "Heavy")],
  ];
  const satoshi = renamed(path.join(work, "satoshi.ttf"), "Satoshi", "SatoshiServed-Book", "Book");
  for (const id of ["SAT300", "SAT400", "SAT400I", "SAT700"]) server.override(`/wf/${id}.ttf`, { file: satoshi });
  for (const [at] of caveat) server.override(at, { status: 404 });

  await openSheet();
  // The catalogues may answer after the scan: their lines follow when they do.
  const expected = [
    "Caveat-RegularAvailable on Google Fonts",
    "DejaVuSansActive",
    "KitTwin-RegularIn library · Kit Twin",
    "Nowhere-RegularMissing",
    "Satoshi-BoldAvailable on Fontshare",
  ];
  let s = await app.until(async () => {
    const now = await sheet(app, TITLE);
    return JSON.stringify(now.lines) === JSON.stringify(expected) ? now : null;
  }, `the lines ${JSON.stringify(expected)}`).catch(async (e) => {
    assert.deepEqual((await sheet(app, TITLE)).lines, expected, String(e));
  });
  assert.deepEqual(await macWords(app, ".sheet"), []);
  assert.equal(s.foot, "1 active · 1 to activate · 3 missing");
  assert.deepEqual(s.buttons.map((b) => b.text), [" Get 2 free", "Activate 1", "Done"]);
  await app.screenshot("document-fonts-sheet-light");

  // Activation that cannot write its links: the failed-file toast, the line stays.
  blockLinks(true);
  try {
    await pressButton(app, TITLE, "Activate 1");
    const failed = await waitForToast("1 font file couldn't be activated");
    assert.equal(failed.body, "The file may be damaged or unreadable, or another font with the same PostScript name may already be active.");
    assert.ok(!(await toastsNow()).includes("Activated 1 family"));
  } finally {
    blockLinks(false);
  }
  await closeToasts();
  await app.until(async () => (await sheet(app, TITLE)).buttons.some((b) => b.text === "Activate 1" && !b.disabled), "Activate again");
  await pressButton(app, TITLE, "Activate 1");
  await waitForToast("Activated 1 family");
  await app.until(async () => (await lineOf("KitTwin-Regular")) === "KitTwin-RegularActive", "the line to read Active");

  // One family refused by the server: that one is named, the other counted.
  await closeToasts();
  await pressButton(app, TITLE, "Get 2 free");
  await waitForToast("Added 1 free family");
  const refused = await waitForToast("Couldn't add Caveat");
  assert.ok(refused.body.length > 0, "the reason of the refusal");
  await app.until(async () => (await lineOf("Satoshi-Bold")) === "Satoshi-BoldIn Fontshare library", "Satoshi in the library");
  assert.equal(await lineOf("Caveat-Regular"), "Caveat-RegularAvailable on Google Fonts");

  // The server answers again.
  for (const [at, file] of caveat) server.override(at, { file });
  await closeToasts();
  await pressButton(app, TITLE, "Get 1 free");
  await waitForToast("Added 1 free family");
  await app.until(async () => (await lineOf("Caveat-Regular")) === "Caveat-RegularIn Google Fonts library", "Caveat in the library");
  s = await sheet(app, TITLE);
  assert.equal(s.foot, "2 active · 0 to activate · 3 missing");
  assert.deepEqual(s.buttons.map((b) => b.text), ["Done"]);
  assert.deepEqual(await app.errorToasts(), []);
  assert.deepEqual(await macWords(app, ".sheet"), []);
  await app.screenshot("document-fonts-sheet-done-light");

  app = await restart(app, { dark: true });
  await openSheet();
  assert.deepEqual(await macWords(app, ".sheet"), []);
  await app.screenshot("document-fonts-sheet-dark");
  await app.screenshot("document-fonts-sheet");
});
