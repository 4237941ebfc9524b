// Web fonts in the running test build, its web requests routed to the local HTTPS test server:
// two Google families and one Font Squirrel family added with one call each are listed with
// their source and active (entries in the folder fontconfig reads, seen by fc-list); a preview
// fetched by a page script from the `webfont` scheme is a font the page can load; an unknown
// provider gives the page no font.
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import path from "node:path";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";

import { App, tmp } from "../flow.mjs";
import { value } from "../library-page.mjs";

const here = path.dirname(new URL(import.meta.url).pathname);
const serverScript = path.resolve(here, "../../webfixture/server.py");

let app;
let server;
let serverDir;

// Starts the test server and names it to the application through its environment.
async function startServer() {
  serverDir = mkdtempSync(path.join(tmp, "gb-webfixture-"));
  server = spawn("/usr/bin/python3", [serverScript, serverDir], { stdio: ["pipe", "pipe", "inherit"] });
  const line = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: server.stdout });
    lines.once("line", resolve);
    server.once("exit", (code) => reject(new Error(`the test server ended with ${code}`)));
  });
  const ready = JSON.parse(line);
  process.env.GLYPHBARN_TEST_HTTPS_PORT = String(ready.port);
  process.env.GLYPHBARN_TEST_CA = ready.ca;
}

before(async () => {
  await startServer();
  app = await App.start();
  await app.loaded();
});
after(async () => {
  await app?.stop();
  server?.stdin.end();
  if (serverDir) rmSync(serverDir, { recursive: true, force: true });
});

const dataHome = process.env.XDG_DATA_HOME ?? path.join(process.env.HOME ?? "", ".local/share");
const linkFolder = path.join(dataHome, "fonts", "Glyphbarn");

test("web families are added, listed with their source and active", async () => {
  assert.deepEqual(await value(app, "webfont_install", { provider: "google", ids: ["Open Sans", "Roboto"] }), [
    "Open Sans",
    "Roboto",
  ]);
  assert.deepEqual(await value(app, "webfont_install", { provider: "fontsquirrel", ids: ["cantarell"] }), ["cantarell"]);

  const expected = { "DejaVu Sans": "google", "DejaVu Serif": "google", Cantarell: "fontsquirrel" };
  for (const [family, source] of Object.entries(expected)) {
    const faces = await value(app, "family_faces", { family, system: false });
    assert.ok(faces.length > 0, `${family} is in the library`);
    for (const face of faces) {
      assert.equal(face.source, source, `${family} ${face.style}: source`);
      assert.equal(face.active, true, `${family} ${face.style}: active`);
    }
  }
  // Every application sees them: fontconfig lists the entries of the persistent scope.
  const listed = execFileSync("fc-list", [":", "file", "family"], { encoding: "utf8" });
  for (const family of Object.keys(expected)) {
    assert.ok(
      listed.split("\n").some((l) => l.startsWith(linkFolder) && l.includes(family)),
      `fc-list shows ${family} under ${linkFolder}`,
    );
  }
  await app.screenshot("webfonts");
});

const PREVIEW_SCRIPT = `
  const [url, done] = arguments;
  fetch(url)
    .then(async (r) => {
      const out = { status: r.status, type: r.headers.get("Content-Type"), size: 0, loaded: false };
      if (r.ok) {
        const bytes = await r.arrayBuffer();
        out.size = bytes.byteLength;
        const face = new FontFace("gb-preview-probe", bytes);
        await face.load();
        out.loaded = face.status === "loaded";
      }
      done(out);
    })
    .catch((e) => done({ error: String(e) }));
`;

test("a preview from the webfont scheme loads as a font", async () => {
  const preview = await app.session.executeAsync(PREVIEW_SCRIPT, ["webfont://localhost/google/Open%20Sans?v=700&text=Ab"]);
  assert.equal(preview.status, 200, JSON.stringify(preview));
  assert.equal(preview.type, "font/ttf");
  assert.ok(preview.size > 0);
  assert.equal(preview.loaded, true, "the bytes load as a FontFace");

  // A failure is a 404 without headers (the scheme's tests read it): the page cannot read that
  // answer across origins, so its fetch fails and the family keeps the interface font.
  const unknown = await app.session.executeAsync(PREVIEW_SCRIPT, ["webfont://localhost/adobe/Open%20Sans"]);
  assert.ok(unknown.error !== undefined || unknown.status === 404, JSON.stringify(unknown));
  assert.notEqual(unknown.loaded, true);
});
