// Activating families from the list: the activation dot and Enter with a selection (one family,
// then two through Shift+Down) register every file of the families as entries in the folder
// fontconfig reads under the temporary HOME, and the dot fills; deactivating removes the
// entries and empties the dot. A dot clicked beside the selection leaves Enter to the selection.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, lstatSync, readdirSync, readlinkSync, statSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { App } from "../flow.mjs";
import { closeWelcome, importSystemFonts, settle, record, shownFamilies, value } from "../library-page.mjs";

// Where the font manager keeps the entries of the persistent scope.
const dataHome = process.env.XDG_DATA_HOME ?? path.join(process.env.HOME ?? "", ".local/share");
const registry = path.join(dataHome, "fonts", "Glyphbarn");

// The registered files: registered path → entry. Each entry has a record ".<entry>" beside it,
// a symbolic link naming the registered path; a record whose entry is missing does not count.
function registered() {
  const out = new Map();
  if (!existsSync(registry)) return out;
  for (const bucket of readdirSync(registry)) {
    const dir = path.join(registry, bucket);
    if (!lstatSync(dir).isDirectory()) continue;
    for (const name of readdirSync(dir).filter((n) => n.startsWith(".") && n.length > 1)) {
      const entry = path.join(dir, name.slice(1));
      if (!lstatSync(path.join(dir, name)).isSymbolicLink() || !existsSync(entry)) continue;
      out.set(readlinkSync(path.join(dir, name)), entry);
    }
  }
  return out;
}

// Whether the entry stands for the file itself (hard link, or symbolic link to it).
function sameFile(entry, file) {
  const a = statSync(entry);
  const b = statSync(file);
  return a.dev === b.dev && a.ino === b.ino;
}

let app;
before(async () => {
  app = await App.start();
});
after(async () => {
  await app?.stop();
});

const facesOf = (family) => value(app, "family_faces", { family, system: false });
const dotState = (family) =>
  app.session.execute("return document.querySelector(`.family-list [data-family=\"${arguments[0]}\"] .act-dot`)?.dataset.state ?? null", [family]);
const selectedFamilies = () =>
  app.session.execute("return [...document.querySelectorAll('.family-list [aria-selected=true]')].map((e) => e.dataset.family)");
const dotOf = (family) => app.session.find(`.family-list [data-family="${family}"] .act-dot`);

async function waitForDot(family, state, what) {
  await app.until(async () => (await dotState(family)) === state, `${family}: ${what}`);
}

// Every file of the family is registered (or none is), the library records it as active (or
// not), and the dot shows it.
async function assertActive(family, on) {
  await waitForDot(family, on ? "all" : "none", on ? "the dot to fill" : "the dot to empty");
  const faces = await facesOf(family);
  assert.ok(faces.length > 0, `${family} has faces`);
  const entries = registered();
  for (const face of faces) {
    assert.equal(face.active, on, `${family} ${face.style}: active ${face.active}`);
    const entry = entries.get(face.path);
    if (on) {
      assert.ok(entry, `${face.path} registered; entries: ${JSON.stringify([...entries.keys()])}`);
      assert.ok(sameFile(entry, face.path), `${entry} stands for ${face.path}`);
    } else {
      assert.equal(entry, undefined, `${face.path} released`);
    }
  }
  return faces;
}

test("activation: the dot and Enter register the family's files and release them again", async (t) => {
  await app.loaded();
  await closeWelcome(app);
  assert.equal(await record(app), true, "the page's bridge calls can be recorded");
  await importSystemFonts(app);
  await app.session.execute("document.querySelector('button[title=List]')?.click()");
  const names = await app.until(async () => {
    const shown = await shownFamilies(app);
    return shown.length >= 3 ? shown : null;
  }, "the imported families in the list");
  assert.equal(registered().size, 0, "nothing registered before the flow activates");

  // The dot: a click activates the family without selecting it; a second click deactivates it.
  const [first, second, third] = names;
  await settle(app);
  // The pointer stays on the dot after the click: once the family is active, the engine looks
  // again at what lies under it (a move event without a move), which shows the dot's new tooltip.
  await app.session.execute(`
    const dot = document.querySelector(\`.family-list [data-family="\${arguments[0]}"] .act-dot\`);
    const seen = (window.__dotAfterTitle = { title: null, moves: 0 });
    new MutationObserver(() => (seen.title = dot.title)).observe(dot, { attributeFilter: ["title"] });
    dot.addEventListener("mousemove", () => seen.title !== null && seen.moves++);
  `, [first]);
  await app.session.click(await dotOf(first));
  const faces = await assertActive(first, true);
  assert.deepEqual(await selectedFamilies(), [], "a click on the dot leaves the selection alone");
  const seen = await app.until(async () => {
    const s = await app.session.execute("return window.__dotAfterTitle");
    return s.moves > 0 ? s : null;
  }, "the engine to look again at the dot under the resting pointer");
  assert.match(seen.title, /^(\d+) of \1 styles active — click to deactivate$/);
  // Other applications see it: fontconfig lists the family from our folder.
  const listed = execFileSync("fc-list", ["--format", "%{file}\t%{family}\n"], { encoding: "utf8" })
    .split("\n")
    .filter((l) => l.startsWith(registry + path.sep));
  assert.ok(
    listed.some((l) => l.split("\t")[1].split(",").includes(first)),
    `fontconfig lists ${first} from ${registry}: ${JSON.stringify(listed)}`,
  );
  assert.equal(listed.length, faces.length, `one fontconfig entry per file: ${JSON.stringify(listed)}`);
  await app.screenshot("activation");
  await app.session.click(await dotOf(first));
  await assertActive(first, false);
  assert.equal(registered().size, 0, "every entry released");

  // Enter with one family selected, then with that family and the next one (Shift+Down).
  await app.session.click(await app.session.find(`.family-list [data-family="${second}"] .col-name`));
  assert.deepEqual(await selectedFamilies(), [second]);
  App.press("Return");
  await assertActive(second, true);
  App.press("shift+Down");
  await app.until(async () => (await selectedFamilies()).length === 2, "Shift+Down to add the next family");
  assert.deepEqual(await selectedFamilies(), [second, third]);
  // Not all of the selection is active: Enter activates the rest.
  App.press("Return");
  await assertActive(third, true);
  await assertActive(second, true);
  // All active: Enter deactivates the whole selection.
  App.press("Return");
  await assertActive(second, false);
  await assertActive(third, false);
  assert.equal(registered().size, 0, "every entry released");

  // A dot clicked beside the selection does not take the Enter meant for the selection.
  await app.session.click(await dotOf(first));
  await assertActive(first, true);
  assert.deepEqual(await selectedFamilies(), [second, third]);
  App.press("Return");
  await assertActive(second, true);
  await assertActive(third, true);
  await settle(app);
  await assertActive(first, true);
  App.press("Return");
  await assertActive(second, false);
  await assertActive(third, false);
  await app.session.click(await dotOf(first));
  await assertActive(first, false);
  assert.equal(registered().size, 0, "every entry released");
  assert.deepEqual(await app.errorToasts(), []);
  t.diagnostic(`activated ${first}, ${second} and ${third}`);
});
