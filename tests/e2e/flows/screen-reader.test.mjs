// What a screen reader meets in the window, read over the session's accessibility bus (AT-SPI,
// tests/e2e/atspi-read.py and the raw events of tests/e2e/atspi-events.py) while real keys go
// to the window through the X server and Orca runs beside it (tests/e2e/screen-reader.mjs).
// With the welcome guide shown, Ctrl+, and Ctrl+/ open nothing and the focus stays in the guide;
// a sheet opened over the specimen is the one drawn where its focused control is and holds the
// focus; the focused family row is named by its family and state; what a key changes away from
// the focus (Enter twice, a kit exported, an import finished, a removal, a collection renamed)
// reaches the bus as one element added to the polite live region, and opening or closing a modal
// adds none; after the first import the list takes the focus from the empty library's Add Fonts…;
// after a removal, from the list or from the inspector, the row the focus moves to is described by
// the removal's words, which Orca speaks after its name, and later that row is read without them;
// the last removal of a view gives the focus to the empty state, with the words; a renamed
// collection's item takes the focus back under its new name; the family menu and its groups are
// named; the sidebar marks the current view; after a kit export the result's first control has
// the focus; a web catalogue card's controls name their family.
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

const orcaRuns = () => !reader.noOrca && !reader.orcaEnded;
const heard = (from, re) => reader.speech().slice(from).some((line) => re.test(line));
// Waits until Orca has said a line matching `re` since the `from`th line (when Orca runs).
async function untilSaid(from, re, what) {
  if (!orcaRuns()) return;
  await app.until(() => heard(from, re) || !orcaRuns(), what, 30_000);
  if (orcaRuns()) assert.ok(heard(from, re), what);
}

// Runs `act` (a removal of `family`, confirmed) and checks where the focus goes: an element
// (`focusedNow` answers its name once it has the focus) described by the removal's words, which
// Orca speaks after its name. Answers that name.
async function removalHeard(what, family, act, focusedNow) {
  writeFileSync(answers, JSON.stringify([true]));
  const words = `“${family}” removed from your library`;
  const from = reader.events.length;
  const said = reader.speech().length;
  await heardOnce(what, act, new RegExp(`^${words}$`));
  const name = await app.until(focusedNow, `${what}: the element the focus moves to`);
  const described = await app.until(() => focusEvents(reader.since(from)).findLast((e) => e.name === name) ?? null, `${what}: the focus event of "${name}"`);
  assert.equal(described.description.endsWith(words), true, `${what}: "${name}" is described by the removal's words (${described.description})`);
  // Orca may say the quotation marks by name.
  await untilSaid(said, new RegExp(`${family}.{0,40}removed from your library`), `${what}: Orca speaks the removal's words`);
  spoken[what].orca = reader.orcaEnded ?? reader.speech().slice(said);
  return name;
}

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

  // The first import replaces the empty library, whose Add Fonts… holds the focus after Skip:
  // the focus goes to the list's own stop, which Orca reads.
  const activeText = () => app.session.execute("return document.activeElement?.textContent.trim() ?? null");
  await app.until(async () => (await activeText()) === "Add Fonts…", "Add Fonts… of the empty library focused");
  const saidBeforeImport = reader.speech().length;
  const fromImport = reader.events.length;
  await importSystemFonts(app, ["/usr/share/fonts/truetype/dejavu"]);
  await app.until(() => app.session.execute("return document.activeElement?.classList.contains('family-list')"), "the list focused after the first import");
  await app.until(() => focusEvents(reader.since(fromImport)).some((e) => e.name.startsWith("Families")), "the list's focus event");
  await untilSaid(saidBeforeImport, /^Families\b/, "Orca to read the list after the first import");
  spoken["the first import"] = reader.orcaEnded ?? reader.speech().slice(saidBeforeImport);

  // A library with a collection and a tag, for the menu's groups.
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
  // The focus moves on to another family's row, described by the same words: Orca, which has no
  // live-region support for this engine, speaks them after the row's name.
  const focusedRow = () => app.session.execute(
    "const a = document.activeElement; return a?.dataset.family && a.hasAttribute('aria-describedby') ? a.getAttribute('aria-label') : null");
  const next = await removalHeard("a removal", "DejaVu Serif", () => App.press("ctrl+Delete"), focusedRow);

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

  // A removal from the inspector takes the focus to the next family's row, as one from the list.
  const math = `.family-list [data-family="DejaVu Math TeX Gyre"]`;
  await app.session.click(await app.session.find(math));
  App.press("ctrl+i");
  const removeButton = ".inspector[data-family='DejaVu Math TeX Gyre'] button[aria-label='Remove from Library']";
  await app.until(() => app.session.execute(`return !!document.querySelector("${removeButton}")`), "the inspector of DejaVu Math TeX Gyre");
  await app.session.execute(`document.querySelector("${removeButton}").focus()`);
  await removalHeard("a removal from the inspector", "DejaVu Math TeX Gyre", () => App.press("Return"), focusedRow);
  App.press("ctrl+i");

  // The last family of a view removed: the empty state takes the focus, carrying the words.
  const posters = (await value(app, "groups", { kind: "collection" })).find((g) => g.name === "Posters").id;
  await value(app, "link_group", { kind: "collection", id: posters, families: ["DejaVu Sans Mono"], on: true });
  await app.session.execute("document.querySelector('[data-collection]').click()");
  const mono = `.family-list [data-family="DejaVu Sans Mono"]`;
  await app.until(() => app.session.execute(`return document.querySelectorAll('.family-list [data-family]').length === 1 && !!document.querySelector('${mono}')`), "the collection's one family");
  await app.session.click(await app.session.find(mono));
  await removalHeard("the last removal of a view", "DejaVu Sans Mono", () => App.press("ctrl+Delete"), () => app.session.execute(
    "const a = document.activeElement; return a?.closest('.empty-hint') && a.hasAttribute('aria-describedby') ? document.getElementById(a.getAttribute('aria-labelledby'))?.textContent : null"));
  assert.equal(await app.session.execute("return document.activeElement.getAttribute('role')"), "note", "the empty state holds the focus");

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
