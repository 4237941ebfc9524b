// The licence record of a family: saved with Seats left empty (stored as 0 in library.db), shown
// again after a restart, a refused save (notes past the limit) shows the error and keeps the
// form, and Remove deletes the row. Empty dates look empty ("Not set"), a typed date that is no
// YYYY-MM-DD calendar date shows its error and disables Save, and nothing covers Save.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { after, test } from "node:test";

import { App, skipFlow } from "../flow.mjs";
import { closeWelcome, importLibrary, missingFonts, value } from "../library-page.mjs";
import { clickText, focusFamily, openTab, restart, screenshotTabs, setField } from "../inspector-page.mjs";
import { typeKeys } from "../input.mjs";

let app;
after(async () => {
  await app?.stop();
});

const FAMILY = "Nimbus Roman";

async function database() {
  const info = await value(app, "app_info");
  return path.join(path.dirname(info.library), "library.db");
}

const rows = (db) =>
  execFileSync("sqlite3", ["-json", db, "SELECT family, kind, seats, vendor, length(notes) AS notes FROM license"], { encoding: "utf8" }).trim();

const field = (name) =>
  app.session.execute("return document.querySelector('.license-form [name=\"' + arguments[0] + '\"]')?.value ?? null", [name]);

// The date fields as drawn, and whether Save is enabled and the topmost element at its centre.
const dateState = () =>
  app.session.execute(`
    const form = document.querySelector(".license-form");
    const save = [...form.querySelectorAll("button")].find((b) => b.textContent === "Save");
    const r = save.getBoundingClientRect();
    const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    const date = (name) => {
      const el = form.querySelector("[name=" + name + "]");
      return { type: el.type, value: el.value, placeholder: el.placeholder, invalid: el.getAttribute("aria-invalid") };
    };
    return { purchased: date("purchased"), expires: date("expires"), saveEnabled: !save.disabled,
             saveOnTop: save.contains(top), problems: [...form.querySelectorAll(".field-problem")].map((e) => e.textContent) };
  `);

const BAD_DATE = "Enter a date as YYYY-MM-DD, or leave it empty.";

// Types into a date field with real key presses, after emptying it.
async function typeDate(name, text) {
  await setField(app, `.license-form [name=${name}]`, "");
  await app.session.execute("document.querySelector('.license-form [name=' + arguments[0] + ']').focus()", [name]);
  await typeKeys(app, text);
}

test("a licence record is saved, survives a restart, keeps the form on a refused save and is removed", async (t) => {
  app = await App.start();
  await app.loaded();
  await closeWelcome(app);
  if (missingFonts().length > 0) return skipFlow(t, app, "inspector-license", "URW base 35 or DejaVu fonts missing");
  await importLibrary(app);
  await focusFamily(app, FAMILY);
  await openTab(app, "License");
  await app.until(async () => app.session.execute("return !!document.querySelector('.license-status, .license-form')"), "the licence status");
  await clickText(app, ".inspector button", "Add License Details");
  const empty = await dateState();
  for (const name of ["purchased", "expires"])
    assert.deepEqual(empty[name], { type: "text", value: "", placeholder: "Not set", invalid: "false" }, name);
  assert.ok(empty.saveEnabled && empty.saveOnTop, "Save is enabled and uncovered");
  await app.screenshot("inspector-license-dates-empty");
  await typeDate("expires", "2027-02-30");
  await app.until(async () => (await dateState()).problems.length === 1, "the inline date error");
  const bad = await dateState();
  assert.deepEqual([bad.expires.value, bad.expires.invalid, bad.problems, bad.saveEnabled], ["2027-02-30", "true", [BAD_DATE], false]);
  assert.ok(bad.saveOnTop, "nothing covers Save");
  await app.screenshot("inspector-license-dates-error");
  await setField(app, ".license-form [name=expires]", "");
  await setField(app, ".license-form select", "Desktop + Webfont");
  await setField(app, ".license-form [name=seats]", "");
  await setField(app, ".license-form [name=vendor]", "URW++ Design");
  await setField(app, ".license-form [name=expires]", "2099-12-31");
  await clickText(app, ".license-form button", "Save");
  const db = await database();
  const stored = await app.until(async () => {
    const r = rows(db);
    return r === "" ? null : JSON.parse(r);
  }, "the record in library.db");
  assert.deepEqual(stored.map((r) => [r.kind, r.seats, r.vendor]), [["Desktop + Webfont", 0, "URW++ Design"]]);
  await app.until(async () => app.session.execute("return [...document.querySelectorAll('.license-form button')].some((b) => b.textContent === 'Remove')"), "the saved record's form");

  // A second start shows the record (the dark theme, for the screenshots).
  app = await restart(app, { dark: true });
  await focusFamily(app, FAMILY);
  await openTab(app, "License");
  await app.until(async () => (await field("vendor")) === "URW++ Design", "the record after the restart");
  assert.equal(await field("seats"), "0");
  assert.equal(await field("expires"), "2099-12-31");
  await screenshotTabs(app, "inspector-license", "dark");
  await openTab(app, "License");
  await app.until(async () => (await field("vendor")) === "URW++ Design", "the record");
  await typeDate("purchased", "2024/01/02");
  await app.until(async () => (await dateState()).problems.length === 1, "the inline date error");
  assert.equal((await dateState()).saveEnabled, false);
  await app.screenshot("inspector-license-dates-error-dark");
  await setField(app, ".license-form [name=purchased]", "");
  await app.until(async () => (await dateState()).saveEnabled, "Save enabled again");
  await app.screenshot("inspector-license-dates-empty-dark");

  // Notes of 20,001 bytes: the native side refuses them; the error shows and the form keeps them.
  await openTab(app, "License");
  await app.until(async () => (await field("vendor")) === "URW++ Design", "the record");
  await setField(app, ".license-form [name=notes]", "n".repeat(20_001));
  await setField(app, ".license-form [name=vendor]", "Edited vendor");
  await clickText(app, ".license-form button", "Save");
  await app.until(async () => (await app.errorToasts()).some((x) => x.body === "License fields are too long."), "the error toast");
  assert.equal((await field("notes")).length, 20_001);
  assert.equal(await field("vendor"), "Edited vendor");
  assert.equal(JSON.parse(rows(db))[0].vendor, "URW++ Design", "the refused save changed nothing");
  await app.screenshot("inspector-license-refused-dark");

  await clickText(app, ".license-form button", "Remove");
  await app.until(async () => rows(db) === "", "the row deleted");
  await app.until(async () => app.session.execute("return !!document.querySelector('.license-status:not(.reserved)')"), "the status box again");
  await app.screenshot("inspector-license");
});
