// The web catalogue views at the Google catalogue's size (1,700 families in the service's shape,
// served by tests/webfixture/server.py), in the real window through WebKitWebDriver:
// - open: the sidebar click to the first frame showing the first screen of cards, beside the bare
//   webfont_catalog round trip through the bridge (answer parsed);
// - search: the search text set at once (no debounce in this view) to the frame with the results;
// - scroll: the grid and the list scrolled from top to bottom, 400 px a frame, longest frame and
//   scripting, beside the library grid of 1,700 generated families scrolled the same way;
// - previews started per card passed while scrolling.
// Run by bench/web_catalogue_page.sh inside tests/shell/with-app-env.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

import { App, tmp } from "../tests/e2e/flow.mjs";
import { closeWelcome } from "../tests/e2e/library-page.mjs";
import { ROUND_TRIP, SCROLL_PROBE, load, median, ms } from "./page_bench.mjs";

const FAMILIES = 1700;
const GOAL_FRAME_MS = 50;
const GOAL_SEARCH_MS = 50;
const here = path.dirname(fileURLToPath(import.meta.url));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The fixture server with the catalogue of FAMILIES families.
const serverDir = path.join(tmp, "bench-webfixture");
fs.mkdirSync(serverDir, { recursive: true });
const full = path.join(serverDir, "google-full.txt");
execFileSync("/usr/bin/python3", [path.join(here, "make_google_metadata.py"), full]);
const text = fs.readFileSync(full, "utf8");
const prefix = text.slice(0, text.indexOf("{"));
const meta = JSON.parse(text.slice(prefix.length));
meta.familyMetadataList = meta.familyMetadataList.slice(0, FAMILIES);
const catalogueFile = path.join(serverDir, "google.txt");
fs.writeFileSync(catalogueFile, prefix + JSON.stringify(meta));
fs.writeFileSync(path.join(serverDir, "overrides.json"), JSON.stringify({ "/metadata/fonts": { file: catalogueFile } }));
const server = spawn("/usr/bin/python3", [path.join(here, "..", "tests", "webfixture", "server.py"), serverDir], { stdio: ["pipe", "pipe", "inherit"] });
const ready = JSON.parse(await new Promise((resolve) => createInterface({ input: server.stdout }).once("line", resolve)));
process.env.GLYPHBARN_TEST_HTTPS_PORT = String(ready.port);
process.env.GLYPHBARN_TEST_CA = ready.ca;
const previewRequests = () =>
  fs.readFileSync(path.join(serverDir, "requests.log"), "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l))
    .filter((r) => r.path === "/css2" && /(^|&)text=/.test(r.query ?? "")).length;

const summary = (r) => {
  const sorted = [...r.frames].sort((a, b) => a - b);
  return {
    frames: r.frames.length, median: sorted[Math.floor(sorted.length / 2)] ?? 0, longest: sorted.at(-1) ?? 0,
    scripting: r.work.reduce((a, b) => a + b, 0), longestWork: Math.max(0, ...r.work), total: r.total, height: r.height, passed: r.passed,
  };
};

const app = await App.start();
try {
  await app.loaded();
  await app.session.cmd("POST", "/timeouts", { script: 600_000 });
  // The welcome guide of the first start is closed: both lists are measured as the user sees
  // them, not redrawn under the guide's blurred backdrop.
  await closeWelcome(app);

  // ---- the library grid of the same size, the reference ----------------------------------
  const folder = path.join(tmp, "families");
  execFileSync("/usr/bin/python3", [path.join(here, "..", "tests", "e2e", "make-families.py"), folder, String(FAMILIES)], { stdio: ["ignore", "ignore", "inherit"] });
  await app.call("add_folder", { path: folder });
  await app.until(async () => (await app.session.execute("return Number(document.querySelector('.family-list')?.dataset.count ?? 0)")) >= FAMILIES, "the library", 300_000);
  await app.session.execute(`document.querySelector('button[title="Grid view"]').click()`);
  await sleep(500);
  const library = summary(await app.session.executeAsync(SCROLL_PROBE, [{ selector: ".family-list" }]));
  console.log(`library grid (${FAMILIES} families, ${library.height} px, 400 px a frame): ${library.frames} frames; longest ${ms(library.longest)}; scripting ${ms(library.scripting)}; ${load()}`);

  // ---- open --------------------------------------------------------------------------------
  const trips = [];
  for (let i = 0; i < 5; i++) {
    trips.push(await app.session.executeAsync(ROUND_TRIP, [[["webfont_catalog", { provider: "google" }]]]));
  }
  const opened = await app.session.executeAsync(`
    const done = arguments[0];
    const t0 = performance.now();
    const check = () => {
      if (document.querySelectorAll(".web-view .card.rf").length > 0) return done(performance.now() - t0);
      requestAnimationFrame(check);
    };
    document.querySelector('.sidebar [data-view="google"]').click();
    requestAnimationFrame(check);
  `);
  console.log(`open Google Fonts (${FAMILIES} families): first screen of cards ${ms(opened)}; bare webfont_catalog round trip ${ms(median(trips))}; ${load()}`);

  // ---- search ------------------------------------------------------------------------------
  const searches = [];
  for (const q of ["Designer 12", "Family 01", "zzz", ""]) {
    searches.push(await app.session.executeAsync(`
      const [q, done] = arguments;
      const input = document.querySelector("input[aria-label=Search]");
      const before = document.querySelector(".web-view").dataset.shown;
      const t0 = performance.now();
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, q);
      input.dispatchEvent(new Event("input", { bubbles: true }));
      const check = () => {
        if (document.querySelector(".web-view").dataset.shown !== before || performance.now() - t0 > 2000) return done(performance.now() - t0);
        requestAnimationFrame(check);
      };
      requestAnimationFrame(check);
    `, [q]));
  }
  const worstSearch = Math.max(...searches);
  console.log(`search: the frame with the results ${searches.map(ms).join(", ")} (goal: under ${GOAL_SEARCH_MS} ms): ${worstSearch < GOAL_SEARCH_MS ? "met" : "MISSED"}; ${load()}`);

  // ---- scroll ------------------------------------------------------------------------------
  let worstFrame = 0;
  for (const [layout, title] of [["grid", "Grid view"], ["list", "List"]]) {
    await app.session.execute(`document.querySelector('button[title="${title}"]').click()`);
    await sleep(1500);
    const before = previewRequests();
    const s = summary(await app.session.executeAsync(SCROLL_PROBE, [{ selector: ".web-view .list" }]));
    await sleep(500);
    const asked = previewRequests() - before;
    worstFrame = Math.max(worstFrame, s.longest);
    const pitch = layout === "grid" ? Math.round(32 * 1.35 + 40) + 13 : Math.round(32 * 1.3 + 44);
    const cols = layout === "grid" ? await app.session.execute("return Math.max(1, Math.floor((document.querySelector('.web-view .list').clientWidth - 13) / 203))") : 1;
    const passed = Math.round(s.passed / pitch) * cols;
    console.log(`scroll of the catalogue ${layout} (${s.height} px): ${s.frames} frames; median ${ms(s.median)}, longest ${ms(s.longest)}; scripting ${ms(s.scripting)} (${(s.scripting / Math.max(1e-9, library.scripting)).toFixed(2)}x the library grid's; goal 1.2x), longest ${ms(s.longestWork)} for one event; previews started ${asked} for ${passed} cards passed (${(asked / Math.max(1, passed)).toFixed(3)} per card); ${load()}`);
  }
  console.log(`longest frame while scrolling the catalogue ${ms(worstFrame)} (goal: none over ${GOAL_FRAME_MS} ms): ${worstFrame <= GOAL_FRAME_MS ? "met" : "MISSED"}; ${load()}`);
} finally {
  await app.stop();
  server.stdin.end();
}
