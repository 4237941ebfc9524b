// A library of 2,000 families — the installed fonts browsed in place plus generated ones, each
// its own family — scrolled in the grid from top to bottom: every card on screen whose face
// loads ends in that face ("gb-<default face id>", loaded in the document's fonts); faces that
// do not load are listed by id. Screenshots of the grid and the table, light and dark (the dark
// run starts the application again with GTK_THEME=Adwaita:dark).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, symlinkSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, test } from "node:test";

import { App, skipFlow, tmp } from "../flow.mjs";
import { closeWelcome } from "../library-page.mjs";

const FAMILIES = 2000;
const here = path.dirname(fileURLToPath(import.meta.url));
const generator = path.join(here, "..", "make-families.py");
const INSTALLED = ["/usr/share/fonts/opentype", "/usr/share/fonts/truetype"];

let app;
after(async () => {
  await app?.stop();
});

async function ok(cmd, args) {
  const r = await app.call(cmd, args);
  assert.ok(r && "ok" in r, `${cmd}: ${JSON.stringify(r)}`);
  return r.ok;
}

const listAll = () => ok("list_families", { filter: { query: "", view: "all" } });

// What the list shows now: whether it still scrolls fast, and each preview on screen with its
// face, the face's state, the computed font family and whether the document holds that face
// as a loaded font.
const SHOWN = `
  const list = document.querySelector(".family-list");
  if (!list) return null;
  const box = list.getBoundingClientRect();
  const loadedFonts = new Set();
  document.fonts.forEach((f) => { if (f.status === "loaded") loadedFonts.add(f.family.replace(/^"|"$/g, "")); });
  const items = [];
  // Whether the cards drawn cover the visible part (the list has redrawn for its position).
  let drawnTop = Infinity;
  let drawnBottom = -Infinity;
  for (const el of list.querySelectorAll("[data-family]")) {
    const r = el.getBoundingClientRect();
    drawnTop = Math.min(drawnTop, r.top);
    drawnBottom = Math.max(drawnBottom, r.bottom);
    if (r.bottom <= box.top || r.top >= box.bottom) continue;
    const p = el.querySelector(".preview");
    items.push({
      name: el.dataset.family,
      face: Number(p.dataset.face),
      state: p.dataset.faceState,
      font: getComputedStyle(p).fontFamily,
      inDocument: loadedFonts.has("gb-" + p.dataset.face),
    });
  }
  const end = list.querySelector(".list-space").getBoundingClientRect().bottom;
  const covered = drawnTop <= box.top + 13 && drawnBottom >= Math.min(box.bottom, end - 14);
  return { fast: list.dataset.fast === "true", covered, top: list.scrollTop, height: list.clientHeight,
           scrollHeight: list.scrollHeight, count: Number(list.dataset.count), items };
`;

// Waits until the list has stopped scrolling fast and no face on screen is still loading.
async function settled(what) {
  return app.until(async () => {
    const s = await app.session.execute(SHOWN);
    return s && !s.fast && s.covered && s.items.length > 0 && s.items.every((i) => i.state !== "pending") ? s : null;
  }, what);
}

// Checks every preview on screen; returns the failed ones.
function check(shown, byName, failed) {
  for (const item of shown.items) {
    const family = byName.get(item.name);
    assert.ok(family, `card ${item.name} is a family of the library`);
    assert.equal(item.face, family.defaultId, `${item.name} previews its default face`);
    if (item.state === "failed") {
      failed.set(item.face, item.name);
      continue;
    }
    assert.match(item.font, new RegExp(`^"?gb-${item.face}"?,`), `${item.name} is drawn in its own face`);
    assert.ok(item.inDocument, `gb-${item.face} (${item.name}) is a loaded font of the document`);
  }
}

async function setLayout(title) {
  // A script click: a toast may lie over the toolbar's buttons for a while.
  await app.session.execute(`document.querySelector('button[title="${title}"]').click()`);
  await app.until(async () => (await app.session.execute(
    "return document.querySelector('.family-list')?.dataset.layout")) === (title === "List" ? "list" : "grid"), `the ${title} layout`);
}

async function scrollTo(top) {
  await app.session.execute("const l = document.querySelector('.family-list'); l.scrollTop = arguments[0];", [top]);
}

// Why a face failed: the font scheme's status, else the engine refused the file.
async function reasons(failed) {
  const out = [];
  for (const [id, name] of failed) {
    const status = await app.session.executeAsync(`
      const [id, done] = arguments;
      fetch("font://localhost/" + id).then((r) => done(r.status), (e) => done(String(e)));
    `, [id]);
    out.push(`${id} (${name}): ${status === 200 ? "refused by the engine" : `font scheme answered ${status}`}`);
  }
  return out;
}

test("2,000 families: the grid scrolled from top to bottom, each card in its own face; grid and table, light and dark", async (t) => {
  app = await App.start();
  await app.loaded();
  // The welcome guide is closed, so the screenshots show the list alone (a later start of the
  // same library does not open it again).
  await closeWelcome(app);
  await app.session.cmd("POST", "/timeouts", { script: 300_000 });
  const installed = INSTALLED.filter((d) => existsSync(d));
  if (installed.length === 0) return skipFlow(t, app, "library-grid", "no fonts under /usr/share/fonts");

  // The installed fonts through a folder of links (their own paths stay the system's).
  const real = path.join(tmp, "installed");
  mkdirSync(real, { recursive: true });
  for (const d of installed) symlinkSync(d, path.join(real, path.basename(d)));
  await ok("add_folder", { path: real });
  const realCount = (await listAll()).length;
  assert.ok(realCount > 0 && realCount < FAMILIES, `${realCount} installed families`);

  const generated = path.join(tmp, "generated");
  execFileSync("/usr/bin/python3", [generator, generated, String(FAMILIES - realCount)], { stdio: ["ignore", "ignore", "inherit"] });
  await ok("add_folder", { path: generated });
  const families = await listAll();
  assert.equal(families.length, FAMILIES);
  const byName = new Map(families.map((f) => [f.name, f]));
  t.diagnostic(`${realCount} installed families, ${FAMILIES - realCount} generated`);

  await app.until(async () => (await app.session.execute(
    "return Number(document.querySelector('.family-list')?.dataset.count)")) === FAMILIES, "all families in the list");

  // The grid from top to bottom, one screen at a time.
  await setLayout("Grid view");
  await scrollTo(0);
  const failed = new Map();
  let shown = await settled("the first screen of cards");
  const seen = new Set();
  for (;;) {
    check(shown, byName, failed);
    for (const i of shown.items) seen.add(i.name);
    if (shown.top + shown.height >= shown.scrollHeight - 1) break;
    const next = Math.min(shown.top + shown.height, shown.scrollHeight - shown.height);
    await scrollTo(next);
    await app.until(async () => (await app.session.execute("return document.querySelector('.family-list').scrollTop")) >= next - 1, "the scroll");
    shown = await settled(`the cards at ${next} px`);
  }
  assert.equal(seen.size, FAMILIES, "every family was on screen once");

  const failures = await reasons(failed);
  if (failures.length > 0) t.diagnostic(`faces that did not load (${failures.length}): ${failures.join("; ")}`);
  // A generated family is a plain well-formed font: its face must load. Of the installed ones
  // a few may be refused by the engine, not many.
  const generatedFailed = [...failed.values()].filter((n) => /^[A-Z][a-z]{4} [A-Z][a-z]{4} \d{4}$/.test(n));
  assert.deepEqual(generatedFailed, [], "generated families whose face did not load");
  assert.ok(failed.size <= realCount / 20, `${failed.size} faces did not load: ${failures.join("; ")}`);

  async function screens(theme) {
    await setLayout("Grid view");
    await scrollTo(0);
    check(await settled(`the grid (${theme})`), byName, failed);
    // The flow's own screenshot is the light grid.
    await app.screenshot(theme === "light" ? "library-grid" : `library-grid-grid-${theme}`);
    await setLayout("List");
    await scrollTo(0);
    check(await settled(`the table (${theme})`), byName, failed);
    await app.screenshot(`library-grid-list-${theme}`);
  }
  const prefersDark = () => app.session.execute("return matchMedia('(prefers-color-scheme: dark)').matches");
  assert.equal(await prefersDark(), false, "the light run prefers light");
  await screens("light");

  // Dark: the same library in a second start of the application.
  await app.stop();
  app = null;
  const theme = process.env.GTK_THEME;
  process.env.GTK_THEME = "Adwaita:dark";
  try {
    app = await App.start();
  } finally {
    if (theme === undefined) delete process.env.GTK_THEME;
    else process.env.GTK_THEME = theme;
  }
  await app.loaded();
  await closeWelcome(app);
  assert.equal(await prefersDark(), true, "GTK_THEME=Adwaita:dark makes the page prefer dark");
  await app.until(async () => (await app.session.execute(
    "return Number(document.querySelector('.family-list')?.dataset.count)")) === FAMILIES, "all families after the restart");
  await screens("dark");
});
