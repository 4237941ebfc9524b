// What the flows that organise a library share: a small library imported from the system's own
// fonts, the welcome guide out of the way, the families the list shows, and real pointer input
// (W3C actions) on elements of the page.
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync } from "node:fs";
import path from "node:path";

import { tmp } from "./flow.mjs";
import { ELEMENT } from "./webdriver.mjs";

const URW = "/usr/share/fonts/opentype/urw-base35";
const DEJAVU = "/usr/share/fonts/truetype/dejavu";

// One file per family (two for Nimbus Roman): serif, sans, mono, script and slab designs.
export const LIBRARY_FONTS = [
  path.join(URW, "C059-Roman.otf"),
  path.join(URW, "NimbusRoman-Regular.otf"),
  path.join(URW, "NimbusRoman-Bold.otf"),
  path.join(URW, "P052-Roman.otf"),
  path.join(URW, "URWBookman-Light.otf"),
  path.join(URW, "NimbusSans-Regular.otf"),
  path.join(URW, "NimbusMonoPS-Regular.otf"),
  path.join(URW, "URWGothic-Book.otf"),
  path.join(URW, "Z003-MediumItalic.otf"),
  path.join(DEJAVU, "DejaVuSerif.ttf"),
  path.join(DEJAVU, "DejaVuSans.ttf"),
];

export const missingFonts = () => LIBRARY_FONTS.filter((f) => !existsSync(f));

const listed = (app) =>
  app.session.execute("return [...document.querySelectorAll('[data-family]')].map((e) => e.dataset.family)");

// Imports copies of LIBRARY_FONTS into the managed library through import_paths and waits until
// list_families and the page's list both hold every family. Answers the families (summaries).
export async function importLibrary(app) {
  const dir = path.join(tmp, "library-fonts");
  mkdirSync(dir, { recursive: true });
  const paths = LIBRARY_FONTS.map((f) => {
    const to = path.join(dir, path.basename(f));
    copyFileSync(f, to);
    return to;
  });
  const r = await app.call("import_paths", { paths });
  assert.ok("ok" in r, `import_paths: ${JSON.stringify(r)}`);
  const families = await app.until(async () => {
    const l = await app.call("list_families", { filter: { query: "", view: "all" } });
    assert.ok("ok" in l, `list_families: ${JSON.stringify(l)}`);
    const mine = l.ok.filter((f) => !f.system);
    return mine.length >= 9 ? mine : null;
  }, "the imported families in list_families");
  await app.until(async () => {
    const shown = await listed(app);
    return families.every((f) => shown.includes(f.name));
  }, "the imported families in the list");
  return families;
}

// The welcome guide of a first start covers the window: close it so pointer input reaches the page.
export async function closeWelcome(app) {
  await app.until(async () => (await app.root()).sheets.includes("welcome"), "the welcome guide");
  await app.session.execute(`
    [...document.querySelectorAll("button")].find((b) => b.textContent === "Close" && b.closest("[role=dialog], .sheet"))?.click();
  `);
  await app.until(async () => (await app.root()).sheets.length === 0, "the welcome guide to close");
}

export const familiesShown = listed;

// A screenshot of the window once the page has drawn its current state (under load the last
// drawn frame may lag behind the document).
export async function screenshot(app, name) {
  await app.session.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 50)));");
  return app.screenshot(name);
}

export const origin = (element) => ({ [ELEMENT]: element });

const mouse = (actions) => ({ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions });

// Moves the pointer onto `hoverCss` (so buttons shown on hover appear), then clicks `clickCss`.
export async function hoverAndClick(app, hoverCss, clickCss) {
  await app.session.perform([mouse([{ type: "pointerMove", origin: origin(await app.session.find(hoverCss)), x: 0, y: 0 }])]);
  const target = await app.session.find(clickCss);
  await app.session.perform([
    mouse([
      { type: "pointerMove", origin: origin(target), x: 0, y: 0 },
      { type: "pointerDown", button: 0 },
      { type: "pointerUp", button: 0 },
    ]),
  ]);
}

// A click with a modifier held ("\uE009" is Control).
export async function clickWith(app, css, key) {
  const target = await app.session.find(css);
  await app.session.perform([
    { type: "key", id: "keys", actions: [{ type: "keyDown", value: key }, { type: "pause" }, { type: "pause" }, { type: "pause" }, { type: "pause" }, { type: "keyUp", value: key }] },
    mouse([
      { type: "pause" },
      { type: "pointerMove", origin: origin(target), x: 0, y: 0 },
      { type: "pointerDown", button: 0 },
      { type: "pointerUp", button: 0 },
    ]),
  ]);
}

// A secondary click that opens the page's context menu. WebKit's automation reports the release
// of the secondary button as a primary one and follows it with a click, which a real release
// never does and which would close the menu at once: that one click is kept from the page.
// Answers whether a context menu opened.
export async function contextClick(app, css) {
  const target = await app.session.find(css);
  await app.session.execute(`
    window.addEventListener("click", (e) => { e.stopImmediatePropagation(); e.preventDefault(); }, { capture: true, once: true });
  `);
  await app.session.perform([
    mouse([
      { type: "pointerMove", origin: origin(target), x: 0, y: 0 },
      { type: "pointerDown", button: 2 },
      { type: "pointerUp", button: 2 },
    ]),
  ]);
  return app.until(() => app.session.execute("return !!document.querySelector('.context-menu')"), "the context menu").catch(() => false);
}

// Keys typed into the focused element, one press and release each, through the engine's input.
export async function typeKeys(app, text) {
  const actions = [];
  for (const ch of text) actions.push({ type: "keyDown", value: ch }, { type: "keyUp", value: ch });
  await app.session.perform([{ type: "key", id: "keys", actions }]);
}

export const ENTER = "\uE007";
export const CONTROL = "\uE009";

export async function doubleClick(app, css) {
  const target = await app.session.find(css);
  await app.session.perform([
    mouse([
      { type: "pointerMove", origin: origin(target), x: 0, y: 0 },
      { type: "pointerDown", button: 0 },
      { type: "pointerUp", button: 0 },
      { type: "pointerDown", button: 0 },
      { type: "pointerUp", button: 0 },
    ]),
  ]);
}

// A drag with the pointer from one element to another, in small steps.
export async function pointerDrag(app, fromCss, toCss) {
  const from = await app.session.find(fromCss);
  const to = await app.session.find(toCss);
  await app.session.perform([
    mouse([
      { type: "pointerMove", origin: origin(from), x: 0, y: 0 },
      { type: "pointerDown", button: 0 },
      { type: "pointerMove", origin: origin(from), x: 10, y: 4, duration: 100 },
      { type: "pointerMove", origin: origin(from), x: 30, y: 10, duration: 100 },
      { type: "pointerMove", origin: origin(to), x: 0, y: 0, duration: 300 },
      { type: "pointerMove", origin: origin(to), x: 2, y: 1, duration: 100 },
      { type: "pointerUp", button: 0 },
    ]),
  ]);
}

// The same drag as the engine would deliver it, dispatched from a script: the page's own
// dragstart fills a DataTransfer, which the drop target then receives over dragenter, dragover
// and drop. Answers what the target did: whether it accepted (dragover's default prevented),
// whether it was highlighted while the drag was over it, and whether the drop was taken.
export function scriptedDrag(app, fromCss, toCss) {
  return app.session.executeAsync(
    `
    const [fromCss, toCss, done] = arguments;
    const from = document.querySelector(fromCss);
    const to = document.querySelector(toCss);
    const data = new DataTransfer();
    const at = (el) => { const r = el.getBoundingClientRect(); return { clientX: r.x + r.width / 2, clientY: r.y + r.height / 2 }; };
    const fire = (el, type) => {
      const e = new DragEvent(type, { bubbles: true, cancelable: true, composed: true, dataTransfer: data, ...at(el) });
      el.dispatchEvent(e);
      return e;
    };
    fire(from, "dragstart");
    const types = [...data.types];
    fire(to, "dragenter");
    const over = fire(to, "dragover");
    const accepted = over.defaultPrevented;
    requestAnimationFrame(() => {
      const highlighted = to.classList.contains("drop");
      const drop = fire(to, "drop");
      fire(from, "dragend");
      done({ types, accepted, highlighted, dropped: drop.defaultPrevented });
    });
    `,
    [fromCss, toCss],
  );
}
