// A new style of the focused family imported while the inspector shows it: the new face's row
// appears in the Styles tab with no user action (imports leave activation alone, so only the
// family's faces change).
import assert from "node:assert/strict";
import { copyFileSync, existsSync } from "node:fs";
import path from "node:path";
import { after, test } from "node:test";

import { App, skipFlow, tmp } from "../flow.mjs";
import { closeWelcome, importLibrary, missingFonts, value } from "../library-page.mjs";
import { focusFamily, panel } from "../inspector-page.mjs";

const ITALIC = "/usr/share/fonts/opentype/urw-base35/NimbusRoman-Italic.otf";

let app;
after(async () => {
  await app?.stop();
});

test("importing a third Nimbus Roman style adds its row to the open inspector", async (t) => {
  app = await App.start();
  await app.loaded();
  await closeWelcome(app);
  if (missingFonts().length > 0 || !existsSync(ITALIC)) return skipFlow(t, app, "inspector-import", "URW base 35 fonts missing");
  await importLibrary(app);
  const before = await focusFamily(app, "Nimbus Roman");
  assert.equal(before.styles.length, 2);

  const copy = path.join(tmp, "NimbusRoman-Italic.otf");
  copyFileSync(ITALIC, copy);
  await value(app, "import_paths", { paths: [copy] });
  const after3 = await app.until(async () => {
    const p = await panel(app);
    return p?.family === "Nimbus Roman" && p.styles.length === 3 ? p : null;
  }, "the third style in the inspector");
  assert.ok(after3.styles.some((s) => s.style === "Italic"), JSON.stringify(after3.styles));
  assert.match(after3.line, /^3 styles · /);
  // The face shown before stays chosen.
  assert.equal(after3.styles.find((s) => s.selected).id, before.styles.find((s) => s.selected).id);
  await app.screenshot("inspector-import");
  assert.deepEqual(await app.errorToasts(), []);
});
