// Input to the page as the engine delivers it: W3C pointer and key actions on elements, a drag
// with the X server's pointer, and the page's own drag of families dispatched from a script.
import { execFileSync } from "node:child_process";

import { App } from "./flow.mjs";
import { ELEMENT } from "./webdriver.mjs";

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
// Capitals are typed with Shift held: after a secondary click, WebKit's automation stops
// deriving Shift from the character and would type them in lower case.
export async function typeKeys(app, text) {
  const actions = [];
  for (const ch of text) {
    const capital = ch !== ch.toLowerCase();
    if (capital) actions.push({ type: "keyDown", value: SHIFT });
    actions.push({ type: "keyDown", value: ch }, { type: "keyUp", value: ch });
    if (capital) actions.push({ type: "keyUp", value: SHIFT });
  }
  await app.session.perform([{ type: "key", id: "keys", actions }]);
}

export const SHIFT = "\uE008";
export const ENTER = "\uE007";
export const CONTROL = "\uE009";

// Control+A in the focused field, typed on the X server (a Control held through WebDriver's key
// actions can leave the engine's modifier state behind, so that later capitals come out small).
export function selectAll() {
  App.press("ctrl+a");
}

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

// A drag with the real pointer on the X server, as a hand makes it: GTK starts the engine's HTML
// drag, which WebDriver's pointer actions do not. The page's coordinates are mapped to the screen
// by one calibrating move. The pointer ends with a few small moves over the target, since the
// engine sends dragover (where a target accepts the drop) only while the target stays the same.
export async function xDrag(app, fromCss, toCss) {
  const x = (...args) => execFileSync("xdotool", args.map(String));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  await app.session.execute(`
    window.__pointer = null;
    window.addEventListener("mousemove", (e) => { window.__pointer = [e.clientX, e.clientY]; }, { capture: true, once: true });
  `);
  x("mousemove", 640, 400);
  const [cx, cy] = await app.until(() => app.session.execute("return window.__pointer"), "the calibrating move");
  const [dx, dy] = [640 - cx, 400 - cy];
  const centre = (css) =>
    app.session.execute(
      "const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];",
      [css],
    );
  const [fx, fy] = await centre(fromCss);
  const [tx, ty] = await centre(toCss);
  x("mousemove", fx + dx, fy + dy);
  await sleep(100);
  x("mousedown", 1);
  await sleep(100);
  for (let i = 1; i <= 10; i++) {
    x("mousemove", Math.round(fx + dx + ((tx - fx) * i) / 10), Math.round(fy + dy + ((ty - fy) * i) / 10));
    await sleep(50);
  }
  for (let i = 1; i <= 4; i++) {
    x("mousemove", tx + dx + i, ty + dy);
    await sleep(80);
  }
  x("mouseup", 1);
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
    // The highlight is a state update of the page, drawn a moment later: waited for (up to 10 s).
    const until = Date.now() + 10000;
    const finish = () => {
      const highlighted = to.classList.contains("drop");
      if (!highlighted && Date.now() < until) return setTimeout(finish, 20);
      const drop = fire(to, "drop");
      fire(from, "dragend");
      done({ types, accepted, highlighted, dropped: drop.defaultPrevented });
    };
    finish();
    `,
    [fromCss, toCss],
  );
}

// A secondary click with the real pointer on the X server at `css`'s centre (or at `at`, the
// page's coordinates): WebDriver's secondary click reaches the engine as a primary one, so it
// never brings up the engine's own menu. The page's coordinates are mapped by a calibrating move.
export async function xRightClick(app, css, at = null) {
  const x = (...args) => execFileSync("xdotool", args.map(String));
  await app.session.execute(`
    window.__pointer = null;
    window.addEventListener("mousemove", (e) => { window.__pointer = [e.clientX, e.clientY]; }, { capture: true, once: true });
  `);
  x("mousemove", 641, 401);
  x("mousemove", 640, 400);
  const [cx, cy] = await app.until(() => app.session.execute("return window.__pointer"), "the calibrating move");
  const [px, py] =
    at ??
    (await app.session.execute(
      "const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];",
      [css],
    ));
  x("mousemove", px + 640 - cx, py + 400 - cy);
  await new Promise((r) => setTimeout(r, 100));
  x("click", 3);
}
