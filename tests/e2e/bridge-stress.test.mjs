// The page bridge under load, shaped like the faults seen in use: calls left outstanding across
// a quiet period of more than 10 s (a scripted dialog that answers late, as a user who takes
// time in a chooser), overlapping calls, bursts of events from native threads, and page reloads
// while a call is still outstanding (its answer must never reach the new page). A bounded
// number of rounds, every choice drawn from a seeded generator (GB_STRESS_SEED,
// GB_STRESS_ROUNDS), so a failure repeats.
// Run by tests/shell/e2e inside a temporary HOME, a private session bus and Xvfb.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { Session, startDriver } from "./webdriver.mjs";

const binary = process.env.GLYPHBARN_TEST_BIN;
const tmp = process.env.GB_TEST_TMP ?? "/tmp";
const answers = path.join(tmp, "dialog-answers.json");
const SEED = Number(process.env.GB_STRESS_SEED ?? 31);
const ROUNDS = Number(process.env.GB_STRESS_ROUNDS ?? 5);
// WebKit replaces the script context it hands message values in after about 10 s without
// messages: every late answer comes after longer than that.
const QUIET_MS = 10_500;

// mulberry32: small, fast and the same everywhere.
function generator(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
const random = generator(SEED);
const between = (lo, hi) => lo + Math.floor(random() * (hi - lo + 1));

let driver;
let session;

before(async () => {
  assert.ok(binary, "GLYPHBARN_TEST_BIN names the test build");
  writeFileSync(answers, "[]");
  driver = await startDriver();
  session = await Session.create(driver, { binary, args: ["--automation", "--dialog-answers", answers] });
});

after(async () => {
  await session?.close();
  await driver?.stop();
});

// In the page: calls with their own ids ("stress<load>.<n>"), their answers kept by id, answers
// with another load's prefix kept as strays, and the test's events counted by name. Everything
// else passes on to the page.
const INSTALL = `
  if (document.readyState !== "complete" || !window.__glyphbarn_reply) return false;
  if (window.__stress) return true;
  const s = (window.__stress = { seq: 0, prefix: "stress" + Math.random().toString(36).slice(2) + ".",
                                 answers: {}, sentAt: {}, answeredAt: {}, strays: [], events: {} });
  const reply = window.__glyphbarn_reply;
  window.__glyphbarn_reply = (id, envelope) => {
    if (!id.startsWith("stress")) return reply(id, envelope);
    if (!id.startsWith(s.prefix)) return void s.strays.push(id);
    s.answers[id] = JSON.parse(envelope);
    s.answeredAt[id] = performance.now();
  };
  const event = window.__glyphbarn_event;
  window.__glyphbarn_event = (name, payload) => {
    if (!name.startsWith("stress://")) return event(name, payload);
    s.events[name] = (s.events[name] ?? 0) + 1;
  };
  s.call = (cmd, args) => {
    const id = s.prefix + ++s.seq;
    s.sentAt[id] = performance.now();
    window.webkit.messageHandlers.glyphbarn.postMessage({ id, cmd, args });
    return id;
  };
  return true;
`;

async function install() {
  await session.until(() => session.execute(INSTALL).catch(() => false), 60_000, "the page to load");
}

// Posts the calls at once, without waiting in between; answers their ids.
const post = (calls) =>
  session.execute("return arguments[0].map(([cmd, args]) => window.__stress.call(cmd, args))", [calls]);

const state = () =>
  session.execute("const s = window.__stress; return { answers: s.answers, strays: s.strays, events: s.events, prefix: s.prefix, sentAt: s.sentAt, answeredAt: s.answeredAt }");

async function answered(ids, ms, what) {
  return session.until(async () => {
    const s = await state();
    return ids.every((id) => id in s.answers) ? s : null;
  }, ms, what);
}

// One overlapping call drawn at random, with what its answer must look like.
function drawCall(round, i) {
  const kind = between(0, 6);
  switch (kind) {
    case 0:
      return { call: ["app_info", {}], check: (a) => assert.equal(a.ok.platform, "linux") };
    case 1:
      return { call: ["counts", {}], check: (a) => assert.equal(typeof a.ok, "object") };
    case 2:
      return {
        call: ["list_families", { filter: { query: `q${round}${i}`.repeat(between(0, 3)), view: "all", variableOnly: false } }],
        check: (a) => assert.ok(Array.isArray(a.ok)),
      };
    case 3:
      return { call: ["groups", { kind: "collection" }], check: (a) => assert.ok(Array.isArray(a.ok)) };
    case 4:
      return { call: [`stress_missing_${i}`, {}], check: (a) => assert.equal(a.err, `Command stress_missing_${i} not found`) };
    case 5:
      return { call: ["plugin:dialog|message", { title: "no message" }], check: (a) => assert.match(a.err, /^invalid args `message`/) };
    default: {
      const threads = between(1, 6);
      const count = between(10, 300);
      const name = `stress://r${round}c${i}`;
      return {
        call: ["plugin:test|emit_burst", { name, threads, count }],
        // Events travel in one order with replies: all of them are in before the answer.
        check: (a, s) => {
          assert.deepEqual(a, { ok: null });
          assert.equal(s.events[name], threads * count, name);
        },
      };
    }
  }
}

// Overlapping calls while the dialog call is outstanding; all answered, each as it should be.
async function overlappingCalls(round) {
  const drawn = Array.from({ length: between(5, 25) }, (_, i) => drawCall(round, i));
  const ids = await post(drawn.map((d) => d.call));
  const s = await answered(ids, 60_000, `the overlapping calls of round ${round}`);
  drawn.forEach((d, i) => d.check(s.answers[ids[i]], s));
}

test(`outstanding calls across quiet periods, overlapping calls, events and reloads (seed ${SEED}, ${ROUNDS} rounds)`, async () => {
  await install();
  for (let round = 0; round < ROUNDS; round++) {
    const reload = round % 2 === 1;
    const late = QUIET_MS + between(0, 1500);
    const chosen = [`/tmp/round-${round}.ttf`];
    // A reload round answers the old page's dialog first; the new page's answer comes after it.
    const script = [{ afterMs: late, answer: ["/tmp/stale.ttf"] }];
    if (reload) script.push({ afterMs: late + 1500, answer: chosen });
    else script[0].answer = chosen;
    writeFileSync(answers, JSON.stringify(script));

    const [dialog] = await post([["plugin:dialog|open", { title: `Round ${round}`, multiple: true }]]);
    await overlappingCalls(round);

    let waitFor = dialog;
    if (reload) {
      const old = (await state()).prefix;
      await session.execute("location.reload()").catch(() => {});
      await session.until(
        () => session.execute("return !window.__stress || window.__stress.prefix !== arguments[0]", [old]).catch(() => false),
        60_000,
        "the reload",
      );
      await install();
      [waitFor] = await post([["plugin:dialog|open", { title: `Round ${round} again`, multiple: true }]]);
      await overlappingCalls(round);
    }

    // The quiet period: nothing more is sent until the late answer is in.
    const s = await answered([waitFor], 60_000, `the late answer of round ${round}`);
    assert.deepEqual(s.answers[waitFor], { ok: chosen }, `round ${round}`);
    assert.ok(s.answeredAt[waitFor] - s.sentAt[waitFor] >= QUIET_MS, "the answer came after the quiet period");
    // The old page's answer, due earlier, was dropped by the shell: nothing stray reached this page.
    assert.deepEqual(s.strays, [], `round ${round}`);
  }
  // Still the same application, still answering.
  const [last] = await post([["app_info", {}]]);
  const s = await answered([last], 30_000, "the last call");
  assert.equal(s.answers[last].ok.platform, "linux");
});
