// What the flows of the Document Fonts, kit export and Library Health sheets share: the open
// sheet's text, lines and buttons, a check for macOS words, a PDF naming fonts, and the local
// catalogue server.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { createInterface } from "node:readline";

import { tmp } from "./flow.mjs";

// The sheet whose title is given, as the page draws it now. Its text leaves out the live region
// the top modal holds, which only a screen reader hears (it repeats the last toast).
export const sheet = (app, title) =>
  app.session.execute(`
    const d = document.querySelector('[role=dialog][aria-label="' + arguments[0] + '"]');
    if (!d) return null;
    const drawn = d.cloneNode(true);
    drawn.querySelectorAll("[aria-live]").forEach((r) => r.remove());
    return {
      foot: d.querySelector(".sheet-foot > span")?.textContent ?? "",
      buttons: [...d.querySelectorAll(".sheet-foot button")].map((b) => ({ text: b.textContent, disabled: b.disabled })),
      lines: [...d.querySelectorAll(".doc-font")].map((l) => l.textContent),
      text: drawn.textContent,
    };
  `, [title]);

// Opens Library Health from the menu and waits for its report: face lines, or the text that
// there are no duplicates.
export async function openHealthSheet(app) {
  await deliver(app, "menu", "health");
  return app.until(async () => {
    const s = await sheet(app, "Library Health");
    return s && (s.lines.length > 0 || /No duplicates/.test(s.text)) ? s : null;
  }, "the health report");
}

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

// A one-page PDF whose page uses each font once (not embedded), rewritten by qpdf.
export function writePdf(file, fonts) {
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R /Resources << /Font << ${fonts
      .map((_, i) => `/F${i + 1} ${i + 5} 0 R`)
      .join(" ")} >> >> >>`,
  ];
  const content = fonts.map((_, i) => `BT /F${i + 1} 12 Tf 20 ${260 - i * 40} Td (Aa) Tj ET`).join("\n");
  objects.push(`<< /Length ${content.length} >>\nstream\n${content}\nendstream`);
  for (const name of fonts) objects.push(`<< /Type /Font /Subtype /TrueType /BaseFont /${name} /Encoding /WinAnsiEncoding >>`);
  let body = "%PDF-1.4\n";
  const offsets = objects.map((o, i) => {
    const at = body.length;
    body += `${i + 1} 0 obj\n${o}\nendobj\n`;
    return at;
  });
  const xref = body.length;
  body += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  body += offsets.map((o) => `${String(o).padStart(10, "0")} 00000 n \n`).join("");
  body += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  const raw = `${file}.raw`;
  writeFileSync(raw, body, "latin1");
  execFileSync("qpdf", ["--object-streams=disable", raw, file]);
  rmSync(raw);
}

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
