// The window without a mouse: real key presses on the X server from a fresh start. The welcome
// guide is left with Tab and Enter; Tab reaches every button of the sidebar's sections and then
// the family list, which is one stop; the arrows and Enter activate a family, Enter and Space on
// its activation dot press the dot alone; Shift+F10 and the Menu key open the family's menu,
// whose arrows stay inside it, export a kit and print a specimen; every sheet takes the focus,
// keeps Tab inside and gives the focus back; a collection is created and renamed twice; the
// focus goes where it belongs when modals close over one another and after a removal. Every
// stop of the focus shows a ring the engine draws.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { answers, App, skipFlow, tmp } from "../flow.mjs";
import { clearRecord, importLibrary, missingFonts, record, recorded, settle, typeText, value } from "../library-page.mjs";
import { deliver, writePdf } from "../sheets-page.mjs";

const work = path.join(tmp, "keyboard");
const pdf = path.join(work, "specimen.pdf");
const documentPdf = path.join(work, "document.pdf");

let app;
before(async () => {
  mkdirSync(work, { recursive: true });
  rmSync(pdf, { force: true });
  writePdf(documentPdf, ["DejaVuSans", "Absent-Regular"]);
  app = await App.start(["--print-to", pdf]);
  await app.loaded();
  // Counts the key releases the page sees, so each step waits for its key to arrive.
  await js("window.__keyups = 0; addEventListener('keyup', () => window.__keyups++, true);");
});
after(async () => {
  await app?.stop();
});

const js = (script, args = []) => app.session.execute(script, args);
const sheets = async () => (await app.root()).sheets;
const frames = () => app.session.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done)))");

// The focused element as a keyboard user meets it: where it is, its name, and whether it is shown
// with a focus ring this engine draws (an outline; a shadow in the accent colour, which the engine
// does not draw on a native drop-down, does not count there).
const FOCUS = `
  const el = document.activeElement;
  if (!el || el === document.body || el === document.documentElement) return { where: "none", ring: false, shown: false, id: 0 };
  window.__ids ??= new WeakMap();
  if (!window.__ids.has(el)) window.__ids.set(el, (window.__lastId = (window.__lastId ?? 0) + 1));
  const s = getComputedStyle(el);
  const outline = s.outlineStyle !== "none" && parseFloat(s.outlineWidth) >= 1 && !/^(transparent|rgba\\(.*, 0\\))$/.test(s.outlineColor);
  const shadow = el.tagName !== "SELECT" && /rgb\\(10, 132, 255\\)/.test(s.boxShadow);
  let opacity = 1;
  for (let e = el; e; e = e.parentElement) opacity *= Number(getComputedStyle(e).opacity);
  const r = el.getBoundingClientRect();
  const dialog = el.closest("[role=dialog]");
  return {
    id: window.__ids.get(el),
    tag: el.tagName.toLowerCase(),
    role: el.getAttribute("role"),
    name: (el.getAttribute("aria-label") || el.textContent || el.getAttribute("title") || "").trim().replace(/\\s+/g, " ").slice(0, 80),
    title: el.getAttribute("title"),
    family: el.closest("[data-family]")?.dataset.family ?? null,
    where: el.closest(".context-menu") ? "menu" : dialog ? "dialog" : el.closest(".sidebar") ? "sidebar"
      : el.closest(".toolbar") ? "toolbar" : el.closest(".family-list-frame") ? "list" : "other",
    dialog: dialog ? (dialog.getAttribute("aria-label") ?? "") : null,
    modal: dialog?.getAttribute("aria-modal") ?? null,
    ring: outline || shadow,
    shown: opacity > 0.5 && r.width > 0 && r.height > 0,
  };
`;
const focus = () => js(FOCUS);

const describe = (s) => `${s.where} ${s.tag}${s.role ? `[${s.role}]` : ""} "${s.name}"`;
function assertSeen(s, step) {
  assert.ok(s.where !== "none", `${step}: the focus is on an element`);
  assert.ok(s.shown && s.ring, `${step}: ${describe(s)} shows its focus (ring ${s.ring}, shown ${s.shown})`);
}

// Presses keys on the X server and answers the focus once the page has had them.
async function key(keys) {
  const before = await js("return window.__keyups");
  App.press(keys);
  const releases = keys.split("+").length;
  await app.until(async () => (await js("return window.__keyups")) >= before + releases, `the page to get ${keys}`);
  await frames();
  return focus();
}

// Presses `keys` until the focus meets `want`, each stop showing its focus; answers that stop.
async function keyUntil(keys, want, what, max = 60) {
  for (let i = 0; i < max; i++) {
    const s = await key(keys);
    assertSeen(s, `${keys} towards ${what}`);
    if (want(s)) return s;
  }
  return assert.fail(`${max} × ${keys} did not reach ${what}`);
}

const selectedNames = () => js("return [...document.querySelectorAll('[data-family][aria-selected=true]')].map((e) => e.dataset.family)");
const menuShown = () => js("return !!document.querySelector('.context-menu')");

// A sheet just opened by a key: the focus is inside and stays there through Tab and Shift+Tab,
// each stop showing its focus; `close` (default Escape) closes it and the focus is back on `back`.
async function sheetTakesFocus(label, back, close = async () => void (await key("Escape"))) {
  const first = await app.until(async () => {
    const s = await focus();
    return s.dialog === label ? s : null;
  }, `the focus inside "${label}"`);
  assert.equal(first.modal, "true", `"${label}" is modal for assistive technology`);
  assertSeen(first, `"${label}" opened`);
  for (let i = 0; i < 40; i++) {
    const s = await key("Tab");
    assert.equal(s.dialog, label, `Tab ${i + 1} in "${label}" stays inside: ${describe(s)}`);
    assertSeen(s, `Tab ${i + 1} in "${label}"`);
    if (s.id === first.id) break;
  }
  const s = await key("shift+Tab");
  assert.equal(s.dialog, label, `Shift+Tab in "${label}" stays inside: ${describe(s)}`);
  await close();
  await app.until(async () => (await sheets()).length === 0, `"${label}" to close`);
  const after = await focus();
  if (back) {
    assert.equal(after.id, back.id, `closing "${label}" gives the focus back to ${describe(back)}, not ${describe(after)}`);
  }
  assertSeen(after, `"${label}" closed`);
  return after;
}

const SECTION_BUTTONS = ["New Smart Filter", "New Collection", "Add Folder…", "Add Shared Library…", "New Tag"];
let families = [];

test("the welcome guide of a fresh window holds the focus and is left with Tab and Enter", async () => {
  await app.until(async () => (await sheets()).includes("welcome"), "the welcome guide");
  const first = await app.until(async () => {
    const s = await focus();
    return s.dialog !== null ? s : null;
  }, "the focus inside the welcome guide");
  assert.equal(first.modal, "true");
  const skip = await keyUntil("Tab", (s) => s.name === "Skip", "the guide's Skip", 30);
  assert.equal(skip.dialog, first.dialog, "Tab stays in the guide");
  await key("Return");
  await app.until(async () => (await sheets()).length === 0, "the guide to close");
});

test("Tab reaches every section button of the sidebar, then the family list as one stop", async (t) => {
  const missing = missingFonts();
  if (missing.length > 0) return skipFlow(t, app, "keyboard", `fonts missing: ${missing.join(", ")}`);
  families = (await importLibrary(app)).map((f) => f.name);
  // Tab from the window's first control (closing the guide gave the focus to the list).
  await js("document.querySelector('.sidebar-head button').focus()");

  const passed = new Set();
  const s = await keyUntil("Tab", (x) => {
    if (x.where === "sidebar" && SECTION_BUTTONS.includes(x.title)) passed.add(x.title);
    return x.where === "list";
  }, "the family list", 80);
  assert.deepEqual(SECTION_BUTTONS.filter((b) => !passed.has(b)), [], "every section button is a stop of Tab");
  // The list's scrolling part, so the keyboard can also scroll it: the grid itself, named with
  // the number of families.
  const count = Number(await js("return document.querySelector('.family-list').dataset.count"));
  assert.ok(count > 0, "the list shows the library");
  assert.deepEqual([s.role, s.name], ["grid", `Families, ${count.toLocaleString("en-US")}`], "without a focused family the list itself takes the focus");

  const out = await key("shift+Tab");
  assert.notEqual(out.where, "list", "the list is one stop: Shift+Tab leaves it");
  const back = await key("Tab");
  assert.equal(back.id, s.id, "Tab comes back to the list");

  // The sheet behind the Smart Filters button.
  await keyUntil("shift+Tab", (x) => x.title === "New Smart Filter", "New Smart Filter", 80);
  const button = await focus();
  await key("Return");
  await sheetTakesFocus("Smart Filter", button);
});

test("the arrows move the focus through the list; Enter activates; the dot's Enter and Space press only the dot", async (t) => {
  if (families.length === 0) return t.skip("no library");
  await keyUntil("Tab", (x) => x.where === "list", "the family list");
  const shown = await js("return [...document.querySelectorAll('.family-list [data-family]')].map((e) => e.dataset.family)");
  const first = await key("Down");
  assert.equal(first.family, shown[0]);
  assertSeen(first, "Down in the list");
  // The next family: one step right in the grid, one down in the table.
  const grid = (await js("return document.querySelector('.family-list').dataset.layout")) === "grid";
  const row = await key(grid ? "Right" : "Down");
  const name = shown[1];
  assert.deepEqual([row.family, row.role], [name, "row"], "the second family's row or card holds the focus");
  assertSeen(row, "the next family");
  assert.deepEqual(await selectedNames(), [name]);
  const outside = await key("shift+Tab");
  assert.notEqual(outside.where, "list", "with a focused family the list is still one stop");
  assert.equal((await key("Tab")).id, row.id, "Tab comes back to the focused family");

  const recording = await record(app);
  assert.ok(recording, "the page's commands can be recorded");
  const activeStyles = async () => (await value(app, "list_families", { filter: { view: "all", query: "" } })).find((f) => f.name === name);
  // Each key sends one set_active for this family alone, and the family ends as asked.
  const toggles = async (keys) => {
    const { styles, active } = await activeStyles();
    const on = active < styles;
    await clearRecord(app);
    await key(keys);
    await app.until(async () => (await activeStyles()).active === (on ? styles : 0), `${keys} to ${on ? "activate" : "deactivate"} ${name}`);
    await settle(app);
    const sent = (await recorded(app)).calls.filter((c) => c.cmd === "set_active").map((c) => c.args);
    assert.deepEqual(sent, [{ families: [name], on }], `${keys}: one activation of ${name}`);
  };
  await toggles("Return");

  const dot = await key("Tab");
  assert.equal(dot.family, name, "Tab goes on to the focused family's own buttons");
  assert.match(dot.name, new RegExp(`^${name}: `), "the activation dot's name starts with its family");
  assertSeen(dot, "the activation dot");
  await toggles("Return");
  await toggles("space");
  assert.equal(await js("return !!document.querySelector('aside.inspector')"), false, "Space on the dot left the inspector alone");
  // The family's row, drawn afresh for its new state.
  const again = await key("shift+Tab");
  assert.deepEqual([again.family, again.role], [name, "row"], "Shift+Tab goes back to the row");
});

test("Shift+F10 and the Menu key open the family's menu; its arrows stay inside; it exports a kit and prints a specimen", async (t) => {
  if (families.length === 0) return t.skip("no library");
  const row = await focus();
  const selection = await selectedNames();
  const menu = await key("shift+F10");
  assert.equal(menu.where, "menu", `Shift+F10 opens the menu with the focus in it, not on ${describe(menu)}`);
  assert.equal(menu.role, "menuitem");
  assertSeen(menu, "the menu opened by Shift+F10");
  const next = await key("Down");
  assert.deepEqual([next.where, next.id !== menu.id], ["menu", true], "Down moves to the next item");
  assertSeen(next, "Down in the menu");
  assert.deepEqual(await selectedNames(), selection, "the arrows leave the list alone while the menu is open");
  const closed = await key("Escape");
  assert.equal(await menuShown(), false, "Escape closes the menu");
  assert.equal(closed.id, row.id, "and gives the focus back to the row");
  assert.deepEqual(await selectedNames(), selection, "Escape in the menu keeps the selection");

  const choose = async (label) => {
    const opened = await key("Menu");
    assert.equal(opened.where, "menu", "the Menu key opens the menu");
    const item = opened.name === label ? opened : await keyUntil("Down", (s) => s.name === label, label, 40);
    assert.equal(item.where, "menu");
    await key("Return");
  };
  await choose("Export Web Font Kit…");
  await sheetTakesFocus("Export Web Font Kit", row);

  await choose("Print Specimen…");
  const sheet = await app.until(async () => {
    const s = await focus();
    return s.dialog !== null ? s : null;
  }, "the focus inside the specimen");
  assert.equal(sheet.modal, "true");
  await app.until(() => js("return !document.querySelector('.specimen-bar .btn.primary')?.disabled"), "the specimen to be ready");
  await keyUntil("Tab", (s) => /Print/.test(s.name), "Print / Save as PDF", 20);
  await key("Return");
  await app.until(() => existsSync(pdf) && statSync(pdf).size > 0, "the printed specimen");
  await keyUntil("Tab", (s) => s.name === "Close", "Close", 20);
  await key("Return");
  await app.until(async () => !(await js("return !!document.querySelector('.specimen-sheet')")), "the specimen to close");
  const after = await focus();
  assert.equal(after.id, row.id, `closing the specimen gives the focus back to the row, not ${describe(after)}`);
});

test("every sheet opened by a key holds the focus and gives it back", async (t) => {
  if (families.length === 0) return t.skip("no library");
  const row = await focus();
  App.press("ctrl+slash");
  await sheetTakesFocus("Keyboard Shortcuts", row);

  writeFileSync(answers, JSON.stringify([[documentPdf]]));
  App.press("ctrl+shift+m");
  await app.until(async () => (await js("return document.querySelector('.document-fonts .sheet-foot > span')?.textContent ?? ''")) !== "", "the document's fonts");
  await sheetTakesFocus("Document Fonts", row);

  // Library Health comes from Settings, which its Check… closes: the focus goes back to the row.
  App.press("ctrl+comma");
  await sheetTakesFocus("Settings", row, async () => {
    await keyUntil("Tab", (s) => s.name === "Library", "the Library section");
    await key("Return");
    await keyUntil("Tab", (s) => s.name === "Check…", "Check…");
    await key("Return");
    await sheetTakesFocus("Library Health", null);
  });
});

test("a collection is created and renamed from the keyboard, through its menu too", async (t) => {
  if (families.length === 0) return t.skip("no library");
  const collections = async () => (await value(app, "groups", { kind: "collection" })).map((g) => g.name);
  await keyUntil("shift+Tab", (s) => s.title === "New Collection", "New Collection", 80);
  await key("Return");
  const field = await app.until(async () => {
    const s = await focus();
    return s.tag === "input" && s.where === "sidebar" ? s : null;
  }, "the new collection's name field");
  assertSeen(field, "the name field");
  typeText("Headlines", 20);
  const ended = await key("Return");
  await app.until(async () => (await collections()).includes("Headlines"), "the collection renamed Headlines");
  assertSeen(ended, "the renamed collection");

  const isItem = (s) => s.where === "sidebar" && s.tag === "button" && s.name.startsWith("Headlines");
  if (!isItem(ended)) await keyUntil("shift+Tab", isItem, "the collection", 80);
  const menu = await key("shift+F10");
  assert.deepEqual([menu.where, menu.name], ["menu", "Rename"], "the collection's menu opens on Rename");
  await key("Return");
  await app.until(async () => (await focus()).tag === "input", "the name field");
  typeText("Posters", 20);
  await key("Return");
  await app.until(async () => (await collections()).includes("Posters"), "the collection renamed Posters");
  assertSeen(await focus(), "after renaming from the menu");
  assert.deepEqual(await app.errorToasts(), []);
  await app.screenshot("keyboard");
});

// Where the focus ends, each case starting on a family's row: the modals it opens and closes by
// keys, and the row or list part that holds the focus afterwards.
const FOCUS_CASES = [
  ["Settings → Show Guide → Skip: back on the row that had it before Settings", async () => {
    App.press("ctrl+comma");
    await app.until(async () => (await focus()).dialog === "Settings", "the focus in Settings");
    await keyUntil("Tab", (s) => s.name === "Show Guide", "Show Guide");
    await key("Return");
    await app.until(async () => (await focus()).dialog === "Welcome to Glyphbarn", "the focus in the guide");
    await keyUntil("Tab", (s) => s.name === "Skip", "the guide's Skip", 30);
    await key("Return");
  }, (row, s) => s.id === row.id],
  ["documents opened under the guide, then Skip and Escape: the list's stop, the focused family's row", async () => {
    await deliver(app, "menu", "welcome");
    await app.until(async () => (await focus()).dialog === "Welcome to Glyphbarn", "the focus in the guide");
    await deliver(app, "open-documents", [documentPdf]);
    await app.until(async () => (await sheets()).includes("documents"), "Document Fonts under the guide");
    await keyUntil("Tab", (s) => s.name === "Skip", "the guide's Skip", 30);
    await key("Return");
    await app.until(async () => (await focus()).dialog === "Document Fonts", "the focus in Document Fonts");
    await key("Escape");
  }, (row, s) => s.id === row.id],
  ["a confirmed removal: the next family's row (the one before, for the last)", async (row, shown) => {
    writeFileSync(answers, "[true]");
    await key("ctrl+Delete");
    await app.until(async () => !(await value(app, "list_families", { filter: { view: "all", query: "" } })).some((f) => f.name === row.family), `${row.family} removed`);
  }, (row, s, shown) => {
    const at = shown.indexOf(row.family);
    return s.where === "list" && s.role === "row" && s.family === (shown[at + 1] ?? shown[at - 1]);
  }],
];

test("where the focus goes when modals close over one another and after a removal", async (t) => {
  if (families.length === 0) return t.skip("no library");
  for (const [name, steps, lands] of FOCUS_CASES) {
    const atList = (x) => x.where === "list" && ["row", "grid"].includes(x.role);
    if (!atList(await focus())) await keyUntil("Tab", atList, "the family list's stop");
    // An arrow: the family reached is focused and selected alone.
    const row = await key("Down");
    assert.equal(row.role, "row", `${name}: starts on a family's row`);
    assert.deepEqual(await selectedNames(), [row.family], `${name}: starts with its family alone selected`);
    const shown = await js("return [...document.querySelectorAll('.family-list [data-family]')].sort((a, b) => a.getAttribute('aria-rowindex') - b.getAttribute('aria-rowindex')).map((e) => e.dataset.family)");
    await steps(row, shown);
    await app.until(async () => (await sheets()).length === 0, `${name}: the modals to close`);
    const s = await app.until(async () => {
      const now = await focus();
      return lands(row, now, shown) ? now : null;
    }, name).catch(async (e) => assert.fail(`${name}: from ${row.family} among ${JSON.stringify(shown)} the focus is on ${describe(await focus())} (${e})`));
    assertSeen(s, name);
    assert.deepEqual(await selectedNames(), [s.family], `${name}: the family that holds the focus is selected alone`);
  }
  assert.deepEqual(await app.errorToasts(), []);
});
