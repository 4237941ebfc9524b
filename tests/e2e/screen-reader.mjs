// A real screen reader beside the window: Orca with its debug log (what it says is in its
// "SPEECH OUTPUT:" lines) and a raw AT-SPI listener (atspi-events.py), both on the flow's own
// session bus. Only one Orca runs per bus and it is never started with --replace, which ends
// every Orca of the user by name.
import { execFile, spawn } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { createInterface } from "node:readline";

import { tmp } from "./flow.mjs";

const here = path.dirname(new URL(import.meta.url).pathname);

// The accessibility bridge is off for every other flow (with-app-env): on for these.
export const readerEnv = () => {
  const env = { ...process.env };
  delete env.NO_AT_BRIDGE;
  delete env.GTK_A11Y;
  return env;
};

// Orca writes its debug log through a file opened with Python's default buffering: a line it
// has spoken may wait seconds in an 8 KB buffer before it reaches the file. A terminal gets each
// line as it is written, so Orca writes to a pseudo-terminal, copied to the log as it comes.
// The log leaves out the details of each event's objects (states, relations, attributes, path),
// which cost Orca several calls to the window per event: with them a view switch's few hundred
// events keep it seconds behind the window, as the reader a user runs is not
// (GB_ORCA_DETAILS=1 puts them back).
const ORCA_WITH_PARENT = `
import ctypes, os, pty, signal, sys, tty
die_with_parent = lambda: ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
die_with_parent()
log, args = sys.argv[1], sys.argv[2:]
master, slave = pty.openpty()
tty.setraw(slave)
pid = os.fork()
if pid == 0:
    die_with_parent()
    os.close(master)
    sys.argv = ["/usr/bin/orca", *args, "--debug-file", os.ttyname(slave)]
    if os.environ.get("GB_ORCA_DETAILS"):
        os.execv(sys.argv[0], sys.argv)
    import runpy
    import orca.debug
    orca.debug.printDetails = lambda *a, **k: None
    runpy.run_path(sys.argv[0], run_name="__main__")
    sys.exit(0)
# The terminal ends (the reads below fail) once Orca, its only other holder, has ended.
os.close(slave)
with open(log, "wb", buffering=0) as out:
    while True:
        try:
            data = os.read(master, 65536)
        except OSError:
            break
        if not data:
            break
        out.write(data)
_, status = os.waitpid(pid, 0)
sys.exit(os.waitstatus_to_exitcode(status))
`;

export class Reader {
  static async start({ log = path.join(tmp, "orca-debug.log") } = {}) {
    const r = new Reader();
    const env = readerEnv();
    r.events = [];
    r.listener = spawn("/usr/bin/python3", [path.join(here, "atspi-events.py")], { env, stdio: ["ignore", "pipe", "inherit"] });
    const ready = new Promise((resolve, reject) => {
      r.listener.on("exit", (code) => reject(new Error(`the AT-SPI listener ended (${code})`)));
      createInterface({ input: r.listener.stdout }).on("line", (line) => {
        let e;
        try {
          e = JSON.parse(line);
        } catch {
          return;
        }
        if (e.type === "ready") resolve();
        else r.events.push(e);
      });
    });
    await ready;
    r.log = log;
    r.noOrca = !existsSync("/usr/bin/orca");
    if (!r.noOrca) {
      // Orca ends with the flow whatever ends it (its parent's death kills it), since Orca also
      // refuses to start while any other Orca of the user runs, on any bus.
      r.orca = spawn("/usr/bin/python3", ["-c", ORCA_WITH_PARENT, r.log], {
        env,
        stdio: ["ignore", "ignore", process.env.GB_ORCA_STDERR ? "inherit" : "ignore"],
      });
      r.orca.on("exit", (code) => {
        r.orcaEnded = `Orca ended (${code}) before the flow did: another Orca of this user may be running`;
      });
    }
    return r;
  }

  /** One reading of the window over AT-SPI (tests/e2e/atspi-read.py). */
  read(...args) {
    return new Promise((resolve, reject) => {
      execFile("/usr/bin/python3", [path.join(here, "atspi-read.py"), ...args], { env: readerEnv(), timeout: 60_000, maxBuffer: 64 << 20 }, (err, stdout, stderr) => {
        if (err) reject(new Error(`atspi-read ${args.join(" ")}: ${stderr || err.message}`));
        else resolve(JSON.parse(stdout));
      });
    });
  }

  /** The events seen from `from` on (an index into `events`). */
  since(from) {
    return this.events.slice(from);
  }

  /** What Orca has said so far, one entry a line ("SPEECH OUTPUT: 'words'{'established': …}" or "'words' {…}"). */
  speech() {
    if (!existsSync(this.log)) return [];
    return [...readFileSync(this.log, "utf8").matchAll(/SPEECH OUTPUT: '(.*?)'(?=\s*\{|\s*$)/gm)].map((m) => m[1]);
  }

  /** The same lines with the time Orca stamped each with (milliseconds into the day, local time). */
  timedSpeech() {
    if (!existsSync(this.log)) return [];
    return [...readFileSync(this.log, "utf8").matchAll(/^(\d\d):(\d\d):(\d\d\.\d+) - SPEECH OUTPUT: '(.*?)'(?=\s*\{|\s*$)/gm)]
      .map((m) => ({ at: ((Number(m[1]) * 60 + Number(m[2])) * 60 + Number(m[3])) * 1000, text: m[4] }));
  }

  /** Whether Orca listens to the bus, or cannot: answers once either is known. */
  orcaSettled() {
    if (this.noOrca || this.orcaEnded) return true;
    return existsSync(this.log) && /EVENT MANAGER: registering listener/.test(readFileSync(this.log, "utf8"));
  }

  /** Ends both, the listener's pipe included, so nothing keeps the flow's process waiting. */
  async stop() {
    for (const child of [this.orca, this.listener]) {
      if (!child || child.exitCode !== null || child.signalCode !== null) continue;
      const ended = new Promise((resolve) => child.once("exit", resolve));
      // Orca keeps nothing worth a clean end and may not answer SIGTERM at all.
      child.kill(child === this.orca ? "SIGKILL" : "SIGTERM");
      const timer = setTimeout(() => child.kill("SIGKILL"), 2000);
      await ended;
      clearTimeout(timer);
    }
    this.listener?.stdout?.destroy();
  }
}

/** Now, as Orca's log stamps its lines (milliseconds into the day, local time). */
export const msOfDay = (d = new Date()) => ((d.getHours() * 60 + d.getMinutes()) * 60 + d.getSeconds()) * 1000 + d.getMilliseconds();

/** The elements added to a polite live region itself (not inside one of its children), with their words. */
export const liveAdds = (events) =>
  events.filter((e) => e.type === "object:children-changed:add" && e.attributes["container-live"] === "polite" && e.attributes.live === "polite");

/** Focus events (a control's focused state set), with the name each carried. */
export const focusEvents = (events) => events.filter((e) => e.type === "object:state-changed:focused" && e.detail1 === 1);
