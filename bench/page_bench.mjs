// Shared by the page benchmarks (bench/*.mjs): figures, the machine load, and scripts they run in
// the page through WebDriver.
import { execFileSync } from "node:child_process";
import fs from "node:fs";

import { CALL_SCRIPT } from "../tests/e2e/webdriver.mjs";

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
export const ms = (x) => `${x.toFixed(1)} ms`;
export const load = () => `load ${fs.readFileSync("/proc/loadavg", "utf8").split(" ")[0]} on ${execFileSync("nproc").toString().trim()} cores`;

// The processes of the application under test (GLYPHBARN_TEST_BIN): its own and the page's
// process it started, with readers of their /proc files ("" for a process gone meanwhile).
export function appProcesses() {
  const bin = fs.realpathSync(process.env.GLYPHBARN_TEST_BIN ?? "");
  const read = (file) => {
    try {
      return fs.readFileSync(file, "utf8");
    } catch {
      return "";
    }
  };
  const pids = fs.readdirSync("/proc").filter((p) => /^\d+$/.test(p));
  const apps = pids.filter((p) => {
    try {
      return fs.readlinkSync(`/proc/${p}/exe`) === bin;
    } catch {
      return false;
    }
  });
  const parent = (p) => {
    const stat = read(`/proc/${p}/stat`);
    return stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1];
  };
  const web = pids.find((p) => apps.includes(parent(p)) && read(`/proc/${p}/cmdline`).includes("WebProcess"));
  // The value of one variable in a process's environment, undefined when not set.
  const envValue = (p, name) =>
    read(`/proc/${p}/environ`).split("\0").find((e) => e.startsWith(`${name}=`))?.slice(name.length + 1);
  return { main: apps[0], web, read, envValue };
}

// A script for `executeAsync(ROUND_TRIP, [[[cmd, args], ...]])`: the calls sent through the bridge
// all at once, each as the end-to-end tests send one (CALL_SCRIPT: its own id, the reply taken off
// the page's reply function). Answers the ms until the last answer was parsed, or -1 when any call
// failed.
const CALL_BODY = CALL_SCRIPT.replace("const [cmd, args, done] = arguments;", "");
export const ROUND_TRIP = `
  const [calls, done] = arguments;
  const call = new Function("cmd", "args", "done", ${JSON.stringify(CALL_BODY)});
  const t0 = performance.now();
  Promise.all(calls.map(([cmd, args]) => new Promise((resolve) => call(cmd, args, resolve))))
    .then((answers) => done(answers.every((a) => "ok" in a) ? performance.now() - t0 : -1));
`;

// The scroll probe: a script for `executeAsync(SCROLL_PROBE, [{ selector, idle, limit }])`.
// It scrolls the element `selector` names 400 px a frame to its end, or for `limit` frames (with
// `idle`, it lets 120 frames pass without scrolling instead) and answers { frames, work, total, height, passed }:
// the time between frames, the script time of each scroll event, the whole run, the list's
// height and how far it scrolled, in ms and px.
//
// Script time of a scroll event: from the event (or, when the list redraws in a task of its own,
// from the start of that task) to the end of the list's redraw. A message posted at the event
// marks the start of the next task.
export const SCROLL_PROBE = `
  const [{ selector, idle = false, limit = Infinity }, done] = arguments;
  const list = document.querySelector(selector);
  const frames = [];
  const work = [];
  let eventAt = null;
  let taskAt = null;
  const channel = new MessageChannel();
  channel.port1.onmessage = () => { if (eventAt !== null && taskAt === null) taskAt = performance.now(); };
  const onScroll = () => {
    if (eventAt !== null) return;
    eventAt = performance.now();
    taskAt = null;
    channel.port2.postMessage(0);
  };
  document.addEventListener("scroll", onScroll, true);
  const mo = new MutationObserver(() => {
    if (eventAt === null) return;
    work.push(performance.now() - (taskAt ?? eventAt));
    eventAt = null;
  });
  mo.observe(list, { subtree: true, childList: true, attributes: true });
  let last = null;
  const startedAt = performance.now();
  const finish = () => {
    document.removeEventListener("scroll", onScroll, true);
    mo.disconnect();
    done({ frames, work, total: performance.now() - startedAt, height: list.scrollHeight, passed: list.scrollTop });
  };
  const step = (now) => {
    if (last !== null) frames.push(now - last);
    last = now;
    if (idle) {
      if (frames.length >= 120) return finish();
    } else {
      if (list.scrollTop + list.clientHeight >= list.scrollHeight - 1 || frames.length >= limit) return finish();
      list.scrollTop = list.scrollTop + 400;
    }
    requestAnimationFrame(step);
  };
  list.scrollTop = 0;
  setTimeout(() => requestAnimationFrame(step), 300);
`;
