// A small W3C WebDriver client for WebKitWebDriver (Debian's webkit2gtk-driver) driving the
// test build of the application. Plain fetch(), no browser downloads.
import { spawn } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import net from "node:net";
import path from "node:path";

export const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The processes below `pid` now, each with its start time, so a later kill cannot hit a
// process that reused the number.
function descendants(pid) {
  const parents = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      // Fields after the command name, which may hold spaces and parentheses.
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      parents.set(Number(name), { ppid: Number(fields[1]), start: fields[19] });
    } catch {
      // ended while listed
    }
  }
  const found = [];
  const walk = (p) => {
    for (const [child, info] of parents)
      if (info.ppid === p) {
        found.push({ pid: child, start: info.start });
        walk(child);
      }
  };
  walk(pid);
  return found;
}

function startTime(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2).split(" ")[19];
  } catch {
    return null;
  }
}

export class WebDriverError extends Error {
  constructor(status, body) {
    super(`WebDriver ${status}: ${body?.value?.error ?? ""} ${body?.value?.message ?? JSON.stringify(body)}`);
    this.status = status;
    this.body = body;
  }
}

// Starts WebKitWebDriver on a free local port; resolves when it answers /status. With `target`
// ("127.0.0.1:<port>"), sessions attach to an application already running with its inspector
// server there (WEBKIT_INSPECTOR_SERVER) instead of starting one.
// With `env`, the driver (and so the application it starts) gets that environment instead of
// this process's own.
export async function startDriver({ binary = process.env.GB_WEBDRIVER ?? "WebKitWebDriver", target, env } = {}) {
  const port = await freePort();
  const args = [`--port=${port}`, "--host=127.0.0.1", ...(target ? [`--target=${target}`] : [])];
  const child = spawn(binary, args, { stdio: ["ignore", "inherit", "inherit"], ...(env ? { env } : {}) });
  const base = `http://127.0.0.1:${port}`;
  const deadline = Date.now() + 30_000;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`${binary} ended with ${child.exitCode}`);
    try {
      const r = await fetch(`${base}/status`);
      if (r.ok) break;
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) {
      child.kill();
      throw new Error(`${binary} did not start`);
    }
    await sleep(100);
  }
  return {
    base,
    // Ends the driver and whatever it started. A driver that hangs (its page's process gone)
    // is killed after 10 s, and an application it left behind is killed too: it holds the test
    // runner's output open, which would keep the test waiting until its time limit.
    async stop() {
      if (child.exitCode !== null) return;
      const started = descendants(child.pid);
      const ended = new Promise((r) => child.once("exit", r));
      child.kill("SIGTERM");
      const timer = setTimeout(() => child.kill("SIGKILL"), 10_000);
      await ended;
      clearTimeout(timer);
      for (const { pid, start } of started) {
        if (startTime(pid) !== start) continue;
        try {
          process.kill(pid, "SIGKILL");
        } catch {
          // already gone
        }
      }
    },
  };
}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  // Opens a session on the application: the driver starts `binary` with `args`, which must
  // hold --automation (only the test build accepts it).
  static async create(driver, { binary, args = [] }) {
    const r = await request(driver.base, "POST", "/session", {
      // Scripts may wait two minutes (the default is 30 s): on a loaded machine a large face
      // cut out of a collection can take longer than that to load as a FontFace.
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args }, timeouts: { script: 120_000 } } },
    });
    return new Session(driver.base, r.sessionId);
  }

  cmd(method, suffix, body) {
    return request(this.base, method, `/session/${this.id}${suffix}`, body);
  }

  url() {
    return this.cmd("GET", "/url");
  }
  title() {
    return this.cmd("GET", "/title");
  }
  execute(script, args = []) {
    return this.cmd("POST", "/execute/sync", { script, args });
  }
  // `script` ends by calling the callback passed as the last argument.
  executeAsync(script, args = []) {
    return this.cmd("POST", "/execute/async", { script, args });
  }
  async find(css) {
    const r = await this.cmd("POST", "/element", { using: "css selector", value: css });
    return r[ELEMENT];
  }
  click(element) {
    return this.cmd("POST", `/element/${element}/click`, {});
  }
  // W3C input actions (pointer and key sources) as the engine performs them, then released.
  async perform(actions) {
    await this.cmd("POST", "/actions", { actions });
    await this.cmd("DELETE", "/actions");
  }
  text(element) {
    return this.cmd("GET", `/element/${element}/text`);
  }
  // The window's picture as base64 PNG. WebKit answers it after the page's next paint, and a
  // page drawn without compositing (no GPU) paints only when something changed: a pixel that
  // cannot be seen is repainted every 50 ms until the answer is in.
  async screenshotData() {
    await this.execute(`
      if (!window.__shotNudge) {
        const px = document.createElement("div");
        px.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647;background:rgba(0,0,0,0.001)";
        px.setAttribute("aria-hidden", "true");
        document.documentElement.appendChild(px);
        let odd = false;
        window.__shotNudge = { px, timer: setInterval(() => { odd = !odd; px.style.background = odd ? "rgba(0,0,0,0.002)" : "rgba(0,0,0,0.001)"; }, 50) };
      }
    `);
    try {
      return await this.cmd("GET", "/screenshot");
    } finally {
      await this.execute("if (window.__shotNudge) { clearInterval(window.__shotNudge.timer); window.__shotNudge.px.remove(); window.__shotNudge = null; }").catch(() => undefined);
    }
  }
  async screenshot(file) {
    const data = await this.screenshotData();
    mkdirSync(path.dirname(file), { recursive: true });
    writeFileSync(file, Buffer.from(data, "base64"));
    return file;
  }
  // Polls `fn` (async, returns truthy when done) for up to `ms`.
  async until(fn, ms = 10_000, what = "condition") {
    const deadline = Date.now() + ms;
    for (;;) {
      const v = await fn();
      if (v) return v;
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
      await sleep(50);
    }
  }
  async close() {
    try {
      await request(this.base, "DELETE", `/session/${this.id}`, undefined, 15_000);
    } catch {
      // the application may already be gone
    }
  }
}

async function request(base, method, suffix, body, timeoutMs) {
  const r = await fetch(base + suffix, {
    method,
    signal: timeoutMs ? AbortSignal.timeout(timeoutMs) : undefined,
    headers: body === undefined ? {} : { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await r.text();
  let json;
  try {
    json = JSON.parse(text);
  } catch {
    throw new WebDriverError(r.status, { value: { message: text } });
  }
  if (!r.ok) throw new WebDriverError(r.status, json);
  return json.value;
}

// Calls a command through the page bridge and resolves with the envelope. The call carries its
// own id ("e2e." prefix) and its reply is taken off the page's reply function before the page
// sees it (the page drops ids it did not make anyway).
export const CALL_SCRIPT = `
  const [cmd, args, done] = arguments;
  if (!window.__e2eWaiting) {
    window.__e2eWaiting = new Map();
    window.__e2eCount = 0;
    const deliver = window.__glyphbarn_reply;
    window.__glyphbarn_reply = (id, envelope) => {
      const resolve = window.__e2eWaiting.get(id);
      if (!resolve) return deliver?.(id, envelope);
      window.__e2eWaiting.delete(id);
      resolve(JSON.parse(envelope));
    };
  }
  const id = "e2e." + ++window.__e2eCount;
  window.__e2eWaiting.set(id, done);
  window.webkit.messageHandlers.glyphbarn.postMessage({ id, cmd, args });
`;
