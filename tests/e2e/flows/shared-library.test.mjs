// A shared team library between two installations: two applications, each with its own HOME,
// XDG folders, session bus, database and inotify watcher, share one folder. What A copies and
// publishes reaches B through B's own watcher without a restart, and what B publishes reaches A.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync } from "node:fs";
import path from "node:path";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";

import { App, LONG, skipFlow, tmp } from "../flow.mjs";
import { record, recorded, value } from "../library-page.mjs";

const INTER = "/usr/share/fonts/truetype/inter-vf/Inter-roman.var.ttf";
const CANTARELL = "/usr/share/fonts/opentype/cantarell/Cantarell-Regular.otf";
const shared = path.join(tmp, "Team Fonts");

// A private session bus for B: the application is single-instance per bus.
function startBus() {
  return new Promise((resolve, reject) => {
    const child = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], {
      stdio: ["ignore", "pipe", "inherit"],
    });
    child.once("error", reject);
    createInterface({ input: child.stdout }).once("line", (address) => resolve({ child, address: address.trim() }));
  });
}

// HOME and XDG folders of B's own, beside A's.
function homeOf(name) {
  const root = path.join(tmp, name);
  const dirs = { HOME: "home", XDG_DATA_HOME: "data", XDG_CONFIG_HOME: "config", XDG_CACHE_HOME: "cache", XDG_RUNTIME_DIR: "runtime" };
  const env = {};
  for (const [key, sub] of Object.entries(dirs)) {
    env[key] = path.join(root, sub);
    mkdirSync(env[key], { recursive: true, mode: 0o700 });
  }
  return { root, env };
}

let a;
let b;
let bus;
before(async () => {
  mkdirSync(shared, { recursive: true });
  a = await App.start();
  bus = await startBus();
  const home = homeOf("second");
  b = await App.start([], {
    env: { ...process.env, ...home.env, DBUS_SESSION_BUS_ADDRESS: bus.address },
    dialogAnswers: path.join(home.root, "dialog-answers.json"),
  });
});
after(async () => {
  await b?.stop();
  await a?.stop();
  bus?.child.kill("SIGTERM");
});

const nonSystemFaces = async (app, family) =>
  (await value(app, "family_faces", { family })).filter((f) => f.source !== "system");
const groupNamed = async (app, kind, name) => (await value(app, "groups", { kind })).find((g) => g.name === name);

test("what A copies and publishes appears in B, and B's new tag in A", async (t) => {
  await a.loaded();
  await b.loaded();
  const missing = [INTER, CANTARELL].filter((f) => !existsSync(f));
  if (missing.length > 0) return skipFlow(t, a, "shared-library", `fonts missing: ${missing.join(", ")}`);

  // B adds the folder first; A then adds it and fills its own library.
  const idB = await value(b, "add_shared_library", { path: shared });
  const idA = await value(a, "add_shared_library", { path: shared });
  assert.deepEqual((await value(b, "shared_libraries")).map((f) => f.path), [shared]);
  await value(a, "import_paths", { paths: [INTER, CANTARELL] });
  const families = await a.until(async () => {
    const mine = (await value(a, "list_families", { filter: { query: "", view: "all" } })).filter((f) => !f.system);
    const names = mine.map((f) => f.name);
    return names.includes("Inter") && names.includes("Cantarell") ? names : null;
  }, "Inter and Cantarell imported into A");
  assert.ok(families.length >= 2);

  const brand = await value(a, "create_group", { kind: "collection", name: "Brand", color: null });
  await value(a, "link_group", { kind: "collection", id: brand, families: ["Inter", "Cantarell"], on: true });
  const pick = await value(a, "create_group", { kind: "tag", name: "Team Pick", color: "#ff2d55" });
  await value(a, "link_group", { kind: "tag", id: pick, families: ["Inter"], on: true });
  const license = {
    kind: "Desktop", desktop: true, web: false, app: false, seats: 5, vendor: "Rasmus",
    url: "", invoice: "INV-7", purchased: "2024-01-02", expires: "", notes: "",
  };
  await value(a, "set_license", { family: "Inter", license });

  assert.ok(await record(b), "B's bridge can be observed");
  const copied = await value(a, "copy_to_shared", { id: idA, families: ["Inter", "Cantarell"] });
  assert.equal(copied, 2);

  // B learns of it from its own watcher: the notice, then the faces, groups and licence.
  await b.until(async () => (await recorded(b)).events.some((e) => e.name === "fonts://changed"), "fonts://changed in B", LONG);
  await b.until(async () => {
    const inter = await nonSystemFaces(b, "Inter");
    const cantarell = await nonSystemFaces(b, "Cantarell");
    return inter.length > 0 && cantarell.length > 0 && [...inter, ...cantarell].every((f) => f.source === "folder");
  }, "the shared faces in B", LONG);
  const synced = await b.until(async () => {
    const collection = await groupNamed(b, "collection", "Brand");
    const tag = await groupNamed(b, "tag", "Team Pick");
    const info = await value(b, "license_info", { family: "Inter" });
    return collection?.count === 2 && tag && info.record ? { collection, tag, info } : null;
  }, "Brand, the tag and the licence in B", LONG);
  assert.equal(synced.tag.color, "#ff2d55");
  assert.deepEqual(synced.info.record, license);
  const memberships = await value(b, "family_memberships", { family: "Cantarell" });
  assert.deepEqual(memberships.collections, [synced.collection.id]);
  await b.screenshot("shared-library-b");

  // B publishes a new tag; A's watcher picks it up.
  const fresh = await value(b, "create_group", { kind: "tag", name: "From B", color: "#34c759" });
  await value(b, "link_group", { kind: "tag", id: fresh, families: ["Cantarell"], on: true });
  const published = await value(b, "publish_shared", { id: idB });
  assert.ok(published.tags >= 2, JSON.stringify(published));
  const arrived = await a.until(async () => groupNamed(a, "tag", "From B"), "B's tag in A", LONG);
  assert.equal(arrived.color, "#34c759");
  assert.equal(arrived.count, 1);
  await a.screenshot("shared-library");
});
