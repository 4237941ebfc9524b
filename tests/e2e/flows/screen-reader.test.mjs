// What a screen reader meets in the window, read over the session's accessibility bus (AT-SPI,
// tests/e2e/atspi-read.py and the raw events of tests/e2e/atspi-events.py) while real keys go
// to the window through the X server and Orca runs beside it (tests/e2e/screen-reader.mjs).
// With the welcome guide shown, Ctrl+, and Ctrl+/ open nothing and the focus stays in the guide;
// a sheet opened over the specimen is the one drawn where its focused control is and holds the
// focus; the focused family row is named by its family and state; what a key changes away from
// the focus (Enter twice, a kit exported, an import finished, a removal, a collection renamed)
// reaches the bus as one element added to the polite live region, and opening or closing a modal
// adds none; after a removal the row the focus moves to is described by the removal's words, which
// Orca speaks after its name, and later that row is read without them; a renamed collection's item
// takes the focus back under its new name; the family menu and its groups are named; the sidebar
// marks the current view; after a kit export the result's first control has the focus; a web
// catalogue card's controls name their family.
// What Orca said for each change is written beside the screenshot.
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, writeFileSync, existsSync } from "node:fs";
import path from "node:path";
import { after, test } from "node:test";

import { answers, App, LONG, outDir, tmp } from "../flow.mjs";
import { clickText } from "../inspector-page.mjs";
import { doubleClick } from "../input.mjs";
import { importSystemFonts, SKIP_WELCOME, sleep, typeText, value } from "../library-page.mjs";
import { focusEvents, liveAdds, Reader, readerEnv } from "../screen-reader.mjs";
import { deliver, startCatalogueServer } from "../sheets-page.mjs";

const FAMILY = "DejaVu Sans";
const env = readerEnv();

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

const atspi = (...args) => reader.read(...args);
const words = (e) => (e.child?.text ?? e.child?.name ?? "").trim();
// What Orca said for each change, for the record beside the screenshot.
const spoken = {};

// Runs `act` and answers the one element the live region got for it, whose words match `want`;
// fails when the region got none or more than one.
async function heardOnce(what, act, want, { engineMayRepeat = false } = {}) {
  const from = reader.events.length;
  const said = reader.speech().length;
  await act();
  const adds = () => liveAdds(reader.since(from));
  await app.until(() => adds().some((e) => want.test(words(e))), `${what}: an element added to the live region`);
  // Orca speaks a moment later than the bus tells: what it said is taken after a wait.
  await sleep(1500);
  let got = adds();
  if (engineMayRepeat) {
    // Inside a sheet the engine at times reports the one added element twice: the same words.
    // On a busy machine one of those reports can come before the element's text is in (the page
    // never adds an element without words): such a report says nothing and is left out.
    got = got.filter((e) => words(e) !== "");
    assert.ok(got.every((e) => words(e) === words(got[0])), `${what}: only its own words added (got ${JSON.stringify(got.map(words))})`);
  } else {
    assert.equal(got.length, 1, `${what}: one element added (got ${JSON.stringify(got.map(words))})`);
  }
  spoken[what] = { region: words(got[0]), events: got.length, orca: reader.orcaEnded ?? reader.speech().slice(said) };
  return got[0];
}

// Runs `act` (a modal opening or closing) and checks the live region told of nothing.
async function silent(what, act) {
  const from = reader.events.length;
  await act();
  await sleep(600);
  const got = liveAdds(reader.since(from));
  assert.deepEqual(got.map(words), [], `${what}: nothing added to the live region`);
}

const focused = () => atspi("focused");
const inDialog = (name) => (f) => f && f.ancestors.some((a) => a.role === "dialog" && a.name.startsWith(name));
const sheets = async (app) => (await app.root()).sheets;

let app;
let server;
let reader;
after(async () => {
  await app?.stop();
  server?.stop();
  await reader?.stop();
  mkdirSync(outDir, { recursive: true });
  writeFileSync(path.join(outDir, "screen-reader-speech.json"), `${JSON.stringify(spoken, null, 2)}\n`);
  // Orca's own log, for what it did with each event.
  if (reader?.log && existsSync(reader.log)) copyFileSync(reader.log, path.join(outDir, "screen-reader-orca.log"));
});

test("a screen reader hears names, states and each change once, and the focus stays in the modal drawn on top", async () => {
  server = await startCatalogueServer();
  reader = await Reader.start();
  app = await App.start([], { env: { ...env, GLYPHBARN_TEST_HTTPS_PORT: process.env.GLYPHBARN_TEST_HTTPS_PORT, GLYPHBARN_TEST_CA: process.env.GLYPHBARN_TEST_CA } });
  await app.loaded();

  // The first start's guide holds the focus; the sheets' shortcuts open nothing over it.
  await app.until(async () => (await sheets(app)).includes("welcome"), "the welcome guide");
  await app.until(() => reader.orcaSettled(), "Orca to listen");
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
  await heardOnce("Enter", () => App.press("Return"), /^DejaVu Sans, (\d+) of \1 styles active$/);
  await heardOnce("Enter again", () => App.press("Return"), /^DejaVu Sans, 0 of \d+ styles active$/);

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
  await heardOnce("a kit exported", () => App.press("Return"), /^\d+ fonts? exported as WOFF2 — /, { engineMayRepeat: true });
  const result = await until(app, "the kit's result focused", focused, (f) => f && f.name.trim() === "Show in Files" && inDialog("Export Web Font Kit")(f) && f);
  assert.ok(result);
  // The result's control is described by the result, for a reader that does not follow the region.
  const shown = focusEvents(reader.events).findLast((e) => e.name.trim() === "Show in Files");
  assert.match(shown?.description ?? "", /^\d+ fonts? exported as WOFF2 — /, "Show in Files is described by the kit's result");
  // Closing the sheet moves the region back to the window without a word.
  await silent("the kit sheet closing", async () => {
    App.press("Escape");
    await app.until(async () => (await sheets(app)).length === 0, "the kit sheet to close");
  });

  // An import finished is heard; so is a removal, the focus staying in the list.
  const extra = ["/usr/share/fonts/opentype/cantarell/Cantarell-Regular.otf", "/usr/share/fonts/truetype/inter-vf/InterVariable.ttf"].find(existsSync);
  if (extra) {
    writeFileSync(answers, JSON.stringify([[extra]]));
    await heardOnce("an import finished", () => deliver(app, "menu", "import"), /^Fonts added\. 1 added/);
  }
  const serif = `.family-list [data-family="DejaVu Serif"]`;
  await app.until(() => app.session.execute(`return !!document.querySelector('${serif}')`), "DejaVu Serif");
  await app.session.click(await app.session.find(serif));
  writeFileSync(answers, JSON.stringify([true]));
  const removal = "“DejaVu Serif” removed from your library";
  const fromRemoval = reader.events.length;
  const saidBefore = reader.speech().length;
  await heardOnce("a removal", () => App.press("ctrl+Delete"), /^“DejaVu Serif” removed from your library$/);
  // The focus moves on to another family's row, described by the same words: Orca, which has no
  // live-region support for this engine, speaks them after the row's name.
  const next = await app.until(() => app.session.execute(
    "const a = document.activeElement; return a?.dataset.family && a.hasAttribute('aria-describedby') ? a.getAttribute('aria-label') : null"), "the next family's row focused");
  const described = await app.until(() => focusEvents(reader.since(fromRemoval)).findLast((e) => e.name === next) ?? null, `the focus event of "${next}"`);
  assert.equal(described.description, removal, `"${next}" is described by the removal's words`);
  const heard = (from, re) => reader.speech().slice(from).some((line) => re.test(line));
  // Orca may say the quotation marks by name.
  const removalSaid = /DejaVu Serif.{0,40}removed from your library/;
  const orcaRuns = () => !reader.noOrca && !reader.orcaEnded;
  if (orcaRuns()) {
    await app.until(() => heard(saidBefore, removalSaid) || !orcaRuns(), "Orca to speak the removal's words", 30_000);
    if (orcaRuns()) assert.ok(heard(saidBefore, removalSaid), "Orca speaks the removal's words");
  }
  spoken["a removal"].orca = reader.orcaEnded ?? reader.speech().slice(saidBefore);

  // Later the row is read by its name alone: back from its menu, and back by the arrow keys.
  const { grid, first } = await app.session.execute(`
    const grid = document.querySelector('.family-list').dataset.layout === 'grid';
    return { grid, first: document.activeElement.getAttribute('aria-rowindex') === (grid ? '1' : '2') };`);
  const away = grid ? ["Left", "Right"] : ["Up", "Down"];
  for (const [what, keys] of [["its menu opened and closed", ["shift+F10", "Escape"]], ["the arrows away and back", first ? away.reverse() : away]]) {
    const from = reader.events.length;
    const said = reader.speech().length;
    for (const key of keys) {
      App.press(key);
      await sleep(500);
    }
    const again = await app.until(() => {
      const last = focusEvents(reader.since(from)).at(-1);
      return last?.name === next ? last : null;
    }, `${what}: "${next}" focused again`);
    assert.equal(again.description, "", `${what}: "${next}" carries no old words`);
    await sleep(1500);
    spoken[`after a removal, ${what}`] = reader.orcaEnded ?? reader.speech().slice(said);
    assert.ok(!heard(said, /removed from your library/), `${what}: Orca does not say the removal's words again`);
  }

  // A collection renamed in place: the item taking the focus back is named by its new name, and
  // the rename is heard once the library has saved it.
  const collection = "[data-collection]";
  await app.until(async () => {
    // A loaded machine may take the two clicks for two single ones: again until the field opens.
    if (await app.session.execute("return document.activeElement?.classList.contains('rename-field')")) return true;
    await doubleClick(app, `${collection} .side-name`);
    await sleep(500);
    return app.session.execute("return document.activeElement?.classList.contains('rename-field')");
  }, "the rename field");
  App.press("ctrl+a");
  typeText("Print Work", 20);
  const fromRename = reader.events.length;
  await heardOnce("a rename", () => App.press("Return"), /^“Posters” renamed to “Print Work”$/);
  const isItem = (e) => /button/.test(e.role);
  await app.until(() => focusEvents(reader.since(fromRename)).some(isItem), "the renamed item focused");
  const back = focusEvents(reader.since(fromRename)).filter(isItem);
  assert.ok(back.every((e) => e.name.startsWith("Print Work")), `the renamed item is heard by its new name (heard ${JSON.stringify(back.map((e) => e.name))})`);
  // The clicks showed the collection: back to every family.
  await app.session.execute("document.querySelector('[data-view=all]').click()");
  await app.until(() => app.session.execute(`return !!document.querySelector('${row}')`), `${FAMILY} shown again`);

  // A sheet opened over the specimen is drawn where its focused control is, and holds the focus.
  await app.session.execute(`document.querySelector('${row}').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 300, clientY: 300 }))`);
  await clickText(app, ".context-menu [role=menuitem]", "Print Specimen…");
  await app.until(() => app.session.execute("return !!document.querySelector('.specimen-sheet')"), "the specimen");
  await silent("Settings opening", async () => {
    App.press("ctrl+comma");
    await app.until(async () => (await sheets(app)).includes("settings"), "Settings over the specimen");
  });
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
  await silent("Settings closing", async () => {
    App.press("Escape");
    await app.until(async () => !(await sheets(app)).includes("settings"), "Settings to close");
  });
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
