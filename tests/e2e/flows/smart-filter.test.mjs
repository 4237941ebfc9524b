// A smart filter "Category is Serif" composed in the Smart Filter editor: the live count follows
// the rules and equals the serif families of the library; saved, the filter becomes the view and
// the list shows exactly those families.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { App, skipFlow } from "../flow.mjs";
import { ENTER, contextClick, hoverAndClick, selectAll, typeKeys } from "../input.mjs";
import {
  clearRecord, closeWelcome, importLibrary, missingFonts, record, recorded, settle, shownFamilies as familiesShown, value,
} from "../library-page.mjs";

let app;
before(async () => {
  app = await App.start();
});
after(async () => {
  await app?.stop();
});

const js = (script, args) => app.session.execute(script, args);
const sorted = (a) => [...a].sort();

// The rules of the editor's count requests sent since the record was last cleared.
const countRequests = async () =>
  (await recorded(app)).calls.filter((c) => c.cmd === "list_families" && c.args?.filter?.rules).map((c) => c.args.filter.rules);

const count = () => js("return document.querySelector('.smart-filter-editor .sf-count')?.dataset.count ?? null");
const rows = () =>
  js(`return [...document.querySelectorAll(".smart-filter-editor .sf-row")].map((r) =>
        [...r.querySelectorAll("select, input")].map((e) => e.value))`);

// Chooses an option of a drop-down of the editor by a click on it (WebDriver selects the option
// and fires input and change, as a choice in the open drop-down does).
async function choose(css, value) {
  await app.session.click(await app.session.find(`${css} option[value="${value}"]`));
  return js("return document.querySelector(arguments[0]).value", [css]);
}

test('a smart filter "Category is Serif": live count, saved, lists exactly the serif families', async (t) => {
  await app.loaded();
  const missing = missingFonts();
  if (missing.length > 0) return skipFlow(t, app, "smart-filter", `fonts missing: ${missing.join(", ")}`);
  await closeWelcome(app);
  const library = await importLibrary(app);
  // The serif families by the classification list_families gives each family; the fonts put in
  // hold serif designs (Nimbus Roman, C059, P052) next to sans, mono, script and slab ones.
  const serif = sorted(library.filter((f) => f.classification === "Serif").map((f) => f.name));
  t.diagnostic(`classifications: ${library.map((f) => `${f.name}=${f.classification}`).join(", ")}`);
  for (const name of ["Nimbus Roman", "C059", "P052"]) assert.ok(serif.includes(name), `${name} is serif: ${serif}`);
  for (const name of ["Nimbus Sans", "DejaVu Serif", "DejaVu Sans"]) assert.ok(!serif.includes(name), `${name} is not serif`);

  const recording = await record(app);
  if (!recording) t.diagnostic("the bridge cannot be wrapped: the count's requests are not checked");

  await hoverAndClick(app, '[data-section="Smart Filters"]', 'button[title="New Smart Filter"]');
  await app.until(() => js("return !!document.querySelector('.smart-filter-editor')"), "the editor");
  assert.deepEqual(await rows(), [["category", "is", "Sans Serif"], ["activation", "activated"]], "a new filter's rules");
  const name = await js(`const f = document.querySelector(".smart-filter-editor .sf-name input");
    return { value: f.value, focused: document.activeElement === f, selected: f.selectionStart === 0 && f.selectionEnd === f.value.length };`);
  assert.deepEqual(name, { value: "New Smart Filter", focused: true, selected: true });
  // The first count is that of the initial rules.
  const initial = await value(app, "list_families", {
    filter: { query: "", view: "all", rules: { match: "all", conditions: [
      { field: "category", op: "is", value: "Sans Serif" }, { field: "activation", op: "is", value: "activated" }] } },
  });
  await app.until(async () => (await count()) === String(initial.length), "the count of the initial rules");

  // The name typed over the selected text; the activation condition removed: the count follows.
  await typeKeys(app, "Serif");
  await app.session.click(await app.session.find('.smart-filter-editor .sf-row[data-condition="1"] button[title="Remove condition"]'));
  const sans = library.filter((f) => f.classification === "Sans Serif").length;
  await app.until(async () => (await count()) === String(sans), `the count of ${sans} sans serif families`);
  // The category set to Serif: one count request, for these rules.
  if (recording) {
    await app.until(
      async () => (await countRequests()).some((r) => r.conditions.length === 1 && r.conditions[0].value === "Sans Serif"),
      "the count request after the removal",
    );
    await clearRecord(app);
  }
  assert.equal(await choose('.smart-filter-editor .sf-row[data-condition="0"] select[aria-label=Value]', "Serif"), "Serif");
  assert.deepEqual(await rows(), [["category", "is", "Serif"]]);
  assert.equal(
    await js("return document.querySelector('.smart-filter-editor button[title=\"Remove condition\"]').disabled"),
    true,
    "the last condition cannot be removed",
  );
  await app.until(async () => (await count()) === String(serif.length), `the live count of ${serif.length}`);
  const text = await js("return document.querySelector('.smart-filter-editor .sf-count').textContent");
  assert.equal(text, `${serif.length} matching ${serif.length === 1 ? "family" : "families"}`);
  if (recording) {
    assert.deepEqual(await countRequests(), [
      { match: "all", conditions: [{ field: "category", op: "is", value: "Serif" }] },
    ]);
  }
  await app.screenshot("smart-filter-editor");

  // Saved with Enter in the name field: the editor closes, the filter is the view.
  await app.session.click(await app.session.find(".smart-filter-editor .sf-name input"));
  await typeKeys(app, ENTER);
  await app.until(async () => !(await js("return !!document.querySelector('.smart-filter-editor')")), "the editor to close");
  const filters = await value(app, "smart_filters");
  assert.equal(filters.length, 1, JSON.stringify(filters));
  assert.equal(filters[0].name, "Serif");
  assert.deepEqual(filters[0].rules, { match: "all", conditions: [{ field: "category", op: "is", value: "Serif" }] });

  await app.until(async () => {
    const entry = await js(`return [...document.querySelectorAll("[data-section='Smart Filters'] .side-item")].map((e) => [e.textContent, e.classList.contains("on")])`);
    return entry.length === 1 && entry[0][0] === "Serif" && entry[0][1];
  }, "the filter selected in the sidebar");
  await app.until(async () => {
    const shown = sorted(await familiesShown(app));
    return shown.length === serif.length && shown.every((n, i) => n === serif[i]);
  }, "exactly the serif families in the list");
  const view = await value(app, "list_families", { filter: { query: "", view: "smart", id: filters[0].id } });
  assert.deepEqual(sorted(view.map((f) => f.name)), serif, "list_families of the filter");
  await app.screenshot("smart-filter");

  // Edited through its context menu: a second condition (at least two styles) and a new name;
  // the filter keeps its id, the sidebar shows the new name, the list the one match.
  const entry = "[data-section='Smart Filters'] .side-item";
  assert.ok(await contextClick(app, entry), "the filter's menu opens");
  const menu = await js("return [...document.querySelectorAll('.context-menu [role=menuitem]')].map((b) => [b.textContent, b.classList.contains('danger')])");
  assert.deepEqual(menu, [["Edit Smart Filter…", false], ["Rename", false], ["Delete “Serif”", true]]);
  await app.session.click(await app.session.find(".context-menu [role=menuitem]"));
  await app.until(async () => (await count()) === String(serif.length), "the editor with the filter's count");
  assert.deepEqual(await rows(), [["category", "is", "Serif"]]);
  await app.session.click(await app.session.find('.smart-filter-editor .sf-row[data-condition="0"] button[title="Add condition"]'));
  await choose('.smart-filter-editor .sf-row[data-condition="1"] select[aria-label=Field]', "styles");
  assert.deepEqual(await rows(), [["category", "is", "Serif"], ["styles", "atLeast", "4"]]);
  await app.session.click(await app.session.find('.smart-filter-editor .sf-row[data-condition="1"] input[aria-label=Value]'));
  selectAll();
  await typeKeys(app, "2");
  const several = serif.filter((n) => library.find((f) => f.name === n).styles >= 2);
  assert.deepEqual(several, ["Nimbus Roman"]);
  await app.until(async () => (await count()) === "1", "the count of one family");
  assert.equal(await js("return document.querySelector('.smart-filter-editor .sf-count').textContent"), "1 matching family");
  await app.session.click(await app.session.find(".smart-filter-editor .sf-name input"));
  selectAll();
  await typeKeys(app, "Serif families");
  await app.session.click(await app.session.find(".smart-filter-editor .btn.primary"));
  await app.until(async () => !(await js("return !!document.querySelector('.smart-filter-editor')")), "the editor to close");
  assert.deepEqual(await value(app, "smart_filters"), [{
    id: filters[0].id, name: "Serif families",
    rules: { match: "all", conditions: [{ field: "category", op: "is", value: "Serif" }, { field: "styles", op: "atLeast", value: "2" }] },
  }]);
  await app.until(async () => {
    const e = await js(`return [...document.querySelectorAll(arguments[0])].map((e) => [e.textContent, e.classList.contains("on")])`, [entry]);
    return JSON.stringify(e) === JSON.stringify([["Serif families", true]]) && JSON.stringify(await familiesShown(app)) === JSON.stringify(several);
  }, "the edited filter and its one family");

  // Deleted through its context menu: the view goes back to All Fonts, and no reload asks
  // for the deleted filter.
  assert.ok(await contextClick(app, entry), "the filter's menu opens again");
  await clearRecord(app);
  await app.session.click(await app.session.find(".context-menu .danger"));
  await app.until(async () => (await value(app, "smart_filters")).length === 0, "the filter to be deleted");
  await app.until(async () => {
    const all = await js("return document.querySelector('[data-view=all]').classList.contains('on')");
    return all && (await js(`return document.querySelectorAll(arguments[0]).length`, [entry])) === 0 &&
      (await familiesShown(app)).length === library.length;
  }, "All Fonts with every family after the deletion");
  if (recording) {
    await settle(app);
    const stale = (await recorded(app)).calls.filter((c) => c.cmd === "list_families" && c.args.filter.view !== "all");
    assert.deepEqual(stale, [], "no list reload asks for the deleted filter");
  }
  assert.deepEqual(await app.errorToasts(), []);
});
