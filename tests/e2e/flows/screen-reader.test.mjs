// What a screen reader meets in the window, read over the session's accessibility bus (AT-SPI,
// tests/e2e/atspi-read.py) while real keys go to the window through the X server. With the
// welcome guide shown, Ctrl+, and Ctrl+/ open nothing and the focus stays in the guide; a sheet
// opened over the specimen is the one drawn where its focused control is and holds the focus;
// the focused family row is named by its family and state, and Enter on it is read out by the
// live region; the family menu and its groups are named; the sidebar marks the current view;
// after a kit export the result's first control has the focus and the result is read out; a web
// catalogue card's controls name their family.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, test } from "node:test";

import { answers, App, LONG, tmp } from "../flow.mjs";
import { clickText } from "../inspector-page.mjs";
import { importSystemFonts, SKIP_WELCOME, value } from "../library-page.mjs";
import { startCatalogueServer } from "../sheets-page.mjs";

const FAMILY = "DejaVu Sans";
const here = path.dirname(new URL(import.meta.url).pathname);

// The accessibility bridge is off for every other flow (with-app-env): on for this one.
const env = { ...process.env };
delete env.NO_AT_BRIDGE;
delete env.GTK_A11Y;

// One reading of the window over AT-SPI.
function atspi(...args) {
  return new Promise((resolve, reject) => {
    execFile("/usr/bin/python3", [path.join(here, "../atspi-read.py"), ...args], { env, timeout: 60_000, maxBuffer: 64 << 20 }, (err, stdout, stderr) => {
      if (err) reject(new Error(`atspi-read ${args.join(" ")}: ${stderr || err.message}`));
      else resolve(JSON.parse(stdout));
    });
  });
}

// Polls the reader until `check` answers a value, and answers it: the bus tells of a change a
// moment after it happens.
async function until(app, what, read, check) {
  let last;
  try {
    return await app.until(async () => {
      try {
        last = await read();
      } catch (e) {
        last = { error: String(e) };
        return null;
      }
      return check(last) || null;
    }, what);
  } catch (e) {
    throw new Error(`${e.message}; last read: ${JSON.stringify(last)?.slice(0, 600)}`);
  }
}

const focused = () => atspi("focused");
const inDialog = (name) => (f) => f && f.ancestors.some((a) => a.role === "dialog" && a.name.startsWith(name));
const sheets = async (app) => (await app.root()).sheets;

let app;
let server;
after(async () => {
  await app?.stop();
  server?.stop();
});

test("a screen reader hears names, states and changes, and the focus stays in the modal drawn on top", async () => {
  server = await startCatalogueServer();
  app = await App.start([], { env: { ...env, GLYPHBARN_TEST_HTTPS_PORT: process.env.GLYPHBARN_TEST_HTTPS_PORT, GLYPHBARN_TEST_CA: process.env.GLYPHBARN_TEST_CA } });
  await app.loaded();

  // The first start's guide holds the focus; the sheets' shortcuts open nothing over it.
  await app.until(async () => (await sheets(app)).includes("welcome"), "the welcome guide");
  await until(app, "the focus in the guide", focused, inDialog("Welcome to Glyphbarn"));
  for (const key of ["ctrl+comma", "ctrl+slash"]) {
    App.press(key);
    await app.session.executeAsync("const done = arguments[0]; setTimeout(done, 300)");
    assert.deepEqual(await sheets(app), ["welcome"], `${key} opens nothing over the guide`);
    const f = await until(app, `the focus in the guide after ${key}`, focused, inDialog("Welcome to Glyphbarn"));
    assert.ok(f, key);
  }
  await app.session.execute(SKIP_WELCOME);
  await app.until(async () => (await sheets(app)).length === 0, "the guide to close");

  // A library with a collection and a tag, for the menu's groups.
  await importSystemFonts(app, ["/usr/share/fonts/truetype/dejavu"]);
  await value(app, "create_group", { kind: "collection", name: "Posters" });
  await value(app, "create_group", { kind: "tag", name: "Client", color: "#0a84ff" });
  const row = `.family-list [data-family="${FAMILY}"]`;
  await app.until(() => app.session.execute(`return !!document.querySelector('${row}') && document.querySelectorAll('[data-section=Collections] .side-item:not(.dim)').length > 0`), `${FAMILY} and the groups`);

  // The sidebar marks the current view.
  const current = await until(app, "the current view marked", () => atspi("find", "push button", "button"),
    (list) => list.find((b) => b.attributes.current === "page"));
  assert.match(current.name, /^All Fonts\b/, "All Fonts is the current view");

  // The focused row: its family and its state; Enter on it is read out.
  await app.session.click(await app.session.find(row));
  const named = await until(app, "the focused row", focused, (f) => f && f.name.startsWith(FAMILY) && f);
  const styles = await app.session.execute(`return document.querySelector('${row}').getAttribute('aria-label')`);
  assert.match(named.name, /^DejaVu Sans, 0 of \d+ styles active$/, "the row's name holds its family and state");
  assert.equal(named.name, styles);
  App.press("Return");
  const heard = await until(app, "Enter read out", () => atspi("find", "status bar", "notification", "status"),
    (list) => list.find((s) => /^DejaVu Sans, (\d+) of \1 styles active$/.test((s.text ?? s.name).trim())));
  assert.equal(heard.attributes.live ?? "polite", "polite");

  // The family menu is named after the family, its collection and tag entries sit in named groups.
  App.press("shift+F10");
  const menu = await until(app, "the family menu", () => atspi("find", "menu", "panel", "grouping"),
    (list) => list.some((m) => m.role === "menu") && list);
  assert.equal(menu.find((m) => m.role === "menu").name, FAMILY);
  const groups = menu.filter((m) => m.role !== "menu").map((m) => m.name);
  for (const g of ["Add to Collection", "Tag"]) assert.ok(groups.includes(g), `the group "${g}" among ${JSON.stringify(groups)}`);
  App.press("Escape");
  await app.until(() => app.session.execute("return !document.querySelector('.context-menu')"), "the menu to close");

  // After Export Web Font Kit the focus is on the result's first control and the result is heard.
  const dest = path.join(tmp, "screen-reader-kit");
  mkdirSync(dest, { recursive: true });
  writeFileSync(answers, JSON.stringify([[dest]]));
  await app.session.execute(`document.querySelector('${row}').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 300, clientY: 300 }))`);
  await clickText(app, ".context-menu [role=menuitem]", "Export Web Font Kit…");
  await until(app, "the focus in the kit sheet", focused, inDialog("Export Web Font Kit"));
  await app.session.execute("[...document.querySelectorAll('[role=dialog] button')].find((b) => b.textContent.trim() === 'Export').focus()");
  App.press("Return");
  const result = await until(app, "the kit's result focused", focused, (f) => f && f.name.trim() === "Show in Files" && inDialog("Export Web Font Kit")(f) && f);
  assert.ok(result);
  const kitHeard = await until(app, "the kit's result read out", () => atspi("find", "status bar", "notification", "status"),
    (list) => list.find((s) => /^\d+ fonts? exported as WOFF2 — /.test((s.text ?? s.name).trim())));
  assert.ok(kitHeard);
  App.press("Escape");
  await app.until(async () => (await sheets(app)).length === 0, "the kit sheet to close");

  // A sheet opened over the specimen is drawn where its focused control is, and holds the focus.
  await app.session.execute(`document.querySelector('${row}').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 300, clientY: 300 }))`);
  await clickText(app, ".context-menu [role=menuitem]", "Print Specimen…");
  await app.until(() => app.session.execute("return !!document.querySelector('.specimen-sheet')"), "the specimen");
  App.press("ctrl+comma");
  await app.until(async () => (await sheets(app)).includes("settings"), "Settings over the specimen");
  const drawn = await app.until(() => app.session.execute(`
    const el = document.activeElement;
    const dialog = el?.closest("[role=dialog]");
    if (!dialog || dialog.getAttribute("aria-label") !== "Settings") return null;
    const r = el.getBoundingClientRect();
    const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return { inside: dialog.contains(top), at: top?.outerHTML.slice(0, 120) };
  `), "the focus in Settings");
  assert.ok(drawn.inside, `Settings is drawn at its focused control's point (found ${drawn.at})`);
  await until(app, "the reader's focus in Settings", focused, inDialog("Settings"));
  App.press("Escape");
  await app.until(async () => !(await sheets(app)).includes("settings"), "Settings to close");
  await until(app, "the focus back in the specimen", focused, inDialog("Specimen"));
  App.press("Escape");
  await app.until(async () => (await sheets(app)).length === 0, "the specimen to close");

  // A web catalogue's cards: named by family and state, their controls by their family.
  App.press("ctrl+2");
  await app.until(() => app.session.execute("return document.querySelector('.family-list')?.dataset.layout === 'list'"), "the list layout");
  await app.session.execute("document.querySelector('[data-view=google]').click()");
  await app.until(() => app.session.execute("return document.querySelectorAll('.web-view [data-id]').length > 0"), "the Google catalogue", LONG);
  const family = await app.session.execute("return document.querySelector('.web-view [data-id] .name').firstChild.textContent.trim()");
  const cards = await until(app, "the catalogue's cards", () => atspi("find", "table row", "row", "push button", "button"),
    (list) => list.some((x) => x.name === `Add ${family} to library and activate`) && list);
  assert.ok(cards.some((x) => x.name.startsWith(`${family}, `)), `the card of ${family} is named by its family`);
  const adds = cards.filter((x) => /^Add .* to library and activate$/.test(x.name));
  assert.ok(adds.length > 0 && adds.every((x) => x.name !== "Add to library and activate"), "every add control names its family");
  await app.screenshot("screen-reader");
});
