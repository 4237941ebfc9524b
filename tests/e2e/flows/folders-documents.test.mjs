// A folder browsed in place added and removed in the running application, and a design
// document named on the command line reaching the page's Document Fonts sheet.
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { App, tmp } from "../flow.mjs";
import { SKIP_WELCOME } from "../library-page.mjs";

// Two families no system folder has, in one collection file.
const COLLECTION = path.resolve("../fixtures/store/collection.ttc");
const FAMILIES = ["Collection First", "Collection Second"];
const pdf = path.join(tmp, "launch docs", "Menu Card.pdf");

let app;
before(async () => {
  mkdirSync(path.dirname(pdf), { recursive: true });
  writeFileSync(pdf, "%PDF-1.4\n%%EOF\n");
  app = await App.start([pdf]);
});
after(async () => {
  await app?.stop();
});

const listText = () => app.session.execute("return document.querySelector('main')?.textContent ?? document.body.textContent");

test("a PDF named at launch opens the Document Fonts sheet", async () => {
  await app.loaded();
  // The page takes the pending list at start and listens for "open-documents" after: either
  // way the document arrives and the sheet opens.
  await app.until(async () => (await app.root()).sheets.includes("documents"), "the Document Fonts sheet");
  // Nothing else is queued: the one document went to the page, or waits for its next take.
  const left = await app.call("take_pending_documents");
  assert.ok(left.ok.length === 0 || (left.ok.length === 1 && left.ok[0] === pdf), JSON.stringify(left));
  // The welcome guide of a first start is closed, so the screenshot shows the document sheet.
  await app.session.execute(SKIP_WELCOME);
  await app.until(async () => (await app.root()).sheets.join(" ") === "documents", "the welcome guide to close");
  assert.match(await app.session.execute("return document.querySelector('.sheet')?.textContent ?? ''"), /Document Fonts/);
  await app.session.executeAsync("const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)));");
  await app.screenshot("folders-documents-sheet");
});

test("add_folder shows the folder's fonts; remove_folder forgets them", async () => {
  const dir = path.join(tmp, "Browsed Fonts");
  mkdirSync(dir, { recursive: true });
  const file = path.join(dir, "Both.ttc");
  copyFileSync(COLLECTION, file);
  // The sheet of the first test is out of the way.
  await app.session.execute(`document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }))`);

  const added = await app.call("add_folder", { path: dir });
  assert.ok("ok" in added, JSON.stringify(added));
  assert.equal(typeof added.ok, "number");
  const listed = await app.call("folders");
  assert.ok(listed.ok.some((f) => f.id === added.ok), JSON.stringify(listed.ok));
  // The page's list reloads on the library notice and shows the families.
  await app.until(async () => {
    const text = await listText();
    return FAMILIES.every((name) => text.includes(name));
  }, "the folder's families in the list");

  const removed = await app.call("remove_folder", { id: added.ok });
  assert.deepEqual(removed, { ok: null });
  const again = await app.call("folders");
  assert.ok(!again.ok.some((f) => f.id === added.ok));
  await app.until(async () => {
    const text = await listText();
    return FAMILIES.every((name) => !text.includes(name));
  }, "the families to leave the list");
  assert.ok(existsSync(file), "files of a browsed folder stay on disk");
  await app.screenshot("folders-documents");
});
