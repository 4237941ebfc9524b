// A collection from start to end through the sidebar: created with the "+" of Collections (it
// opens for renaming at once), two selected families dragged onto it, the view filtered by it,
// renamed in place, and deleted through its context menu. Then one made from a family menu
// ("New Collection with Selection"), whose name opens for editing just the same and takes the
// Enter that ends the rename, which never reaches the selected families.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { App, skipFlow } from "../flow.mjs";
import {
  CONTROL, ENTER, clickWith, contextClick, doubleClick, hoverAndClick, scriptedDrag, typeKeys, xDrag,
} from "../input.mjs";
import {
  clearRecord, closeWelcome, importLibrary, missingFonts, record, recorded, settle, shownFamilies as familiesShown, value,
} from "../library-page.mjs";

let app;
before(async () => {
  app = await App.start();
});
after(async () => {
  await app?.stop();
});

const js = (script, args) => app.session.execute(script, args);
const collections = () => value(app, "groups", { kind: "collection" });
const sidebarCollections = () =>
  js(`return [...document.querySelectorAll("[data-collection]")].map((e) => ({
        id: Number(e.dataset.collection), name: e.querySelector(".side-name")?.textContent ?? null,
        on: e.classList.contains("on"), count: e.querySelector(".pill-count")?.textContent ?? null,
        renaming: !!e.querySelector(".rename-field") }))`);
const renameField = () =>
  js(`const f = document.querySelector("[data-collection] .rename-field");
      return f && { value: f.value, focused: document.activeElement === f,
                    selected: f.selectionStart === 0 && f.selectionEnd === f.value.length };`);
// The rename field once it holds the focus (it takes it as it is drawn), or as it stands after 5 s.
const focusedRenameField = async () => {
  await app.until(renameField, "a collection to open for renaming");
  return app
    .until(async () => {
      const f = await renameField();
      return f?.focused ? f : null;
    }, "the rename field to take the focus", 5000)
    .catch(() => renameField());
};
const sorted = (a) => [...a].sort();

test("a collection: create, drag two families onto it, filter by it, rename, delete", async (t) => {
  await app.loaded();
  const missing = missingFonts();
  if (missing.length > 0) return skipFlow(t, app, "collections", `fonts missing: ${missing.join(", ")}`);
  await closeWelcome(app);
  const library = await importLibrary(app);

  // Created with the "+" of the Collections section, shown while the pointer is over it.
  await hoverAndClick(app, '[data-section="Collections"]', 'button[title="New Collection"]');
  assert.deepEqual(await focusedRenameField(), { value: "New Collection", focused: true, selected: true });
  await typeKeys(app, ENTER);
  await app.until(async () => (await renameField()) === null, "the rename field to close");
  const [created, ...others] = await collections();
  assert.deepEqual(others, []);
  assert.equal(created.name, "New Collection", "leaving the field unchanged keeps the name");
  assert.equal(created.count, 0);
  const item = `[data-collection="${created.id}"]`;

  // Two families selected (a click, then a Control-click) and dragged onto it together.
  const shown = await familiesShown(app);
  const [a, b] = [shown[0], shown[2]];
  await app.session.click(await app.session.find(`[data-family="${a}"]`));
  await clickWith(app, `[data-family="${b}"]`, CONTROL);
  const selected = await js("return [...document.querySelectorAll('[data-family][aria-selected=true]')].map((e) => e.dataset.family)");
  assert.deepEqual(sorted(selected), sorted([a, b]), "both families selected");

  await xDrag(app, `[data-family="${b}"]`, item);
  const byPointer = await app
    .until(async () => (await collections())[0].count === 2, "a drop by the pointer", 5000)
    .catch(() => false);
  if (!byPointer) {
    // The same events as the engine sends, carrying the data the page's own dragstart puts on
    // the drag: the page's part is checked even where the X server's drag went astray.
    t.diagnostic("the pointer's drag linked nothing; the drag is dispatched from a script");
    const drag = await scriptedDrag(app, `[data-family="${b}"]`, item);
    assert.ok(drag.types.includes("application/x-glyphbarn-families"), JSON.stringify(drag));
    assert.deepEqual({ ...drag, types: undefined }, { types: undefined, accepted: true, highlighted: true, dropped: true });
  }
  await app.until(async () => (await collections())[0].count === 2, "both families linked");
  const inCollection = await value(app, "list_families", { filter: { query: "", view: "collection", id: created.id } });
  assert.deepEqual(sorted(inCollection.map((f) => f.name)), sorted([a, b]));
  assert.ok(!(await sidebarCollections())[0].on, "the drop does not change the view");

  // Filtered by it: a click shows exactly the two families, with the count on the entry.
  await app.session.click(await app.session.find(item));
  await app.until(async () => {
    const [c] = await sidebarCollections();
    const list = await familiesShown(app);
    return c.on && c.count === "2" && list.length === 2 && list.includes(a) && list.includes(b);
  }, "the list filtered by the collection");

  // Renamed in place: a double click opens the field with the whole name selected; typing
  // replaces it and Enter sends it.
  await doubleClick(app, `${item} .side-name`);
  assert.deepEqual(await focusedRenameField(), { value: "New Collection", focused: true, selected: true });
  await typeKeys(app, `  Favourite Serifs ${ENTER}`);
  await app.until(async () => {
    const [c] = await sidebarCollections();
    return c.name === "Favourite Serifs" && !c.renaming && c.on;
  }, "the new name in the sidebar");
  assert.deepEqual((await collections()).map((c) => [c.id, c.name, c.count]), [[created.id, "Favourite Serifs", 2]]);
  assert.deepEqual(sorted(await familiesShown(app)), sorted([a, b]), "the view stays on the renamed collection");

  // Deleted through its context menu; the view goes back to All Fonts.
  assert.ok(await contextClick(app, item), "the collection's menu opens");
  assert.equal(await js("return document.querySelector('.context-menu').dataset.menu"), "group");
  const menu = await js("return [...document.querySelectorAll('.context-menu [role=menuitem]')].map((b) => [b.textContent, b.classList.contains('danger')])");
  assert.deepEqual(menu, [["Rename", false], ["Delete “Favourite Serifs”", true]]);
  const recording = await record(app);
  if (recording) {
    // The reload that the rename's change notice asks for may still come: the record starts once
    // the page is quiet, so it holds only what the deletion brings.
    await settle(app);
    await clearRecord(app);
  }
  await app.session.click(await app.session.find(".context-menu .danger"));
  await app.until(async () => (await collections()).length === 0, "the collection to be deleted");
  await app.until(async () => {
    const all = await js("return document.querySelector('[data-view=all]').classList.contains('on')");
    const list = await familiesShown(app);
    return all && (await sidebarCollections()).length === 0 && library.every((f) => list.includes(f.name));
  }, "All Fonts with every family after the deletion");
  if (recording) {
    // The reloads after the deletion (the change of view, then the library change) never ask
    // for the deleted collection.
    await settle(app);
    const { calls } = await recorded(app);
    assert.deepEqual(calls.filter((c) => c.cmd === "delete_group").map((c) => c.args), [{ kind: "collection", id: created.id }]);
    // A reload the page began before the deletion (the rename's, or one it asked for itself)
    // may land in the record too: only those from the deletion on count.
    const deleted = Math.min(...calls.filter((c) => c.cmd === "delete_group").map((c) => c.at));
    const stale = calls.filter((c) => c.cmd === "list_families" && c.at >= deleted && c.args.filter.view !== "all");
    assert.deepEqual(stale, [], "no list reload asks for the deleted collection");
  } else {
    t.diagnostic("the bridge cannot be observed: the reloads after the deletion are not checked");
  }
  assert.equal(await js("return !!document.querySelector('.context-menu')"), false, "the menu closed");
  assert.deepEqual(await app.errorToasts(), []);
  await app.screenshot("collections");
});

test("New Collection with Selection opens its name for editing; Enter names it and leaves the families alone", async (t) => {
  if (missingFonts().length > 0) return t.skip("fonts missing");
  assert.deepEqual(await collections(), [], "the first collection was deleted");
  const shown = await familiesShown(app);
  const [a, b] = [shown[1], shown[3]];
  await app.session.click(await app.session.find(`[data-family="${a}"]`));
  await clickWith(app, `[data-family="${b}"]`, CONTROL);
  const selected = () => js("return [...document.querySelectorAll('[data-family][aria-selected=true]')].map((e) => e.dataset.family)");
  await app.until(async () => (await selected()).length === 2, "both families selected");
  const activity = async () =>
    (await value(app, "list_families", { filter: { query: "", view: "all" } }))
      .filter((f) => f.name === a || f.name === b)
      .map((f) => [f.name, f.active]);
  const before = await activity();
  const recording = await record(app);
  if (recording) await clearRecord(app);

  assert.ok(await contextClick(app, `[data-family="${b}"]`), "the family menu opens");
  await js(`[...document.querySelectorAll(".context-menu [role=menuitem]")]
    .find((b) => b.textContent === "New Collection with Selection").dataset.testItem = "new-collection";`);
  await app.session.click(await app.session.find('[data-test-item="new-collection"]'));
  assert.deepEqual(await focusedRenameField(), { value: "New Collection", focused: true, selected: true });

  await typeKeys(app, `Headlines${ENTER}`);
  await app.until(async () => {
    const [c] = await sidebarCollections();
    return c?.name === "Headlines" && !c.renaming;
  }, "the typed name in the sidebar");
  const [made, ...others] = await collections();
  assert.deepEqual(others, []);
  assert.deepEqual([made.name, made.count], ["Headlines", 2]);
  assert.deepEqual(sorted(await selected()), sorted([a, b]), "the selection stays");
  if (recording) {
    await settle(app);
    const { calls } = await recorded(app);
    assert.deepEqual(calls.filter((c) => c.cmd === "set_active" || c.cmd === "remove_families"), [], "Enter did not reach the list");
  }
  assert.deepEqual(await activity(), before, "the families' activation is unchanged");
  assert.deepEqual(await app.errorToasts(), []);
  await app.screenshot("collections-from-selection");
});
