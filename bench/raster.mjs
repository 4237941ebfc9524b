// The page with and without WebKit's compositing, as the screen shows it: composited
// (WEBKIT_FORCE_COMPOSITING_MODE=1) beside not composited (WEBKIT_DISABLE_COMPOSITING_MODE=1, with
// which the window's process loads no GL driver), whichever the application chooses itself (its
// choice is printed): the pictures say whether the page draws the same, the frames whether it
// scrolls as well. A mode scrolls no worse when its median time between frames on screen (grid
// and table) is no higher and its frames for 100 wheel clicks no fewer.
// - Memory at 50,000 faces (their fonts embed licence texts of real lengths, so library.db is a
//   real library's size): the process tree's Pss split by process (the window's, the page's,
//   the network's) and by kind of mapping, 5 s after the families are listed and 5 s after a
//   search over all faces and a scroll to the list's end; a reading while another web engine
//   process runs on the machine is marked not valid and gets no verdict (they share pages).
// - Pictures: every view (the welcome guide, the library as grid and as table with keyboard
//   focus on a card, the inspector's tabs and licence form, the family menu, every sheet and
//   the specimen), each read from the X server once the screen holds still, then compared pixel
//   by pixel between the two modes.
// - Frames that reached the screen: the X server's damage events on the window (bench
//   screen_probe) while the grid and the table of 12,000 families scroll from the top, 400 px per
//   animation frame for 300 frames (the page benchmark's probe, whose own frame intervals are
//   printed beside), and while 100 wheel clicks scroll the grid, 20 ms apart.
// Runs inside tests/shell/with-app-env (bench/raster.sh). GB_RASTER_OUT: where the pictures and
// the differences go; BENCH_RUNS: scroll runs per mode (alternating, default 2); GB_RASTER_PICTURES=0
// leaves the pictures out; GB_RASTER_CORES names the cores the run is pinned to (raster.sh pins it).
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

import { App, tmp } from "../tests/e2e/flow.mjs";
import { contextClick } from "../tests/e2e/input.mjs";
import { clickText, focusFamily, openTab, setField, TABS } from "../tests/e2e/inspector-page.mjs";
import { closeWelcome, importSystemFonts, SKIP_WELCOME, value } from "../tests/e2e/library-page.mjs";
import { press } from "../tests/e2e/settings-page.mjs";
import { deliver, sheet, writePdf } from "../tests/e2e/sheets-page.mjs";
import { SCROLL_PROBE, appProcesses, load, median } from "./page_bench.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const probe = process.env.GB_SCREEN_PROBE;
const out = process.env.GB_RASTER_OUT ?? path.join(tmp, "raster");
const runs = Number(process.env.BENCH_RUNS ?? 2);
const FAMILIES = 12_000;
const FACES = 50_000;
const FAMILY = "DejaVu Sans";
const GOAL_FRAME_MS = 50;
const SCROLL_FRAMES = 300; // 120,000 px of the list, a few seconds at the screen's rate
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const nowMs = () => Number(process.hrtime.bigint()) / 1e6; // CLOCK_MONOTONIC, as screen_probe's

const pinned = process.env.GB_RASTER_CORES ? `pinned to ${process.env.GB_RASTER_CORES} cores` : "not pinned";
const withPictures = process.env.GB_RASTER_PICTURES !== "0";

// The modes, each set by the user's own variable, which the application's choice leaves be.
const MODES = [
  { key: "own", label: "composited (WEBKIT_FORCE_COMPOSITING_MODE=1)", env: "WEBKIT_FORCE_COMPOSITING_MODE" },
  { key: "flat", label: "not composited (WEBKIT_DISABLE_COMPOSITING_MODE=1)", env: "WEBKIT_DISABLE_COMPOSITING_MODE" },
];

async function start(mode) {
  for (const m of MODES) delete process.env[m.env];
  if (mode) process.env[mode.env] = "1";
  const app = await App.start();
  await app.loaded();
  await closeWelcome(app);
  await app.session.cmd("POST", "/timeouts", { script: 600_000 });
  app.window = execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Glyphbarn$"], { encoding: "utf8" }).trim().split("\n")[0];
  // The whole window on the X server's 1280x800 screen, so every picture holds all of it.
  execFileSync("xdotool", ["windowmove", "--sync", app.window, "0", "0"]);
  execFileSync("xdotool", ["windowsize", "--sync", app.window, "1240", "800"]);
  await sleep(300);
  return app;
}

// What the page's process was started with: composited or not, GL libraries mapped or not.
function processes() {
  const { main, web, read } = appProcesses();
  if (!main) return "no application process found";
  const gl = (p) => /libLLVM|\/dri\/|libgallium|libEGL_mesa|libGLX_mesa/.test(read(`/proc/${p}/maps`)) ? "GL driver mapped" : "no GL driver";
  return `window process: ${gl(main)}, page process: ${web ? gl(web) : "none"}`;
}

const settle = (app, quiet = 600) => {
  try {
    execFileSync(probe, ["settle", app.window, String(quiet), "10000"]);
  } catch {
    // still drawing after 10 s (a spinner): the picture shows it as it is
  }
};

// A picture of the view once the screen holds still: the page has drawn two animation frames,
// nothing reached the window for 600 ms, and two pictures taken 600 ms apart are the same (a
// compositor busy for longer than that leaves a stale frame on the screen meanwhile).
async function shot(app, mode, name) {
  await app.until(() => app.session.execute("return !document.querySelector('.spin, [data-face-state=pending]')"), `the faces of ${name}`).catch(() => undefined);
  await app.session.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))");
  const dir = path.join(out, mode.key);
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, `${name}.png`);
  const again = path.join(dir, `${name}.again.png`);
  settle(app);
  execFileSync(probe, ["shot", app.window, file]);
  for (let i = 0; i < 8; i++) {
    settle(app);
    execFileSync(probe, ["shot", app.window, again]);
    if (execFileSync(probe, ["diff", file, again], { encoding: "utf8" }).startsWith("differing 0 ")) break;
    fs.renameSync(again, file);
  }
  fs.rmSync(again, { force: true });
  return name;
}

const escape = (app) => app.session.execute("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))");
const noSheet = (app) => app.until(async () => (await app.root()).sheets.length === 0, "the sheets to close");

// Every view, in one order; answers the names of the pictures taken.
async function tour(app, mode, pdf) {
  const names = [];
  const take = async (name) => names.push(await shot(app, mode, name));
  // The same start in both modes: the inspector open on one family, the grid.
  await app.until(() => app.session.execute(`return !!document.querySelector('.family-list [data-family="${FAMILY}"]')`), `${FAMILY} in the list`);
  await focusFamily(app, FAMILY);
  await app.session.execute(`document.querySelector('button[title="Grid view"]').click()`);
  await deliver(app, "menu", "welcome");
  await app.until(async () => (await app.root()).sheets.includes("welcome"), "the welcome guide");
  const steps = await app.session.execute("return document.querySelectorAll('.ob-steps button').length");
  for (let i = 0; i < steps; i++) {
    await app.session.execute("document.querySelectorAll('.ob-steps button')[arguments[0]].click()", [i]);
    await app.until(() => app.session.execute("return document.querySelectorAll('.ob-steps button')[arguments[0]].getAttribute('aria-current') === 'step'", [i]), `step ${i + 1}`);
    await take(`welcome-${i + 1}`);
  }
  await app.session.execute(SKIP_WELCOME);
  await noSheet(app);

  for (const [layout, title] of [["grid", "Grid view"], ["list", "List"]]) {
    await app.session.execute(`document.querySelector('button[title="${title}"]').click()`);
    await app.until(() => app.session.execute(`return document.querySelector('.family-list')?.dataset.layout === '${layout}'`), `the ${layout} layout`);
    await take(`library-${layout}`);
  }
  for (const label of TABS) {
    await openTab(app, label);
    await take(`inspector-${label.toLowerCase().replace(/\W+/g, "-")}`);
  }
  await clickText(app, ".inspector .license button", "Add License Details");
  await app.until(() => app.session.execute("return !!document.querySelector('.inspector .license-form')"), "the licence form");
  await take("inspector-license-form");
  await clickText(app, ".inspector .license-form button", "Cancel");
  // Keyboard focus: the focus ring on the focused card.
  await app.session.execute(`document.querySelector('button[title="Grid view"]').click()`);
  await app.session.execute(`document.querySelector('.family-list [data-family="${FAMILY}"]')?.focus()`);
  App.press("Right");
  App.press("Left");
  await take("focus-ring");

  await deliver(app, "menu", "settings");
  await app.until(() => sheet(app, "Settings"), "the settings");
  for (const section of ["General", "Activation", "Library", "Web Fonts", "Integrations", "Updates"]) {
    assert.ok(await press(app, ".prefs-side", section), `section ${section}`);
    await take(`settings-${section.toLowerCase().replace(/\W+/g, "-")}`);
  }
  await escape(app);
  await noSheet(app);
  for (const [item, key] of [["smart-filter", "smartFilter"], ["shortcuts", "shortcuts"], ["health", "health"]]) {
    await deliver(app, "menu", item);
    await app.until(async () => (await app.root()).sheets.includes(key), `the sheet of "${item}"`);
    if (item === "health") await app.until(async () => !/Checking/.test((await sheet(app, "Library Health"))?.text ?? "Checking"), "the health report").catch(() => undefined);
    await take(item);
    await escape(app);
    await noSheet(app);
  }
  const row = `.family-list [data-family="${FAMILY}"]`;
  assert.ok(await contextClick(app, row), "the family menu opens");
  await take("family-menu");
  await clickText(app, ".context-menu button, .context-menu [role=menuitem]", "Export Web Font Kit…");
  await app.until(() => sheet(app, "Export Web Font Kit"), "the kit export");
  await take("kit-export");
  await escape(app);
  await noSheet(app);
  assert.ok(await contextClick(app, row), "the family menu opens");
  await clickText(app, ".menu button, .menu .item", "Print Specimen…");
  await app.until(() => app.session.execute("return !!document.querySelector('.specimen-bar')"), "the specimen");
  await take("specimen");
  await clickText(app, ".specimen-bar .btn", "Close");
  await noSheet(app);
  await deliver(app, "open-documents", [pdf]);
  await app.until(async () => (await sheet(app, "Document Fonts"))?.foot || null, "the scanned document");
  await take("document-fonts");
  await escape(app);
  await noSheet(app);
  return names;
}

// Records the frames that reach the window while `action` runs: answers the frames (ms, box)
// from the action's start, and the action's own answer.
async function recordFrames(app, action) {
  const child = spawn(probe, ["frames", app.window], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const all = [];
  const ready = new Promise((resolve) => lines.on("line", (l) => (l === "ready" ? resolve() : all.push(l))));
  const ended = new Promise((resolve) => child.once("exit", resolve));
  await ready;
  const t0 = nowMs();
  const result = await action();
  const t1 = nowMs();
  await sleep(300); // the last frame's damage
  child.stdin.end();
  await ended;
  const frames = all.map((l) => l.split(" ").map(Number)).filter(([t]) => t >= t0 && t <= t1 + 300);
  return { frames, result, ms: t1 - t0 };
}

// Intervals between frames that reached the screen, each frame's box at least half the list
// (a caret or a spinner alone is no frame of the scroll).
function presented({ frames, ms }, minArea) {
  const big = frames.filter(([, , , w, h]) => w * h >= minArea);
  const gaps = big.slice(1).map((f, i) => f[0] - big[i][0]);
  const sorted = [...gaps].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * q))] ?? NaN;
  return { count: big.length, ms, median: at(0.5), p95: at(0.95), longest: sorted.at(-1) ?? NaN };
}

async function scrolls(app) {
  const area = await app.session.execute("const r = document.querySelector('.family-list').getBoundingClientRect(); return [r.left, r.top, r.width, r.height]");
  const minArea = (area[2] * area[3]) / 2;
  const rows = {};
  for (const [layout, title] of [["grid", "Grid view"], ["table", "List"]]) {
    await app.session.execute(`document.querySelector('button[title="${title}"]').click()`);
    await sleep(500);
    settle(app);
    const run = await recordFrames(app, () => app.session.executeAsync(SCROLL_PROBE, [{ selector: ".family-list", limit: SCROLL_FRAMES }]));
    const raf = [...run.result.frames].sort((a, b) => a - b);
    rows[layout] = { screen: presented(run, minArea), raf: { count: raf.length, median: median(raf), longest: raf.at(-1) }, load: load() };
  }
  // The wheel over the grid: 100 clicks, 20 ms apart, from the top.
  await app.session.execute(`document.querySelector('button[title="Grid view"]').click()`);
  await sleep(500);
  await app.session.execute("document.querySelector('.family-list').scrollTop = 0");
  settle(app);
  execFileSync("xdotool", ["mousemove", "--window", app.window, String(Math.round(area[0] + area[2] / 2)), String(Math.round(area[1] + area[3] / 2))]);
  const wheel = await recordFrames(app, async () => {
    execFileSync("xdotool", ["click", "--repeat", "100", "--delay", "20", "5"]);
    const atLastClick = await app.session.execute("return document.querySelector('.family-list').scrollTop");
    settle(app, 300); // the scroll that the clicks set going, to its end
    return [atLastClick, await app.session.execute("return document.querySelector('.family-list').scrollTop")];
  });
  rows.wheel = { screen: presented(wheel, minArea), scrolled: wheel.result, load: load() };
  return rows;
}

// The application's own choice on this machine: composited when its window's process maps a
// GL driver (without compositing it loads none).
function describeChoice() {
  const { main, read } = appProcesses();
  if (!main) return "unknown (no application process found)";
  return /libLLVM|\/dri\/|libgallium|libEGL_mesa|libGLX_mesa/.test(read(`/proc/${main}/maps`))
    ? "composited (a GL driver in the window's process)" : "not composited (no GL driver in the window's process)";
}

const f0 = (x) => (Number.isFinite(x) ? x.toFixed(0) : "-");
const screenLine = (s) => `${s.count} frames on screen in ${f0(s.ms)} ms, between frames median ${f0(s.median)} ms, p95 ${f0(s.p95)}, longest ${f0(s.longest)}`;

fs.rmSync(out, { recursive: true, force: true });
fs.mkdirSync(out, { recursive: true });
const pdf = path.join(tmp, "raster-fonts.pdf");
writePdf(pdf, ["DejaVuSans", "Absent-Regular"]);

// Pictures: the reference first, on a library of the installed DejaVu fonts, then the
// application's choice on the same library.
const pictures = {};
const described = {};
for (const mode of withPictures ? MODES : []) {
  const app = await start(mode);
  try {
    if (mode === MODES[0]) {
      await importSystemFonts(app, ["/usr/share/fonts/truetype/dejavu"]);
      await app.until(async () => (await value(app, "family_faces", { family: FAMILY, system: false })).length > 0, `${FAMILY} imported`);
      await app.until(async () => (await app.toasts()).length === 0, "the toasts to go", 30_000);
    }
    described[mode.key] = processes();
    pictures[mode.key] = await tour(app, mode, pdf);
  } finally {
    await app.stop();
  }
}
if (withPictures) {
  console.log(`pictures of every view (${load()}), in ${out}:`);
  for (const mode of MODES) console.log(`  ${mode.label}: ${described[mode.key]}`);
  let same = 0;
  const differing = [];
  for (const name of pictures.own) {
    const a = path.join(out, "own", `${name}.png`);
    const b = path.join(out, "flat", `${name}.png`);
    const line = execFileSync(probe, ["diff", a, b, path.join(out, `diff-${name}.png`)], { encoding: "utf8" }).trim();
    if (line.startsWith("differing 0 ")) {
      same++;
      fs.rmSync(path.join(out, `diff-${name}.png`));
    } else differing.push(`    ${name}: ${line}`);
  }
  const visible = differing.filter((l) => !/by more than \d+: 0,/.test(l)).length;
  console.log(`  ${same} of ${pictures.own.length} views the same pixel for pixel, ${pictures.own.length - same - visible} more within 16 levels a channel (blending rounded otherwise), ${visible} with larger differences${differing.length ? "; the views that differ (red in the diff- pictures: by more than 16 levels; yellow: less):" : ""}`);
  for (const line of differing) console.log(line);
}

if (runs === 0) process.exit(0);

// Frames: the library of 12,000 families added once (by the application's own choice, which
// is read from its log), then starts alternating between the modes.
let ownChoice = "unknown";
{
  const app = await start(undefined);
  try {
    ownChoice = describeChoice();
    const folder = path.join(tmp, "families");
    execFileSync("/usr/bin/python3", [path.join(here, "..", "tests", "e2e", "make-families.py"), folder, String(FAMILIES), "--faces", String(FACES), "--licences"], { stdio: ["ignore", "ignore", "inherit"] });
    const added = await app.call("add_folder", { path: folder });
    if (!added || !("ok" in added)) throw new Error(`add_folder: ${JSON.stringify(added)}`);
  } finally {
    await app.stop();
  }
}
// The kind of one mapping of a process, by its name in /proc/<pid>/smaps.
function mappingKind(name) {
  if (/libLLVM|\/dri\/|libgallium|libGL|libEGL|libglapi|libz3/.test(name)) return "gl-driver";
  if (/library\.db/.test(name)) return "library.db";
  if (/libwebkit2gtk|libjavascriptcoregtk/.test(name)) return "web-engine";
  if (/^memfd:|^\/dev\/shm|^SYSV|^\/memfd:/.test(name)) return "shared";
  if (name.startsWith("/")) return "other-files";
  return "heaps";
}
const KINDS = ["library.db", "gl-driver", "web-engine", "other-files", "shared", "heaps"];

// The Pss (KiB) of the application's process tree by process role and kind of mapping, and the
// web engine processes running outside it.
function treeMemory() {
  const { main, read } = appProcesses();
  if (!main) return null;
  const parents = new Map();
  for (const p of fs.readdirSync("/proc").filter((x) => /^\d+$/.test(x))) {
    const stat = read(`/proc/${p}/stat`);
    if (stat) parents.set(p, stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
  }
  const inTree = (p) => {
    for (let q = p, n = 0; q && q !== "0" && n < 64; q = parents.get(q), n++) if (q === main) return true;
    return false;
  };
  const roles = {};
  let foreign = 0;
  for (const p of parents.keys()) {
    const cmd = read(`/proc/${p}/cmdline`);
    if (!inTree(p)) {
      if (cmd.includes("WebKitWebProcess")) foreign++;
      continue;
    }
    const role = p === main ? "window" : cmd.includes("WebKitWebProcess") ? "page" : cmd.includes("WebKitNetworkProcess") ? "network" : "other";
    const r = (roles[role] ??= { pss: 0, anon: 0, kinds: {} });
    let kind = "heaps";
    for (const line of read(`/proc/${p}/smaps`).split("\n")) {
      const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
      if (head) {
        kind = mappingKind(head[1]);
        continue;
      }
      const field = /^(Pss|Anonymous):\s+(\d+) kB/.exec(line);
      if (!field) continue;
      const kb = Number(field[2]);
      const k = (r.kinds[kind] ??= { pss: 0, anon: 0 });
      if (field[1] === "Pss") {
        r.pss += kb;
        k.pss += kb;
      } else {
        r.anon += kb;
        k.anon += kb;
      }
    }
  }
  const tree = Object.values(roles).reduce((t, r) => t + r.pss, 0);
  return { tree, roles, foreign };
}
const mib = (kb) => (kb / 1024).toFixed(1);
function memoryLines(m, goalMiB) {
  if (!m) return ["      no application process found"];
  const verdict = m.foreign ? `no verdict: not valid, ${m.foreign} other web engine processes ran` : m.tree / 1024 <= goalMiB ? "met" : "MISSED";
  const lines = [`      tree Pss ${mib(m.tree)} MiB (goal: at most ${goalMiB} MiB): ${verdict}`];
  for (const [role, r] of Object.entries(m.roles)) {
    const kinds = KINDS.filter((k) => r.kinds[k]).map((k) => `${k} ${mib(r.kinds[k].pss)} (Anon ${mib(r.kinds[k].anon)})`);
    lines.push(`      ${role} Pss ${mib(r.pss)} MiB (Anon ${mib(r.anon)}): ${kinds.join("; ")}`);
  }
  return lines;
}

// 5 s after the list, then 5 s after a search over all faces and a scroll to the list's end.
async function memoryReadings(app) {
  await sleep(5000);
  const listed = treeMemory();
  await setField(app, "input[aria-label=Search]", "a");
  await sleep(1500);
  await app.session.execute("const l = document.querySelector('.family-list'); l.scrollTop = l.scrollHeight");
  await sleep(500);
  await setField(app, "input[aria-label=Search]", "");
  await sleep(1500);
  await app.session.execute("const l = document.querySelector('.family-list'); l.scrollTop = l.scrollHeight");
  await sleep(5000);
  const searched = treeMemory();
  await app.session.execute("document.querySelector('.family-list').scrollTop = 0");
  return { listed, searched, load: load() };
}

const results = { own: [], flat: [] };
const memory = { own: [], flat: [] };
for (let i = 0; i < runs; i++) {
  for (const mode of i % 2 ? [...MODES].reverse() : MODES) {
    const app = await start(mode);
    try {
      const count = () => app.session.execute("return Number(document.querySelector('.family-list')?.dataset.count ?? 0)");
      await app.until(async () => (await count()) >= FAMILIES, "the families in the list", 120_000);
      await app.until(() => app.session.execute("return !document.querySelector('[data-face-state=pending]')"), "the first faces").catch(() => undefined);
      memory[mode.key].push(await memoryReadings(app));
      results[mode.key].push(await scrolls(app));
    } finally {
      await app.stop();
    }
  }
}
console.log(`memory at ${FACES} faces, the process tree's Pss by process and kind of mapping (MiB, Anon in brackets), ${pinned}:`);
for (const mode of MODES) {
  console.log(`  ${mode.label}:`);
  for (const [i, m] of memory[mode.key].entries()) {
    console.log(`    run ${i + 1}, 5 s after the families were listed; ${m.load}`);
    for (const line of memoryLines(m.listed, 370)) console.log(line);
    console.log(`    run ${i + 1}, 5 s after a search over all faces and a scroll to the list's end`);
    for (const line of memoryLines(m.searched, 370)) console.log(line);
  }
}
console.log(`frames that reached the screen (X damage on the window, frames drawing at least half the list), ${FAMILIES} families, ${runs} runs a mode alternating, ${pinned}; the application's own choice: ${ownChoice}:`);
let worst = { own: 0, flat: 0 };
for (const mode of MODES) {
  console.log(`  ${mode.label}:`);
  for (const [i, r] of results[mode.key].entries()) {
    for (const layout of ["grid", "table"]) {
      const x = r[layout];
      worst[mode.key] = Math.max(worst[mode.key], x.screen.longest);
      console.log(`    run ${i + 1}, ${layout} 400 px an animation frame: ${screenLine(x.screen)} (animation frames ${x.raf.count}, median ${f0(x.raf.median)} ms, longest ${f0(x.raf.longest)}); ${x.load}`);
    }
    console.log(`    run ${i + 1}, grid by 100 wheel clicks 20 ms apart, until the screen held still: ${screenLine(r.wheel.screen)}; scrolled ${r.wheel.scrolled[0]} px at the last click, ${r.wheel.scrolled[1]} px in all; ${r.wheel.load}`);
  }
}
const medians = (key) => median(results[key].flatMap((r) => [r.grid.screen.median, r.table.screen.median]));
const wheelFrames = (key) => median(results[key].map((r) => r.wheel.screen.count));
const flatNoWorse = medians("flat") <= medians("own") && wheelFrames("flat") >= wheelFrames("own");
const ownNoWorse = medians("own") <= medians("flat") && wheelFrames("own") >= wheelFrames("flat");
console.log(`  longest time between frames on screen while scrolling: composited ${f0(worst.own)} ms, not composited ${f0(worst.flat)} ms (goal: none over ${GOAL_FRAME_MS} ms); ${pinned}; ${load()}`);
const chosen = ownChoice.startsWith("composited") ? "composited" : ownChoice.startsWith("not composited") ? "not composited" : "unknown";
const chosenNoWorse = chosen === "composited" ? ownNoWorse : chosen === "not composited" ? flatNoWorse : false;
console.log(`  SUMMARY ${pinned}: median time between frames on screen composited ${f0(medians("own"))} ms, not composited ${f0(medians("flat"))} ms; frames for 100 wheel clicks composited ${f0(wheelFrames("own"))}, not composited ${f0(wheelFrames("flat"))}: not composited scrolls no worse: ${flatNoWorse ? "yes" : "no"}, composited no worse: ${ownNoWorse ? "yes" : "no"}; the application's own choice here, ${chosen}, no worse: ${chosenNoWorse ? "yes" : "no"}; ${load()}`);
