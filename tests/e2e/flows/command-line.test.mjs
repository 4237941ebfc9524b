// The command line against the running application: every verb prints its tool's text (errors
// on standard error with exit code 1), activation shows in the window, with "Allow AI agents"
// off every verb answers the gate text; `--mcp` relays standard input and output for the
// official SDK client and for the inspector's command line.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { realpathSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

import { App, binary, tmp } from "../flow.mjs";
import { closeWelcome, importSystemFonts, value } from "../library-page.mjs";

const GATE = "Agent access is turned off. Enable it in Glyphbarn \u2192 Settings \u2192 \"Allow AI agents\".";
const USAGE =
  "usage: glyphbarn search <text> | activate <family>\u2026 | deactivate <family>\u2026 | check <document> | similar <family> | --mcp";
const USAGE_NOTE = "With no verb, glyphbarn opens the Glyphbarn window.";
const here = path.dirname(fileURLToPath(import.meta.url));
const inspector = path.join(here, "..", "node_modules", ".bin", "mcp-inspector");

let app;
before(async () => {
  app = await App.start();
  await app.loaded();
  await closeWelcome(app);
  await importSystemFonts(app, ["/usr/share/fonts/truetype/dejavu"]);
  await setAccess(true);
});
after(async () => {
  await app?.stop();
});

async function setAccess(on) {
  const settings = await value(app, "get_settings");
  await value(app, "set_settings", { settings: { ...settings, mcp: on } });
}

// One run of the client: exit code and both streams.
function cli(...args) {
  return cliIn(undefined, ...args);
}

// The same, started in the folder `cwd`.
function cliIn(cwd, ...args) {
  const r = spawnSync(binary, args, { cwd, encoding: "utf8", env: process.env, maxBuffer: 64 << 20 });
  assert.equal(r.error, undefined, String(r.error));
  return { code: r.status, out: r.stdout, err: r.stderr };
}

const dotState = (family) =>
  app.session.execute("return document.querySelector(`.family-list [data-family=\"${arguments[0]}\"] .act-dot`)?.dataset.state ?? null", [family]);

// A one-page PDF set in DejaVu Sans, and the font names pdffonts finds in it (subset tags cut).
function makePdf() {
  const file = path.join(tmp, "specimen.pdf");
  execFileSync("pango-view", ["-q", "--font", "DejaVu Sans 14", "--text", "Hamburgefonstiv", "-o", file]);
  const names = execFileSync("pdffonts", [file], { encoding: "utf8" })
    .split("\n")
    .slice(2)
    .map((line) => line.split(/\s+/)[0])
    .filter(Boolean)
    .map((name) => name.replace(/^[A-Z]{6}\+/, ""));
  return { file, names: [...new Set(names)].sort() };
}

test("every verb answers through the running application", async () => {
  const found = cli("search", "DejaVu");
  assert.equal(found.code, 0, found.err);
  const families = JSON.parse(found.out).map((f) => f.family);
  assert.ok(families.includes("DejaVu Sans"), families.join(", "));

  const activated = cli("activate", "DejaVu Sans", "Nope");
  assert.deepEqual(activated, { code: 0, out: "Activated 2 families\n", err: "" });
  await app.until(async () => (await dotState("DejaVu Sans")) === "all", "the window to show DejaVu Sans active");
  await app.screenshot("command-line");
  const deactivated = cli("deactivate", "DejaVu Sans");
  assert.deepEqual(deactivated, { code: 0, out: "Deactivated 1 family\n", err: "" });
  await app.until(async () => (await dotState("DejaVu Sans")) === "none", "the window to show DejaVu Sans inactive");

  const pdf = makePdf();
  assert.ok(pdf.names.length > 0, "pdffonts found no font");
  const checked = cli("check", pdf.file);
  assert.equal(checked.code, 0, checked.err);
  const [report] = JSON.parse(checked.out);
  assert.equal(report.path, pdf.file);
  assert.deepEqual(report.fonts.map((f) => f.name).sort(), pdf.names);

  // A relative document is taken from the client's working folder.
  const inFolder = cliIn(path.dirname(pdf.file), "check", path.basename(pdf.file));
  assert.equal(inFolder.code, 0, inFolder.err);
  const [relative] = JSON.parse(inFolder.out);
  assert.equal(relative.path, path.join(realpathSync(path.dirname(pdf.file)), path.basename(pdf.file)));
  assert.deepEqual(relative.fonts, report.fonts);

  const similar = cli("similar", "DejaVu", "Sans");
  assert.equal(similar.code, 0, similar.err);
  assert.ok(Array.isArray(JSON.parse(similar.out)));

  assert.deepEqual(cli("help"), { code: 0, out: `${USAGE}\n${USAGE_NOTE}\n`, err: "" });
});

test("with access off every verb answers the gate text", async () => {
  await setAccess(false);
  try {
    for (const args of [["search", "x"], ["activate", "DejaVu Sans"], ["deactivate", "DejaVu Sans"],
      ["check", "/nowhere.pdf"], ["similar", "DejaVu Sans"]]) {
      assert.deepEqual(cli(...args), { code: 1, out: "", err: `${GATE}\n` }, args.join(" "));
    }
  } finally {
    await setAccess(true);
  }
});

test("the SDK client speaks through the --mcp relay", async () => {
  const transport = new StdioClientTransport({ command: binary, args: ["--mcp"], env: process.env, stderr: "pipe" });
  let stderr = "";
  transport.stderr?.on("data", (d) => (stderr += d));
  const client = new Client({ name: "glyphbarn-e2e", version: "1.0.0" });
  await client.connect(transport);
  try {
    assert.deepEqual(client.getServerVersion(), { name: "glyphbarn", version: "1.0.1" });
    await client.ping();
    const { tools } = await client.listTools();
    assert.equal(tools.length, 8);
    const r = await client.callTool({ name: "search_fonts", arguments: { query: "dejavu sans mono" } });
    assert.equal(r.isError, undefined);
    assert.deepEqual(JSON.parse(r.content[0].text).map((f) => f.family), ["DejaVu Sans Mono"]);
    await client.ping();
  } finally {
    await client.close();
  }
  assert.equal(stderr, "");
});

test("the inspector's command line lists and calls tools through the relay", async () => {
  // The inspector hands its server a reduced environment: the XDG folders (where the socket
  // lives) and the display go over by name.
  const env = ["XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "DISPLAY"]
    .filter((k) => process.env[k])
    .flatMap((k) => ["-e", `${k}=${process.env[k]}`]);
  const run = (...args) =>
    spawnSync(inspector, ["--cli", ...env, ...args, "--", binary, "--mcp"], { encoding: "utf8", env: process.env, timeout: 120_000 });
  const listed = run("--method", "tools/list");
  assert.equal(listed.status, 0, listed.stderr);
  assert.equal(JSON.parse(listed.stdout).tools.length, 8);
  await setAccess(false);
  try {
    // A tool answering isError ends the inspector with its tool-error code.
    const called = run("--method", "tools/call", "--tool-name", "search_fonts", "--tool-arg", "query=x");
    assert.equal(called.status, 5, called.stdout + called.stderr);
    assert.equal(JSON.parse(called.stdout).content[0].text, GATE);
  } finally {
    await setAccess(true);
  }
});
