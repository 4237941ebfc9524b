// axe-core's WCAG 2.1 A and AA rules in the running window, light and dark: every step of the
// welcome guide, the library as grid and as table, every tab of the inspector with the licence
// form, a system family's Info tab, the comparison of two families, every context menu, the name
// field of a renamed collection, the list switched to grid and to table by their keys with no
// family holding its Tab stop, every sheet, and a web catalogue (filled from the local test
// server) as grid and as list with every tab of its inspector and the embed menu.
// Every violation fails the flow, whatever its impact (critical, serious, moderate or minor) and
// among axe's best practices too (unique landmarks, one top heading, named table headers,
// content within landmarks), except a contrast result whose two colours are both colour tokens
// of the window's theme (those colours are the design's own).
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { after, test } from "node:test";

import { App, LONG, tmp } from "../flow.mjs";
import { clickWith, CONTROL, contextClick } from "../input.mjs";
import { clickText, focusFamily, openTab, restart, TABS } from "../inspector-page.mjs";
import { importSystemFonts, SKIP_WELCOME, value } from "../library-page.mjs";
import { press } from "../settings-page.mjs";
import { deliver, sheet, startCatalogueServer, writePdf } from "../sheets-page.mjs";

const AXE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const FAMILY = "DejaVu Sans";
const OTHER = "DejaVu Serif";
const work = path.join(tmp, "accessibility");
const pdf = path.join(work, "fonts.pdf");

// The window's colour tokens per theme; the translucent ones are seen over an opaque one.
const TOKENS = {
  light: {
    accent: "#0a84ff", active: "#30c75a", star: "#f5a623", danger: "#ff453a",
    background: "#ffffff", alternate: "#f6f6f7", hover: "#0000000a", selected: "#0a84ff1f",
    sideSelected: "#00000012", zebra: "#f7f7f8", sidebar: "#f3f3f5", panel: "#fafafbf5",
    card: "#ffffff", canvas: "#f5f5f7", line: "#00000014", strongLine: "#00000024",
    text: "#1d1d1f", secondText: "#6e6e73", thirdText: "#a1a1a6", field: "#0000000d",
  },
  dark: {
    accent: "#0a84ff", active: "#30c75a", star: "#f5a623", danger: "#ff453a",
    background: "#1e1e20", alternate: "#252527", hover: "#ffffff0d", selected: "#0a84ff3d",
    sideSelected: "#ffffff1a", zebra: "#232325", sidebar: "#2a2a2d", panel: "#202022f5",
    card: "#2a2a2d", canvas: "#1c1c1e", line: "#ffffff14", strongLine: "#ffffff24",
    text: "#f5f5f7", secondText: "#a1a1a6", thirdText: "#6e6e73", field: "#ffffff14",
  },
};

const rgba = (hex) => {
  const h = hex.slice(1);
  const n = (i) => parseInt(h.slice(i, i + 2), 16);
  return [n(0), n(2), n(4), h.length === 8 ? n(6) / 255 : 1];
};

// Every colour a token shows as: the opaque ones themselves, each translucent one over each
// opaque one.
function tokenColours(theme) {
  const all = Object.values(TOKENS[theme]).map(rgba);
  const opaque = all.filter((c) => c[3] === 1);
  const shown = opaque.map((c) => c.slice(0, 3));
  for (const [r, g, b, a] of all.filter((c) => c[3] < 1)) {
    for (const [R, G, B] of opaque) shown.push([r * a + R * (1 - a), g * a + G * (1 - a), b * a + B * (1 - a)]);
  }
  return shown;
}

// axe rounds its blended colours: a channel may be one off ours.
const isToken = (hex, colours) => {
  const [r, g, b] = rgba(hex);
  return colours.some((c) => Math.abs(c[0] - r) <= 1 && Math.abs(c[1] - g) <= 1 && Math.abs(c[2] - b) <= 1);
};

// The violations of the page as it stands, each node as one line.
async function violations(app, theme) {
  const raw = await app.session.executeAsync(`
    const done = arguments[arguments.length - 1];
    if (!window.axe) (0, eval)(arguments[0]);
    window.axe.run(document, {
      runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "best-practice"] },
      resultTypes: ["violations"],
    }).then((r) => done(r.violations.map((v) => ({
      id: v.id, impact: v.impact,
      nodes: v.nodes.map((n) => ({
        impact: n.impact, target: n.target.join(" "), summary: n.failureSummary,
        data: n.any.find((c) => c.id === "color-contrast")?.data ?? null,
      })),
    }))), (e) => done({ error: String(e) }));
  `, [AXE]);
  assert.ok(Array.isArray(raw), `axe: ${JSON.stringify(raw)}`);
  const colours = tokenColours(theme);
  const found = [];
  for (const v of raw) {
    for (const n of v.nodes) {
      const d = n.data;
      if (v.id === "color-contrast" && d?.fgColor && d?.bgColor && isToken(d.fgColor, colours) && isToken(d.bgColor, colours)) continue;
      const colour = d?.fgColor ? ` (${d.fgColor} on ${d.bgColor})` : "";
      found.push(`${v.id} [${n.impact ?? v.impact}] ${n.target}${colour}: ${n.summary.replace(/\s+/g, " ")}`);
    }
  }
  return found;
}

// Runs axe on the view shown now and takes its screenshot; answers what it found, by view.
async function check(app, theme, name, report) {
  // Text waiting for its face is drawn faint on purpose: judge each view once what it loads
  // (a spinner stands for it) and its faces are in.
  await app.until(() => app.session.execute("return !document.querySelector('.spin, [data-face-state=pending]')"),
    `the faces of ${name}`, 3 * LONG);
  await app.screenshot(`accessibility-${name}-${theme}`);
  for (const line of await violations(app, theme)) {
    report.push(`${theme} ${name}: ${line}`);
    console.log(report.at(-1));
  }
}

const closeSheet = (app) =>
  app.session.execute("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))");
const noSheet = (app) => app.until(async () => (await app.root()).sheets.length === 0, "the sheets to close");
const dialog = (app, label) => app.until(() => sheet(app, label), `the sheet "${label}"`);

// Every view of a filled library, the guide opened from the menu included.
async function checkViews(app, theme, report) {
  assert.equal(await app.session.execute("return matchMedia('(prefers-color-scheme: dark)').matches"), theme === "dark", `the ${theme} theme`);

  // The welcome guide, every step.
  await deliver(app, "menu", "welcome");
  await app.until(async () => (await app.root()).sheets.includes("welcome"), "the welcome guide");
  const steps = await app.session.execute("return document.querySelectorAll('.ob-steps button').length");
  for (let i = 0; i < steps; i++) {
    await app.session.execute("document.querySelectorAll('.ob-steps button')[arguments[0]].click()", [i]);
    const key = await app.until(() => app.session.execute(
      "return document.querySelectorAll('.ob-steps button')[arguments[0]].getAttribute('aria-current') === 'step' && document.querySelector('.ob').dataset.step", [i]),
    `step ${i + 1} of the guide`);
    await check(app, theme, `welcome-${key}`, report);
  }
  await app.session.execute(SKIP_WELCOME);
  await noSheet(app);

  // The library, as grid and as table, with the inspector on one family.
  await focusFamily(app, FAMILY);
  for (const [layout, title] of [["grid", "Grid view"], ["list", "List"]]) {
    await app.session.execute(`document.querySelector('button[title="${title}"]').click()`);
    await app.until(() => app.session.execute(`return document.querySelector('.family-list')?.dataset.layout === '${layout}'`), `the ${layout} layout`);
    await check(app, theme, `library-${layout}`, report);
  }
  for (const label of TABS) {
    await openTab(app, label);
    await check(app, theme, `inspector-${label.toLowerCase().replace(/\W+/g, "-")}`, report);
  }
  // The licence form of the last tab, left by Cancel.
  await clickText(app, ".inspector .license button", "Add License Details");
  await app.until(() => app.session.execute("return !!document.querySelector('.inspector .license-form')"), "the licence form");
  await check(app, theme, "inspector-license-form", report);
  await clickText(app, ".inspector .license-form button", "Cancel");

  await checkMenusAndNames(app, theme, report);

  // The sheets of the menu.
  await deliver(app, "menu", "settings");
  await dialog(app, "Settings");
  for (const section of ["General", "Activation", "Library", "Web Fonts", "Integrations", "Updates"]) {
    assert.ok(await press(app, ".prefs-side", section), `section ${section}`);
    await check(app, theme, `settings-${section.toLowerCase().replace(/\W+/g, "-")}`, report);
  }
  await closeSheet(app);
  await noSheet(app);
  for (const [item, key] of [["smart-filter", "smartFilter"], ["shortcuts", "shortcuts"], ["health", "health"]]) {
    await deliver(app, "menu", item);
    await app.until(async () => (await app.root()).sheets.includes(key), `the sheet of "${item}"`);
    await check(app, theme, item, report);
    await closeSheet(app);
    await noSheet(app);
  }

  // The sheets of the family menu, and the document check.
  const row = `.family-list [data-family="${FAMILY}"]`;
  assert.ok(await contextClick(app, row), "the family menu opens");
  await clickText(app, ".context-menu button, .context-menu [role=menuitem]", "Export Web Font Kit…");
  await dialog(app, "Export Web Font Kit");
  await check(app, theme, "kit-export", report);
  await closeSheet(app);
  await noSheet(app);

  assert.ok(await contextClick(app, row), "the family menu opens");
  await clickText(app, ".menu button, .menu .item", "Print Specimen…");
  await app.until(() => app.session.execute("return !!document.querySelector('.specimen-bar')"), "the specimen");
  await check(app, theme, "specimen", report);
  await clickText(app, ".specimen-bar .btn", "Close");
  await noSheet(app);

  await deliver(app, "open-documents", [pdf]);
  await app.until(async () => (await sheet(app, "Document Fonts"))?.foot || null, "the scanned document");
  await check(app, theme, "document-fonts", report);
  await closeSheet(app);
  await noSheet(app);

  await checkWebViews(app, theme, report);
}

// A click in the window closes an open context menu.
const closeMenu = (app) => app.session.execute("document.querySelector('.app').click()");

// The comparison of two families, every context menu of the list and the sidebar, and the
// field of a collection renamed in place.
async function checkMenusAndNames(app, theme, report) {
  await focusFamily(app, FAMILY);
  await clickWith(app, `.family-list [data-family="${OTHER}"]`, CONTROL);
  await app.until(() => app.session.execute("return !!document.querySelector('aside.inspector.compare')"), "the comparison");
  await check(app, theme, "inspector-compare", report);

  const menus = [
    ["menu-families", `.family-list [data-family="${FAMILY}"]`],
    ["menu-smart-filter", '[data-section="Smart Filters"] .side-item'],
    ["menu-collection", '[data-section="Collections"] .side-item'],
    ["menu-folder", '[data-section="Folders"] .side-item'],
    ["menu-shared-library", '[data-section="Shared Libraries"] .side-item'],
    ["menu-tag", '[data-section="Tags"] .side-item'],
  ];
  for (const [name, css] of menus) {
    assert.ok(await contextClick(app, css), `the menu of ${css} opens`);
    await check(app, theme, name, report);
    await closeMenu(app);
  }
  // A system family's own short menu, in the System Fonts view.
  await app.session.execute("document.querySelector('[data-view=system]').click()");
  await app.until(() => app.session.execute("return !!document.querySelector('.family-list [data-family]')"), "the system fonts");
  assert.ok(await contextClick(app, ".family-list [data-family]"), "the system family's menu opens");
  await check(app, theme, "menu-system-family", report);
  await closeMenu(app);
  // Its Info tab: a panel that scrolls and holds no control.
  const system = await app.session.execute("return document.querySelector('.family-list [data-family]').dataset.family");
  await focusFamily(app, system);
  await openTab(app, "Info");
  await check(app, theme, "inspector-system-info", report);

  // The collection's Rename opens its name for editing.
  assert.ok(await contextClick(app, '[data-section="Collections"] .side-item'), "the collection's menu opens");
  await clickText(app, ".context-menu [role=menuitem]", "Rename");
  await app.until(() => app.session.execute("return !!document.querySelector('.rename-field')"), "the name field");
  await check(app, theme, "rename-field", report);
  await app.session.execute("document.querySelector('.rename-field').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))");
  await app.until(() => app.session.execute("return !document.querySelector('.rename-field')"), "the name field to close");
  await app.session.execute("document.querySelector('[data-view=all]').click()");
  await app.until(() => app.session.execute(`return !!document.querySelector('.family-list [data-family="${FAMILY}"]')`), "all fonts");

  // The list switched by its keys while no family holds its Tab stop (the focused system family
  // is not among the starred ones): the list itself is the stop.
  await value(app, "star", { families: [OTHER], on: true });
  await app.session.execute("document.querySelector('[data-view=starred]').click()");
  await app.until(() => app.session.execute("return document.querySelector('.family-list')?.tabIndex === 0 && document.querySelectorAll('.family-list [data-family]').length > 0"), "the list as its own Tab stop");
  for (const [keys, layout] of [["ctrl+2", "list"], ["ctrl+1", "grid"]]) {
    App.press(keys);
    await app.until(() => app.session.execute(`return document.querySelector('.family-list')?.dataset.layout === '${layout}'`), `the ${layout} layout`);
    await check(app, theme, `library-${layout}-switched`, report);
  }
  await value(app, "star", { families: [OTHER], on: false });
  await app.session.execute("document.querySelector('[data-view=all]').click()");
  await app.until(() => app.session.execute(`return !!document.querySelector('.family-list [data-family="${FAMILY}"]')`), "all fonts");
}

// A web catalogue from the local test server, as grid and as list, with its inspector.
async function checkWebViews(app, theme, report) {
  await app.session.execute("document.querySelector('[data-view=google]').click()");
  const cards = () => app.session.execute("return document.querySelectorAll('.web-view [data-id]').length");
  await app.until(async () => (await cards()) > 0, "the Google catalogue");
  // Previews whose face has not come are drawn faint on purpose: judged once they are in.
  const previews = () => app.until(() => app.session.execute("return !document.querySelector('.web-view .pending, .web-inspector [style*=\"opacity: 0.2\"], .web-inspector [style*=\"opacity: 0.3\"]')"), "the previews", LONG);
  for (const [layout, title] of [["grid", "Grid view"], ["list", "List"]]) {
    await app.session.execute(`document.querySelector('button[title="${title}"]').click()`);
    await app.until(() => app.session.execute(`return !!document.querySelector(${JSON.stringify(layout === "grid" ? ".web-view .card" : ".web-view .row")})`), `the ${layout} layout`);
    await previews();
    await check(app, theme, `web-${layout}`, report);
  }
  await app.session.click(await app.session.find(".web-view [data-id] .preview, .web-view [data-id] .card-preview"));
  await app.until(() => app.session.execute("return document.querySelector('.web-inspector')?.dataset.id ?? null"), "the web inspector");
  for (const tab of ["Styles", "Sizes", "Tester", "Info"]) {
    await clickText(app, ".web-inspector .tabs button", tab);
    await previews();
    await check(app, theme, `web-inspector-${tab.toLowerCase()}`, report);
  }
  await app.session.execute(`document.querySelector('.web-inspector [title="Copy web embed code"]').click()`);
  await app.until(() => app.session.execute("return !!document.querySelector('.embed-menu')"), "the embed menu");
  await check(app, theme, "web-embed-menu", report);
  await app.session.execute(`document.querySelector('.web-inspector [title="Copy web embed code"]').click()`);
  await app.session.execute("document.querySelector('[data-view=all]').click()");
  await app.session.execute(`document.querySelector('button[title="Grid view"]').click()`);
  await app.until(() => app.session.execute("return !!document.querySelector('.family-list')"), "the library again");
}

let app;
let server;
after(async () => {
  await app?.stop();
  server?.stop();
});

test("axe finds no violation of any impact in any view, light and dark", async () => {
  mkdirSync(work, { recursive: true });
  // One font of the library and one that nowhere is.
  writePdf(pdf, ["DejaVuSans", "Absent-Regular"]);
  // The web catalogues come from the local test server, in both themes.
  server = await startCatalogueServer();
  app = await App.start();
  await app.loaded();
  // The first start's guide, before anything else is there.
  await app.until(async () => (await app.root()).sheets.includes("welcome"), "the welcome guide");
  const report = [];
  await check(app, "light", "first-start", report);
  await app.session.execute(SKIP_WELCOME);
  await noSheet(app);

  // Copies of installed fonts: a library whose health report lists them as conflicts.
  await importSystemFonts(app, ["/usr/share/fonts/truetype/dejavu"]);
  await app.until(async () => (await value(app, "family_faces", { family: FAMILY, system: false })).length > 0, `${FAMILY} imported`);
  // One item of each kind in the sidebar, for their menus: a smart filter, a collection, a browsed
  // folder, a shared library and a tag.
  for (const dir of ["browsed", "shared"]) mkdirSync(path.join(work, dir), { recursive: true });
  await value(app, "save_smart_filter", { id: null, name: "Serifs", rules: { match: "all", conditions: [{ field: "category", op: "is", value: "Serif" }] } });
  await value(app, "create_group", { kind: "collection", name: "Posters" });
  await value(app, "create_group", { kind: "tag", name: "Client", color: "#0a84ff" });
  await value(app, "add_folder", { path: path.join(work, "browsed") });
  await value(app, "add_shared_library", { path: path.join(work, "shared") });
  await app.until(() => app.session.execute(
    "return ['Smart Filters', 'Collections', 'Folders', 'Shared Libraries', 'Tags'].every((s) => document.querySelector('[data-section=\"' + s + '\"] .side-item:not(.dim)'))"),
  "the sidebar's items");

  await checkViews(app, "light", report);
  app = await restart(app, { dark: true });
  await checkViews(app, "dark", report);
  await app.screenshot("accessibility");
  assert.deepEqual(report, []);
});
