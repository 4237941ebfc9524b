// The Library Health sheet at library scale, in the real window through WebKitWebDriver:
// 2,000 generated families browsed in place from two folders holding the same files, so every
// face is a duplicate group of two. Then
// - open: from the menu's "health" to the first frame with the list drawn, beside the bare
//   library_health round trip through the bridge (answer parsed), medians of 5;
// - scroll: the list from top to bottom, 400 px a frame, with the script time of each scroll
//   event (from the event to the end of the list's redraw) and the frame intervals.
// Run by bench/health_sheet.sh inside tests/shell/with-app-env.
import { execFileSync } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { App, tmp } from "../tests/e2e/flow.mjs";
import { closeWelcome, value } from "../tests/e2e/library-page.mjs";
import { ROUND_TRIP, SCROLL_PROBE, load, median, ms } from "./page_bench.mjs";

const GROUPS = 2000;
const RUNS = 5;
const GOAL_RATIO = 2;
const GOAL_SCRIPT_MS = 50;
const here = path.dirname(fileURLToPath(import.meta.url));

// From the menu event to the frame after the list's first face line is in the page.
const OPEN = `
  const done = arguments[0];
  const t0 = performance.now();
  window.__glyphbarn_event("menu", JSON.stringify("health"));
  const check = () => {
    if (document.querySelector(".health-list .health-face")) return requestAnimationFrame(() => done(performance.now() - t0));
    if (performance.now() - t0 > 60000) return done(NaN);
    requestAnimationFrame(check);
  };
  requestAnimationFrame(check);
`;

const CLOSE = `
  const d = document.querySelector('[role=dialog][aria-label="Library Health"]');
  [...d.querySelectorAll("button")].find((b) => b.textContent === "Done").click();
`;

const app = await App.start();
try {
  await app.loaded();
  await closeWelcome(app).catch(() => undefined);
  await app.session.cmd("POST", "/timeouts", { script: 600_000 });
  const first = path.join(tmp, "health-a");
  const second = path.join(tmp, "health-b");
  execFileSync("/usr/bin/python3", [path.join(here, "..", "tests", "e2e", "make-families.py"), first, String(GROUPS)], { stdio: ["ignore", "ignore", "inherit"] });
  execFileSync("cp", ["-r", first, second]);
  await value(app, "add_folder", { path: first });
  await value(app, "add_folder", { path: second });
  const report = await app.until(async () => {
    const r = await value(app, "library_health");
    return r.duplicates.length >= GROUPS ? r : null;
  }, "the duplicate groups", 300_000);
  console.log(`library: ${report.duplicates.length} duplicate groups, ${report.duplicates.reduce((n, g) => n + g.faces.length, 0)} faces`);

  // The list behind the sheet first loads the faces of its cards: measured after it is done.
  await app.until(async () => app.session.execute(
    "const l = document.querySelector('.family-list'); return !!l && !l.querySelector('[data-face-state=pending]')"),
  "the family list to settle", 300_000);
  const opened = [];
  const trips = [];
  for (let i = 0; i < RUNS; i++) {
    trips.push(await app.session.executeAsync(ROUND_TRIP, [[["library_health", {}]]]));
    opened.push(await app.session.executeAsync(OPEN));
    if (i < RUNS - 1) await app.session.execute(CLOSE);
  }
  if (opened.some(Number.isNaN)) throw new Error(`the list was not drawn: ${opened}`);
  const o = median(opened);
  const t = median(trips);
  console.log(`open: menu to the list drawn median ${ms(o)} (all ${opened.map(ms).join(", ")}); library_health round trip median ${ms(t)}; ratio ${(o / t).toFixed(2)} (goal: within ${GOAL_RATIO}×): ${o <= GOAL_RATIO * t ? "met" : "MISSED"}; ${load()}`);

  const s = await app.session.executeAsync(SCROLL_PROBE, [{ selector: ".health-list" }]);
  const sorted = [...s.frames].sort((a, b) => a - b);
  const longestWork = Math.max(0, ...s.work);
  console.log(`scroll (${s.height} px, 400 px a frame): ${s.frames.length} frames in ${ms(s.total)}; frame median ${ms(median(sorted))}, longest ${ms(sorted.at(-1) ?? 0)}; ` +
    `script time of a scroll event longest ${ms(longestWork)} (goal: none over ${GOAL_SCRIPT_MS} ms): ${longestWork <= GOAL_SCRIPT_MS ? "met" : "MISSED"}; ${load()}`);
} finally {
  await app.stop();
}
