// Similar families and pairings through page calls in the running application, with the system
// fonts indexed: similar_fonts for DejaVu Sans answers at most 12 other families, best first;
// font_pairings at most 8 with their reasons; asking again measures nothing (the stored vectors
// in the library database stay as they were). A library family removed and another imported in
// its place takes the removed face's id, and the new face gets a vector measured from its own
// file, never the removed face's.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { App, skipFlow, tmp } from "../flow.mjs";
import { value } from "../library-page.mjs";

const DEJAVU = "/usr/share/fonts/truetype/dejavu";
const REMOVED = { file: `${DEJAVU}/DejaVuSansMono.ttf`, family: "DejaVu Sans Mono" };
const TAKER = { file: `${DEJAVU}/DejaVuSerif.ttf`, family: "DejaVu Serif" };
const PAIRING_CLASSES = ["Serif", "Sans Serif", "Slab Serif", "Monospace"];

const dataHome = process.env.XDG_DATA_HOME ?? "";
const database = path.join(dataHome, "de.quillworkstudio.glyphbarn", "library.db");
// The last system folder the start scan visits; the flow makes sure it exists.
const userFonts = path.join(dataHome, "fonts");

const sql = (statement) =>
  JSON.parse(execFileSync("sqlite3", ["-json", database, statement], { encoding: "utf8" }) || "[]");
const quote = (text) => `'${text.replaceAll("'", "''")}'`;
const featureRows = () => sql("SELECT count(*) AS n FROM feature")[0].n;
const vectorOf = (faceId) => sql(`SELECT vec FROM feature WHERE font_id = ${Number(faceId)}`)[0]?.vec ?? null;
const vectorOfFile = (file) =>
  sql(`SELECT vec FROM feature JOIN font ON font.id = feature.font_id WHERE font.path = ${quote(file)} AND font.source = 'system'`)[0]
    ?.vec ?? null;

const sameName = (a, b) => a.toLowerCase() === b.toLowerCase();
const serifLike = (c) => c.includes("Serif") && !c.startsWith("Sans");

let app;
before(async () => {
  mkdirSync(userFonts, { recursive: true });
  app = await App.start();
});
after(async () => {
  await app?.stop();
});

// Imports a copy of `font.file` and answers the id of its one library face.
async function importCopy(font) {
  const dir = path.join(tmp, "incoming");
  mkdirSync(dir, { recursive: true });
  const copy = path.join(dir, path.basename(font.file));
  copyFileSync(font.file, copy);
  await value(app, "import_paths", { paths: [copy] });
  const faces = await app.until(async () => {
    const f = await value(app, "family_faces", { family: font.family, system: false });
    return f.length > 0 ? f : null;
  }, `the library's ${font.family}`);
  assert.equal(faces.length, 1, JSON.stringify(faces));
  return faces[0].id;
}

function assertBestFirst(list, what) {
  for (let i = 1; i < list.length; i++) {
    assert.ok(list[i - 1].score >= list[i].score, `${what} best first: ${JSON.stringify(list.map((f) => f.score))}`);
  }
}

test("similar families and pairings of DejaVu Sans, measured once; a reused face id is measured anew", async (t) => {
  await app.loaded();
  if (![REMOVED.file, TAKER.file].every((f) => existsSync(f))) {
    return skipFlow(t, app, "similar-families", `DejaVu fonts missing in ${DEJAVU}`);
  }
  // The start scan registers each system folder as it reaches it, the user's own last.
  await app.until(
    () => sql(`SELECT count(*) AS n FROM folder WHERE kind = 'system' AND path = ${quote(userFonts)}`)[0].n === 1,
    "the start scan to index the system fonts",
  );
  const removedId = await importCopy(REMOVED);

  const similar = await value(app, "similar_fonts", { family: "DejaVu Sans" });
  const measured = featureRows();
  assert.ok(similar.length > 0 && similar.length <= 12, `${similar.length} similar families`);
  assert.deepEqual(similar.filter((f) => sameName(f.name, "DejaVu Sans")), [], "the family itself is never suggested");
  assertBestFirst(similar, "similar families");
  for (const f of similar) {
    assert.deepEqual(Object.keys(f).sort(), ["classification", "defaultId", "name", "reason", "score", "system"]);
    assert.equal(f.reason, f.classification);
  }

  const target = (await value(app, "list_families", { filter: { view: "system", query: "DejaVu Sans" } })).find(
    (f) => f.name === "DejaVu Sans",
  );
  assert.ok(target, "DejaVu Sans among the system families");
  const pairings = await value(app, "font_pairings", { family: "DejaVu Sans" });
  assert.ok(pairings.length > 0 && pairings.length <= 8, `${pairings.length} pairings`);
  assertBestFirst(pairings, "pairings");
  for (const f of pairings) {
    assert.ok(!sameName(f.name, "DejaVu Sans"), f.name);
    assert.ok(PAIRING_CLASSES.includes(f.classification), `${f.name}: ${f.classification}`);
    const category = serifLike(f.classification) !== serifLike(target.classification) ? "Contrasting category" : "Same category";
    assert.ok([category, `${category} \u00b7 matching x-height`].includes(f.reason), `${f.name}: ${f.reason}`);
  }

  // Asked again: every vector is already stored, so nothing is measured.
  assert.deepEqual(await value(app, "similar_fonts", { family: "DejaVu Sans" }), similar);
  assert.deepEqual(await value(app, "font_pairings", { family: "DejaVu Sans" }), pairings);
  assert.equal(featureRows(), measured, "the second call measures nothing");

  // The removed family's face id goes to the next imported face, which is measured anew.
  const removedVector = vectorOf(removedId);
  assert.ok(removedVector, "the library face was measured");
  assert.equal(removedVector, vectorOfFile(REMOVED.file), "measured from the same bytes as the system's copy");
  await value(app, "remove_families", { families: [REMOVED.family] });
  const takerId = await importCopy(TAKER);
  assert.equal(takerId, removedId, "the new face takes the removed face's id");
  await value(app, "similar_fonts", { family: "DejaVu Sans" });
  const takerVector = vectorOf(takerId);
  assert.ok(takerVector, "the new face is measured");
  assert.notEqual(takerVector, removedVector);
  assert.equal(takerVector, vectorOfFile(TAKER.file), "its vector is that of its own file");
  assert.deepEqual(await app.errorToasts(), []);
  await app.screenshot("similar-families");
  t.diagnostic(`similar: ${similar.map((f) => f.name).join(", ")}; pairings: ${pairings.map((f) => f.name).join(", ")}`);
});
