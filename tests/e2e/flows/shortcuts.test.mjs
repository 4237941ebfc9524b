// The Keyboard Shortcuts sheet through Ctrl+/ typed on the X server (real key presses, as a
// user types them), with the key names of this platform.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { App } from "../flow.mjs";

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
    [...document.querySelectorAll("button")].find((b) => b.textContent === "Close" && b.closest("[role=dialog], .sheet"))?.click();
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
