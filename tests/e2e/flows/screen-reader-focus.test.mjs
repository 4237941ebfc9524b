// What a screen reader hears as the focus moves, read from the raw AT-SPI events while Orca runs
// beside the window (tests/e2e/screen-reader.mjs): after a view switch made from the sidebar by
// Return, the focus event of the row or card then focused by a click or by the keys carries that
// family's own name and state, in both layouts, and Orca says them; after a rename the
// collection's item is heard by its new name. And the web engine's own menu never shows its
// navigation items: Shift+F10, the Menu key and a secondary click in and out of modals bring up
// none, while the search field and a rename field keep Cut, Copy and Paste.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, test } from "node:test";

import { App, outDir } from "../flow.mjs";
import { doubleClick, xRightClick } from "../input.mjs";
import { importSystemFonts, SKIP_WELCOME, sleep, typeText, value } from "../library-page.mjs";
import { focusEvents, msOfDay, Reader, readerEnv } from "../screen-reader.mjs";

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

  // View switches as a keyboard user makes them (the view's item focused and pressed with
  // Return), each followed by a row focused by a click or by the keys (Tab into the list, then
  // Down): the focus event carries that family's name and state as its element shows them, and
  // Orca says them (after a click, before any other family's).
  await value(app, "star", { families: dejavu.slice(0, 3), on: true });
  await value(app, "set_active", { families: dejavu.slice(1, 3), on: true });
  const views = ["[data-view=all]", "[data-view=system]", "[data-view=starred]", "[data-view=active]", "[data-view=recent]", "[data-collection]"];
  const heardRows = [];
  let trial = 0;
  for (const layout of ["ctrl+2", "ctrl+1"]) {
    App.press(layout);
    await app.until(() => js("return document.querySelector('.family-list')?.dataset.layout === arguments[0]", [layout === "ctrl+1" ? "grid" : "list"]), "the layout");
    for (let round = 0; round < (layout === "ctrl+2" ? 13 : 12); round++) {
      const view = views[round % views.length];
      const way = round % 2 === 0 ? "click" : "keys";
      await js("document.querySelector(arguments[0]).focus()", [view]);
      App.press("Return");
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
      const said = reader.speech().length;
      const start = msOfDay();
      if (way === "click") {
        await app.session.click(await app.session.find(`.family-list [data-family="${target.family}"]`));
      } else {
        // From the control before the list in the Tab order: Tab to the list's stop, then Down.
        await js(`
          const list = document.querySelector('.family-list');
          const stops = [...document.querySelectorAll('button, input, select, [tabindex]')]
            .filter((e) => e.tabIndex >= 0 && !e.disabled && e.offsetParent && !e.closest('.family-list-frame'));
          stops.filter((e) => e.compareDocumentPosition(list) & Node.DOCUMENT_POSITION_FOLLOWING).at(-1).focus();`);
        App.press("Tab");
        await app.until(() => js("return !!document.activeElement?.closest('.family-list')"), `${view}: Tab to the list`);
        await sleep(300);
        App.press("Down");
      }
      const heard = await rowFocusSince(from, `the focus event of a row of ${view}`);
      const focusedNow = await js("return document.activeElement?.dataset.family ?? null");
      if (way === "click") assert.equal(focusedNow, target.family, `trial ${trial + 1}: the clicked family holds the focus`);
      const label = await js(`return document.querySelector('.family-list [data-family="' + arguments[0] + '"]').getAttribute('aria-label')`, [focusedNow]);
      trial++;
      const what = `trial ${trial} (${view}, by ${way})`;
      const rows = way === "click" ? heard : heard.slice(-1);
      assert.ok(rows.length > 0 && rows.every((e) => e.name === label),
        `${what}: ${focusedNow} focused, heard ${JSON.stringify(heard.map((e) => e.name))}, label "${label}"`);
      // What Orca says: the row's name and state, and after a click no other family's first.
      if (reader.noOrca || reader.orcaEnded) continue;
      const spoken = () => reader.speech().slice(said);
      await app.until(() => spoken().some((l) => l.startsWith(label)) || !!reader.orcaEnded, `${what}: Orca to say "${label}"`, 30_000);
      const lines = spoken();
      const at = lines.findIndex((l) => l.startsWith(label));
      assert.ok(at >= 0, `${what}: Orca says "${label}" (said ${JSON.stringify(lines)})`);
      if (way === "click") {
        const others = lines.slice(0, at).filter((l) => /, (\d+ of \d+ styles active|Installed system font)/.test(l));
        assert.deepEqual(others, [], `${what}: Orca names no other family before "${label}"`);
      }
      const line = reader.timedSpeech().filter((l) => l.at >= start).find((l) => l.text.startsWith(label));
      heardRows.push({ trial, view, way, label, after: line ? Math.round(line.at - start) : null });
    }
  }
  assert.equal(trial, 25, "every view switch had a family to focus");
  // How long after the click or the keys Orca said the row, for the record beside the screenshot.
  mkdirSync(outDir, { recursive: true });
  writeFileSync(path.join(outDir, "screen-reader-focus-rows.json"), `${JSON.stringify(heardRows, null, 2)}\n`);
  await app.screenshot("screen-reader-focus");
});
