// What the flows of the Document Fonts, kit export and Library Health sheets share: the open
// sheet's text, lines and buttons, a check for macOS words, and the local catalogue server.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { createInterface } from "node:readline";

import { tmp } from "./flow.mjs";

// The sheet whose title is given, as the page draws it now.
export const sheet = (app, title) =>
  app.session.execute(`
    const d = document.querySelector('[role=dialog][aria-label="' + arguments[0] + '"]');
    if (!d) return null;
    return {
      foot: d.querySelector(".sheet-foot > span")?.textContent ?? "",
      buttons: [...d.querySelectorAll(".sheet-foot button")].map((b) => ({ text: b.textContent, disabled: b.disabled })),
      lines: [...d.querySelectorAll(".doc-font")].map((l) => l.textContent),
      text: d.textContent,
    };
  `, [title]);

// Presses the button of the sheet whose text is `text` (trimmed).
export async function pressButton(app, title, text) {
  const ok = await app.session.execute(`
    const d = document.querySelector('[role=dialog][aria-label="' + arguments[0] + '"]');
    const b = d && [...d.querySelectorAll("button")].find((x) => x.textContent.trim() === arguments[1]);
    if (!b || b.disabled) return false;
    b.click();
    return true;
  `, [title, text]);
  assert.ok(ok, `the enabled button "${text}" of "${title}"`);
}

// Texts and attribute values in `selector` that name a macOS key symbol or word.
export const macWords = (app, selector) =>
  app.session.execute(`
    const bad = /[⌘⇧⌥]|\\bFinder\\b|\\bMac\\b/;
    const found = [];
    for (const root of document.querySelectorAll(arguments[0])) {
      if (bad.test(root.textContent)) found.push("text: " + root.textContent);
      for (const el of [root, ...root.querySelectorAll("*")]) {
        for (const a of el.attributes) if (bad.test(a.value)) found.push(a.name + ": " + a.value);
      }
    }
    return found;
  `, [selector]);

// A native event delivered to the page as the shell delivers it.
export const deliver = (app, name, payload) =>
  app.session.execute("window.__glyphbarn_event(arguments[0], JSON.stringify(arguments[1]))", [name, payload]);

// The local HTTPS server standing in for the web catalogues; the application started after it
// sends its web requests there. `override(path, answer)` replaces the answer of one path.
export async function startCatalogueServer() {
  const here = path.dirname(new URL(import.meta.url).pathname);
  const folder = mkdtempSync(path.join(tmp, "gb-webfixture-"));
  const child = spawn("/usr/bin/python3", [path.resolve(here, "../webfixture/server.py"), folder], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const line = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", resolve);
    child.once("exit", (code) => reject(new Error(`the test server ended with ${code}`)));
  });
  const ready = JSON.parse(line);
  process.env.GLYPHBARN_TEST_HTTPS_PORT = String(ready.port);
  process.env.GLYPHBARN_TEST_CA = ready.ca;
  const overrides = {};
  return {
    override(pathName, answer) {
      if (answer === undefined) delete overrides[pathName];
      else overrides[pathName] = answer;
      writeFileSync(path.join(folder, "overrides.json"), JSON.stringify(overrides));
    },
    stop() {
      child.stdin.end();
      rmSync(folder, { recursive: true, force: true });
    },
  };
}
