// Agents over the socket: the official SDK clients reach the running application through
// mcp.sock in the data folder, negotiate a served protocol version, list the eight tools and
// call each of them; activation shows in the window; with "Allow AI agents" off every tool
// call answers the gate text.
import assert from "node:assert/strict";
import { statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { Client as ClientV2 } from "@modelcontextprotocol/client";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";

import { UnixSocketTransport } from "../agent-transport.mjs";
import { App, tmp } from "../flow.mjs";
import { closeWelcome, importLibrary, value } from "../library-page.mjs";

const socketPath = path.join(process.env.XDG_DATA_HOME, "de.quillworkstudio.glyphbarn", "mcp.sock");
const GATE = "Agent access is turned off. Enable it in Glyphbarn \u2192 Settings \u2192 \"Allow AI agents\".";

let app;
before(async () => {
  app = await App.start();
  await app.loaded();
  await closeWelcome(app);
  await importLibrary(app);
});
after(async () => {
  await app?.stop();
});

async function setAccess(on) {
  const settings = await value(app, "get_settings");
  await value(app, "set_settings", { settings: { ...settings, mcp: on } });
}

async function connect() {
  const transport = new UnixSocketTransport(socketPath);
  const client = new Client({ name: "glyphbarn-e2e", version: "1.0.0" });
  await client.connect(transport);
  return { client, transport };
}

const text = (result) => result.content[0].text;
const dotState = (family) =>
  app.session.execute("return document.querySelector(`.family-list [data-family=\"${arguments[0]}\"] .act-dot`)?.dataset.state ?? null", [family]);

test("the socket is private to the user", () => {
  const st = statSync(socketPath);
  assert.ok(st.isSocket());
  assert.equal(st.mode & 0o777, 0o600);
});

test("the SDK client negotiates, lists and calls every tool", async () => {
  await setAccess(true);
  const { client, transport } = await connect();
  try {
    const init = transport.sent.find((m) => m.method === "initialize");
    assert.equal(init.params.protocolVersion, "2025-11-25");
    const reply = transport.received.find((m) => m.id === init.id);
    assert.equal(reply.result.protocolVersion, "2025-06-18");
    assert.ok(transport.sent.some((m) => m.method === "notifications/initialized"));
    assert.deepEqual(client.getServerVersion(), { name: "glyphbarn", version: "1.0.1" });

    await client.ping();
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), [
      "search_fonts", "font_details", "activate_fonts", "deactivate_fonts", "add_web_font",
      "check_document_fonts", "similar_fonts", "font_pairings",
    ]);

    const found = await client.callTool({ name: "search_fonts", arguments: { query: "nimbus sans" } });
    assert.equal(found.isError, undefined, text(found));
    assert.deepEqual(JSON.parse(text(found)).map((f) => f.family), ["Nimbus Sans"]);

    const details = await client.callTool({ name: "font_details", arguments: { family: "nimbus sans" } });
    assert.equal(JSON.parse(text(details)).family, "nimbus sans");

    const activated = await client.callTool({ name: "activate_fonts", arguments: { families: ["Nimbus Sans"] } });
    assert.equal(text(activated), "Activated 1 family");
    await app.until(async () => (await dotState("Nimbus Sans")) === "all", "the window to show Nimbus Sans active");
    await app.screenshot("agent");
    const deactivated = await client.callTool({ name: "deactivate_fonts", arguments: { families: ["Nimbus Sans"] } });
    assert.equal(text(deactivated), "Deactivated 1 family");
    await app.until(async () => (await dotState("Nimbus Sans")) === "none", "the window to show Nimbus Sans inactive");

    const note = path.join(tmp, "note.txt");
    writeFileSync(note, "not a design document");
    const checked = await client.callTool({ name: "check_document_fonts", arguments: { path: note } });
    assert.equal(text(checked), "[]");
    for (const name of ["similar_fonts", "font_pairings"]) {
      const r = await client.callTool({ name, arguments: { family: "Nimbus Sans" } });
      assert.equal(r.isError, undefined, `${name}: ${text(r)}`);
      assert.ok(Array.isArray(JSON.parse(text(r))), name);
    }
    // No catalogue server answers here: the installation answers a failure, never a success.
    const added = await client.callTool({ name: "add_web_font", arguments: { source: "google", id: "Roboto" } });
    assert.equal(added.isError, true, text(added));
  } finally {
    await client.close();
  }
});

test("with access off every tool call answers the gate text", async () => {
  const { client } = await connect();
  try {
    await setAccess(false);
    const { tools } = await client.listTools();
    assert.equal(tools.length, 8);
    const r = await client.callTool({ name: "search_fonts", arguments: {} });
    assert.deepEqual(r, { content: [{ type: "text", text: GATE }], isError: true });
    await setAccess(true);
    const again = await client.callTool({ name: "search_fonts", arguments: { query: "nimbus" } });
    assert.equal(again.isError, undefined);
  } finally {
    await client.close();
  }
});

test("a client that probes with server/discover falls back to initialize", async () => {
  const transport = new UnixSocketTransport(socketPath);
  const client = new ClientV2({ name: "glyphbarn-e2e", version: "2.0.0" }, { versionNegotiation: { mode: "auto" } });
  await client.connect(transport);
  try {
    const probe = transport.sent.find((m) => m.method === "server/discover");
    assert.ok(probe, "the client probed");
    const answer = transport.received.find((m) => m.id === probe.id);
    assert.deepEqual(answer.error, { code: -32601, message: "unknown method server/discover" });
    assert.ok(transport.sent.some((m) => m.method === "initialize"));
    const { tools } = await client.listTools();
    assert.equal(tools.length, 8);
  } finally {
    await client.close();
  }
});

test("two clients are served at once", async () => {
  const a = await connect();
  const b = await connect();
  try {
    const [x, y] = await Promise.all([
      a.client.callTool({ name: "search_fonts", arguments: { query: "dejavu" } }),
      b.client.callTool({ name: "search_fonts", arguments: { query: "urw" } }),
    ]);
    assert.ok(JSON.parse(text(x)).length > 0);
    assert.ok(JSON.parse(text(y)).length > 0);
  } finally {
    await a.client.close();
    await b.client.close();
  }
});
