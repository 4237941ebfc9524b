// Importing through import_paths from the page: a folder of a few fonts dropped on the
// window goes through the page's own import path (import toast while it runs, the closing
// toast after), and the families reach list_families and the page's list.
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { App, skipFlow, tmp } from "../flow.mjs";

const DEJAVU = "/usr/share/fonts/truetype/dejavu";
// File → family.
const FONTS = {
  "DejaVuSans.ttf": "DejaVu Sans",
  "DejaVuSans-Bold.ttf": "DejaVu Sans",
  "DejaVuSerif.ttf": "DejaVu Serif",
  "DejaVuSansMono.ttf": "DejaVu Sans Mono",
};

let app;
before(async () => {
  app = await App.start();
});
after(async () => {
  await app?.stop();
});

test("import through import_paths: toasts, list_families and the list", async (t) => {
  await app.loaded();
  const probe = await app.call("import_paths", { paths: [] });
  assert.ok("ok" in probe, JSON.stringify(probe));
  const present = Object.keys(FONTS).filter((f) => existsSync(path.join(DEJAVU, f)));
  if (present.length < 2) return skipFlow(t, app, "import-paths", `DejaVu fonts missing in ${DEJAVU}`);

  const dir = path.join(tmp, "import");
  mkdirSync(dir, { recursive: true });
  const paths = present.map((f) => {
    copyFileSync(path.join(DEJAVU, f), path.join(dir, f));
    return path.join(dir, f);
  });

  // Every toast the page shows from here on, so a short-lived one is not missed.
  await app.session.execute(`
    window.__toastsSeen = [];
    const note = () => document.querySelectorAll(".toasts .toast").forEach((t) => {
      const title = t.querySelector(".toast-title")?.textContent ?? "";
      const body = t.querySelector(".toast-body")?.textContent ?? "";
      const seen = { title, body, importing: t.classList.contains("import-toast") };
      if (!window.__toastsSeen.some((s) => s.title === seen.title && s.body === seen.body)) window.__toastsSeen.push(seen);
    });
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
  `);
  // A drop of font files outside any target is the page's plain import (importFiles).
  await app.session.execute(
    "window.__glyphbarn_event('shell://drag-drop', JSON.stringify({ paths: arguments[0], position: { x: 600, y: 400 } }))",
    [paths],
  );
  const seen = await app.until(async () => {
    const s = await app.session.execute("return window.__toastsSeen");
    return s.some((x) => x.title === "Fonts added") ? s : null;
  }, "the closing toast");
  const closing = seen.find((x) => x.title === "Fonts added");
  assert.match(closing.body, new RegExp(`^${paths.length} added`), JSON.stringify(seen));
  assert.ok(!seen.some((x) => x.title === "Something went wrong"), JSON.stringify(seen));
  // The import toast shows the progress events; a small import may finish before the first.
  if (!seen.some((x) => x.importing)) t.diagnostic("the import finished before a progress toast was drawn");

  const families = (await app.call("list_families", { filter: { query: "", view: "all" } })).ok.map((f) => f.name);
  const expected = [...new Set(present.map((f) => FONTS[f]))];
  for (const name of expected) assert.ok(families.includes(name), `${name} in ${JSON.stringify(families)}`);
  // The list reloads after the library change and shows the families.
  await app.until(async () => {
    const shown = await app.session.execute(
      "return [...document.querySelectorAll('[data-family]')].map((e) => e.dataset.family)",
    );
    return expected.every((f) => shown.includes(f));
  }, "the families in the list");
  await app.screenshot("import-paths");
});
