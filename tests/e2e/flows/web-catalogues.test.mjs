// The web catalogues through page calls in the running application, its requests routed to the
// local HTTPS test server (tests/webfixture/server.py, with a CA made for this run): each
// catalogue answers in its order with the families the library holds from that source marked; a
// second call is served from the cache without a request; a refresh fetches; with the server
// gone the cached catalogues still answer; the styles of a Font Squirrel family are the font
// files of its archive.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { App, skipFlow, tmp } from "../flow.mjs";
import { value } from "../library-page.mjs";
import { FixtureServer } from "../web-fixture.mjs";

const TEMPLATE = path.resolve("../fixtures/fonts/kit/twin_regular.ttf");
const CANTARELL = "/usr/share/fonts/opentype/cantarell/Cantarell-Regular.otf";
const dataDir = path.join(process.env.XDG_DATA_HOME ?? "", "de.quillworkstudio.glyphbarn");
const serverDir = path.join(tmp, "webfixture");

// Per source: its download folder, the family the flow puts there (so the library holds it
// with that source), and the catalogue's ids in order with the marked one.
const SOURCES = [
  {
    provider: "google",
    folder: "Google Fonts",
    family: "OPEN SANS", // upper case in the library, mixed case in the catalogue
    path: "/metadata/fonts",
    ids: ["Roboto", "Open Sans", "Caveat", "Fira Code", "\u00c9b\u00e8ne Display"],
    installed: "Open Sans",
  },
  {
    provider: "fontshare",
    folder: "Fontshare",
    family: "Satoshi",
    path: "/v2/fonts",
    ids: ["clash-display", "satoshi"],
    installed: "satoshi",
  },
  {
    provider: "fontsquirrel",
    folder: "Font Squirrel",
    family: "Cantarell", // also a system family: only this source's copy marks it
    path: "/api/fontlist/all",
    ids: ["dejavu-sans", "cantarell", "no-fonts"],
    installed: "cantarell",
  },
];

let app;

const fixture = new FixtureServer(serverDir);
const startServer = () => fixture.start();
const stopServer = () => fixture.stop();

const requests = () => fixture.requests();

before(async () => {
  const { port, ca } = await startServer();
  // The test build routes every web request to this port and trusts only this CA.
  process.env.GLYPHBARN_TEST_HTTPS_PORT = String(port);
  process.env.GLYPHBARN_TEST_CA = ca;
  // Families of each web source, found by the start scan in the sources' download folders.
  for (const s of SOURCES) mkdirSync(path.join(dataDir, s.folder), { recursive: true });
  const rename = (family, psName, to) =>
    execFileSync("/usr/bin/python3", [path.resolve("rename-font.py"), TEMPLATE, to, family, psName]);
  rename("OPEN SANS", "OPENSANS-Regular", path.join(dataDir, "Google Fonts", "OpenSans-Regular.ttf"));
  rename("Satoshi", "Satoshi-Regular", path.join(dataDir, "Fontshare", "Satoshi-Regular.ttf"));
  if (existsSync(CANTARELL)) copyFileSync(CANTARELL, path.join(dataDir, "Font Squirrel", "Cantarell-Regular.otf"));
  app = await App.start();
});
after(async () => {
  await app?.stop();
  await stopServer();
});

const catalog = (provider, refresh) => value(app, "webfont_catalog", refresh === undefined ? { provider } : { provider, refresh });

test("web catalogues: installed marks, the cache, a refresh, the server gone, a family's files", async (t) => {
  await app.loaded();
  const probe = await app.call("webfont_catalog", { provider: "none" });
  assert.deepEqual(probe, { err: "unknown font source none" });
  if (!existsSync(CANTARELL)) return skipFlow(t, app, "web-catalogues", `${CANTARELL} missing`);
  await app.until(async () => {
    const mine = (await value(app, "list_families", { filter: { view: "all", query: "" } })).filter((f) => !f.system);
    return SOURCES.every((s) => mine.some((f) => f.name === s.family));
  }, "the web sources' families in the library");
  assert.deepEqual(requests(), [], "nothing fetched before the first call");

  const first = {};
  for (const s of SOURCES) {
    const earlier = requests().length;
    const entries = await catalog(s.provider);
    first[s.provider] = entries;
    assert.deepEqual(entries.map((e) => e.id), s.ids, `${s.provider}: the catalogue's order`);
    assert.deepEqual(
      entries.filter((e) => e.installed).map((e) => e.id),
      [s.installed],
      `${s.provider}: the library's family of this source is marked`,
    );
    assert.ok(entries.every((e) => e.provider === s.provider));
    const log = requests();
    assert.deepEqual(log.slice(earlier).map((r) => r.path), [s.path], `${s.provider}: one request`);
  }

  // Again: from the cache, no request.
  for (const s of SOURCES) assert.deepEqual(await catalog(s.provider, null), first[s.provider]);
  assert.equal(requests().length, SOURCES.length, "the second calls make no request");

  // A refresh fetches each catalogue once more.
  for (const s of SOURCES) assert.deepEqual(await catalog(s.provider, true), first[s.provider]);
  assert.deepEqual(
    requests().slice(SOURCES.length).map((r) => r.path),
    SOURCES.map((s) => s.path),
    "a refresh fetches",
  );

  // A Font Squirrel family's styles: the font files of its archive.
  assert.deepEqual(await value(app, "webfont_styles", { provider: "fontsquirrel", id: "dejavu-sans" }), [
    "DejaVuSans-Bold.ttf",
    "DejaVuSans.ttf",
  ]);
  assert.equal(requests().at(-1).path, "/fonts/download/dejavu-sans");

  // The server gone: the cached catalogues still answer, also when a refresh is asked for.
  await stopServer();
  for (const s of SOURCES) {
    assert.deepEqual(await catalog(s.provider, true), first[s.provider], `${s.provider} refreshed offline`);
    assert.deepEqual(await catalog(s.provider), first[s.provider], `${s.provider} offline`);
  }
  assert.deepEqual(await app.errorToasts(), []);
  await app.screenshot("web-catalogues");
});
