// Add Fonts from the menu: Ctrl+O through the X server raises the "import" menu event, the
// page asks the open dialog (answered by the test's script) and imports what was chosen.
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { App, answers, skipFlow, tmp } from "../flow.mjs";

const FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";

let app;
before(async () => {
  app = await App.start();
});
after(async () => {
  await app?.stop();
});

test("Add Fonts through the import menu item and the open dialog", async (t) => {
  await app.loaded();
  if (!existsSync(FONT)) return skipFlow(t, app, "add-fonts-menu", `${FONT} missing`);
  const dir = path.join(tmp, "chosen");
  mkdirSync(dir, { recursive: true });
  const chosen = path.join(dir, "DejaVuSerif.ttf");
  copyFileSync(FONT, chosen);
  writeFileSync(answers, JSON.stringify([[chosen]]));

  // The page's own listener stays; this one only records the menu events that arrive.
  await app.session.execute(`
    window.__menus = [];
    const previous = window.__glyphbarn_event;
    window.__glyphbarn_event = (name, payload) => {
      if (name === "menu") window.__menus.push(JSON.parse(payload));
      previous(name, payload);
    };
  `);
  App.press("ctrl+o");
  const menus = await app.until(async () => {
    const m = await app.session.execute("return window.__menus");
    return m.length > 0 ? m : null;
  }, "the import menu event");
  assert.deepEqual(menus, ["import"]);
  // The page asked the open dialog for fonts; the script answered with the chosen file.
  const shown = await app.until(async () => {
    if (!existsSync(`${answers}.log`)) return null;
    const lines = readFileSync(`${answers}.log`, "utf8").trim().split("\n").filter(Boolean);
    return lines.length > 0 ? lines.map((l) => JSON.parse(l)) : null;
  }, "the open dialog");
  assert.equal(shown.length, 1);
  assert.equal(shown[0].title, "Add Fonts");
  assert.equal(shown[0].multiple, true);

  await app.until(async () => {
    const toasts = await app.toasts();
    assert.ok(!toasts.some((x) => x.title === "Something went wrong"), JSON.stringify(toasts));
    return toasts.some((x) => x.title === "Fonts added");
  }, "the closing toast");
  const families = (await app.call("list_families", { filter: { query: "", view: "all" } })).ok.map((f) => f.name);
  assert.ok(families.includes("DejaVu Serif"), JSON.stringify(families));
  await app.screenshot("add-fonts-menu");
});
