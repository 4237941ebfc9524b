// The welcome guide of a first start: its eight steps by Continue, the RightFont card that
// brings in a RightFont library made under the temporary HOME, Skip saving that the guide was
// seen, and a restart that keeps it closed. No step names a macOS word or promises what Linux
// cannot do (Apply Font, fonts activated when an app asks, iCloud Drive).
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { App } from "../flow.mjs";
import { restart } from "../inspector-page.mjs";
import { SKIP_WELCOME, value } from "../library-page.mjs";
import { LINUX_PROMISES, MAC_WORDS, press, shownText, sidebarNames } from "../settings-page.mjs";

const FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// On Linux the design-apps step holds only the document check, and the list names it so.
const STEPS = ["Welcome", "Your fonts", "Activation", "Web fonts", "Documents", "Organize & share", "Power tools", "Ready"];

// A RightFont library "Studio": one font and one font list naming its family.
function makeRightFontLibrary() {
  const lib = path.join(process.env.HOME, "RightFont", "Libraries", "Studio.rightfontlibrary");
  mkdirSync(path.join(lib, "fonts"), { recursive: true });
  mkdirSync(path.join(lib, "metadata", "fontlists"), { recursive: true });
  mkdirSync(path.join(lib, "metadata", "fonts"), { recursive: true });
  copyFileSync(FONT, path.join(lib, "fonts", "DejaVuSans.ttf"));
  writeFileSync(path.join(lib, "metadata", "fonts", "f1.rightfontmetadata"), JSON.stringify({ family: "DejaVu Sans" }));
  writeFileSync(path.join(lib, "metadata", "fontlists", "l1.rightfontmetadata"), JSON.stringify({ name: "Headlines", fonts: ["f1"] }));
}

let app;
before(async () => {
  if (existsSync(FONT)) makeRightFontLibrary();
  app = await App.start();
});
after(async () => {
  await app?.stop();
});

const step = () => app.session.execute("return document.querySelector('.ob')?.dataset.step ?? null");
const stepNames = () =>
  app.session.execute("return [...document.querySelectorAll('.ob-steps button')].map((b) => b.textContent.replace(/^\\S+ /, ''))");

test("welcome guide at first start: steps, RightFont import, Skip, restart", async (t) => {
  await app.loaded();
  await app.until(async () => (await app.root()).sheets.includes("welcome"), "the welcome guide");
  assert.deepEqual(await stepNames(), STEPS);

  // Every step by Continue, no macOS word on any of them.
  const keys = [];
  for (let i = 0; i < STEPS.length; i++) {
    keys.push(await step());
    assert.doesNotMatch(await shownText(app), MAC_WORDS, `step ${STEPS[i]}`);
    assert.doesNotMatch(await shownText(app), LINUX_PROMISES, `step ${STEPS[i]}`);
    if (i === 0) await app.screenshot("welcome-guide-light");
    if (["activation", "apps", "organize"].includes(keys[i])) await app.screenshot(`welcome-guide-${keys[i]}-light`);
    if (i < STEPS.length - 1) assert.ok(await press(app, ".ob-foot", "Continue"));
  }
  assert.deepEqual(keys, ["welcome", "fonts", "activation", "web", "apps", "organize", "power", "done"]);
  assert.equal(await app.session.execute("return document.activeElement?.textContent.trim()"), "Start Using Glyphbarn");
  assert.equal(
    await app.session.execute("return [...document.querySelectorAll('.ob-foot button')].find((b) => b.textContent.trim() === 'Skip').style.visibility"),
    "hidden",
  );

  // The RightFont card on "Your fonts": lists the library, Add brings in its folder and list.
  if (!existsSync(FONT)) {
    t.diagnostic(`${FONT} missing: the RightFont part is left out`);
  } else {
    await app.session.execute("document.querySelectorAll('.ob-steps button')[1].click()");
    await app.until(() => app.session.execute("return !!document.querySelector('.ob-migrate')"), "the RightFont card");
    const card = await app.session.execute("return document.querySelector('.ob-migrate').innerText");
    assert.match(card, /Studio/);
    assert.match(card, /1 fonts · 1 collections/);
    await app.screenshot("welcome-rightfont-light");
    assert.ok(await press(app, ".ob-migrate", "Add RightFont Libraries"));
    await app.until(async () => (await app.toasts()).find((x) => x.title === "RightFont libraries added"), "the RightFont toast");
    const toast = (await app.toasts()).find((x) => x.title === "RightFont libraries added");
    assert.equal(toast.body, "Fonts are browsed in place · 1 collections created");
    await app.until(async () => {
      const names = await sidebarNames(app);
      return names.includes("Studio (RightFont)") && names.includes("Headlines");
    }, "the RightFont folder and collection in the sidebar");
    assert.deepEqual(await app.errorToasts(), []);
  }

  // Skip saves that the guide was seen.
  await app.session.execute(SKIP_WELCOME);
  await app.until(async () => (await app.root()).sheets.length === 0, "the guide to close");
  await app.until(async () => (await value(app, "get_settings")).onboarded === true, "onboarded saved");

  // A restart (dark) keeps it closed: once the page's own settings read has been answered
  // (the command after it is answered later), no guide.
  app = await restart(app, { dark: true });
  assert.equal((await value(app, "get_settings")).onboarded, true);
  assert.deepEqual((await app.root()).sheets, []);
  // The menu's "welcome" opens it again, for the dark screenshot.
  await app.session.execute("window.__glyphbarn_event('menu', JSON.stringify('welcome'))");
  await app.until(async () => (await app.root()).sheets.includes("welcome"), "the guide from the menu");
  assert.doesNotMatch(await shownText(app), MAC_WORDS);
  await app.screenshot("welcome-guide-dark");
  for (const [i, key] of [[2, "activation"], [4, "apps"], [5, "organize"]]) {
    await app.session.execute("document.querySelectorAll('.ob-steps button')[arguments[0]].click()", [i]);
    await app.until(async () => (await step()) === key, `the ${key} step`);
    assert.doesNotMatch(await shownText(app), LINUX_PROMISES, `step ${key} (dark)`);
    await app.screenshot(`welcome-guide-${key}-dark`);
  }
});
