// Searching the library from the toolbar with real key presses: a word typed key by key (each
// key within 120 ms of the last) asks list_families once, with the whole word, after the last
// key has waited out the search delay; the list then shows the matches. Clearing the field,
// by deleting its text or by Escape, reloads the whole library at once. On a machine too loaded
// to deliver the keys within 120 ms of each other, the general rule is checked instead: each
// search waited out the delay after the key before it and carries the text typed up to there.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { App } from "../flow.mjs";
import {
  clearRecord, closeWelcome, familyNames, importSystemFonts, record, recorded, settle, shownFamilies, sleep,
  typeText,
} from "../library-page.mjs";

const WORD = "Nimbus";
const KEY_GAP = 120; // keys closer than this belong to one search
const SEARCH_DELAY_MIN = 100; // the search waits 120 ms after the last key; slack for timer jitter

let app;
before(async () => {
  app = await App.start();
});
after(async () => {
  await app?.stop();
});

// Timers the page starts (delay and time), to tell a reload that waited from one that did not.
const WATCH_TIMERS = `
  if (window.__timers) return;
  window.__timers = [];
  const start = window.setTimeout.bind(window);
  window.setTimeout = (fn, ms, ...rest) => {
    window.__timers.push({ ms: Number(ms) || 0, at: performance.now() });
    return start(fn, ms, ...rest);
  };
`;

const searchField = () => app.session.find("input.search");
const fieldState = () =>
  app.session.execute("const f = document.querySelector('input.search'); return { value: f.value, focused: document.activeElement === f }");
const listFamiliesCalls = (calls) => calls.filter((c) => c.cmd === "list_families");

// Waits until the list shows exactly `names`, in order.
const listShows = (names, what) =>
  app.until(async () => JSON.stringify(await shownFamilies(app)) === JSON.stringify(names), what);

test("search: one list_families with the whole word after the last key; clearing reloads at once", async (t) => {
  await app.loaded();
  await closeWelcome(app);
  assert.equal(await record(app), true, "the page's bridge calls can be recorded");
  await app.session.execute(WATCH_TIMERS);

  await importSystemFonts(app);
  const all = await familyNames(app, {});
  const matches = await familyNames(app, { query: WORD });
  assert.ok(matches.length > 0 && matches.length < all.length, `"${WORD}" narrows ${JSON.stringify(all)}`);
  // The families of the library fit the measured list, so all of them are drawn.
  await app.session.execute("document.querySelector('button[title=List]')?.click()");
  await app.session.execute("document.querySelector('.family-list')?.scrollTo(0, 0)");
  await listShows(all, "the imported library in the list");

  // Typed again when the machine was too slow to keep keys within 120 ms of each other, or a
  // library change arrived meanwhile (its own reload would read a partial word).
  let run;
  let last;
  const attempts = 4;
  for (let attempt = 1; attempt <= attempts && !run; attempt++) {
    await settle(app);
    await app.session.click(await searchField());
    assert.equal((await fieldState()).focused, true, "the search field has the focus");
    await clearRecord(app);
    typeText(WORD, 20);
    await app.until(
      async () => listFamiliesCalls((await recorded(app)).calls).some((c) => c.args.filter.query === WORD),
      "list_families with the whole word",
    );
    await listShows(matches, "the matches of the search");
    await sleep(500); // a stray later reload would show here
    const r = await recorded(app);
    const keys = r.keys.filter((k) => k.key.length === 1);
    const gaps = keys.slice(1).map((k, i) => k.at - keys[i].at);
    const changes = r.events.filter((e) => e.name === "fonts://changed");
    const clean = changes.length === 0 && keys.length === WORD.length;
    if (clean) last = { ...r, keys, gaps };
    if (clean && gaps.every((g) => g < KEY_GAP)) {
      run = last;
    } else {
      t.diagnostic(`attempt ${attempt}: key gaps ${gaps.map(Math.round).join(", ")} ms, ${changes.length} library changes`);
      if (attempt === attempts) break;
      App.press("ctrl+a");
      App.press("BackSpace");
      await listShows(all, "the whole library again");
    }
  }
  assert.ok(last, "the word typed without a library change meanwhile");

  const lastKey = last.keys.at(-1).at;
  const calls = listFamiliesCalls(last.calls);
  // Whatever the machine's pace: every list_families waited out the search delay after the key
  // before it and carries the text typed up to that key; only a pause asks.
  for (const c of calls) {
    const typed = last.keys.filter((k) => k.at <= c.at);
    assert.ok(typed.length > 0, `list_families before any key: ${JSON.stringify(c)}`);
    assert.equal(c.args.filter.query, WORD.slice(0, typed.length), `the text typed before ${JSON.stringify(c)}`);
    assert.ok(c.at - typed.at(-1).at >= SEARCH_DELAY_MIN, `a search without a pause: ${JSON.stringify(calls)}`);
  }
  const pauses = last.gaps.filter((g) => g >= SEARCH_DELAY_MIN).length;
  assert.ok(calls.length <= pauses + 1, `${calls.length} searches for ${pauses} pauses: ${JSON.stringify(calls)}`);
  assert.equal(calls.at(-1).args.filter.query, WORD);
  assert.equal(calls.at(-1).args.filter.view, "all");
  // Keys within 120 ms of each other: one search, with the whole word.
  if (run) assert.equal(calls.length, 1, `one list_families while typing: ${JSON.stringify(calls)}`);
  else t.diagnostic("the machine never kept the keys within 120 ms of each other: only the general rule was checked");
  const waited = calls.at(-1).at - lastKey;
  t.diagnostic(`list_families ${Math.round(waited)} ms after the last key`);
  assert.ok(waited < 5000, `the search came ${waited} ms after the last key`);
  assert.equal((await fieldState()).value, WORD);
  await app.screenshot("search");

  // Clearing the field: one reload of the whole library, not deferred by a timer.
  const cleared = async (keys, what) => {
    await settle(app);
    await app.session.execute("window.__timers.length = 0");
    await clearRecord(app);
    for (const k of keys) App.press(k);
    const call = await app.until(async () => listFamiliesCalls((await recorded(app)).calls)[0], `the reload after ${what}`);
    assert.equal(call.args.filter.query, "", `${what}: the reload asks for the whole library`);
    await listShows(all, `the whole library after ${what}`);
    await sleep(300);
    const r = await recorded(app);
    assert.equal(listFamiliesCalls(r.calls).length, 1, `${what}: one reload ${JSON.stringify(listFamiliesCalls(r.calls))}`);
    const press = r.keys.at(-1).at;
    const timers = await app.session.execute("return window.__timers");
    const waits = timers.filter((x) => x.at >= press && x.at <= call.at && x.ms >= SEARCH_DELAY_MIN);
    assert.deepEqual(waits, [], `${what}: the reload did not wait for a timer`);
    t.diagnostic(`${what}: list_families ${Math.round(call.at - press)} ms after the key`);
    assert.equal((await fieldState()).value, "");
  };
  await cleared(["ctrl+a", "BackSpace"], "deleting the text");

  // Escape in a field holding text clears it and leaves the focus in the field.
  typeText("Sans", 30);
  await listShows(await familyNames(app, { query: "Sans" }), "the matches of Sans");
  await cleared(["Escape"], "Escape");
  assert.equal((await fieldState()).focused, true, "Escape with text keeps the focus in the field");

  // A search without matches, cleared while the list was scrolled down, shows the library from
  // its top again. Large previews make the list scroll.
  await app.session.click(await app.session.find("input[aria-label='Preview size']"));
  App.press("End");
  await app.until(async () => (await shownFamilies(app)).length < all.length, "large previews");
  await app.session.execute("const l = document.querySelector('.family-list'); l.scrollTop = l.scrollHeight;");
  await app.until(async () => !(await shownFamilies(app)).includes(all[0]), "the list scrolled down");
  await app.session.click(await searchField());
  typeText("zzzz", 30);
  await app.until(async () => app.session.execute("return document.body.textContent.includes('No Fonts')"), "the empty state");
  App.press("Escape");
  await app.until(async () => (await shownFamilies(app))[0] === all[0], "the top of the library after the empty state");
  await app.screenshot("search-cleared");
});
