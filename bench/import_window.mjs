// The window's own import of one folder (bench/import.sh): the page's `import_paths` call, sent as
// the page sends it, timed from the call to its answer, in a fresh library of the test build
// under Xvfb. Prints "<ms> <added> <duplicates> <failed>". Runs inside tests/shell/with-app-env.
import { App } from "../tests/e2e/flow.mjs";
import { closeWelcome } from "../tests/e2e/library-page.mjs";

const folder = process.argv[2];
const app = await App.start();
try {
  await app.loaded();
  await closeWelcome(app);
  await app.session.cmd("POST", "/timeouts", { script: 600_000 });
  const t0 = performance.now();
  const answer = await app.call("import_paths", { paths: [folder] });
  const ms = performance.now() - t0;
  if (!answer || !("ok" in answer)) throw new Error(`import_paths: ${JSON.stringify(answer)}`);
  const { added, duplicates, failed } = answer.ok;
  console.log(`${ms.toFixed(1)} ${added} ${duplicates} ${failed}`);
} finally {
  await app.stop();
}
