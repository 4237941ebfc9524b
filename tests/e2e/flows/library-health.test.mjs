// Library health and Apply Font through page calls in the running application: a browsed folder
// holding a copy of a library font gives one duplicate group; removing the browsed path forgets
// it but keeps its file and the library's copy; removing the library path deletes the file and
// its emptied family folder. Apply Font refuses an application it does not know and, for a known
// one, answers that the scripting tool cannot be started (there is none on this system), and no
// design application is reported running.
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync, readdirSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { App, skipFlow, tmp } from "../flow.mjs";
import { addWatchedFolder, value } from "../library-page.mjs";

// A small font no system folder has, so only the flow's own files share its PostScript name.
const FONT = path.resolve("../fixtures/fonts/kit/twin_regular.ttf");
const FAMILY = "Kit Twin";
const PS_NAME = "KitTwin-Regular";

let app;
before(async () => {
  app = await App.start();
});
after(async () => {
  await app?.stop();
});

const health = () => value(app, "library_health");
const libraryFaces = () => value(app, "family_faces", { family: FAMILY, system: false });

test("library health: a browsed copy is a duplicate, removed by forgetting; a library file is deleted", async (t) => {
  await app.loaded();

  const libraryDir = (await value(app, "app_info")).library;
  // The library's copy, imported, and a browsed folder holding another copy.
  const incoming = path.join(tmp, "incoming");
  mkdirSync(incoming, { recursive: true });
  copyFileSync(FONT, path.join(incoming, "twin_regular.ttf"));
  await value(app, "import_paths", { paths: [path.join(incoming, "twin_regular.ttf")] });
  const [libraryFace] = await app.until(async () => {
    const faces = await libraryFaces();
    return faces.length === 1 ? faces : null;
  }, "the imported face");
  const libraryPath = libraryFace.path;
  assert.ok(libraryPath.startsWith(libraryDir + path.sep), `${libraryPath} lies in ${libraryDir}`);
  const familyFolder = path.dirname(libraryPath);
  assert.notEqual(familyFolder, libraryDir, "the library keeps a folder per family");

  const browsed = path.join(tmp, "browsed");
  mkdirSync(browsed, { recursive: true });
  const browsedPath = path.join(browsed, "twin_regular.ttf");
  copyFileSync(FONT, browsedPath);
  await addWatchedFolder(app, browsed);

  const report = await health();
  assert.deepEqual(report.duplicates.map((g) => g.psName), [PS_NAME], JSON.stringify(report.duplicates));
  const [group] = report.duplicates;
  // Faces of a group by source name: "folder" before "library".
  assert.deepEqual(
    group.faces.map((f) => [f.family, f.source, f.path, f.active]),
    [
      [FAMILY, "folder", browsedPath, false],
      [FAMILY, "library", libraryPath, false],
    ],
  );
  assert.deepEqual(Object.keys(group.faces[0]).sort(), ["active", "family", "id", "path", "source", "style", "version"]);
  assert.deepEqual(report.conflicts, [], "no system face shares the name");
  assert.deepEqual(report.missing, []);

  // Apply Font, with a face of the library.
  const unknown = await app.call("apply_font", { id: libraryFace.id, bundleId: "com.example.Designer" });
  assert.deepEqual(unknown, { err: "This app isn't supported for Apply Font." });
  const known = await app.call("apply_font", { id: libraryFace.id, bundleId: "com.adobe.Photoshop" });
  assert.deepEqual(known, { err: "No such file or directory (os error 2)" });
  assert.deepEqual(await value(app, "running_design_apps"), []);

  // The browsed path: forgotten, its file and the library's copy stay.
  assert.equal(await value(app, "remove_font_files", { paths: [browsedPath] }), 1);
  assert.ok(existsSync(browsedPath), "the browsed file stays on disk");
  assert.ok(existsSync(libraryPath), "the library's copy stays on disk");
  assert.deepEqual((await libraryFaces()).map((f) => f.path), [libraryPath], "the library's face stays");
  assert.deepEqual((await health()).duplicates, [], "no duplicate left");

  // The library path: the file and its emptied family folder go, the library folder stays.
  assert.equal(await value(app, "remove_font_files", { paths: [libraryPath] }), 1);
  assert.ok(!existsSync(libraryPath), "the library file is deleted");
  assert.ok(!existsSync(familyFolder), "its empty family folder is removed");
  assert.ok(existsSync(libraryDir), "the library folder stays");
  assert.deepEqual(await libraryFaces(), []);
  assert.ok(existsSync(browsedPath), "the browsed file is still there");
  assert.deepEqual(readdirSync(browsed), ["twin_regular.ttf"]);
  assert.deepEqual(await app.errorToasts(), []);
  await app.screenshot("library-health");
});
