// Facts the shell puts into the page before its scripts run (`window.__glyphbarn_shell`):
// absent in tests and a plain browser.
import { isRecord } from "./normalise";

declare global {
  interface Window {
    __glyphbarn_shell?: unknown;
  }
}

/** The program a command line names to reach this application, when the shell told it. */
export function shellExecutable(): string | undefined {
  const info = typeof window === "undefined" ? undefined : window.__glyphbarn_shell;
  const exe = isRecord(info) ? info.executable : undefined;
  return typeof exe === "string" && exe !== "" ? exe : undefined;
}
