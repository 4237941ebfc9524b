// The window's freezes at library scale, in the real window through WebKitWebDriver: 50,000
// generated faces in 12,000 families of four or five styles, browsed in place from two folders
// (the second holds copies of 2,000 faces of the first, so the health report has duplicates).
// The test build's event-loop probe (--stall-log) notes every stall of the window's main loop;
// each part prints its longest stall, the main-thread CPU time inside it, the time the main
// thread was ready but waited for a core (a loaded machine), and so the time it slept (on a
// lock, on I/O or in the loop's poll), and how many stalls passed the goal:
// - scan: adding the folders, the list reloading as the scan stores its batches;
// - idle: nothing happens (reference);
// - browse: the list scrolled 800 px at a time, then 30 families focused one after another
//   with the inspector open;
// - search: words typed into the search field, each to its settled results;
// - filter: the sidebar's views one after another;
// - sheets: every sheet of the menu opened and closed;
// - health: Library Health opened while the list reloads (a library change) and a search is
//   typed, three times.
// Run by bench/freeze.sh inside tests/shell/with-app-env.
import { execFileSync, spawn } from "node:child_process";
import { copyFileSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { App, tmp } from "../tests/e2e/flow.mjs";
import { focusFamily } from "../tests/e2e/inspector-page.mjs";
import { SKIP_WELCOME, closeWelcome, sleep, value } from "../tests/e2e/library-page.mjs";
import { load, ms } from "./page_bench.mjs";

const FAMILIES = 12_000;
const FACES = 50_000;
const COPIES = 2_000;
const GOAL_STALL_MS = 50;
const here = path.dirname(fileURLToPath(import.meta.url));
const stallLog = path.join(tmp, "stalls.log");
writeFileSync(stallLog, "");

// The stalls noted since `offset` (a size of the log), as [wall, main-thread CPU, waiting for a
// core] in ms.
const logSize = () => statSync(stallLog).size;
const stallsSince = (offset) =>
  readFileSync(stallLog).subarray(offset).toString().split("\n").filter(Boolean).map((l) => l.split(" ").map(Number));

const results = [];
async function part(name, fn) {
  const from = logSize();
  const t0 = Date.now();
  await fn();
  const stalls = stallsSince(from);
  const worst = stalls.reduce((a, s) => (s[0] > a[0] ? s : a), [0, 0]);
  const over = stalls.filter((s) => s[0] > GOAL_STALL_MS).length;
  // The stall with the most work of the main thread in it: what the window's own work costs,
  // little changed by the machine's load.
  const busiest = stalls.reduce((a, s) => (s[1] > a[1] ? s : a), [0, 0]);
  results.push({ name, worst: worst[0] });
  // A build without the third column prints only the CPU time.
  const waits = worst.length > 2
    ? `, waiting for a core ${ms(worst[2])}, asleep ${ms(Math.max(0, worst[0] - worst[1] - worst[2]))}` : "";
  console.log(`${name}: longest main-loop stall ${ms(worst[0])} (main-thread CPU in it ${ms(worst[1])}${waits}), ` +
    `most main-thread CPU in one stall ${ms(busiest[1])} (of ${ms(busiest[0])}), ` +
    `${over} of ${stalls.length} stalls over ${GOAL_STALL_MS} ms, in ${((Date.now() - t0) / 1000).toFixed(1)} s; ${load()}`);
}

const count = (app) => app.session.execute("return Number(document.querySelector('.family-list')?.dataset.count ?? 0)");
const sheets = async (app) => (await app.root())?.sheets ?? [];
// Settled: no change of the list's count or first family for `quiet` ms.
async function listSettles(app, quiet = 600) {
  const state = () => app.session.execute(
    "const l = document.querySelector('.family-list'); return `${l?.dataset.count}|${l?.querySelector('[data-family]')?.dataset.family}|${!!l?.querySelector('[data-face-state=pending]')}`");
  let before = await state();
  for (;;) {
    await sleep(quiet);
    const now = await state();
    if (now === before && !now.endsWith("true")) return;
    before = now;
  }
}
async function search(app, text) {
  App.press("ctrl+a");
  App.press("BackSpace");
  if (text) execFileSync("xdotool", ["search", "--name", "^Glyphbarn$", "windowfocus", "--sync", "type", "--delay", "40", text]);
  await listSettles(app);
}
const healthShown = (app) => app.session.execute(
  "return !!document.querySelector('.library-health .health-clean, .library-health .health-list')");

const app = await App.start(["--stall-log", stallLog]);
try {
  await app.loaded();
  await closeWelcome(app);
  await app.session.cmd("POST", "/timeouts", { script: 600_000 });
  const first = path.join(tmp, "freeze-a");
  const second = path.join(tmp, "freeze-b");
  let t = Date.now();
  execFileSync("/usr/bin/python3", [path.join(here, "..", "tests", "e2e", "make-families.py"), first, String(FAMILIES), "--faces", String(FACES - COPIES)], { stdio: ["ignore", "ignore", "inherit"] });
  mkdirSync(second, { recursive: true });
  for (const f of readdirSync(first).sort().slice(0, COPIES)) copyFileSync(path.join(first, f), path.join(second, f));
  console.log(`library: ${FACES} faces in ${FAMILIES} families generated in ${((Date.now() - t) / 1000).toFixed(1)} s`);

  await part("scan (two folders added, the list reloading)", async () => {
    await value(app, "add_folder", { path: first });
    await value(app, "add_folder", { path: second });
    await app.until(async () => (await count(app)) === FAMILIES, "all families in the list", 600_000);
    await listSettles(app);
  });
  const all = await value(app, "list_families", { filter: { query: "", view: "all" } });
  console.log(`library: ${all.length} families, ${all.reduce((n, f) => n + f.styles, 0)} faces`);

  await part("idle (reference)", () => sleep(3000));

  await part("browse (40 scroll steps of 800 px, 30 families focused with the inspector open)", async () => {
    for (let i = 0; i < 40; i++) {
      await app.session.execute("document.querySelector('.family-list').scrollTop += 800");
      await sleep(100);
    }
    // The list read before the parts: reading it here would hand 2 MB to the driver through
    // the window's main thread, a stall of the probe's own making.
    await app.session.execute("document.querySelector('.family-list').scrollTop = 0");
    await app.until(() => app.session.execute(
      "return !!document.querySelector('.family-list [data-family=\"' + CSS.escape(arguments[0]) + '\"]')", [all[0].name]),
    "the first family drawn");
    await focusFamily(app, all[0].name);
    for (let i = 0; i < 30; i++) {
      App.press("Down");
      await sleep(250);
    }
    App.press("Escape");
    await listSettles(app);
  });

  await part("search (five words typed, each to its settled results)", async () => {
    await app.session.execute("document.querySelector('input[type=search]').focus()");
    for (const q of ["Maple", "Serif", "Quill 0", "7", "Koala Serif 1234"]) await search(app, q);
    await search(app, "");
  });

  await part("filter (the sidebar's views)", async () => {
    for (const view of ["active", "starred", "recent", "all"]) {
      const clicked = await app.session.execute(
        "const b = document.querySelector(`.side-item[data-view=\"${arguments[0]}\"]`); if (b) b.click(); return !!b", [view]);
      if (clicked) await listSettles(app);
    }
  });

  await part("sheets (each sheet of the menu opened and closed)", async () => {
    for (const id of ["settings", "smart-filter", "shortcuts", "welcome", "health"]) {
      await app.session.execute(`window.__glyphbarn_event("menu", JSON.stringify(arguments[0]))`, [id]);
      await app.until(async () => (await sheets(app)).length > 0, `the ${id} sheet`);
      if (id === "health") await app.until(() => healthShown(app), "the health report");
      await sleep(300);
      // The welcome guide closes by its Skip button, the other sheets by Escape.
      if (id === "welcome") await app.session.execute(SKIP_WELCOME);
      else App.press("Escape");
      await app.until(async () => (await sheets(app)).length === 0, `the ${id} sheet to close`);
    }
  });

  await part("health (opened while the list reloads and a search is typed, three times)", async () => {
    for (const q of ["Amber", "Crest", "Noble"]) {
      await app.session.execute("document.querySelector('input[type=search]').focus()");
      const typing = spawn("xdotool", ["search", "--name", "^Glyphbarn$", "windowfocus", "--sync", "type", "--delay", "60", q]);
      const typed = new Promise((r) => typing.on("exit", r));
      await sleep(60);
      await app.session.execute(`
        window.__glyphbarn_event("fonts://changed", "null");
        window.__glyphbarn_event("menu", JSON.stringify("health"));
      `);
      await typed;
      await app.until(() => healthShown(app), "the health report");
      // Done, not Escape: the key could reach the search field before the sheet has the focus.
      await app.session.execute(
        "[...document.querySelectorAll('[role=dialog][aria-label=\"Library Health\"] button')].find((b) => b.textContent === 'Done').click()");
      await app.until(async () => (await sheets(app)).length === 0, "the health sheet to close");
      await search(app, "");
    }
  });

  const worst = Math.max(...results.filter((r) => !r.name.startsWith("scan") && !r.name.startsWith("idle")).map((r) => r.worst));
  console.log(`longest main-loop stall while browsing, searching, filtering and opening sheets ${ms(worst)} ` +
    `(goal: none over ${GOAL_STALL_MS} ms): ${worst <= GOAL_STALL_MS ? "met" : "MISSED"}; ${load()}`);
} finally {
  await app.stop();
}
