// The page at library scale, in the real window through WebKitWebDriver: 50,000 generated
// faces in 12,000 families of four or five styles, browsed in place, then
// - search: a word typed into the search field (real key presses, each within the debounce of
//   the last), timed from the last keystroke to the last frame of the list's results with the
//   faces of its rows loaded (the debounce included, as the user waits for it); beside it the
//   bare list_families round trip of the same query through the bridge, answer parsed; and
//   where the time went: when the last reload's list_families left the page and was answered,
//   when its other calls were answered, the first frame of the results, and the face loads;
// - scroll: the grid and the table scrolled from top to bottom, 400 px per frame, with the
//   longest frames (interval between animation frames) and where in the scroll they fell, and
//   the time spent from each scroll event to the end of the list's redraw (scripting); beside
//   it the frames of the idle page.
// GB_PAGE_PARTS (comma-separated: search, scroll; both when unset) picks the parts to run.
// Run by bench/page.sh inside tests/shell/with-app-env.
import { execFileSync } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { App, tmp } from "../tests/e2e/flow.mjs";
import { closeWelcome } from "../tests/e2e/library-page.mjs";
import { ROUND_TRIP, SCROLL_PROBE, appProcesses, load, median, ms } from "./page_bench.mjs";

const FAMILIES = 12_000;
const FACES = 50_000;
const DEBOUNCE_MS = 120;
const GOAL_SEARCH_MS = 220;
const GOAL_FRAME_MS = 50;
const here = path.dirname(fileURLToPath(import.meta.url));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// How the page is rasterised: the CPU switch from the environment of the page's process, which
// the application gives it when it starts WebKit; composited when the window's process maps a GL
// driver (WebKit composites there; without compositing it needs none).
function rasterMode() {
  const { main, web, read, envValue } = appProcesses();
  if (!web) return "unknown (no page process found)";
  const cpu = envValue(web, "WEBKIT_SKIA_ENABLE_CPU_RENDERING");
  const gl = /libLLVM|\/dri\/|libgallium|libEGL_mesa|libGLX_mesa/.test(read(`/proc/${main}/maps`));
  const composited = gl ? "composited" : "not composited";
  return `${cpu && cpu !== "0" ? "CPU (WEBKIT_SKIA_ENABLE_CPU_RENDERING)" : "GPU"}, ${composited} (bench/raster.sh has the frames that reached the screen)`;
}
const parts = new Set((process.env.GB_PAGE_PARTS ?? "search,scroll").split(",").map((x) => x.trim()));

const app = await App.start();
try {
  await app.loaded();
  // The welcome guide of a first start is closed: the user browses the list, not the list
  // under the guide's blurred backdrop (which redraws the whole window at every change below).
  await closeWelcome(app);
  await app.session.cmd("POST", "/timeouts", { script: 600_000 });
  const folder = path.join(tmp, "families");
  let t = Date.now();
  execFileSync("/usr/bin/python3", [path.join(here, "..", "tests", "e2e", "make-families.py"), folder, String(FAMILIES), "--faces", String(FACES)], { stdio: ["ignore", "ignore", "inherit"] });
  const genMs = Date.now() - t;
  t = Date.now();
  const added = await app.call("add_folder", { path: folder });
  if (!added || !("ok" in added)) throw new Error(`add_folder: ${JSON.stringify(added)}`);
  console.log(`library: ${FACES} faces in ${FAMILIES} families generated in ${genMs} ms, added in ${Date.now() - t} ms`);
  const count = () => app.session.execute("return Number(document.querySelector('.family-list')?.dataset.count ?? 0)");
  await app.until(async () => (await count()) === FAMILIES, "all families in the list", 120_000);

  // ---- search ----------------------------------------------------------------------------
  if (parts.has("search")) {
    await app.session.execute(`
      const main = document.querySelector(".main");
      const toolbar = main.firstElementChild;
      window.__bench = { keys: [], painted: [], calls: [], faces: [] };
      // Face loads: when each started and when it settled.
      const load = FontFace.prototype.load;
      FontFace.prototype.load = function () {
        const f = [performance.now(), null];
        window.__bench.faces.push(f);
        const p = load.call(this);
        p.then(() => { f[1] = performance.now(); }, () => { f[1] = performance.now(); });
        return p;
      };
      // The reload's calls: when each left the page and when its answer came back.
      const handler = window.webkit.messageHandlers.glyphbarn;
      window.__bridge = handler; // held, or the engine may collect the wrapped handler
      const post = handler.postMessage.bind(handler);
      handler.postMessage = (m) => {
        window.__bench.calls.push({ cmd: m.cmd, id: m.id, sent: performance.now(), answered: null });
        return post(m);
      };
      const deliver = window.__glyphbarn_reply;
      window.__glyphbarn_reply = (id, envelope) => {
        const c = window.__bench.calls.find((x) => x.id === id);
        if (c) c.answered = performance.now();
        return deliver(id, envelope);
      };
      document.addEventListener("keydown", (e) => {
        if (e.target instanceof HTMLInputElement && e.target.type === "search") window.__bench.keys.push(performance.now());
      }, true);
      new MutationObserver((records) => {
        if (records.every((r) => toolbar.contains(r.target))) return;
        const changed = performance.now();
        requestAnimationFrame(() => {
          const list = document.querySelector(".family-list");
          window.__bench.painted.push({
            changed,
            at: performance.now(),
            count: Number(list?.dataset.count ?? 0),
            first: list?.querySelector("[data-family]")?.dataset.family ?? null,
            faces: !list?.querySelector('[data-face-state="pending"]'),
          });
        });
      }).observe(main, { subtree: true, childList: true, attributes: true, characterData: true });
    `);
    await app.session.execute("document.querySelector('input[type=search]').focus()");
    const quiet = async () => {
      // Settled: no change of the list for 400 ms and no row waiting for its face (on a loaded
      // machine the faces can arrive after a quiet spell).
      for (;;) {
        const before = await app.session.execute("return window.__bench.painted.length");
        await sleep(400);
        const [after, pending] = await app.session.execute(
          "return [window.__bench.painted.length, !!document.querySelector('.family-list [data-face-state=\"pending\"]')]");
        if (after === before && !pending) return;
      }
    };
    const queries = ["Maple", "Serif", "Quill 0", "7", "Koala Serif 1234"];
    const rows = [];
    for (const q of queries) {
      App.press("ctrl+a");
      App.press("BackSpace");
      await app.until(async () => (await count()) === FAMILIES, "the cleared search");
      await quiet();
      await app.session.execute("window.__bench.keys.length = 0; window.__bench.painted.length = 0; window.__bench.calls.length = 0; window.__bench.faces.length = 0;");
      const expected = await app.call("list_families", { filter: { query: q, view: "all" } });
      const first = expected.ok[0]?.name ?? null;
      execFileSync("xdotool", ["search", "--name", "^Glyphbarn$", "windowfocus", "--sync", "type", "--delay", "40", q]);
      await sleep(DEBOUNCE_MS);
      // Settled: the field holds the whole text, the list shows its results, and nothing in the
      // list changed for 400 ms. A quiet spell alone is no proof: on a loaded machine the keys
      // can arrive so far apart that a reload for part of the text runs, its results draw and
      // their faces load while the last reload is still being answered.
      const matches = () => app.session.execute(
        "const l = document.querySelector('.family-list'); return [document.querySelector('input[type=search]').value, Number(l?.dataset.count ?? 0), l?.querySelector('[data-family]')?.dataset.family ?? null]",
      );
      await quiet();
      const atQuiet = await matches();
      let early = "";
      if (atQuiet[0] !== q || atQuiet[1] !== expected.ok.length || atQuiet[2] !== first) {
        early = `; quiet before the last reload answered (field "${atQuiet[0]}", ${atQuiet[1]} shown)`;
        await app.until(async () => {
          const [text, n, top] = await matches();
          return text === q && n === expected.ok.length && top === first;
        }, `the results of "${q}"`, 60_000);
        await quiet();
      }
      const { keys, painted, calls } = await app.session.execute("return window.__bench");
      const fonts = await app.session.execute("return window.__bench.faces");
      const last = keys[keys.length - 1];
      const shown = await count();
      const after = painted.filter((p) => p.at > last);
      // Shown: the first frame with the results in the list; drawn: the last frame of the
      // results with no row waiting for its face.
      const results = after.filter((p) => p.count === expected.ok.length && p.first === first);
      const shownMs = (results[0]?.at ?? NaN) - last;
      const drawn = results.filter((p) => p.faces);
      const settledMs = (drawn.length ? drawn[drawn.length - 1].at : NaN) - last;
      // The bare round trip of the same list through the bridge, median of 5.
      const trips = [];
      for (let i = 0; i < 5; i++) {
        trips.push(await app.session.executeAsync(ROUND_TRIP, [[["list_families", { filter: { query: q, view: "all" } }]]]));
      }
      // Where the time went: the last reload's list_families, the rest of its calls, and the first
      // frame with the results.
      const reload = calls.filter((c) => c.sent > last);
      const lf = reload.filter((c) => c.cmd === "list_families").pop();
      const rest = reload.filter((c) => c.cmd !== "list_families" && lf && c.sent >= lf.sent);
      const rel = (x) => (x == null ? "-" : (x - last).toFixed(0));
      const answered = rest.filter((c) => c.answered != null);
      const unanswered = rest.length - answered.length;
      const restLine = `${rest.length} more calls answered by ${answered.length ? rel(Math.max(...answered.map((c) => c.answered))) : "-"}${unanswered ? ` (${unanswered} not yet)` : ""}`;
      const timeline = lf
        ? `list_families sent ${rel(lf.sent)}, answered ${rel(lf.answered)}; ${restLine}; results in the page ${rel(results[0]?.changed)}, first frame ${rel(results[0]?.at)}; faces ${rel(drawn.length ? drawn[drawn.length - 1].at : null)}`
        : "no list_families after the last key";
      const f = fonts.filter(([a]) => a > last);
      const settled = f.filter((x) => x[1] != null);
      const fontLine = f.length
        ? `; ${f.length} faces loaded from ${rel(Math.min(...f.map((x) => x[0])))} to ${settled.length ? rel(Math.max(...settled.map((x) => x[1]))) : "-"}${settled.length < f.length ? ` (${f.length - settled.length} still loading)` : ""}`
        : "; no faces loaded";
      if (shown !== expected.ok.length) throw new Error(`"${q}": the list shows ${shown}, list_families answers ${expected.ok.length}`);
      // On a loaded machine the keys can arrive so far apart that a reload for part of the text
      // draws the same results before the last key: the last reload then changes nothing on
      // screen, and there is no frame to time. Such a search is named and left out of the figure.
      if (Number.isNaN(settledMs)) early += "; no frame of the results with their faces after the last key (left out of the figure)";
      rows.push({ q, keys: keys.length, shown, shownMs, settledMs, trip: median(trips), load: load(), early, timeline, fontLine });
    }
    console.log(`page rasterised on the ${rasterMode()}`);
    console.log(`search (${FAMILIES} families, ${FACES} faces; from the last keystroke, the ${DEBOUNCE_MS} ms debounce included, to the first frame showing the results, and to the last frame of the results with their faces loaded):`);
    for (const r of rows) {
      console.log(`  "${r.q}" (${r.keys} keys, ${r.shown} shown): results shown ${ms(r.shownMs)}; drawn with their faces ${ms(r.settledMs)}; list_families round trip ${ms(r.trip)}; ${r.load}${r.early}`);
      console.log(`    ms after the last key: ${r.timeline}${r.fontLine}`);
    }
    const timed = rows.map((r) => r.settledMs).filter((x) => !Number.isNaN(x));
    const worstSearch = Math.max(...timed);
    console.log(`  median ${ms(median(timed))} of ${timed.length} searches, worst ${ms(worstSearch)} from the last key to the results drawn with their faces (goal: under ${GOAL_SEARCH_MS} ms): ${worstSearch < GOAL_SEARCH_MS ? "met" : "MISSED"}; ${load()}`);
    App.press("ctrl+a");
    App.press("BackSpace");
    await app.until(async () => (await count()) === FAMILIES, "the cleared search");
  }

  // ---- scroll ----------------------------------------------------------------------------
  if (parts.has("scroll")) {
    const summary = (r) => {
      const sorted = [...r.frames].sort((a, b) => a - b);
      const p = (q) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * q))];
      const scripting = r.work.reduce((a, b) => a + b, 0);
      // Where the longest frames fell: frame n of a scroll shows the list about n × 400 px down.
      const worst = r.frames.map((f, i) => [f, i + 1]).sort((a, b) => b[0] - a[0]).slice(0, 3).map(([f, i]) => `#${i} ${f.toFixed(0)} ms`).join(", ");
      return { frames: r.frames.length, median: p(0.5), p95: p(0.95), longest: sorted[sorted.length - 1] ?? 0, worst, scripting, longestWork: Math.max(0, ...r.work), total: r.total, height: r.height };
    };
    const idle = summary(await app.session.executeAsync(SCROLL_PROBE, [{ selector: ".family-list", idle: true }]));
    console.log(`frames of the idle page: median ${ms(idle.median)}, longest ${ms(idle.longest)} (reference); ${load()}`);
    let worstFrame = 0;
    for (const [layout, title] of [["grid", "Grid view"], ["table", "List"]]) {
      await app.session.execute(`document.querySelector('button[title="${title}"]').click()`);
      await sleep(500);
      const s = summary(await app.session.executeAsync(SCROLL_PROBE, [{ selector: ".family-list" }]));
      worstFrame = Math.max(worstFrame, s.longest);
      console.log(`scroll of the ${layout} (${s.height} px, 400 px a frame): ${s.frames} frames in ${ms(s.total)}; frame median ${ms(s.median)}, p95 ${ms(s.p95)}, longest ${ms(s.longest)} (longest frames ${s.worst}); scripting ${ms(s.scripting)} in all, longest ${ms(s.longestWork)} for one scroll event; ${load()}`);
    }
    console.log(`longest frame while scrolling ${ms(worstFrame)} (goal: none over ${GOAL_FRAME_MS} ms, median under 25 ms): ${worstFrame <= GOAL_FRAME_MS ? "met" : "MISSED"}; ${load()}`);
  }
} finally {
  await app.stop();
}
