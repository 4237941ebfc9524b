// The type specimen at the size the page prints at once: sixty Noto families browsed in place,
// all selected, the specimen opened on the first fifty. Measured in the real window through
// WebKitWebDriver, from the click on "Print Specimen…" to the frame whose Print button is
// enabled (every face of the fifty families loaded), beside a bare page script in the same window
// that loads the same face files as `FontFace`s through the same font-scheme URLs. The two sides
// alternate, each after a reload of the page so that neither finds the other's faces loaded. The
// faces the library list's previews load after a reload are counted: the specimen finds them
// loaded, the bare script loads them again as faces of its own.
// Run by bench/specimen.sh inside tests/shell/with-app-env.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import { App, tmp } from "../tests/e2e/flow.mjs";
import { contextClick } from "../tests/e2e/input.mjs";
import { clickText } from "../tests/e2e/inspector-page.mjs";
import { closeWelcome, value } from "../tests/e2e/library-page.mjs";
import { load, ms } from "./page_bench.mjs";

const NOTO = "/usr/share/fonts/truetype/noto";
const SELECTED = 60;
const PAIRS = 5;
const GOAL_RATIO = 1.3;
const spread = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
  return { median: m, low: s[0], high: s.at(-1) };
};
const show = (xs) => {
  const s = spread(xs);
  return `median ${ms(s.median)} (${ms(s.low)} to ${ms(s.high)}; ${xs.map((x) => x.toFixed(0)).join(", ")})`;
};

// The Noto families of the system's Noto folder with the most styles first, with their files;
// the colour emoji font has no outlines and is left out.
function notoFamilies() {
  if (!fs.existsSync(NOTO)) return [];
  const out = execFileSync("fc-list", ["--format", "%{family[0]}\t%{file}\n", ":"], { encoding: "utf8" });
  const byFamily = new Map();
  for (const line of out.split("\n")) {
    const [family, file] = line.split("\t");
    if (!file?.startsWith(`${NOTO}/`) || /Emoji/i.test(file)) continue;
    byFamily.set(family, [...(byFamily.get(family) ?? []), file]);
  }
  return [...byFamily].sort((a, b) => b[1].length - a[1].length || a[0].localeCompare(b[0]));
}

const chosen = notoFamilies().slice(0, SELECTED);
if (chosen.length < SELECTED) {
  console.log(`specimen: skipped, the system has ${chosen.length} Noto families in ${NOTO}, ${SELECTED} are needed`);
  process.exit(0);
}
const browsed = path.join(tmp, "bench-noto");
fs.mkdirSync(browsed, { recursive: true });
for (const [, files] of chosen) for (const f of files) fs.copyFileSync(f, path.join(browsed, path.basename(f)));

// From the click on the menu's "Print Specimen…" to the first frame with Print enabled.
const OPEN = `
  const done = arguments[0];
  const item = [...document.querySelectorAll(".menu button, .menu .item")].find((e) => e.textContent.trim() === "Print Specimen…");
  if (!item) return done({ error: "no Print Specimen… in the menu" });
  const t0 = performance.now();
  item.click();
  const check = () => {
    const button = document.querySelector(".specimen-sheet .specimen-bar .btn.primary");
    if (button && !button.disabled) {
      return done({
        ms: performance.now() - t0,
        pages: document.querySelectorAll(".specimen-page").length,
        faces: [...new Set([...document.querySelectorAll(".specimen-style")].map((s) => s.dataset.face))],
      });
    }
    requestAnimationFrame(check);
  };
  requestAnimationFrame(check);
`;

// The bare side: every face file loaded as a FontFace and added to the document, in parallel.
const BARE = `
  const [ids, tag, done] = arguments;
  const t0 = performance.now();
  const faces = ids.map((id) => new FontFace("bare-" + tag + "-" + id, 'url("font://localhost/' + id + '")', { display: "block" }));
  Promise.all(faces.map((f) => f.load())).then(
    () => {
      for (const f of faces) document.fonts.add(f);
      requestAnimationFrame(() => done({ ms: performance.now() - t0, loaded: faces.filter((f) => f.status === "loaded").length }));
    },
    (e) => done({ error: String(e) }),
  );
`;

const app = await App.start();
try {
  await app.loaded();
  await closeWelcome(app);
  await app.session.cmd("POST", "/timeouts", { script: 600_000 });
  const added = await app.call("add_folder", { path: browsed });
  if (!("ok" in added)) throw new Error(`add_folder: ${JSON.stringify(added)}`);
  await app.until(async () => (await value(app, "list_families", { filter: { view: "all", query: "" } })).length === SELECTED,
    `${SELECTED} families browsed in place`, 300_000);

  const warm = [];
  let ids = [];
  // A fresh page: the library view with every family selected and the context menu open on the first.
  const fresh = async () => {
    await app.session.cmd("POST", "/refresh", {});
    await app.until(async () => (await app.session.execute("return document.readyState")) === "complete", "the page to load");
    await app.loaded();
    await app.session.click(await app.session.find('.sidebar [data-view="all"]'));
    const first = await app.until(
      () => app.session.execute(`return document.querySelectorAll(".family-list [data-family]").length > 0 ? document.querySelector(".family-list [data-family]").dataset.family : null`),
      "the list drawn",
    );
    // The list's own previews settle before either side starts; the faces they loaded are counted
    // (the specimen finds those loaded, the bare script loads them again as faces of its own).
    await app.session.executeAsync("const done = arguments[0]; document.fonts.ready.then(() => setTimeout(done, 500))");
    if (ids.length > 0) {
      warm.push(await app.session.execute(`
        const ids = new Set(arguments[0].map((id) => "gb-" + id));
        return [...document.fonts].filter((f) => f.status === "loaded" && ids.has(f.family.replace(/"/g, ""))).length;
      `, [ids]));
    }
    return first;
  };
  const openSpecimen = async () => {
    const first = await fresh();
    await app.session.click(await app.session.find(`.family-list [data-family="${first}"]`));
    App.press("ctrl+a");
    await app.until(
      () => app.session.execute(`return document.querySelectorAll(".family-list .selected, .family-list [aria-selected=true]").length > 1`),
      "every family selected",
    );
    if (!(await contextClick(app, `.family-list [data-family="${first}"]`))) throw new Error("no context menu");
    const r = await app.session.executeAsync(OPEN);
    if (r.error) throw new Error(r.error);
    await clickText(app, ".specimen-bar .btn", "Close");
    await app.until(async () => !(await app.root()).sheets.includes("specimen"), "the specimen to close");
    return r;
  };
  const bare = async (ids, tag) => {
    await fresh();
    const r = await app.session.executeAsync(BARE, [ids, tag]);
    if (r.error) throw new Error(`bare loads: ${r.error}`);
    if (r.loaded !== ids.length) throw new Error(`bare loads: ${r.loaded} of ${ids.length} faces loaded`);
    return r.ms;
  };

  // The first opening also reads the files from disk for the first time; it names the faces.
  const first = await openSpecimen();
  ids = first.faces.map((f) => Number(/^gb-(\d+)$/.exec(f)?.[1])).filter((id) => id > 0);
  if (ids.length !== first.faces.length) throw new Error(`faces not from the library: ${first.faces.join(", ")}`);
  console.log(`specimen of ${first.pages} Noto families (${ids.length} faces): first opening ${ms(first.ms)}; ${load()}`);

  const specimen = [];
  const bareLoads = [];
  for (let i = 0; i < PAIRS; i++) {
    const sides = [async () => specimen.push((await openSpecimen()).ms), async () => bareLoads.push(await bare(ids, i))];
    if (i % 2) sides.reverse();
    for (const side of sides) await side();
  }
  const ratio = spread(specimen).median / Math.max(1e-9, spread(bareLoads).median);
  console.log(`specimen opening to Print enabled: ${show(specimen)}; ${load()}`);
  console.log(`bare FontFace loads of the same ${ids.length} faces: ${show(bareLoads)}; ${load()}`);
  console.log(`faces of the specimen the list's previews had loaded before each side: ${spread(warm).median} (median; ${spread(warm).low} to ${spread(warm).high})`);
  console.log(`specimen ${ratio.toFixed(2)}x the bare loads (goal: within ${GOAL_RATIO}x): ${ratio <= GOAL_RATIO ? "met" : "MISSED"}; ${load()}`);
} finally {
  await app.stop();
}
