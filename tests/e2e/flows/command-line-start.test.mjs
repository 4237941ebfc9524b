// The command line with no application running: a verb starts the application in the
// background and answers through it; the started application holds nothing of the client (its
// standard streams are /dev/null), so an agent host that runs `--mcp` with pipes sees the end
// of standard output as soon as the relay has ended. Each started application is stopped by the
// pid that the socket reports for its server.
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { existsSync, readFileSync, readdirSync, readlinkSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { binary, LONG } from "../flow.mjs";

const GATE = "Agent access is turned off. Enable it in Glyphbarn \u2192 Settings \u2192 \"Allow AI agents\".";
const socketPath = path.join(process.env.XDG_DATA_HOME, "de.quillworkstudio.glyphbarn", "mcp.sock");

async function waitFor(fn, what, ms = LONG) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    assert.ok(Date.now() < end, `timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// The pid of the process serving the socket, as the kernel reports it for the connection.
function serverPid() {
  const script = [
    "import socket, struct, sys",
    "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)",
    "s.connect(sys.argv[1])",
    "print(struct.unpack('3i', s.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, 12))[0])",
  ].join("\n");
  return Number(execFileSync("/usr/bin/python3", ["-c", script, socketPath], { encoding: "utf8" }).trim());
}

// Descriptor number → what it refers to ("/dev/null", "pipe:[123]", "socket:[456]", ...).
function descriptors(pid) {
  const out = new Map();
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    try {
      out.set(fd, readlinkSync(`/proc/${pid}/fd/${fd}`));
    } catch {
      // closed meanwhile
    }
  }
  return out;
}

// Ends the application; it is no child of ours, so a zombie left to its new parent counts as gone.
async function stop(pid) {
  process.kill(pid, "SIGTERM");
  const gone = () => {
    try {
      return / Z /.test(readFileSync(`/proc/${pid}/stat`, "utf8").replace(/^.*\)/, ""));
    } catch {
      return true;
    }
  };
  await waitFor(gone, `process ${pid} to end`);
}

test("without a display a verb says so at once and starts nothing", () => {
  // An empty DISPLAY counts as none.
  const env = { ...process.env, DISPLAY: "" };
  delete env.WAYLAND_DISPLAY;
  const r = spawnSync(binary, ["search", "dejavu"], { encoding: "utf8", env });
  assert.deepEqual(
    { code: r.status, out: r.stdout, err: r.stderr },
    { code: 1, out: "", err: "glyphbarn: no display found (set DISPLAY or WAYLAND_DISPLAY), so the app can't start\n" },
  );
  assert.ok(!existsSync(socketPath), "nothing serves the socket");
});

test("a verb with no application running starts it and answers through it", async () => {
  assert.ok(!existsSync(socketPath), "no application serves the socket yet");
  const r = spawnSync(binary, ["search", "x"], { encoding: "utf8", env: process.env });
  // A fresh library has agent access off.
  assert.deepEqual({ code: r.status, out: r.stdout, err: r.stderr }, { code: 1, out: "", err: `${GATE}\n` });
  const pid = serverPid();
  try {
    const fds = descriptors(pid);
    assert.deepEqual(["0", "1", "2"].map((fd) => fds.get(fd)), ["/dev/null", "/dev/null", "/dev/null"]);
  } finally {
    await stop(pid);
  }
});

test("--mcp with pipes: the started application holds none of them", async () => {
  const relay = spawn(binary, ["--mcp"], { stdio: ["pipe", "pipe", "pipe"], env: process.env });
  let out = "";
  let err = "";
  let ended = false;
  relay.stdout.on("data", (d) => (out += d));
  relay.stdout.on("end", () => (ended = true));
  relay.stderr.on("data", (d) => (err += d));
  const exited = new Promise((resolve) => relay.on("exit", (code) => resolve(code)));

  relay.stdin.write('{"jsonrpc":"2.0","id":7,"method":"ping"}\n');
  await waitFor(() => out.includes("\n"), "the ping's answer through the relay");
  assert.deepEqual(JSON.parse(out), { id: 7, jsonrpc: "2.0", result: {} });

  const pid = serverPid();
  try {
    const ours = [...descriptors(relay.pid).values()].filter((l) => /^(pipe|socket):/.test(l));
    assert.ok(ours.length >= 3, ours.join(" "));
    const theirs = new Set(descriptors(pid).values());
    assert.deepEqual(ours.filter((l) => theirs.has(l)), [], "descriptors the application shares with the client");

    relay.stdin.end();
    assert.equal(await exited, 0);
    // The end of standard output arrives with the relay's end, while the application runs on.
    await waitFor(() => ended, "the end of the relay's standard output");
    assert.ok(existsSync(`/proc/${pid}`));
    assert.equal(err, "");
  } finally {
    await stop(pid);
  }
});
