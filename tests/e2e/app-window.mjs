// xdotool commands on the application's window, found by its title.
import { execFileSync } from "node:child_process";

// `args` run on the window titled "Glyphbarn" (e.g. "windowfocus", "--sync", "key", …). The search
// reads the title of every window on the X server; a window that goes away meanwhile (a
// tooltip or a menu closing) ends it with BadWindow before anything is sent, and the search is
// made again.
export function onAppWindow(args) {
  for (let attempt = 1; ; attempt++) {
    try {
      return execFileSync("xdotool", ["search", "--name", "^Glyphbarn$", ...args], { stdio: ["ignore", "pipe", "pipe"] });
    } catch (e) {
      const said = `${e.stderr ?? ""}${e.message ?? ""}`;
      if (attempt >= 5 || !said.includes("BadWindow")) throw e;
    }
  }
}
