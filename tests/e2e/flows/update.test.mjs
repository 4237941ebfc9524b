// Installing an update from the feed: the test build is copied into an install folder of a
// release (with its release.json), the feed is the local HTTPS test server, the package is
// signed at test time with minisign. The menu's "check-updates" shows the update toast with
// the notes; "Install & Restart" shows the download, then the package's own executable (a small
// script that records its start) runs from the same path and the folder holds the package.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

const tmp = process.env.GB_TEST_TMP ?? "/tmp";
const root = path.join(tmp, "update-flow");
const installDir = path.join(root, "opt", "glyphbarn");
const exe = path.join(installDir, "glyphbarn-test");
const marker = path.join(root, "restarted.log");
const target = process.arch === "arm64" ? "linux-aarch64" : "linux-x86_64";
const here = path.dirname(new URL(import.meta.url).pathname);

let server;
let app;
let App;

// The local HTTPS server of the native tests: answers the feed and the package by overrides.
async function startServer(folder) {
  const child = spawn("/usr/bin/python3", [path.join(here, "../../webfixture/server.py"), folder], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const line = await new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      if (out.includes("\n")) resolve(out.split("\n")[0]);
    });
    child.on("exit", (code) => reject(new Error(`the test server ended with ${code}`)));
  });
  return { child, ...JSON.parse(line) };
}

function makeRelease() {
  mkdirSync(installDir, { recursive: true });
  copyFileSync(process.env.GLYPHBARN_TEST_BIN, exe);
  chmodSync(exe, 0o755);
  writeFileSync(path.join(installDir, "release.json"), JSON.stringify({ version: "1.0.1", target }));

  const keys = path.join(root, "keys");
  mkdirSync(keys, { recursive: true });
  execFileSync("minisign", ["-G", "-W", "-f", "-p", `${keys}/key.pub`, "-s", `${keys}/key.sec`], { stdio: "ignore" });

  const staged = path.join(root, "package", "glyphbarn");
  mkdirSync(staged, { recursive: true });
  writeFileSync(path.join(staged, "release.json"), JSON.stringify({ version: "1.0.2", target }));
  writeFileSync(path.join(staged, "glyphbarn-test"), `#!/bin/sh\necho "$0" >> '${marker}'\n`, { mode: 0o755 });
  writeFileSync(path.join(staged, "glyphbarn"), "#!/bin/sh\nexit 0\n", { mode: 0o755 });
  writeFileSync(path.join(staged, "NOTICE"), "release 1.0.2\n");
  const pkg = path.join(root, `glyphbarn-1.0.2-${target}.tar.gz`);
  execFileSync("tar", ["-C", path.join(root, "package"), "-czf", pkg, "glyphbarn"]);
  execFileSync("minisign", ["-S", "-s", `${keys}/key.sec`, "-m", pkg, "-t", "glyphbarn 1.0.2"], { stdio: "ignore" });
  const b64 = (file) => readFileSync(file).toString("base64");

  const manifest = path.join(root, "latest.json");
  writeFileSync(manifest, JSON.stringify({
    version: "1.0.2",
    notes: "Faster folder scans.",
    pub_date: "2026-12-01T10:00:00Z",
    platforms: { [target]: { url: `https://updates.quillworkstudio.de/glyphbarn/${path.basename(pkg)}`, signature: b64(`${pkg}.minisig`) } },
  }));
  return { pubkey: b64(`${keys}/key.pub`), manifest, pkg };
}

before(async () => {
  mkdirSync(root, { recursive: true });
  const release = makeRelease();
  const folder = path.join(root, "server");
  server = await startServer(folder);
  writeFileSync(path.join(folder, "overrides.json"), JSON.stringify({
    "/glyphbarn/latest.json": { file: release.manifest },
    // Held until the page shows the download has begun: a loaded machine could otherwise
    // finish it and restart before the test reads a single progress text.
    [`/glyphbarn/${path.basename(release.pkg)}`]: { file: release.pkg, hold: "package" },
  }));
  // The driver and the application inherit these: the feed on the test server, our key, and
  // the copy in the install folder as the executable.
  Object.assign(process.env, {
    GLYPHBARN_TEST_HTTPS_PORT: String(server.port),
    GLYPHBARN_TEST_CA: server.ca,
    GLYPHBARN_TEST_UPDATE_PUBKEY: release.pubkey,
    GLYPHBARN_TEST_BIN: exe,
  });
  ({ App } = await import("../flow.mjs"));
  app = await App.start();
});

after(async () => {
  await app?.stop();
  server?.child.stdin.end();
});

test("check for updates from the menu, install and restart into the new release", async () => {
  await app.loaded();
  // The menu item's event, as the window's menu sends it.
  await app.session.execute(`window.__glyphbarn_event("menu", JSON.stringify("check-updates"))`);
  const toast = await app.until(async () => {
    return app.session.execute(`
      const t = document.querySelector(".toasts .update-toast");
      return t ? { title: t.querySelector(".toast-title").textContent, notes: t.querySelector(".toast-notes")?.textContent } : null;
    `);
  }, "the update toast");
  assert.deepEqual(toast, { title: "Glyphbarn 1.0.2 is available", notes: "Faster folder scans." });
  await app.screenshot("update");

  // Every text the progress line shows is recorded as it changes.
  await app.session.execute(`
    window.__updateTexts = [];
    const toast = document.querySelector(".toasts .update-toast");
    new MutationObserver(() => {
      const text = toast.querySelector(".toast-body")?.textContent;
      if (text && window.__updateTexts.at(-1) !== text) window.__updateTexts.push(text);
    }).observe(toast, { subtree: true, childList: true, characterData: true });
    [...toast.querySelectorAll("button")].find((b) => b.textContent === "Install & Restart").click();
  `);
  let texts = [];
  await app.until(async () => {
    texts = await app.session.execute("return window.__updateTexts");
    return texts.length > 0;
  }, "the download's first progress text");
  server.child.stdin.write("release package\n");
  await app.until(async () => {
    try {
      texts = await app.session.execute("return window.__updateTexts");
      const errors = await app.errorToasts();
      assert.deepEqual(errors, [], "no error toast while installing");
    } catch (e) {
      if (e instanceof assert.AssertionError) throw e;
      // the window is gone: the application restarted
    }
    return existsSync(marker);
  }, "the restart into the new release");
  assert.ok(texts.length > 0 && texts.every((t) => /^Downloading \d+%$/.test(t) || t === "Installing… Glyphbarn will restart."),
    JSON.stringify(texts));
  assert.match(texts[0], /^Downloading \d+%$/);

  // The package's executable started from the path the application was started from.
  assert.equal(readFileSync(marker, "utf8").trim(), exe);
  assert.deepEqual(readdirSync(installDir).sort(), ["NOTICE", "glyphbarn", "glyphbarn-test", "release.json"]);
  assert.equal(JSON.parse(readFileSync(path.join(installDir, "release.json"), "utf8")).version, "1.0.2");
  assert.deepEqual(readdirSync(path.dirname(installDir)), ["glyphbarn"]);  // nothing left beside it
});
