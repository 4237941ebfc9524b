// What every end-to-end flow of the page shares: the application started through
// WebKitWebDriver in the temporary HOME of tests/shell/with-app-env (a fresh library each
// flow), the page's own state attributes, toasts, a screenshot and a skip with its reason.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";

import { onAppWindow } from "./app-window.mjs";
import { CALL_SCRIPT, Session, startDriver } from "./webdriver.mjs";

export const binary = process.env.GLYPHBARN_TEST_BIN;
export const outDir = process.env.GB_E2E_OUT ?? path.resolve("e2e-output");
export const tmp = process.env.GB_TEST_TMP ?? "/tmp";
export const answers = path.join(tmp, "dialog-answers.json");

// Waits are generous (the machine may be loaded); every one polls for its condition.
export const LONG = 60_000;

export class App {
  // `extraArgs` go after the test options, as paths on a user's command line would. `env` (with
  // `dialogAnswers`, the scripted answers' file) starts a second application of its own.
  static async start(extraArgs = [], { env, dialogAnswers = answers } = {}) {
    assert.ok(binary, "GLYPHBARN_TEST_BIN names the test build");
    // Scripted dialogs always: a real GTK dialog would block the window the driver talks to.
    writeFileSync(dialogAnswers, "[]");
    const app = new App();
    app.driver = await startDriver({ env });
    app.session = await Session.create(app.driver, {
      binary,
      args: ["--automation", "--dialog-answers", dialogAnswers, ...extraArgs],
    });
    await app.session.until(
      async () => (await app.session.execute("return document.readyState")) === "complete",
      LONG,
      "the page to load",
    );
    return app;
  }

  async stop() {
    await this.session?.close();
    await this.driver?.stop();
  }

  call(cmd, args = {}) {
    return this.session.executeAsync(CALL_SCRIPT, [cmd, args]);
  }

  // The root's state attributes: data-loaded, data-platform, data-open-sheets.
  root() {
    return this.session.execute(`
      const el = document.querySelector(".app");
      if (!el) return null;
      return { loaded: el.dataset.loaded, platform: el.dataset.platform,
               sheets: (el.dataset.openSheets || "").split(" ").filter(Boolean) };
    `);
  }

  // Titles and bodies of the toasts shown now, the import toast included.
  toasts() {
    return this.session.execute(`
      return [...document.querySelectorAll(".toasts .toast")].map((t) => ({
        title: t.querySelector(".toast-title")?.textContent ?? "",
        body: t.querySelector(".toast-body")?.textContent ?? "",
        importing: t.classList.contains("import-toast"),
      }));
    `);
  }

  async errorToasts() {
    return (await this.toasts()).filter((t) => t.title === "Something went wrong");
  }

  until(fn, what, ms = LONG) {
    return this.session.until(fn, ms, what);
  }

  // The root after its first list reload; fails at once on an error toast.
  async loaded() {
    return this.until(async () => {
      const errors = await this.errorToasts();
      assert.deepEqual(errors, [], "no error toast while starting");
      const r = await this.root();
      return r?.loaded === "true" ? r : null;
    }, "the first list reload");
  }

  // Taken after two animation frames, so the picture shows the page as the DOM stands now
  // (without them the window may still show a frame from seconds ago).
  async screenshot(name) {
    await this.session.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))");
    return this.session.screenshot(path.join(outDir, `${name}.png`));
  }

  // Real key presses through the X server (xdotool), as a user types them.
  static press(keys) {
    onAppWindow(["windowfocus", "--sync", "key", "--clearmodifiers", keys]);
  }
}

// Records why a flow was skipped (tests/shell/e2e-flow turns it into CTest's skip code) and
// leaves the screenshot of the window as it was.
export async function skipFlow(t, app, name, reason) {
  mkdirSync(outDir, { recursive: true });
  writeFileSync(path.join(outDir, `${name}.skipped`), `${reason}\n`);
  await app.screenshot(name);
  t.skip(reason);
}
