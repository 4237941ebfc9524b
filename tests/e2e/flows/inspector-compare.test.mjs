// Ctrl+A over a browsed folder of 41 families: the inspector compares the first 40.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, test } from "node:test";

import { App, tmp } from "../flow.mjs";
import { closeWelcome, value } from "../library-page.mjs";
import { focusFamily } from "../inspector-page.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));

let app;
after(async () => {
  await app?.stop();
});

test("41 selected families: 40 comparison rows and the note", async () => {
  app = await App.start();
  await app.loaded();
  await closeWelcome(app);
  const folder = path.join(tmp, "forty-one");
  execFileSync("/usr/bin/python3", [path.join(here, "..", "make-families.py"), folder, "41"], { stdio: ["ignore", "ignore", "inherit"] });
  await value(app, "add_folder", { path: folder });
  const names = await app.until(async () => {
    const n = await app.session.execute("return [...document.querySelectorAll('.family-list [data-family]')].map((e) => e.dataset.family)");
    return n.length > 0 ? n : null;
  }, "the browsed families in the list");
  const total = (await value(app, "list_families", { filter: { query: "", view: "all" } })).length;
  assert.equal(total, 41);

  await focusFamily(app, names[0]);
  App.press("ctrl+a");
  const compare = await app.until(async () => app.session.execute(`
    const c = document.querySelector("aside.inspector.compare");
    return c ? { line: c.querySelector(".sub-line").textContent, rows: c.querySelectorAll(".compare-row").length,
      note: [...c.querySelectorAll(".sub")].map((e) => e.textContent) } : null;`), "the comparison");
  assert.equal(compare.line, "41 families selected");
  assert.equal(compare.rows, 40);
  assert.ok(compare.note.includes("Showing the first 40."), JSON.stringify(compare.note));
  await app.until(async () => app.session.execute(
    "return [...document.querySelectorAll('.inspector .compare-row [data-face-state]')].slice(0, 6).every((e) => e.dataset.faceState === 'loaded')"),
  "the first rows in their own faces");
  await app.screenshot("inspector-compare");
  assert.deepEqual(await app.errorToasts(), []);
});
