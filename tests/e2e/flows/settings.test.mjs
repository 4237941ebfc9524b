// Settings through Ctrl+,: web sources saved in settings.json and shown in the sidebar, the cache
// cleared, a login item that cannot be written, and no macOS words in any section.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, readdirSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { App, binary } from "../flow.mjs";
import { restart } from "../inspector-page.mjs";
import { closeWelcome } from "../library-page.mjs";
import { LINUX_PROMISES, MAC_WORDS, flip, press, shownText, sidebarNames, switchOn } from "../settings-page.mjs";

const IDENTIFIER = "de.quillworkstudio.glyphbarn";
const configHome = process.env.XDG_CONFIG_HOME;
const settingsFile = path.join(configHome ?? "", IDENTIFIER, "settings.json");
const cacheDir = path.join(process.env.XDG_CACHE_HOME ?? "", IDENTIFIER);
const autostart = path.join(configHome ?? "", "autostart");

let app;
before(async () => {
  app = await App.start();
});
after(async () => {
  await app?.stop();
});

const sheets = async () => (await app.root()).sheets;
const storedSources = () => JSON.parse(readFileSync(settingsFile, "utf8")).webSources;
const section = async (title) => assert.ok(await press(app, ".prefs-side", title), `section ${title}`);

async function openSettings() {
  App.press("ctrl+comma");
  await app.until(async () => (await sheets()).includes("settings"), "Settings to open by Ctrl+,");
  await app.until(() => app.session.execute("return !!document.querySelector('.prefs input.switch')"), "the settings to load");
}

test("Settings: sources, cache, login item and Linux words", async () => {
  assert.ok(configHome && process.env.XDG_CACHE_HOME, "runs in the temporary HOME of with-app-env");
  await app.loaded();
  await closeWelcome(app);
  await openSettings();

  for (const title of ["General", "Activation", "Library", "Web Fonts", "Integrations", "Updates"]) {
    await section(title);
    assert.doesNotMatch(await shownText(app), MAC_WORDS, `section ${title}`);
    assert.doesNotMatch(await shownText(app), LINUX_PROMISES, `section ${title}`);
  }
  await section("Integrations");
  const code = await app.session.execute("return document.querySelector('.pref-code')?.textContent");
  // The test build is its own command-line client.
  assert.equal(code, `claude mcp add glyphbarn -- ${realpathSync(binary)} --mcp`, "the agent command names this build's executable");
  await app.screenshot("settings-integrations-light");

  // Font Squirrel off: gone from the sidebar and from the stored list; on again: last.
  await section("Web Fonts");
  assert.equal(await flip(app, "Font Squirrel"), false);
  await app.until(async () => !(await sidebarNames(app)).includes("Font Squirrel"), "Font Squirrel to leave the sidebar");
  await app.until(() => JSON.stringify(storedSources()) === JSON.stringify(["google", "fontshare"]), "settings.json without fontsquirrel");
  assert.equal(await flip(app, "Google Fonts"), false);
  assert.equal(await flip(app, "Google Fonts"), true);
  await app.until(() => storedSources().join() === "fontshare,google", "google on again, last");
  assert.equal(await flip(app, "Font Squirrel"), true);
  await app.until(() => storedSources().join() === "fontshare,google,fontsquirrel", "fontsquirrel on again, last");
  await app.until(async () => (await sidebarNames(app)).includes("Font Squirrel"), "Font Squirrel back in the sidebar");

  // Clear: the row reads 0 KB and the cache folder holds only the page's fontconfig file.
  mkdirSync(path.join(cacheDir, "previews"), { recursive: true });
  writeFileSync(path.join(cacheDir, "previews", "seed.bin"), Buffer.alloc(300_000));
  assert.ok(await press(app, ".prefs", "Clear"));
  await app.until(async () => (await app.toasts()).some((t) => t.title === "Cache cleared"), "the Cache cleared toast");
  const row = await app.session.execute("return document.querySelector('.prefs-rows').innerText");
  assert.match(row, /0 KB of catalogs and previews/);
  assert.deepEqual(readdirSync(cacheDir), ["fontconfig.conf"], "the cache folder keeps only the fontconfig file");
  await app.screenshot("settings-web-light");

  // A login item that cannot be written: the error toast, and the switch returns off. (A
  // read-only folder would not stop a test run as root; a file in the folder's place does.)
  rmSync(autostart, { recursive: true, force: true });
  mkdirSync(path.dirname(autostart), { recursive: true });
  writeFileSync(autostart, "not a folder");
  await section("General");
  assert.equal(await flip(app, "Open at login"), true);
  await app.until(async () => (await app.errorToasts()).length > 0, "the error toast");
  await app.until(async () => (await switchOn(app, "Open at login")) === false, "the switch to return off");
  assert.equal(existsSync(path.join(autostart, "Glyphbarn.desktop")), false);
  rmSync(autostart, { force: true });

  // Done closes; the dark theme shows the same sheet.
  assert.ok(await press(app, ".prefs", "Done"));
  await app.until(async () => (await sheets()).length === 0, "Settings to close");
  app = await restart(app, { dark: true });
  await openSettings();
  await section("Web Fonts");
  assert.doesNotMatch(await shownText(app), MAC_WORDS);
  await app.screenshot("settings-web-dark");
});
