// What a screen reader hears of changes it could lose, with real keys and Orca beside the window
// (tests/e2e/screen-reader.mjs): the kit sheet stays through Escape and a press on its backdrop
// while it exports, keeps the focus on its named Export button, and its result with the licence
// warning is heard as it ends; the family list is read with the number of families it holds now
// after a removal, a view switch and a search; a collection given from a family's menu is heard.
// What Orca said is written beside the screenshot.
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, test } from "node:test";

import { answers, App, LONG, outDir, tmp } from "../flow.mjs";
import { clickText } from "../inspector-page.mjs";
import { origin } from "../input.mjs";
import { importSystemFonts, SKIP_WELCOME, sleep, typeText, value } from "../library-page.mjs";
import { focusEvents, Reader, readerEnv } from "../screen-reader.mjs";

const KIT_FIXTURES = ["embed_0002.ttf", "embed_0008.ttf"].map((f) => path.resolve("../fixtures/fonts/kit", f));
const WARNING = /No web license on record for [^.]*Kit Embed[^.]*\. Check the license before publishing these files\./;

let app;
let reader;
const spoken = {};
after(async () => {
  await app?.stop();
  await reader?.stop();
  mkdirSync(outDir, { recursive: true });
  writeFileSync(path.join(outDir, "screen-reader-changes-speech.json"), `${JSON.stringify(spoken, null, 2)}\n`);
  if (reader?.log && existsSync(reader.log)) copyFileSync(reader.log, path.join(outDir, "screen-reader-changes-orca.log"));
});

const js = (script, args) => app.session.execute(script, args);
const orcaRuns = () => !reader.noOrca && !reader.orcaEnded;
const row = (family) => `.family-list [data-family="${family}"]`;

// Runs `act` and waits until Orca has said a line matching each of `want` (when Orca runs);
// records what it said. Answers the reader's events since the act and Orca's lines.
async function heard(what, act, want = []) {
  const from = reader.events.length;
  const said = reader.speech().length;
  await act();
  const lines = () => reader.speech().slice(said);
  if (orcaRuns()) {
    await app.until(() => want.every((re) => lines().some((l) => re.test(l))) || !orcaRuns(), `${what}: Orca to say ${want.join(", ")}`, LONG).catch((e) => {
      throw new Error(`${e.message}; Orca said ${JSON.stringify(lines())}`);
    });
  }
  await sleep(1000);
  spoken[what] = reader.orcaEnded ?? lines();
  return { events: reader.since(from), lines: lines() };
}

// The grid's element, marked so that a fresh one is told apart.
const markGrid = () => js("document.querySelector('.family-list').dataset.seen = '1'");
const gridIsFresh = () => js("const l = document.querySelector('.family-list'); return !!l && l.dataset.seen === undefined");
const listCount = () => js("return Number(document.querySelector('.family-list').dataset.count)");
const listName = (n) => `Families, ${n.toLocaleString("en-US")}`;

// From the search field, Tab to the list's own stop (the grid, or its focused family's element).
async function tabIntoList() {
  App.press("ctrl+f");
  await app.until(() => js("return !!document.activeElement?.matches('input')"), "the search field");
  for (let i = 0; i < 6; i++) {
    const was = await js("return document.activeElement");
    App.press("Tab");
    await app.until(() => js("return document.activeElement !== arguments[0] && document.activeElement !== document.body", [was]), "the next stop");
    if (await js("return !!document.activeElement.closest('.family-list')")) return;
  }
  assert.fail("Tab reaches the family list from the search field");
}

// Switches the view by keys in the sidebar, the focus leaving the list; answers once the view's
// grid is drawn anew, for its own count.
async function switchView(item) {
  await markGrid();
  await js("document.querySelector(arguments[0]).focus()", [item]);
  App.press("Return");
  await app.until(async () => (await gridIsFresh()) && (await js("return document.querySelector(arguments[0]).getAttribute('aria-current') === 'page'", [item])), `${item}'s grid`);
}

test("the kit's result and warning, the list's count and a collection given are heard", async () => {
  reader = await Reader.start();
  app = await App.start([], { env: readerEnv() });
  await app.loaded();
  await app.until(() => reader.orcaSettled(), "Orca to listen");
  await js(SKIP_WELCOME);
  await app.until(async () => (await app.root()).sheets.length === 0, "the guide to close");

  await importSystemFonts(app, ["/usr/share/fonts/truetype/dejavu"]);
  const kitDir = path.join(tmp, "kit-fixtures");
  mkdirSync(kitDir, { recursive: true });
  for (const f of KIT_FIXTURES) copyFileSync(f, path.join(kitDir, path.basename(f)));
  await value(app, "import_paths", { paths: [kitDir] });
  await value(app, "create_group", { kind: "collection", name: "Posters" });
  await app.until(() => js(`return !!document.querySelector('${row("Kit Embed")}') && !!document.querySelector('[data-collection]')`), "the families and the collection");
  const dejavu = (await value(app, "list_families", { filter: { view: "all", query: "" } })).map((f) => f.name).filter((n) => n.startsWith("DejaVu"));
  assert.ok(dejavu.length >= 2, `DejaVu families: ${dejavu}`);

  // A collection given from a family's menu by keys: heard after the family's name.
  const family = dejavu[0];
  await app.session.click(await app.session.find(row(family)));
  await app.until(() => js("return document.activeElement?.dataset.family === arguments[0]", [family]), `${family} focused`);
  App.press("shift+F10");
  await app.until(() => js("return !!document.querySelector('.context-menu')"), "the family's menu");
  await js("[...document.querySelectorAll('.context-menu [role=menuitem]')].find((b) => b.textContent === 'Posters').focus()");
  const added = `“${family}” added to “Posters”`;
  const events = await heard("a collection given from the menu", () => App.press("Return"), [new RegExp(`${family}.{0,40}added to.{0,20}Posters`)]);
  const described = focusEvents(events.events).findLast((e) => e.name.startsWith(family));
  assert.equal(described?.description, added, `${family}'s row is described by the words`);
  assert.deepEqual(await value(app, "family_memberships", { family }).then((m) => m.collections.length), 1);

  // The kit of every DejaVu family and Kit Embed, whole fonts, so that it exports for a while.
  await js(`document.querySelector('${row(family)}').dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }))`);
  for (const f of [...dejavu.slice(1), "Kit Embed"]) {
    await js(`document.querySelector('${row(f)}').dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, ctrlKey: true }))`);
  }
  await js(`document.querySelector('${row(family)}').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 300, clientY: 300 }))`);
  await clickText(app, ".context-menu [role=menuitem]", "Export Web Font Kit…");
  await app.until(() => js("return !!document.querySelector('.kit-sheet')"), "the kit sheet");
  await clickText(app, ".kit-sheet button", "Everything (no subsetting)");
  const dest = path.join(tmp, "kit-dest");
  mkdirSync(dest, { recursive: true });
  writeFileSync(answers, JSON.stringify([[dest]]));
  // Whether the kit was exporting when each Escape and press reached the page.
  await js(`
    window.__whileExporting = [];
    const running = () => document.querySelector('.kit-sheet .btn.primary')?.getAttribute('aria-disabled') === 'true';
    window.addEventListener('keydown', (e) => e.key === 'Escape' && window.__whileExporting.push(['Escape', running()]), true);
    window.addEventListener('mousedown', (e) => e.target.classList?.contains('sheet-backdrop') && window.__whileExporting.push(['backdrop', running()]), true);
  `);
  await js("[...document.querySelectorAll('.kit-sheet button')].find((b) => b.textContent.trim() === 'Export').focus()");
  App.press("Return");
  await app.until(() => js("return / of \\d+ styles$/.test(document.querySelector('.kit-sheet .sheet-foot > span')?.textContent ?? '')"), "the export under way");
  const said = reader.speech().length;
  const from = reader.events.length;
  App.press("Escape");
  const backdrop = await app.session.find(".sheet-backdrop");
  await app.session.perform([{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [
    { type: "pointerMove", origin: origin(backdrop), x: 500, y: 300 },
    { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 },
  ] }]);
  const presses = await app.until(() => js("return window.__whileExporting.length === 2 && window.__whileExporting"), "the Escape and the press on the page");
  assert.deepEqual(presses, [["Escape", true], ["backdrop", true]], "both came while the kit exported");
  assert.equal(await js("return !!document.querySelector('.kit-sheet')"), true, "the sheet stays while it exports");
  // The focus stays on the Export button, named, as a reader finds it.
  const focused = await reader.read("focused");
  assert.deepEqual([focused?.role, focused?.name.trim()], ["push button", "Export"], JSON.stringify(focused));
  assert.ok(focused.ancestors.some((a) => a.role === "dialog" && a.name === "Export Web Font Kit"), "inside the kit sheet");

  // The end: the result and the warning shown, and heard as the result's first control takes the focus.
  const result = await app.until(async () => {
    const text = await js("return document.querySelector('.kit-sheet')?.textContent ?? ''");
    return /exported as WOFF2/.test(text) ? text : null;
  }, "the kit's result", 300_000);
  assert.match(result, WARNING);
  if (orcaRuns()) {
    await app.until(() => reader.speech().slice(said).some((l) => WARNING.test(l)) || !orcaRuns(), "Orca to say the licence warning", LONG)
      .catch((e) => {
        throw new Error(`${e.message}; Orca said ${JSON.stringify(reader.speech().slice(said))}`);
      });
    assert.ok(reader.speech().slice(said).some((l) => /^\d+ fonts exported as WOFF2 — /.test(l)), "Orca says the result");
  }
  spoken["the kit's end after Escape and a press on the backdrop"] = reader.orcaEnded ?? reader.speech().slice(said);
  await app.until(() => focusEvents(reader.since(from)).some((e) => e.name.trim() === "Show in Files"), "the result's control focused");
  const show = focusEvents(reader.since(from)).findLast((e) => e.name.trim() === "Show in Files");
  assert.match(show.description, WARNING, "Show in Files is described by the result and the warning");
  App.press("Escape");
  await app.until(async () => (await app.root()).sheets.length === 0, "the kit sheet to close");

  // The list's name, with the number it holds now: after a removal by keys in the list, once
  // the focus has left and comes back.
  await app.session.click(await app.session.find(row("Kit Embed")));
  await app.until(() => js("return document.activeElement?.dataset.family === 'Kit Embed'"), "Kit Embed focused");
  const before = await listCount();
  writeFileSync(answers, JSON.stringify([true]));
  App.press("ctrl+Delete");
  await app.until(async () => (await listCount()) === before - 1, "the removal");
  await markGrid();
  App.press("shift+Tab");
  await app.until(gridIsFresh, "the grid made anew for its new count");
  let n = await listCount();
  let got = await heard("the list after a removal", () => App.press("Tab"), [new RegExp(`^${listName(n)}\\.$`)]);
  assert.ok(!got.lines.includes(`${listName(before)}.`), `the old count is not said: ${JSON.stringify(got.lines)}`);
  assert.ok(focusEvents(got.events).some((e) => /row/.test(e.role)), "the focus came back to the list's focused family");

  // After a view switch (to the collection, which leaves out the focused family): the list's own
  // stop is the grid, named with its new count.
  await switchView("[data-collection]");
  n = await listCount();
  got = await heard("the list after a view switch", tabIntoList, [new RegExp(`^${listName(n)}\\.$`)]);
  const grid = focusEvents(got.events).filter((e) => e.role === "table");
  assert.ok(grid.length > 0 && grid.every((e) => e.name === listName(n)), `the grid's focus events carry ${listName(n)}: ${JSON.stringify(grid.map((e) => e.name))}`);

  // After a search typed into the field.
  await switchView("[data-view=all]");
  const query = "dejavu s";
  const found = (await value(app, "list_families", { filter: { view: "all", query } })).length;
  App.press("ctrl+f");
  await app.until(() => js("return !!document.activeElement?.matches('input')"), "the search field");
  await markGrid();
  typeText(query, 40);
  await app.until(async () => (await gridIsFresh()) && (await listCount()) === found, "the search's grid");
  got = await heard("the list after a search", tabIntoList, [new RegExp(`^${listName(found)}\\.$`)]);
  const named = focusEvents(got.events).filter((e) => e.role === "table");
  assert.ok(named.every((e) => e.name === listName(found)), `the grid's focus events carry ${listName(found)}: ${JSON.stringify(named.map((e) => e.name))}`);
  await app.screenshot("screen-reader-changes");
});
