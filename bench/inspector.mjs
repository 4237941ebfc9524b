// The inspector at library scale, in the real window through WebKitWebDriver:
// - focus: with the 2,000-family library of the grid flow (installed fonts browsed in place plus
//   generated families) and the panel open, 200 Down presses through the grid, each timed from
//   the key to the frame where the Styles tab shows the new family's faces loaded; beside it
//   the bare family_faces + family_memberships round trip through the bridge;
// - glyphs: the Glyphs tab of Noto Sans CJK, from the tab's click to the frame with 600 cells
//   drawn; beside it the bare face_chars round trip.
// Script time: the longest task of the page while the measurement runs, seen as the longest gap
// between two turns of a message loop (an upper bound: painting in the same process counts too).
// Run by bench/inspector.sh inside tests/shell/with-app-env.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, symlinkSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { App, tmp } from "../tests/e2e/flow.mjs";
import { closeWelcome, value } from "../tests/e2e/library-page.mjs";
import { focusFamily, openTab, setField } from "../tests/e2e/inspector-page.mjs";
import { ROUND_TRIP, median, ms } from "./page_bench.mjs";

const FAMILIES = 2000;
const PRESSES = 200;
const GOAL_RATIO = 2;
const GOAL_TASK_MS = 50;
const here = path.dirname(fileURLToPath(import.meta.url));
const INSTALLED = ["/usr/share/fonts/opentype", "/usr/share/fonts/truetype"].filter((d) => existsSync(d));

// Watches the page: the longest gap between turns of a message loop (tasks), from start to stop.
const PROBE_START = `
  const ch = new MessageChannel();
  window.__probe = { longest: 0, last: performance.now(), on: true };
  ch.port1.onmessage = () => {
    const p = window.__probe;
    const now = performance.now();
    p.longest = Math.max(p.longest, now - p.last);
    p.last = now;
    if (p.on) ch.port2.postMessage(0);
  };
  ch.port2.postMessage(0);
`;
const PROBE_STOP = "window.__probe.on = false; return window.__probe.longest;";

const app = await App.start();
try {
  await app.loaded();
  await closeWelcome(app).catch(() => undefined);
  await app.session.cmd("POST", "/timeouts", { script: 600_000 });
  const real = path.join(tmp, "installed");
  mkdirSync(real, { recursive: true });
  for (const d of INSTALLED) symlinkSync(d, path.join(real, path.basename(d)));
  await value(app, "add_folder", { path: real });
  const realCount = (await value(app, "list_families", { filter: { query: "", view: "all" } })).length;
  execFileSync("/usr/bin/python3", [path.join(here, "..", "tests", "e2e", "make-families.py"), path.join(tmp, "generated"), String(FAMILIES - realCount)], { stdio: ["ignore", "ignore", "inherit"] });
  await value(app, "add_folder", { path: path.join(tmp, "generated") });
  const families = await value(app, "list_families", { filter: { query: "", view: "all" } });
  await app.until(async () => (await app.session.execute("return Number(document.querySelector('.family-list')?.dataset.count)")) === families.length, "all families in the list", 120_000);
  await app.session.execute("document.querySelector('button[title=\"Grid view\"]').click()");
  console.log(`library: ${families.length} families (${realCount} installed)`);

  // ---- focus moves ---------------------------------------------------------------------
  await focusFamily(app, families[0].name);
  // A real key through the X server each time, timed in the page from its keydown.
  await app.session.execute(`
    window.__downs = [];
    window.addEventListener("keydown", (e) => { if (e.key === "ArrowDown") window.__downs.push(performance.now()); }, true);
  `);
  const WAIT = `
    const [from, done] = arguments;
    const started = performance.now();
    const check = () => {
      const el = document.querySelector("aside.inspector");
      const rows = el ? [...el.querySelectorAll(".styles-list [data-face-state]")] : [];
      const at = window.__downs[window.__downs.length - 1];
      if (at !== undefined && el && el.dataset.family !== from && rows.length > 0 && rows.every((r) => r.dataset.faceState !== "pending")) {
        return done({ ms: performance.now() - at, family: el.dataset.family });
      }
      if (performance.now() - started > 20000) return done({ ms: NaN, family: el?.dataset.family ?? null });
      requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  `;
  await app.session.execute(PROBE_START);
  const times = [];
  let family = families[0].name;
  for (let i = 0; i < PRESSES; i++) {
    App.press("Down");
    const r = await app.session.executeAsync(WAIT, [family]);
    if (Number.isNaN(r.ms)) throw new Error(`Down ${i + 1}: the panel did not show the next family (${r.family})`);
    times.push(r.ms);
    family = r.family;
  }
  const focusTask = await app.session.execute(PROBE_STOP);
  const trips = [];
  for (const f of families.slice(0, 40)) {
    trips.push(await app.session.executeAsync(ROUND_TRIP, [[["family_faces", { family: f.name, system: f.system }], ["family_memberships", { family: f.name }]]]));
  }
  const focusMedian = median(times);
  const tripMedian = median(trips);
  console.log(`focus: ${PRESSES} Down presses, key to Styles tab with faces loaded: median ${ms(focusMedian)}, worst ${ms(Math.max(...times))}; ` +
    `family_faces + family_memberships round trip median ${ms(tripMedian)}; ratio ${(focusMedian / tripMedian).toFixed(2)} (goal: within ${GOAL_RATIO}×): ${focusMedian <= GOAL_RATIO * tripMedian ? "met" : "MISSED"}`);
  console.log(`  longest page task while moving ${ms(focusTask)} (goal: none over ${GOAL_TASK_MS} ms; includes painting): ${focusTask <= GOAL_TASK_MS ? "met" : "MISSED"}`);

  // ---- glyphs of a CJK face --------------------------------------------------------------
  const cjk = families.find((f) => f.name === "Noto Sans CJK JP") ?? families.find((f) => /Noto Sans CJK/.test(f.name));
  if (!cjk) {
    console.log("glyphs: no Noto Sans CJK family installed (fonts-noto-cjk): skipped");
  } else {
    // The family through the search field: the list draws only the cards on screen.
    await setField(app, "input[type=search]", cjk.name);
    await app.until(async () => app.session.execute(
      "return [...document.querySelectorAll('.family-list [data-family]')].some((e) => e.dataset.family === arguments[0])", [cjk.name]),
    "the CJK family in the list");
    await focusFamily(app, cjk.name);
    const chars = await value(app, "face_chars", { id: cjk.defaultId });
    const GLYPHS = `
      const done = arguments[0];
      const t0 = performance.now();
      document.querySelector('.inspector .tabs [aria-label="Glyphs"]').click();
      const check = () => {
        const cells = document.querySelectorAll(".inspector .glyphs .glyph").length;
        if (cells >= 600) return done(performance.now() - t0);
        if (performance.now() - t0 > 30000) return done(NaN);
        requestAnimationFrame(check);
      };
      requestAnimationFrame(check);
    `;
    const shown = [];
    const gtrips = [];
    let glyphTask = 0;
    for (let i = 0; i < 5; i++) {
      await openTab(app, "Styles");
      await app.session.execute(PROBE_START);
      shown.push(await app.session.executeAsync(GLYPHS));
      glyphTask = Math.max(glyphTask, await app.session.execute(PROBE_STOP));
      gtrips.push(await app.session.executeAsync(ROUND_TRIP, [[["face_chars", { id: cjk.defaultId }]]]));
    }
    const g = median(shown);
    const gt = median(gtrips);
    console.log(`glyphs: ${cjk.name} (${chars.length} code points), tab click to 600 cells drawn: median ${ms(g)}; face_chars round trip median ${ms(gt)}; ratio ${(g / gt).toFixed(2)} (goal: within ${GOAL_RATIO}×): ${g <= GOAL_RATIO * gt ? "met" : "MISSED"}`);
    console.log(`  longest page task ${ms(glyphTask)} (goal: none over ${GOAL_TASK_MS} ms; includes painting): ${glyphTask <= GOAL_TASK_MS ? "met" : "MISSED"}`);
  }
} finally {
  await app.stop();
}
