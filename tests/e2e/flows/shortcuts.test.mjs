// The Keyboard Shortcuts sheet through Ctrl+/ typed on the X server (real key presses, as a
// user types them), with the key names of this platform; the sheet takes the focus, the list's
// keys do nothing under an open sheet, and Escape closes the sheet on top. The window's words
// and room on this system.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { App, skipFlow } from "../flow.mjs";
import { contextClick } from "../input.mjs";
import { clearRecord, importLibrary, missingFonts, record, recorded, settle } from "../library-page.mjs";

let app;
before(async () => {
  app = await App.start();
});
after(async () => {
  await app?.stop();
});

const sheets = async () => (await app.root()).sheets;

test("Ctrl+/ opens the Keyboard Shortcuts sheet", async (t) => {
  await app.loaded();
  // The welcome guide of a first start is closed first, so the flow sees its own sheet only.
  await app.until(async () => (await sheets()).includes("welcome"), "the welcome guide");
  await app.session.execute(`
    [...document.querySelectorAll(".ob-foot button")].find((b) => b.textContent.trim() === "Skip")?.click();
  `);
  await app.until(async () => (await sheets()).length === 0, "the welcome guide to close");

  // Which way the keys went: the menu's accelerator (a "menu" event) or the page's handler.
  await app.session.execute(`
    window.__paths = [];
    window.addEventListener("keydown", (e) => { if (e.ctrlKey && e.key === "/") window.__paths.push("page keydown"); }, true);
    const previous = window.__glyphbarn_event;
    window.__glyphbarn_event = (name, payload) => {
      if (name === "menu") window.__paths.push("menu " + payload);
      previous(name, payload);
    };
  `);
  App.press("ctrl+slash");
  await app.until(async () => (await sheets()).includes("shortcuts"), "the shortcuts sheet");
  t.diagnostic(`Ctrl+/ arrived as: ${(await app.session.execute("return window.__paths")).join(", ")}`);
  const text = await app.session.execute("return document.querySelector('.shortcuts-sheet')?.textContent ?? ''");
  assert.match(text, /Keyboard Shortcuts/);
  assert.match(text, /Ctrl\+OAdd fonts/, "key names are shown the Linux way");
  assert.doesNotMatch(text, /⌘/);
  await app.screenshot("shortcuts");
});

test("Ctrl+, reaches the page as the menu event settings and opens Settings", async () => {
  await app.session.execute(`document.querySelector(".shortcuts-sheet .sheet-foot button")?.click();`);
  await app.until(async () => (await sheets()).length === 0, "the shortcuts sheet to close");
  await app.session.execute("window.__paths = [];");
  App.press("ctrl+comma");
  await app.until(async () => (await sheets()).includes("settings"), "the settings sheet");
  const paths = await app.session.execute("return window.__paths");
  assert.ok(paths.includes('menu "settings"'), `Ctrl+, arrived as: ${paths.join(", ")}`);
});

const js = (script, args) => app.session.execute(script, args);
const selected = () => js("return [...document.querySelectorAll('[data-family][aria-selected=true]')].map((e) => e.dataset.family)");
const level = (css) => js(`return Number(document.querySelector(${JSON.stringify(css)})?.closest(".sheet-backdrop")?.dataset.sheetLevel ?? -1)`);

test("under an open sheet the list's keys do nothing; Escape closes the sheet on top", async (t) => {
  // Settings, left open above, closes on Escape.
  App.press("Escape");
  await app.until(async () => (await sheets()).length === 0, "Escape to close Settings");
  const missing = missingFonts();
  if (missing.length > 0) return skipFlow(t, app, "shortcuts", `fonts missing: ${missing.join(", ")}`);
  await importLibrary(app);
  const [first] = await js("return [...document.querySelectorAll('.family-list [data-family]')].map((e) => e.dataset.family)");
  await app.session.click(await app.session.find(`[data-family="${first}"]`));
  await app.until(async () => (await selected()).join() === first, "one family selected");
  const recording = await record(app);
  if (recording) await clearRecord(app);

  // The sheet takes the focus (its Done button): Enter and Space press that button and close
  // the sheet; none of the list's keys reaches the list behind it.
  for (const close of ["Return", "space"]) {
    App.press("ctrl+slash");
    await app.until(async () => (await sheets()).includes("shortcuts"), "the shortcuts sheet");
    await app.until(async () => (await js("return document.activeElement?.closest('.shortcuts-sheet') ? document.activeElement.textContent : null")) === "Done", "the focus on Done");
    for (const key of ["ctrl+a", "Down", "shift+Down", "ctrl+BackSpace", "ctrl+Delete"]) App.press(key);
    App.press(close);
    await app.until(async () => (await sheets()).length === 0, `${close} to press Done`);
  }
  App.press("ctrl+slash");
  await app.until(async () => (await sheets()).includes("shortcuts"), "the shortcuts sheet");
  if (recording) {
    await settle(app);
    const { calls, keys } = await recorded(app);
    assert.ok(keys.some((k) => k.key === "Enter"), "the keys reached the page");
    assert.deepEqual(calls.filter((c) => ["set_active", "remove_families", "plugin:dialog|message"].includes(c.cmd)), []);
  }
  assert.deepEqual(await selected(), [first], "the selection stays");
  assert.equal(await js("return !!document.querySelector('.inspector')"), false, "Space left the inspector alone");
  assert.deepEqual(await sheets(), ["shortcuts"]);

  // Settings over the shortcuts draws above them; Escape closes it first, then the shortcuts.
  App.press("ctrl+comma");
  await app.until(async () => (await sheets()).includes("settings"), "the settings sheet");
  assert.ok((await level("[data-sheet=settings]")) > (await level(".shortcuts-sheet")), "Settings lies on top");
  const onTop = await js(`
    const r = document.querySelector("[data-sheet=settings]").closest(".sheet").getBoundingClientRect();
    return !!document.elementFromPoint(r.x + r.width / 2, r.y + 8)?.closest("[data-sheet-level]")?.querySelector("[data-sheet=settings]");`);
  assert.ok(onTop, "Settings is the sheet under the pointer");
  App.press("Escape");
  await app.until(async () => (await sheets()).join() === "shortcuts", "Escape to close Settings only");
  App.press("Escape");
  await app.until(async () => (await sheets()).length === 0, "Escape to close the shortcuts");
  assert.deepEqual(await selected(), [first], "closing sheets keeps the selection");
  assert.deepEqual(await app.errorToasts(), []);
});

test("this system's words and room: Show in Files, and no gap for window buttons", async (t) => {
  if (missingFonts().length > 0) return t.skip("fonts missing");
  const [first] = await js("return [...document.querySelectorAll('.family-list [data-family]')].map((e) => e.dataset.family)");
  assert.ok(await contextClick(app, `[data-family="${first}"]`), "the family menu opens");
  const items = await js("return [...document.querySelectorAll('.context-menu [role=menuitem]')].map((b) => b.textContent)");
  assert.ok(items.includes("Show in Files"), JSON.stringify(items));
  assert.doesNotMatch(await js("return document.body.innerText"), /Finder|⌘/);
  await app.screenshot("linux-words");
  App.press("Escape");
  await app.until(async () => !(await js("return !!document.querySelector('.context-menu')")), "the menu to close");

  // With the sidebar hidden the toolbar starts with its own buttons at its usual margin.
  await app.session.click(await app.session.find('[title="Hide Sidebar"]'));
  const left = await app.until(
    () => js("const b = document.querySelector('.toolbar [title=\"Show Sidebar\"]'); return b && b.getBoundingClientRect().left"),
    "the Show Sidebar button",
  );
  assert.ok(left < 24, `the Show Sidebar button starts ${left} px from the window's left edge`);
  await app.screenshot("linux-toolbar");
  await app.session.click(await app.session.find('[title="Show Sidebar"]'));
});
