// What the flows on a filled library share: a library imported from copies of the system's
// fonts, the welcome guide out of the way, a record of the page's command calls and native
// events, the families the list shows, and keys typed on the X server.
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync, readdirSync } from "node:fs";
import path from "node:path";

import { onAppWindow } from "./app-window.mjs";
import { tmp } from "./flow.mjs";

// Folders of the system's fonts a flow imports (copies: the library never points at system files).
export const SYSTEM_FONTS = [
  "/usr/share/fonts/truetype/dejavu",
  "/usr/share/fonts/opentype/urw-base35",
  "/usr/share/fonts/opentype/cantarell",
];

const fontFile = /\.(ttf|otf)$/i;

// Copies the font files of `dirs` into the flow's temporary folder and imports them through
// import_paths; answers the import's result.
export async function importSystemFonts(app, dirs = SYSTEM_FONTS) {
  const into = path.join(tmp, "system-copies");
  mkdirSync(into, { recursive: true });
  const paths = [];
  for (const dir of dirs.filter((d) => existsSync(d))) {
    const sub = path.join(into, path.basename(dir));
    mkdirSync(sub, { recursive: true });
    for (const f of readdirSync(dir).filter((f) => fontFile.test(f))) {
      copyFileSync(path.join(dir, f), path.join(sub, f));
    }
    paths.push(sub);
  }
  assert.ok(paths.length > 0, `none of ${dirs.join(", ")} exists`);
  const r = await app.call("import_paths", { paths });
  assert.ok("ok" in r, `import_paths: ${JSON.stringify(r)}`);
  return r.ok;
}

// A command's value, or a failed assertion with its error text.
export async function value(app, cmd, args = {}) {
  const r = await app.call(cmd, args);
  assert.ok(r && "ok" in r, `${cmd} ${JSON.stringify(args)}: ${JSON.stringify(r)}`);
  return r.ok;
}

export const familyNames = async (app, filter) =>
  (await value(app, "list_families", { filter: { view: "all", query: "", ...filter } })).map((f) => f.name);

// Presses the welcome guide's "Skip", which records that the guide has been seen.
export const SKIP_WELCOME = `
  [...document.querySelectorAll(".ob-foot button")].find((b) => b.textContent.trim() === "Skip")?.click();
`;

// Closes the welcome guide a first start opens, so clicks and keys reach the window. Skip saves
// that it has been seen: a later start of the same HOME does not open it again.
export async function closeWelcome(app) {
  if ((await value(app, "get_settings")).onboarded) return;
  await app.until(async () => (await app.root())?.sheets.includes("welcome"), "the welcome guide");
  await app.session.execute(SKIP_WELCOME);
  await app.until(async () => (await app.root()).sheets.length === 0, "the welcome guide to close");
}

// The families the list shows now, in order.
export const shownFamilies = (app) =>
  app.session.execute("return [...document.querySelectorAll('.family-list [data-family]')].map((e) => e.dataset.family)");

// Records, with performance.now() times, every command the page sends through the bridge
// (`window.__calls`), every native event (`window.__events`) and every key press
// (`window.__keys`). Answers false when the bridge cannot be observed.
const RECORD = `
  if (window.__calls) return true;
  const handler = window.webkit?.messageHandlers?.glyphbarn;
  if (!handler) return false;
  window.__calls = [];
  window.__events = [];
  window.__keys = [];
  const post = handler.postMessage.bind(handler);
  // Held from the window: otherwise the engine may collect the handler's wrapper, with the
  // wrapped postMessage on it, and hand the page a fresh one that nobody records.
  window.__bridge = handler;
  try {
    Object.defineProperty(handler, "postMessage", {
      configurable: true,
      value: (m) => {
        window.__calls.push({ cmd: m.cmd, args: m.args, at: performance.now() });
        return post(m);
      },
    });
  } catch (e) {
    return false;
  }
  const deliver = window.__glyphbarn_event;
  window.__glyphbarn_event = (name, payload) => {
    window.__events.push({ name, at: performance.now() });
    deliver(name, payload);
  };
  window.addEventListener("keydown", (e) => window.__keys.push({ key: e.key, at: performance.now() }), true);
  // The record holds only when the page reaches the handler through the same object.
  return window.webkit.messageHandlers.glyphbarn.postMessage !== post;
`;

export const record = (app) => app.session.execute(RECORD);
export const recorded = (app) =>
  app.session.execute("return { calls: window.__calls, events: window.__events, keys: window.__keys, now: performance.now() }");
export const clearRecord = (app) =>
  app.session.execute("window.__calls.length = 0; window.__events.length = 0; window.__keys.length = 0;");

// Types `text` on the X server into the focused window, `delay` ms between keys.
export function typeText(text, delay) {
  onAppWindow(["windowfocus", "--sync", "type", "--delay", String(delay), "--clearmodifiers", text]);
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The watcher rescans a folder it has just begun to watch once 1.2 s pass without a change in
// it, which brings back a file forgotten before then (forgetting a browsed file lasts until its
// folder's next scan). Adds a browsed folder and waits for that rescan's notice: the first one
// that can come after the folder's own.
const WATCH_QUIET_MS = 1200;
export async function addWatchedFolder(app, folder) {
  assert.ok(await record(app), "the page's bridge can be observed");
  const start = (await recorded(app)).now;
  const id = await value(app, "add_folder", { path: folder });
  await app.until(async () => {
    const r = await recorded(app);
    return r.events.some((e) => e.name === "fonts://changed" && e.at >= start + WATCH_QUIET_MS) ? true : null;
  }, "the watcher's first rescan of the added folder");
  return id;
}

// Waits until the page has sent no command and received no event for `quiet` ms.
export async function settle(app, quiet = 400) {
  await app.until(async () => {
    const r = await recorded(app);
    const last = Math.max(0, ...r.calls.map((c) => c.at), ...r.events.map((e) => e.at));
    return r.now - last >= quiet;
  }, "the page to settle");
}

const URW = "/usr/share/fonts/opentype/urw-base35";
const DEJAVU = "/usr/share/fonts/truetype/dejavu";

// A small library of known designs, file → family: serif, sans, mono, script and slab, one file
// per family but two for Nimbus Roman.
export const LIBRARY_FONTS = {
  [`${URW}/C059-Roman.otf`]: "C059",
  [`${URW}/NimbusRoman-Regular.otf`]: "Nimbus Roman",
  [`${URW}/NimbusRoman-Bold.otf`]: "Nimbus Roman",
  [`${URW}/P052-Roman.otf`]: "P052",
  [`${URW}/URWBookman-Light.otf`]: "URW Bookman",
  [`${URW}/NimbusSans-Regular.otf`]: "Nimbus Sans",
  [`${URW}/NimbusMonoPS-Regular.otf`]: "Nimbus Mono PS",
  [`${URW}/URWGothic-Book.otf`]: "URW Gothic",
  [`${URW}/Z003-MediumItalic.otf`]: "Z003",
  [`${DEJAVU}/DejaVuSerif.ttf`]: "DejaVu Serif",
  [`${DEJAVU}/DejaVuSans.ttf`]: "DejaVu Sans",
};

export const missingFonts = () => Object.keys(LIBRARY_FONTS).filter((f) => !existsSync(f));

// Imports copies of LIBRARY_FONTS through import_paths and waits until list_families holds
// every family with all its styles and the page's list shows them. Answers the families'
// summaries from list_families.
export async function importLibrary(app) {
  const dir = path.join(tmp, "library-fonts");
  mkdirSync(dir, { recursive: true });
  const paths = Object.keys(LIBRARY_FONTS).map((f) => {
    const to = path.join(dir, path.basename(f));
    copyFileSync(f, to);
    return to;
  });
  await value(app, "import_paths", { paths });
  const names = [...new Set(Object.values(LIBRARY_FONTS))];
  const families = await app.until(async () => {
    const mine = (await value(app, "list_families", { filter: { query: "", view: "all" } })).filter((f) => !f.system);
    const styles = mine.reduce((n, f) => n + f.styles, 0);
    return names.every((n) => mine.some((f) => f.name === n)) && styles === paths.length ? mine : null;
  }, "the imported families in list_families");
  await app.until(async () => {
    const shown = await shownFamilies(app);
    return families.every((f) => shown.includes(f.name));
  }, "the imported families in the list");
  return families;
}
