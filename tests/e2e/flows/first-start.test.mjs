// First start on an empty library: the start-up calls and the seven lists of the list reload
// answer without an error toast, and the root asks for the welcome guide.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { App } from "../flow.mjs";

let app;
before(async () => {
  app = await App.start();
});
after(async () => {
  await app?.stop();
});

test("first start: empty library, start-up calls and lists answer, no error toast", async () => {
  const root = await app.loaded();
  // app_info and get_settings answered: the platform is set and, not onboarded yet, the
  // welcome guide is open.
  const started = await app.until(async () => {
    const r = await app.root();
    return r.platform === "linux" && r.sheets.includes("welcome") ? r : null;
  }, "the start-up calls");
  assert.equal(root.loaded, "true");
  assert.deepEqual(started.sheets, ["welcome"]);

  // The seven lists of the reload, as the page asks for them.
  const lists = [
    ["list_families", { filter: { query: "", view: "all" } }],
    ["counts", {}],
    ["groups", { kind: "collection" }],
    ["groups", { kind: "tag" }],
    ["smart_filters", {}],
    ["folders", {}],
    ["shared_libraries", {}],
  ];
  for (const [cmd, args] of lists) {
    const answer = await app.call(cmd, args);
    assert.ok("ok" in answer, `${cmd} ${JSON.stringify(args)}: ${JSON.stringify(answer)}`);
  }
  assert.deepEqual((await app.call("list_families", { filter: { query: "", view: "all" } })).ok, []);
  const counts = (await app.call("counts")).ok;
  assert.equal(counts.all, 0, JSON.stringify(counts));
  assert.equal(await app.session.execute("return document.querySelectorAll('[data-family]').length"), 0);

  assert.deepEqual(await app.errorToasts(), []);
  await app.screenshot("first-start");
});
