// The rules the Settings sheet and the welcome guide share: which rows a platform shows, the
// preview-text choice, web-source lists, byte texts and the agent command line.
import type { Settings } from "../bridge/types";
import { previewPresets } from "../constants/tables";

/** A row's platform mark: shown everywhere, on macOS only, or everywhere but Windows. */
export type PlatformMark = "all" | "macos" | "not-windows";

/**
 * Whether a row with the mark shows on the platform `app_info` named ("" until it answered:
 * macOS-only rows stay hidden, the others show).
 */
export function rowShown(mark: PlatformMark, platform: string): boolean {
  if (mark === "macos") return platform === "macos";
  if (mark === "not-windows") return platform !== "windows";
  return true;
}

export const CUSTOM_PRESET = "__custom";

/**
 * The "Preview text" drop-down for a preview text: its value (the text itself when a preset has
 * exactly that text, else the custom entry) and the custom entry's label while it shows.
 */
export function presetChoice(sample: string): { value: string; custom: string | null } {
  if (previewPresets.some((p) => p.value === sample)) return { value: sample, custom: null };
  return { value: CUSTOM_PRESET, custom: `Custom: ${[...sample].slice(0, 24).join("")}` };
}

/** The web sources with `id` turned on (appended at the end) or off (removed). */
export function withSource(sources: readonly string[], id: string, on: boolean): string[] {
  const rest = sources.filter((s) => s !== id);
  return on ? [...rest, id] : rest;
}

/** A byte count as the Settings sheet writes it: "<n> MB" with one decimal above 1 MiB, else whole "<n> KB". */
export function byteText(bytes: number): string {
  const MB = 1_048_576;
  if (bytes > MB) return `${(bytes / MB).toFixed(1)} MB`;
  return `${Math.round(bytes / 1024)} KB`;
}

const MACOS_PROGRAM = "/Applications/Glyphbarn.app/Contents/MacOS/glyphbarn";

/** Said in place of the agent command when no command-line client sits beside the application. */
export const CLI_MISSING = "The glyphbarn command-line program was not found next to the application.";

/** A path as one word of a shell command line (quoted when it holds anything but plain characters). */
const shellWord = (path: string): string =>
  /^[A-Za-z0-9_./+-]+$/.test(path) ? path : `'${path.replace(/'/g, `'\\''`)}'`;

/**
 * The command that adds this program to an agent: on macOS the installed bundle's program,
 * elsewhere the command-line client `app_info` found beside the application; null without one
 * (the window program alone hands `--mcp` over to the window and serves nothing).
 */
export function mcpCommand(platform: string, cli: string | null): string | null {
  if (platform === "macos") return `claude mcp add glyphbarn -- ${MACOS_PROGRAM} --mcp`;
  return cli === null ? null : `claude mcp add glyphbarn -- ${shellWord(cli)} --mcp`;
}

export type SettingsPatch = Partial<Settings>;
