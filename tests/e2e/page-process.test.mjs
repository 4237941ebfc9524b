// The page's web process ends (through the shell's test command, which calls
// webkit_web_view_terminate_web_process as a crash or the memory limit would end it): the
// window reloads the page at once and tells the user with a toast, three times; the fourth time
// within the minute a dialog gives the reason and the program quits, the library left as it was.
// The driver ends its session when the page's process ends, so the application runs on its own
// with its inspector server and each step attaches a new session to it.
// Run by tests/shell/e2e inside a temporary HOME, a private session bus and Xvfb.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { CALL_SCRIPT, Session, freePort, startDriver } from "./webdriver.mjs";

const binary = process.env.GLYPHBARN_TEST_BIN;
const outDir = process.env.GB_E2E_OUT ?? path.resolve("e2e-output");
const tmp = process.env.GB_TEST_TMP ?? "/tmp";
const answers = path.join(tmp, "dialog-answers.json");
const database = path.join(process.env.XDG_DATA_HOME ?? "", "de.quillworkstudio.glyphbarn", "library.db");
const NOTICE = "The window was reloaded after an error";

let app;
let exited;
let driver;

before(async () => {
  assert.ok(binary, "GLYPHBARN_TEST_BIN names the test build");
  writeFileSync(answers, "[]");
  const target = `127.0.0.1:${await freePort()}`;
  // The shell's clock stands still: the four ends count as one minute however slow the machine.
  app = spawn(binary, ["--automation", "--frozen-clock", "--dialog-answers", answers], {
    env: { ...process.env, WEBKIT_INSPECTOR_SERVER: target },
    stdio: ["ignore", "inherit", "inherit"],
  });
  exited = new Promise((resolve) => app.once("exit", (code, signal) => resolve({ code, signal })));
  driver = await startDriver({ target });
});

after(async () => {
  if (app?.exitCode === null && app?.signalCode === null) app.kill("SIGTERM");
  await driver?.stop();
});

// A new session on the running application, once its page has loaded and its bridge is there.
async function attach() {
  const deadline = Date.now() + 60_000;
  for (;;) {
    let session;
    try {
      session = await Session.create(driver, { binary, args: ["--automation"] });
      await session.until(
        () => session.execute("return document.readyState === 'complete' && !!window.__glyphbarn_reply").catch(() => false),
        30_000,
        "the page to load",
      );
      return session;
    } catch (e) {
      await session?.close();
      if (Date.now() > deadline) throw e;
      await new Promise((r) => setTimeout(r, 200));
    }
  }
}

const toastTitles = (session) =>
  session.execute("return [...document.querySelectorAll('.toasts .toast-title')].map((t) => t.textContent)");

// Asks the shell to end the page's process, a moment after this script has returned; the
// driver then ends the session.
const endPageProcess = (session) =>
  session
    .execute(`
      setTimeout(() => window.webkit.messageHandlers.glyphbarn.postMessage({ id: "end", cmd: "plugin:test|end_page_process", args: {} }), 100);
    `)
    .catch(() => {});

const fontRows = () =>
  Number(execFileSync("sqlite3", [database, "SELECT count(*) FROM font WHERE source = 'library'"], { encoding: "utf8" }).trim());

test("reloads after the page's process ended, three times a minute, then gives the reason and quits", async (t) => {
  let session = await attach();
  const imported = await session.executeAsync(CALL_SCRIPT, ["import_paths", { paths: ["/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"] }]);
  if (imported.err) return t.skip(`import not available: ${imported.err}`);
  const rows = fontRows();
  assert.ok(rows > 0);
  const first = await toastTitles(session);
  assert.ok(!first.includes(NOTICE), "no notice on a normal start");

  for (let i = 1; i <= 3; i++) {
    await endPageProcess(session);
    // The session ends with the page's process; a new one sees the reloaded page.
    await session.until(
      () => session.execute("return false").catch((e) => e.status === 404),
      30_000,
      "the driver to end the session",
    );
    session = await attach();
    const titles = await session.until(async () => {
      const shown = await toastTitles(session);
      return shown.includes(NOTICE) ? shown : null;
    }, 30_000, `the reload notice (${i})`);
    assert.equal(titles.filter((title) => title === NOTICE).length, 1);
    // The reloaded page works: its calls are answered.
    assert.equal((await session.executeAsync(CALL_SCRIPT, ["nope", {}])).err, "Command nope not found");
    if (i === 1) await session.screenshot(path.join(outDir, "page-reloaded.png"));
  }

  await endPageProcess(session);
  const log = `${answers}.log`;
  const dialog = await session.until(async () => {
    if (!existsSync(log)) return null;
    const shown = readFileSync(log, "utf8").trim().split("\n").filter(Boolean).map((l) => JSON.parse(l));
    return shown.find((d) => d.dialog === "message") ?? null;
  }, 30_000, "the dialog past the limit");
  assert.equal(dialog.kind, "error");
  assert.match(dialog.message, /^The window stopped working: the page's process was ended 4 times within a minute\. Your library is unchanged\./);
  // The program quits as usual after the dialog; the library keeps its rows.
  assert.deepEqual(await exited, { code: 0, signal: null });
  assert.equal(fontRows(), rows);
});
