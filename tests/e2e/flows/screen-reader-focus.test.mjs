// What a screen reader hears as the focus moves, read from the raw AT-SPI events while Orca runs
// beside the window (tests/e2e/screen-reader.mjs): after a view switch the focus event of the
// clicked row or card carries that family's own name and state, in both layouts; after a rename
// the collection's item is heard by its new name. And the web engine's own menu never shows its
// navigation items: Shift+F10, the Menu key and a secondary click in and out of modals bring up
// none, while the search field and a rename field keep Cut, Copy and Paste.
import assert from "node:assert/strict";
import { after, test } from "node:test";

import { App } from "../flow.mjs";
import { doubleClick, xRightClick } from "../input.mjs";
import { importSystemFonts, SKIP_WELCOME, sleep, typeText, value } from "../library-page.mjs";
import { focusEvents, Reader, readerEnv } from "../screen-reader.mjs";

let app;
let reader;
after(async () => {
  await app?.stop();
  await reader?.stop();
});

const js = (script, args) => app.session.execute(script, args);
const sheets = async () => (await app.root()).sheets;
const NAVIGATION = ["Reload", "Stop", "Back", "Go Back", "Forward", "Go Forward", "Inspect Element", "Open Link", "Open Link in New Window"];

// The menus of the engine shown after `act`, given a moment to appear; any shown is closed again.
async function menusAfter(act) {
  await act();
  await sleep(700);
  const shown = await reader.read("popups");
  if (shown.length > 0) {
    App.press("Escape");
    await app.until(async () => (await reader.read("popups")).length === 0, "the engine's menu to close");
  }
  return shown.flatMap((p) => p.items);
}

async function noEngineMenu(where, act) {
  const items = await menusAfter(act);
  assert.deepEqual(items, [], `${where}: no engine menu (items ${JSON.stringify(items)})`);
}

async function editingMenu(where, act) {
  const items = await menusAfter(act);
  for (const item of ["Cut", "Copy", "Paste"]) assert.ok(items.includes(item), `${where}: ${item} among ${JSON.stringify(items)}`);
  assert.deepEqual(items.filter((i) => NAVIGATION.includes(i)), [], `${where}: no navigation item`);
}

const isRow = (e) => /row|list item/.test(e.role);

// Waits until no focus event has come for a while: the list may hand the focus on by itself
// (to the focused family's element in a new view) before the flow clicks.
async function focusQuiet() {
  let seen = -1;
  await app.until(async () => {
    const now = focusEvents(reader.events).length;
    const quiet = now === seen;
    seen = now;
    if (!quiet) await sleep(700);
    return quiet;
  }, "the focus to settle", 20_000);
}

// The row focus events that came since `from`, once the first has come and the focus settled.
async function rowFocusSince(from, what) {
  await app.until(() => focusEvents(reader.since(from)).some(isRow), what);
  await focusQuiet();
  return focusEvents(reader.since(from)).filter(isRow);
}

test("the focus event names the focused row, card and renamed item by their own names; the engine's menu offers only editing", async () => {
  reader = await Reader.start();
  app = await App.start([], { env: readerEnv() });
  await app.loaded();
  await app.until(async () => (await sheets()).includes("welcome"), "the welcome guide");
  await app.until(() => reader.orcaSettled(), "Orca to listen");

  // In the guide (a modal): the keys and a secondary click open no engine menu.
  await noEngineMenu("Shift+F10 in the guide", () => App.press("shift+F10"));
  await noEngineMenu("Menu in the guide", () => App.press("Menu"));
  await noEngineMenu("a secondary click in the guide", () => xRightClick(app, "[role=dialog] h1, [role=dialog] h2"));
  assert.deepEqual(await sheets(), ["welcome"], "the guide is still open");
  await app.session.execute(SKIP_WELCOME);
  await app.until(async () => (await sheets()).length === 0, "the guide to close");

  await importSystemFonts(app, ["/usr/share/fonts/truetype/dejavu"]);
  const posters = await value(app, "create_group", { kind: "collection", name: "Posters" });
  const all = await value(app, "list_families", { filter: { view: "all", query: "" } });
  const dejavu = all.filter((f) => f.name.startsWith("DejaVu")).map((f) => f.name);
  await value(app, "link_group", { kind: "collection", id: posters.id ?? posters, families: dejavu.slice(0, 2), on: true }).catch(() => undefined);
  await app.until(() => js("return document.querySelectorAll('.family-list [data-family]').length > 3 && !!document.querySelector('[data-collection]')"), "the families and the collection");

  // Out of modals: the toolbar, the list's empty part and the sidebar's.
  await noEngineMenu("a secondary click on the toolbar", () => xRightClick(app, ".toolbar, header"));
  await noEngineMenu("a secondary click in the sidebar's empty part", async () => {
    const at = await js("const r = document.querySelector('.sidebar').getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.bottom - 12)]");
    await xRightClick(app, null, at);
  });

  // Modals over the window: Settings and the shortcuts.
  for (const [key, name] of [["ctrl+comma", "settings"], ["ctrl+slash", "shortcuts"]]) {
    App.press(key);
    await app.until(async () => (await sheets()).includes(name), name);
    await noEngineMenu(`Shift+F10 in ${name}`, () => App.press("shift+F10"));
    await noEngineMenu(`Menu in ${name}`, () => App.press("Menu"));
    await noEngineMenu(`a secondary click in ${name}`, () => xRightClick(app, "[role=dialog]"));
    assert.ok((await sheets()).includes(name), `${name} stays open`);
    App.press("Escape");
    await app.until(async () => (await sheets()).length === 0, `${name} to close`);
  }

  // The search field keeps the engine's editing items, by the pointer and by the keyboard.
  await js("document.querySelector('input[type=search], .search input').focus()");
  await editingMenu("a secondary click in the search field", () => xRightClick(app, "input[type=search], .search input"));
  await editingMenu("Shift+F10 in the search field", () => App.press("shift+F10"));

  // Renamed five times in place: each time the item taking the focus back is heard by its new
  // name. The first rename's field also keeps the editing items.
  const item = "[data-collection]";
  let old = "Posters";
  for (let n = 1; n <= 5; n++) {
    // A loaded machine may take the two clicks for two single ones: again until the field opens.
    await app.until(async () => {
      if (await js("return document.activeElement?.classList.contains('rename-field')")) return true;
      await doubleClick(app, `${item} .side-name`);
      await sleep(500);
      return js("return document.activeElement?.classList.contains('rename-field')");
    }, "the rename field");
    if (n === 1) {
      await editingMenu("a secondary click in the rename field", () => xRightClick(app, ".rename-field"));
      await editingMenu("Shift+F10 in the rename field", () => App.press("shift+F10"));
    }
    const name = `Posters ${n}`;
    App.press("ctrl+a");
    typeText(name, 20);
    const from = reader.events.length;
    App.press("Return");
    await app.until(() => focusEvents(reader.since(from)).some((e) => /button/.test(e.role)), `the item focused after rename ${n}`);
    await sleep(300);
    const heard = focusEvents(reader.since(from)).filter((e) => /button/.test(e.role));
    assert.ok(heard.every((e) => e.name.startsWith(name)), `rename ${n} (${old} → ${name}): heard ${JSON.stringify(heard.map((e) => e.name))}`);
    await app.until(async () => (await value(app, "groups", { kind: "collection" }))[0]?.name === name, `rename ${n} saved`);
    old = name;
  }

  // View switches, each followed by a click on a row: the focus event carries the clicked
  // family's name and state as its element shows them.
  const views = ["[data-view=system]", "[data-view=all]", "[data-collection]", "[data-view=all]", "[data-view=system]"];
  let trial = 0;
  for (const layout of ["ctrl+2", "ctrl+1"]) {
    App.press(layout);
    await app.until(() => js("return document.querySelector('.family-list')?.dataset.layout === arguments[0]", [layout === "ctrl+1" ? "grid" : "list"]), "the layout");
    for (let round = 0; round < (layout === "ctrl+2" ? 13 : 12); round++) {
      const view = views[round % views.length];
      await js("document.querySelector(arguments[0]).click()", [view]);
      // The view's own families, once the list has stopped changing.
      const drawn = () => js("return [...document.querySelectorAll('.family-list [data-family]')].map((e) => e.dataset.family).join('|') + (document.querySelector(arguments[0])?.getAttribute('aria-current') ?? '')", [view]);
      let last = null;
      await app.until(async () => {
        const now = await drawn();
        const settled = now === last && now.endsWith("page");
        last = now;
        if (!settled) await sleep(300);
        return settled;
      }, `${view} drawn`, 15_000);
      const target = await js(`
        const rows = [...document.querySelectorAll('.family-list [data-family]')];
        const el = rows[arguments[0] % Math.min(rows.length, 4)];
        return el ? { family: el.dataset.family, label: el.getAttribute('aria-label') } : null;`, [round]);
      if (!target) continue;
      await focusQuiet();
      const from = reader.events.length;
      await app.session.click(await app.session.find(`.family-list [data-family="${target.family}"]`));
      const heard = await rowFocusSince(from, `the focus event of ${target.family}`);
      const focusedNow = await js("return document.activeElement?.dataset.family ?? null");
      assert.equal(focusedNow, target.family, `trial ${trial + 1}: the clicked family holds the focus`);
      const label = await js(`return document.querySelector('.family-list [data-family="' + arguments[0] + '"]').getAttribute('aria-label')`, [target.family]);
      trial++;
      assert.ok(heard.length > 0 && heard.every((e) => e.name === label),
        `trial ${trial} (${view}): ${target.family} focused, heard ${JSON.stringify(heard.map((e) => e.name))}, label "${label}"`);
    }
  }
  assert.equal(trial, 25, "every view switch had a family to click");
  await app.screenshot("screen-reader-focus");
});
