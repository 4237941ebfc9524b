// The web catalogues as a user browses them in the running test build, its web requests routed
// to the local HTTPS test server with a generated Google catalogue of 1,700 families: the cards
// come after a spinner, each ends in its own preview face, a fast scroll asks for few previews,
// search, chips and sort narrow the list, the inspector copies the embed code and adds a family,
// a refused download is reported, Font Squirrel styles are named from the archive's files, a
// catalogue whose server cannot be reached says so in words with Try Again in place of a
// spinner, without an error toast, and again without a new call when opened again, and a specimen of three families prints to a PDF with each
// family on its own sheets. Screenshots light and dark.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { App, tmp } from "../flow.mjs";
import { clickWith, CONTROL, contextClick, doubleClick } from "../input.mjs";
import { closeWelcome, value } from "../library-page.mjs";
import { FixtureServer } from "../web-fixture.mjs";
import { clickText, setField } from "../inspector-page.mjs";

const here = path.dirname(new URL(import.meta.url).pathname);
const METADATA = path.resolve(here, "../../webfixture/google-metadata.txt");
const serverDir = path.join(tmp, "webfixture-views");
const pdf = path.join(tmp, "specimen.pdf");
const FAMILIES = 1700;
const CATEGORIES = ["Sans Serif", "Serif", "Display", "Handwriting", "Monospace"];
const DESIGNERS = ["Ada Quill", "Bo Serif", "Cyd Mono", "Dee Ink", "Eli Stroke", "Fay Glyph", "Gus Kern"];
const INSTALLED = "DejaVu Sans Mono"; // the fixture serves DejaVu Sans Mono for it: the library's name matches
const REFUSED = "Refused Sans";

let app;

// The catalogue in the service's own shape: the fixture's first family as the pattern.
function writeCatalogue(file) {
  const text = readFileSync(METADATA, "utf8");
  const prefix = text.slice(0, text.indexOf("{"));
  const meta = JSON.parse(text.slice(prefix.length));
  const pattern = meta.familyMetadataList[0];
  const list = [];
  for (let i = 0; i < FAMILIES; i++) {
    // The fixture serves DejaVu Sans for Open Sans and DejaVu Serif for Roboto.
    const named = { 3: INSTALLED, 5: REFUSED, 7: "Open Sans", 9: "Roboto" };
    const family = named[i] ?? `Sample ${String(i).padStart(4, "0")} Text`;
    const fonts = i === 5 ? { 400: pattern.fonts["400"] } : pattern.fonts;
    list.push({
      ...pattern,
      family,
      category: CATEGORIES[i % CATEGORIES.length],
      designers: [DESIGNERS[i % DESIGNERS.length]],
      fonts,
      axes: i % 4 === 0 ? pattern.axes : [],
      dateAdded: `20${String(10 + (i % 15)).padStart(2, "0")}-${String(1 + (i % 12)).padStart(2, "0")}-01`,
      popularity: i + 1,
      defaultSort: i + 1,
    });
  }
  writeFileSync(file, prefix + JSON.stringify({ ...meta, familyMetadataList: list }));
  return list;
}

const fixture = new FixtureServer(serverDir);
const startServer = () => fixture.start();
const stopServer = () => fixture.stop();

const requests = () => fixture.requests();
const previewRequests = () => requests().filter((r) => r.path === "/css2" && /(^|&)text=/.test(r.query ?? "")).length;

let catalogue;
before(async () => {
  const catalogueFile = path.join(serverDir, "google-1700.txt");
  mkdirSync(serverDir, { recursive: true });
  catalogue = writeCatalogue(catalogueFile);
  writeFileSync(
    path.join(serverDir, "overrides.json"),
    JSON.stringify({
      "/metadata/fonts": { file: catalogueFile },
      "/s/refusedsans/v1/RefusedSans-400.ttf": { status: 403 },
    }),
  );
  const { port, ca } = await startServer();
  process.env.GLYPHBARN_TEST_HTTPS_PORT = String(port);
  process.env.GLYPHBARN_TEST_CA = ca;
  rmSync(pdf, { force: true });
  app = await App.start(["--print-to", pdf]);
  await app.loaded();
  await closeWelcome(app);
  await app.session.cmd("POST", "/timeouts", { script: 300_000 });
});
after(async () => {
  await app?.stop();
  await stopServer();
});

// What the catalogue view shows now.
const VIEW = `
  const list = document.querySelector(".web-view .list");
  const cards = [...document.querySelectorAll(".web-view [data-id]")];
  const box = list?.getBoundingClientRect();
  const onScreen = cards.filter((c) => {
    const r = c.getBoundingClientRect();
    return box && r.bottom > box.top && r.top < box.bottom;
  });
  return {
    loading: !!document.querySelector(".web-view .web-loading"),
    count: document.querySelector(".filters .refresh")?.textContent ?? "",
    shown: Number(document.querySelector(".web-view")?.dataset.shown ?? -1),
    ids: cards.map((c) => c.dataset.id),
    onScreen: onScreen.map((c) => ({ id: c.dataset.id, face: c.dataset.face ?? null })),
    selected: document.querySelector(".web-view .selected")?.dataset.id ?? null,
    fonts: [...document.fonts].filter((f) => f.status === "loaded").map((f) => f.family.replace(/"/g, "")),
    scrollTop: list?.scrollTop ?? 0,
    scrollHeight: list?.scrollHeight ?? 0,
    height: list?.clientHeight ?? 0,
  };
`;
const view = () => app.session.execute(VIEW);

// The list area of a catalogue that could not load: its text, Try Again, the chip and spinners.
const failedView = () =>
  app.session.execute(`
    const failed = document.querySelector(".web-view .web-failed");
    return failed && {
      text: failed.querySelector("p")?.textContent ?? "",
      retry: [...failed.querySelectorAll("button")].map((b) => b.textContent),
      chip: document.querySelector(".filters .refresh")?.textContent ?? null,
      spinners: document.querySelectorAll(".web-view .spin").length,
    };
  `);

// After a failed load: the reason and one Try Again, no count, no "Loading…", no spinner.
async function assertFailedView(what) {
  const failed = await app.until(failedView, what);
  assert.equal(failed.text, "Couldn't reach api.fontshare.com. Check your connection, then Try Again.");
  assert.deepEqual([failed.retry, failed.chip, failed.spinners], [["Try Again"], "", 0]);
  return failed;
}
const toasts = async () => (await app.toasts()).filter((t) => !t.importing);

// Every card on screen in its own loaded preview face.
const allPreviewed = (what) =>
  app.until(async () => {
    const v = await view();
    return v.onScreen.length > 0 && v.onScreen.every((c) => c.face && v.fonts.includes(c.face)) ? v : null;
  }, what);

async function openSource(id) {
  await app.session.execute(`
    window.__sawSpinner = false;
    new MutationObserver((_, o) => {
      if (document.querySelector(".web-view .web-loading")) { window.__sawSpinner = true; o.disconnect(); }
    }).observe(document.body, { childList: true, subtree: true });
  `);
  await app.session.click(await app.session.find(`.sidebar [data-view="${id}"]`));
}

test("Google Fonts: cards in their own faces, a fast scroll, search, chips, sort and the keys", async (t) => {
  await openSource("google");
  const first = await allPreviewed("the first screen of cards in their faces");
  assert.equal(await app.session.execute("return window.__sawSpinner"), true, "a spinner before the cards");
  assert.equal(first.count, "1,700 families");
  assert.deepEqual(await app.errorToasts(), []);

  // Down with no selection selects the first card.
  App.press("Down");
  await app.until(async () => (await view()).selected === catalogue[0].family, "Down to select the first card");
  await app.screenshot("web-catalogue-views-grid-light");

  // From the top to the bottom at 400 px a frame. How many previews start depends on how long
  // a frame takes here (a card waits 60 ms before it asks), so the figure is only reported; the
  // check below jumps across the list, where no card that passes by may ask.
  const before = previewRequests();
  const passed = await app.session.executeAsync(`
    const done = arguments[0];
    const list = document.querySelector(".web-view .list");
    list.scrollTop = 0;
    const step = () => {
      if (list.scrollTop + list.clientHeight >= list.scrollHeight - 1) return done(list.scrollTop);
      list.scrollTop += 400;
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  `);
  const atBottom = await allPreviewed("the last screen of cards in their faces");
  const pitch = Math.round(32 * 1.35 + 40) + 13;
  const columns = Math.max(1, Math.floor((await app.session.execute("return document.querySelector('.web-view .list').clientWidth") - 13) / 203));
  const rowsPassed = Math.floor(passed / pitch) * columns;
  t.diagnostic(`${previewRequests() - before} previews asked for while ${rowsPassed} cards passed at 400 px a frame`);
  assert.ok(atBottom.ids.includes(catalogue.at(-1).family), "the last family at the bottom");

  // Back to the top in steps of a screen within one task: the cards built on the way are gone
  // before their wait is over, so only the last screen asks.
  const jumpFrom = previewRequests();
  await app.session.execute(`
    const list = document.querySelector(".web-view .list");
    for (let y = list.scrollTop; y > 0; y -= list.clientHeight) { list.scrollTop = y; list.dispatchEvent(new Event("scroll")); }
    list.scrollTop = 0;
  `);
  const top = await allPreviewed("the first screen again");
  const asked = previewRequests() - jumpFrom;
  assert.ok(asked <= top.ids.length, `${asked} previews asked for, ${top.ids.length} cards built at the top`);

  // A designer's families.
  await setField(app, "input[aria-label=Search]", DESIGNERS[2]);
  const byDesigner = catalogue.filter((f) => f.designers[0] === DESIGNERS[2]).length;
  await app.until(async () => (await view()).shown === byDesigner, "the designer's families");
  await setField(app, "input[aria-label=Search]", "");
  await app.until(async () => (await view()).shown === FAMILIES, "every family again");

  // A category chip, then the newest first.
  await clickText(app, ".filters .chip", "Monospace");
  const mono = catalogue.filter((f) => f.category === "Monospace");
  await app.until(async () => (await view()).shown === mono.length, "the Monospace chip");
  await setField(app, ".filters select", "newest");
  const newest = [...mono].sort((a, b) => b.dateAdded.localeCompare(a.dateAdded))[0].family;
  await app.until(async () => (await view()).ids[0] === newest, "the newest Monospace family first");
  await clickText(app, ".filters .chip", "All");
  await setField(app, ".filters select", "popular");
});

test("the inspector: the embed code, Add & Activate, the Added chip, a refused download", async () => {
  await setField(app, "input[aria-label=Search]", INSTALLED);
  await app.until(async () => (await view()).ids[0] === INSTALLED, `${INSTALLED} found`);
  await doubleClick(app, `.web-view [data-id="${INSTALLED}"] .card-preview`);
  await app.until(() => app.session.execute(`return document.querySelector(".web-inspector")?.dataset.id ?? null`), "the inspector");

  await app.session.click(await app.session.find('.web-inspector [title="Copy web embed code"]'));
  // A real press: the clipboard takes text only from a user's gesture, and "Copied" follows it.
  const item = await app.session.find(".embed-menu button.item:first-of-type");
  assert.equal(await app.session.text(item), "Google Fonts");
  await app.session.click(item);
  const code = `<link href="https://fonts.googleapis.com/css2?family=DejaVu+Sans+Mono&display=swap" rel="stylesheet">\nfont-family: "DejaVu Sans Mono", sans-serif;`;
  const copied = await app.until(async () => (await toasts()).find((t) => t.title === "Copied"), "the Copied toast");
  assert.equal(copied.body, code);

  await clickText(app, ".web-inspector .btn.primary", "Add & Activate");
  await app.until(() => app.session.execute(`return !!document.querySelector(".web-inspector .pill.in-library")`), "the pill", 120_000);
  const faces = await value(app, "family_faces", { family: INSTALLED, system: false });
  assert.ok(faces.length > 0 && faces.every((f) => f.source === "google" && f.active), JSON.stringify(faces.map((f) => [f.source, f.active])));
  await app.screenshot("web-catalogue-views-inspector-light");

  await setField(app, "input[aria-label=Search]", "");
  await clickText(app, ".filters .chip", "Added");
  await app.until(async () => JSON.stringify((await view()).ids) === JSON.stringify([INSTALLED]), "the Added chip lists the family");
  await clickText(app, ".filters .chip", "Added");

  // The fixture refuses the family's file.
  await setField(app, "input[aria-label=Search]", REFUSED);
  await app.until(async () => (await view()).ids[0] === REFUSED, `${REFUSED} found`);
  const shownBefore = (await toasts()).length;
  await app.session.click(await app.session.find(`.web-view [data-id="${REFUSED}"] button.add`));
  const refused = await app.until(
    async () => (await toasts()).find((t) => t.title === `Couldn't add ${REFUSED}`),
    "the refused family's toast",
    120_000,
  );
  assert.ok(refused.body.length > 0);
  await app.until(async () => !(await app.session.execute(`return !!document.querySelector('.web-view [data-id="${REFUSED}"] .status.busy')`)), "the add to end");
  assert.ok(!(await toasts()).slice(shownBefore).some((t) => /added and activated/.test(t.title)), "no success toast");
  await setField(app, "input[aria-label=Search]", "");
  // Two more families for the specimen, while the server runs.
  for (const id of ["Open Sans", "Roboto"]) assert.deepEqual(await value(app, "webfont_install", { provider: "google", ids: [id] }), [id]);
});

test("list layout; Font Squirrel styles from the archive; a catalogue that cannot load", async () => {
  // A script click: a toast may lie over the toolbar's buttons for a while.
  await app.session.execute(`document.querySelector('button[title="List"]').click()`);
  await app.until(() => app.session.execute(`return !!document.querySelector(".web-view .row.stacked")`), "the list layout");
  await allPreviewed("the list rows in their faces");
  await app.screenshot("web-catalogue-views-list-light");

  await openSource("fontsquirrel");
  await app.until(async () => (await view()).ids.includes("dejavu-sans"), "the Font Squirrel catalogue");
  await app.session.click(await app.session.find('.web-view [data-id="dejavu-sans"] .preview'));
  const labels = await app.until(async () => {
    const l = await app.session.execute(`return [...document.querySelectorAll(".web-inspector .style-row .meta > span:first-child")].map((s) => s.textContent)`);
    return l.length === 2 ? l : null;
  }, "the archive's styles");
  assert.deepEqual(labels, ["Bold", "Regular"]);
  assert.equal(await app.session.execute(`return document.querySelector('.web-inspector [title="Copy web embed code"]')`), null);

  // Fontshare was never fetched: with the server gone there is no catalogue and no cache.
  await stopServer();
  await app.session.execute(`
    window.__sent = [];
    const handler = window.webkit.messageHandlers.glyphbarn;
    // Held from the window: otherwise the engine may collect the handler's wrapper, with the
    // wrapped postMessage on it, and hand the page a fresh one that nobody records.
    window.__bridge = handler;
    const post = handler.postMessage.bind(handler);
    handler.postMessage = (m) => {
      if (m.cmd === "webfont_catalog") window.__sent.push("catalog:" + m.args?.provider);
      return post(m);
    };
    // A library change (the families just added, seen again late on a loaded machine) reloads
    // every catalogue in use, this one too once it failed: those calls are the page's due.
    const deliver = window.__glyphbarn_event;
    window.__glyphbarn_event = (name, payload) => {
      if (name === "fonts://changed") window.__sent.push("changed");
      return deliver(name, payload);
    };
  `);
  // No toast repeats what the view shows.
  const catalogToasts = async () =>
    (await app.errorToasts()).filter((t) => /catalog|reach|error sending/i.test(t.body ?? "")).length;
  // Fontshare's catalogue calls that no library change since its previous call explains.
  const catalogCalls = async () => {
    let calls = 0;
    let changed = false;
    for (const c of await app.session.execute("return window.__sent")) {
      if (c === "changed") changed = true;
      else if (c === "catalog:fontshare") {
        if (calls === 0 || !changed) calls++;
        changed = false;
      }
    }
    return calls;
  };
  await openSource("fontshare");
  await assertFailedView("the failure in the list area");
  assert.equal(await catalogToasts(), 0, "no error toast");
  await app.session.click(await app.session.find('.sidebar [data-view="google"]'));
  await openSource("fontshare");
  await assertFailedView("the failure shown again");
  assert.equal(await catalogCalls(), 1, "opened again without a new call");
  await app.screenshot("web-catalogue-views-failed-light");
  await clickText(app, ".web-view .web-failed button", "Try Again");
  await app.until(async () => ((await catalogCalls()) === 2 ? true : null), "Try Again asks anew");
  await assertFailedView("the failure in the list area again");
  assert.equal(await catalogToasts(), 0, "still no error toast");
});

test("a specimen of three families prints each family on its own sheets of paper", async () => {
  const families = ["DejaVu Sans", "DejaVu Sans Mono", "DejaVu Serif"];
  await app.session.click(await app.session.find('.sidebar [data-view="all"]'));
  for (const f of families) {
    await app.until(() => app.session.execute(`return !!document.querySelector('.family-list [data-family="${f}"]')`), `${f} listed`);
  }
  await app.session.click(await app.session.find(`.family-list [data-family="${families[0]}"]`));
  for (const f of families.slice(1)) await clickWith(app, `.family-list [data-family="${f}"]`, CONTROL);
  await contextClick(app, `.family-list [data-family="${families[0]}"]`);
  await clickText(app, ".menu button, .menu .item", "Print Specimen…");
  await app.until(() => app.session.execute(`return document.querySelector(".specimen-sheet")?.dataset.ready === "true"`), "the specimen's faces");
  assert.equal(
    await app.session.execute(`return getComputedStyle(document.querySelector(".specimen-bar")).paddingLeft`),
    "14px",
    "no gap for in-page window buttons on Linux",
  );
  await app.screenshot("web-catalogue-views-specimen");
  await clickText(app, ".specimen-bar .btn.primary", "Print / Save as PDF");
  await app.until(() => existsSync(pdf), "the PDF", 120_000);

  const pages = Number(/Pages:\s+(\d+)/.exec(execFileSync("pdfinfo", [pdf], { encoding: "utf8" }))[1]);
  const headings = [];
  for (let p = 1; p <= pages; p++) {
    const text = execFileSync("pdftotext", ["-f", String(p), "-l", String(p), "-layout", pdf, "-"], { encoding: "utf8" });
    const firstLine = text.split("\n").map((l) => l.trim()).find((l) => l !== "") ?? "";
    if (families.includes(firstLine)) headings.push(firstLine);
    for (const other of families) {
      if (other === firstLine) continue;
      assert.ok(!text.split("\n").some((l) => l.trim() === other), `page ${p} holds ${other} beside ${firstLine}`);
    }
  }
  assert.deepEqual(headings, families, "each family starts a new sheet, in order");

  const fonts = execFileSync("pdffonts", [pdf], { encoding: "utf8" })
    .split("\n")
    .slice(2)
    .map((l) => l.split(/\s+/)[0].replace(/^[A-Z]{6}\+/, ""));
  for (const f of families) {
    for (const face of await value(app, "family_faces", { family: f, system: false })) {
      assert.ok(fonts.includes(face.psName), `${face.psName} in the PDF's fonts: ${fonts.join(", ")}`);
    }
  }
});

test("the catalogue and the inspector in the dark theme", async () => {
  await app.stop();
  app = null;
  const { port, ca } = await startServer();
  process.env.GLYPHBARN_TEST_HTTPS_PORT = String(port);
  process.env.GLYPHBARN_TEST_CA = ca;
  const theme = process.env.GTK_THEME;
  process.env.GTK_THEME = "Adwaita:dark";
  try {
    app = await App.start();
  } finally {
    if (theme === undefined) delete process.env.GTK_THEME;
    else process.env.GTK_THEME = theme;
  }
  await app.loaded();
  // The welcome guide comes back while the guide has not been finished.
  await app.session.execute(`document.querySelector("[data-sheet=welcome]") && [...document.querySelectorAll(".sheet button")].find((b) => b.textContent === "Close")?.click()`);
  await app.until(async () => (await app.root()).sheets.length === 0, "no sheet open");
  assert.equal(await app.session.execute("return matchMedia('(prefers-color-scheme: dark)').matches"), true);
  await openSource("google");
  await app.session.execute(`document.querySelector('button[title="List"]').click()`);
  await allPreviewed("the list rows in their faces (dark)");
  await app.screenshot("web-catalogue-views-list-dark");
  await app.session.execute(`document.querySelector('button[title="Grid view"]').click()`);
  await app.until(() => app.session.execute(`return !!document.querySelector(".web-view .card.rf")`), "the grid layout");
  await allPreviewed("the cards in their faces (dark)");
  await app.screenshot("web-catalogue-views-grid-dark");
  await doubleClick(app, `.web-view [data-id="${INSTALLED}"] .card-preview`);
  await app.until(() => app.session.execute(`return document.querySelector(".web-inspector")?.dataset.id ?? null`), "the inspector (dark)");
  await app.screenshot("web-catalogue-views-inspector-dark");

  // A catalogue that cannot load, in the dark theme: Fontshare with the server gone.
  await stopServer();
  await openSource("fontshare");
  await assertFailedView("the failure in the list area (dark)");
  await app.screenshot("web-catalogue-views-failed-dark");
});
