// What the inspector's flows share: opening the panel on a family, its tabs, form fields set
// as typing sets them, screenshots of every tab, and the ink of an element's screenshot.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { inflateSync } from "node:zlib";

import { App, LONG } from "./flow.mjs";
import { closeWelcome } from "./library-page.mjs";

export const TABS = ["Styles", "Sizes", "Tester", "Glyphs", "Similar & Pairings", "Info", "License"];
export const TAB_KEYS = ["styles", "sizes", "tester", "glyphs", "discover", "info", "license"];

// The panel's state as the flows read it.
export const panel = (app) =>
  app.session.execute(`
    const el = document.querySelector("aside.inspector");
    if (!el) return null;
    return {
      family: el.dataset.family ?? null,
      faces: el.dataset.faces === undefined ? null : Number(el.dataset.faces),
      title: el.querySelector(".insp-head .title")?.textContent ?? "",
      line: el.querySelector(".insp-head .sub-line")?.textContent ?? "",
      tab: el.querySelector(".insp-body")?.dataset.tab ?? null,
      styles: [...el.querySelectorAll(".styles-list .style-row")].map((r) => ({
        id: Number(r.dataset.faceId),
        style: r.querySelector(".meta span").textContent,
        selected: r.classList.contains("selected"),
        state: r.querySelector("[data-face-state]")?.dataset.faceState,
      })),
    };
  `);

// Clicks a family in the list (selecting and focusing it); opens the panel with Space when it
// is hidden, and waits until the panel shows the family with its faces loaded.
export async function focusFamily(app, name, { open = true } = {}) {
  await app.session.execute(`
    const el = document.querySelector('.family-list [data-family="' + CSS.escape(arguments[0]) + '"]');
    el.scrollIntoView({ block: "center" });
  `, [name]);
  const el = await app.session.find(`.family-list [data-family="${name.replace(/"/g, '\\"')}"]`);
  await app.session.click(el);
  if (open && !(await panel(app))) {
    App.press("space");
    await app.until(async () => (await panel(app)) !== null, "Space to open the inspector");
  }
  return app.until(async () => {
    const p = await panel(app);
    return p && p.family === name && p.faces > 0 ? p : null;
  }, `the inspector on ${name}`);
}

export async function openTab(app, label) {
  const key = TAB_KEYS[TABS.indexOf(label)];
  await app.session.click(await app.session.find(`.inspector .tabs button[aria-label="${label}"]`));
  await app.until(async () => (await panel(app))?.tab === key, `the ${label} tab`);
}

// Sets an input, text area or drop-down as the user's typing does (React sees the event).
export const setField = (app, selector, value) =>
  app.session.execute(`
    const [selector, value] = arguments;
    const el = document.querySelector(selector);
    if (!el) return false;
    const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype
      : el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, "value").set.call(el, value);
    el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
    return true;
  `, [selector, value]);

export async function clickText(app, selector, text) {
  const ok = await app.session.execute(`
    const [selector, text] = arguments;
    const el = [...document.querySelectorAll(selector)].find((e) => e.textContent.trim() === text);
    if (!el) return false;
    el.click();
    return true;
  `, [selector, text]);
  assert.ok(ok, `${selector} "${text}" on the page`);
}

// Every tab's screenshot: <name>-<tab key>-<theme>.png. Waits for each tab's faces to load.
export async function screenshotTabs(app, name, theme, { system = false } = {}) {
  for (const label of TABS) {
    if (system && label === "License") continue;
    await openTab(app, label);
    await app.until(async () => app.session.execute(
      "return [...document.querySelectorAll('.inspector .insp-body [data-face-state]')].every((e) => e.dataset.faceState !== 'pending')"),
    `the ${label} tab's faces to load`, 3 * LONG); // many faces at once on a loaded machine
    await app.screenshot(`${name}-${TAB_KEYS[TABS.indexOf(label)]}-${theme}`);
  }
}

// Starts the application again (same HOME), in the dark theme when asked.
export async function restart(app, { dark = false } = {}) {
  await app.stop();
  const theme = process.env.GTK_THEME;
  if (dark) process.env.GTK_THEME = "Adwaita:dark";
  let next;
  try {
    next = await App.start();
  } finally {
    if (theme === undefined) delete process.env.GTK_THEME;
    else process.env.GTK_THEME = theme;
  }
  await next.loaded();
  await closeWelcome(next).catch(() => undefined);
  await next.session.cmd("POST", "/timeouts", { script: 120_000 });
  return next;
}

// The code points a font's cmap maps, as fontTools reads them (Debian's python3 has it).
export function cmapCodePoints(file) {
  const out = execFileSync("/usr/bin/python3", ["-c", `
import sys
from fontTools.ttLib import TTFont
print(" ".join(str(c) for c in sorted(TTFont(sys.argv[1], fontNumber=0).getBestCmap())))
`, file], { encoding: "utf8" });
  return out.trim().split(/\s+/).filter(Boolean).map(Number);
}

// The ink of a PNG screenshot within a rectangle (the whole picture without one): the sum over
// its pixels of how much darker each is than white.
export function ink(png, rect = null) {
  const { width, height, channels, pixels } = decodePng(png);
  const x0 = Math.max(0, Math.floor(rect?.x ?? 0));
  const y0 = Math.max(0, Math.floor(rect?.y ?? 0));
  const x1 = Math.min(width, Math.ceil(rect ? rect.x + rect.width : width));
  const y1 = Math.min(height, Math.ceil(rect ? rect.y + rect.height : height));
  let sum = 0;
  for (let y = y0; y < y1; y++) {
    for (let x = x0; x < x1; x++) {
      const p = (y * width + x) * channels;
      const lum = (pixels[p] * 299 + pixels[p + 1] * 587 + pixels[p + 2] * 114) / 1000;
      sum += 255 - lum;
    }
  }
  return sum;
}

// An 8-bit RGB or RGBA PNG without interlacing, as WebDriver screenshots are.
function decodePng(buf) {
  assert.equal(buf.toString("latin1", 1, 4), "PNG");
  let pos = 8;
  let width = 0;
  let height = 0;
  let type = 0;
  const data = [];
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos);
    const kind = buf.toString("latin1", pos + 4, pos + 8);
    const body = buf.subarray(pos + 8, pos + 8 + len);
    if (kind === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      assert.equal(body[8], 8, "8-bit samples");
      type = body[9];
      assert.equal(body[12], 0, "not interlaced");
    } else if (kind === "IDAT") data.push(body);
    pos += 12 + len;
  }
  const channels = type === 6 ? 4 : type === 2 ? 3 : assert.fail(`PNG colour type ${type}`);
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? pixels[y * stride + x - channels] : 0;
      const b = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? pixels[(y - 1) * stride + x - channels] : 0;
      let v = line[x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      pixels[y * stride + x] = v & 0xff;
    }
  }
  return { width, height, channels, pixels };
}

// A screenshot of the window and the rectangle of one element in it, in the picture's pixels
// (the engine's own element screenshots come out black under Xvfb).
export async function elementShot(app, selector) {
  await app.session.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))");
  const rect = await app.session.execute(`
    const r = document.querySelector(arguments[0]).getBoundingClientRect();
    const k = devicePixelRatio;
    return { x: r.x * k, y: r.y * k, width: r.width * k, height: r.height * k };`, [selector]);
  const data = await app.session.screenshotData();
  return { png: Buffer.from(data, "base64"), rect };
}
