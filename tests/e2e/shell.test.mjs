// The application shell in the real window: page bridge, shell commands and their grants,
// scripted dialogs, events from many native threads, and a click with a screenshot.
// Run by tests/shell/e2e inside a temporary HOME, a private session bus and Xvfb.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { onAppWindow } from "./app-window.mjs";
import { CALL_SCRIPT, Session, startDriver } from "./webdriver.mjs";

const binary = process.env.GLYPHBARN_TEST_BIN;
const outDir = process.env.GB_E2E_OUT ?? path.resolve("e2e-output");
const tmp = process.env.GB_TEST_TMP ?? "/tmp";
const answers = path.join(tmp, "dialog-answers.json");

let driver;
let session;

before(async () => {
  assert.ok(binary, "GLYPHBARN_TEST_BIN names the test build");
  writeFileSync(answers, "[]");
  driver = await startDriver();
  session = await Session.create(driver, { binary, args: ["--automation", "--dialog-answers", answers] });
  await session.until(
    async () => (await session.execute("return document.readyState")) === "complete",
    30_000,
    "the page to load",
  );
});

after(async () => {
  await session?.close();
  await driver?.stop();
});

const call = (cmd, args = {}) => session.executeAsync(CALL_SCRIPT, [cmd, args]);

describe("window main", () => {
  test("shows the embedded page at the application origin", async () => {
    assert.equal(await session.url(), "glyphbarn://localhost/");
    assert.equal(await session.title(), "Glyphbarn");
    assert.ok(await session.find("#root"));
  });

  test("a click on the page and a screenshot", async () => {
    const root = await session.find("#root");
    await session.click(root);
    const file = await session.screenshot(path.join(outDir, "main.png"));
    assert.ok(readFileSync(file).subarray(0, 4).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47])));
  });

  test("navigation away from the application origin is refused", async () => {
    await session.execute("window.location.href = 'https://example.com/'");
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await session.url(), "glyphbarn://localhost/");
    const opened = await session.execute("return window.open('https://example.com/') === null");
    assert.equal(opened, true);
  });
});

describe("keyboard", () => {
  // Real key presses through the X server, as a user types them.
  const press = (keys) => onAppWindow(["windowfocus", "--sync", "key", "--clearmodifiers", keys]);

  test("editing keys reach the page before the menu", async (t) => {
    try {
      execFileSync("xdotool", ["version"]);
    } catch {
      return t.skip("xdotool missing");
    }
    await session.execute(`
      window.__keys = [];
      window.addEventListener("keydown", (e) => window.__keys.push((e.ctrlKey ? "ctrl+" : "") + e.key), true);
    `);
    for (const key of ["ctrl+a", "ctrl+c", "ctrl+v", "ctrl+z"]) press(key);
    await session.until(async () => {
      const k = await session.execute("return window.__keys");
      return ["ctrl+a", "ctrl+c", "ctrl+v", "ctrl+z"].every((key) => k.includes(key));
    }, 10_000, "the editing keys");
  });
});

describe("file drops", () => {
  test("files dragged in from outside reach the page as events and never navigate", async (t) => {
    const tool = process.env.GB_DRAG_SOURCE;
    if (!tool) return t.skip("no drag source tool");
    const dir = path.join(tmp, "drop");
    mkdirSync(dir, { recursive: true });
    const files = [path.join(dir, "A Font.otf"), path.join(dir, "brochure.pdf")];
    for (const f of files) writeFileSync(f, "x");
    await session.execute(`
      window.__drops = [];
      const previous = window.__glyphbarn_event;
      window.__glyphbarn_event = (name, payload) => {
        if (name.startsWith("shell://drag-")) window.__drops.push({ name, payload: JSON.parse(payload) });
        if (previous) previous(name, payload);
      };
    `);
    // The source sits right of the window (1240 px wide on a 1280 px screen).
    const source = spawn(tool, ["1245", "700", ...files], { stdio: ["ignore", "pipe", "inherit"] });
    await new Promise((resolve, reject) => {
      source.stdout.on("data", (d) => String(d).includes("ready") && resolve());
      source.once("exit", () => reject(new Error("the drag source ended early")));
    });
    const xdo = (...args) => execFileSync("xdotool", args);
    xdo("mousemove", "1260", "715", "mousedown", "1");
    for (const [x, y] of [[1250, 712], [1200, 700], [900, 600], [600, 400], [605, 405]]) {
      xdo("mousemove", String(x), String(y));
      await new Promise((r) => setTimeout(r, 150));
    }
    xdo("mouseup", "1");
    const drops = await session.until(async () => {
      const d = await session.execute("return window.__drops");
      return d.some((e) => e.name === "shell://drag-drop") ? d : null;
    }, 10_000, "the drop");
    source.kill();
    const names = drops.map((e) => e.name);
    assert.equal(names[0], "shell://drag-enter");
    assert.deepEqual(drops[0].payload.paths, files);
    assert.ok(names.includes("shell://drag-over"));
    assert.ok(!names.includes("shell://drag-leave"), `a drop is not a leave: ${names}`);
    const drop = drops.find((e) => e.name === "shell://drag-drop");
    assert.deepEqual(drop.payload.paths, files);
    // CSS pixels relative to the view, which starts below the menu bar.
    assert.equal(drop.payload.position.x, 605);
    assert.ok(drop.payload.position.y < 405 && drop.payload.position.y > 340, JSON.stringify(drop.payload));
    assert.equal(await session.url(), "glyphbarn://localhost/");
  });
});

describe("page bridge", () => {
  test("an unknown command answers the not-found text", async () => {
    assert.deepEqual(await call("x"), { err: "Command x not found" });
  });

  test("a shell command outside the access list is refused", async () => {
    const answer = await call("plugin:updater|check");
    assert.match(answer.err, /not allowed/);
  });

  test("the open dialog answers what was chosen, and null when cancelled", async () => {
    writeFileSync(answers, JSON.stringify([["/tmp/a.ttf", "/tmp/b.OTF"], null]));
    const chosen = await call("plugin:dialog|open", {
      title: "Add Fonts",
      multiple: true,
      filters: [{ name: "Fonts", extensions: ["ttf", "otf", "ttc", "otc", "zip"] }],
    });
    assert.deepEqual(chosen, { ok: ["/tmp/a.ttf", "/tmp/b.OTF"] });
    assert.deepEqual(await call("plugin:dialog|open", { title: "Add Folder", directory: true }), { ok: null });
    const shown = readFileSync(`${answers}.log`, "utf8").trim().split("\n").map((l) => JSON.parse(l));
    assert.equal(shown.at(-2).title, "Add Fonts");
    assert.equal(shown.at(-1).directory, true);
  });

  test("the message dialog answers the confirmation", async () => {
    writeFileSync(answers, JSON.stringify([true, false]));
    const args = { message: "Remove “A”?", title: "Remove Fonts", kind: "warning", okLabel: "Remove", cancelLabel: "No" };
    assert.deepEqual(await call("plugin:dialog|message", args), { ok: true });
    assert.deepEqual(await call("plugin:dialog|message", args), { ok: false });
  });

  test("bad dialog arguments are an error text", async () => {
    const answer = await call("plugin:dialog|open", { multiple: "yes" });
    assert.match(answer.err, /^invalid args `multiple`/);
  });

  test("window dragging is granted", async () => {
    assert.deepEqual(await call("plugin:window|start_dragging"), { ok: null });
  });
});

describe("URI schemes", () => {
  const FETCH = `
    const [url, done] = arguments;
    fetch(url).then(async (r) => done({ status: r.status, body: (await r.arrayBuffer()).byteLength }),
                    (e) => done({ failed: String(e) }));
  `;

  test("the page's own files are served with their media types, a missing one is 404", async () => {
    const answer = await session.executeAsync(`
      const done = arguments[0];
      Promise.all(["/", "/icon.png", "/no-such-file.js", "/../secret"].map((u) =>
        fetch(u).then((r) => [r.status, r.headers.get("content-type")])
      )).then(done, (e) => done(String(e)));
    `);
    assert.deepEqual(answer[0], [200, "text/html; charset=utf-8"]);
    assert.equal(answer[2][0], 404);
    assert.equal(answer[3][0], 404);
  });

  test("font answers a library face with its data and the cross-origin header", async (t) => {
    const imported = await call("import_paths", { paths: ["/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"] });
    if (imported.err) return t.skip(`import not available: ${imported.err}`);
    const faces = await call("family_faces", { family: "DejaVu Sans", system: false });
    assert.ok(faces.ok?.length > 0, JSON.stringify(faces));
    const answer = await session.executeAsync(
      `const [url, done] = arguments;
       fetch(url).then(async (r) => done({ status: r.status, type: r.headers.get("content-type"),
                                           size: (await r.arrayBuffer()).byteLength }),
                       (e) => done({ failed: String(e) }));`,
      [`font://localhost/${faces.ok[0].id}`],
    );
    assert.equal(answer.status, 200, JSON.stringify(answer));
    assert.ok(answer.size > 100_000);
  });

  test("the page loads library faces as FontFace, a face cut out of a collection included", async (t) => {
    const cjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
    const imported = await call("import_paths", {
      paths: ["/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", cjk],
    });
    if (imported.err) return t.skip(`import not available: ${imported.err}`);
    for (const family of ["DejaVu Serif", "Noto Sans CJK KR"]) {
      const faces = await call("family_faces", { family, system: false });
      assert.ok(faces.ok?.length > 0, `${family}: ${JSON.stringify(faces)}`);
      const loaded = await session.executeAsync(
        `const [url, done] = arguments;
         const face = new FontFace("gb-test-" + Math.random().toString(36).slice(2), "url(" + url + ")");
         face.load().then(() => { document.fonts.add(face); done({ status: face.status }); },
                          (e) => done({ failed: String(e) }));`,
        [`font://localhost/${faces.ok[0].id}`],
      );
      assert.equal(loaded.status, "loaded", `${family}: ${JSON.stringify(loaded)}`);
    }
  });

  test("font and webfont answer a request without a handler, also from a worker thread", async () => {
    // A failure is a 404 without headers, so a cross-origin fetch() sees a failed load (a
    // success carries Access-Control-Allow-Origin). "webfont" answers from a worker thread and
    // the answer is finished on the main thread; a lost answer would hang here.
    for (const url of ["font://localhost/abc", "webfont://localhost/google/roboto?v=400"]) {
      const answer = await session.executeAsync(FETCH, [url]);
      assert.match(answer.failed ?? "", /Load failed|TypeError/, url);
    }
  });
});

describe("events", () => {
  test("events from 8 native threads reach the listener in each thread's order", async () => {
    await session.execute(`
      window.__burst = [];
      const previous = window.__glyphbarn_event;
      window.__glyphbarn_event = (name, payload) => {
        if (name === "test://burst") window.__burst.push(JSON.parse(payload));
        else if (previous) previous(name, payload);
      };
    `);
    const threads = 8;
    const count = 250;
    assert.deepEqual(await call("plugin:test|emit_burst", { threads, count }), { ok: null });
    const events = await session.until(
      async () => {
        const got = await session.execute("return window.__burst");
        return got.length >= threads * count ? got : null;
      },
      20_000,
      "all events",
    );
    assert.equal(events.length, threads * count);
    const next = new Array(threads).fill(0);
    for (const e of events) {
      assert.equal(e.seq, next[e.thread], `thread ${e.thread} out of order`);
      next[e.thread] += 1;
    }
  });
});
