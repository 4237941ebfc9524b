// The local HTTPS test server (tests/webfixture/server.py) for flows that route the test build's
// web requests to it: started in a folder of its own, stopped by closing its standard input.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { createInterface } from "node:readline";

const SCRIPT = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../webfixture/server.py");

export class FixtureServer {
  constructor(dir) {
    this.dir = dir;
    this.child = null;
    this.gone = null;
  }

  // Starts the server; answers {port, ca} from its first line.
  async start() {
    mkdirSync(this.dir, { recursive: true });
    const child = spawn("/usr/bin/python3", [SCRIPT, this.dir], { stdio: ["pipe", "pipe", "inherit"] });
    this.child = child;
    this.gone = new Promise((resolve) => child.once("exit", resolve));
    const lines = createInterface({ input: child.stdout });
    const first = await Promise.race([
      new Promise((resolve) => lines.once("line", resolve)),
      this.gone.then((code) => {
        throw new Error(`the fixture server ended with ${code}`);
      }),
    ]);
    lines.close();
    return JSON.parse(first);
  }

  async stop() {
    if (!this.child || this.child.exitCode !== null) return;
    this.child.stdin.end(); // the server ends when its standard input closes
    await this.gone;
  }

  // The requests the server has answered so far.
  requests() {
    const log = path.join(this.dir, "requests.log");
    return existsSync(log) ? readFileSync(log, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l)) : [];
  }
}
