import { describe, expect, it } from "vitest";
import { byteText, CUSTOM_PRESET, mcpCommand, presetChoice, rowShown, withSource, type PlatformMark } from "./model";

describe("settings rules", () => {
  it.each<[PlatformMark, string, boolean]>([
    ["macos", "macos", true],
    ["macos", "linux", false],
    ["macos", "", false], // app_info not answered yet
    ["not-windows", "linux", true],
    ["not-windows", "windows", false],
    ["not-windows", "", true],
    ["all", "windows", true],
  ])("a %s row on %j shows: %s", (mark, platform, shown) => {
    expect(rowShown(mark, platform)).toBe(shown);
  });

  it.each([
    ["", "", null], // "Font name"
    ["The quick brown fox jumps over the lazy dog", "The quick brown fox jumps over the lazy dog", null],
    ["Hamburgefonstiv and some more words", CUSTOM_PRESET, "Custom: Hamburgefonstiv and some"],
    ["The quick brown fox", CUSTOM_PRESET, "Custom: The quick brown fox"],
    ["😀".repeat(30), CUSTOM_PRESET, `Custom: ${"😀".repeat(24)}`], // characters, not UTF-16 units
  ])("preview text %j chooses %j", (sample, value, custom) => {
    expect(presetChoice(sample)).toEqual({ value, custom });
  });

  it.each([
    [["google", "fontshare", "fontsquirrel"], "google", false, ["fontshare", "fontsquirrel"]],
    [["fontshare", "fontsquirrel"], "google", true, ["fontshare", "fontsquirrel", "google"]],
    [["google", "fontshare"], "google", true, ["fontshare", "google"]],
    [[], "fontsquirrel", false, []],
  ])("web sources %j with %s %s", (sources, id, on, out) => {
    expect(withSource(sources, id, on)).toEqual(out);
  });

  it.each([
    [0, "0 KB"],
    [511, "0 KB"],
    [512, "1 KB"],
    [1_048_576, "1024 KB"], // exactly 1 MiB stays in kilobytes
    [1_048_577, "1.0 MB"],
    [5_347_738, "5.1 MB"],
  ])("%i bytes read %s", (bytes, text) => {
    expect(byteText(bytes)).toBe(text);
  });

  it.each([
    ["macos", "/opt/x/glyphbarn", "claude mcp add glyphbarn -- /Applications/Glyphbarn.app/Contents/MacOS/glyphbarn --mcp"],
    ["linux", "/opt/glyphbarn/glyphbarn", "claude mcp add glyphbarn -- /opt/glyphbarn/glyphbarn --mcp"],
    ["linux", "/home/a b/it's/glyphbarn", "claude mcp add glyphbarn -- '/home/a b/it'\\''s/glyphbarn' --mcp"],
    ["linux", null, null],
  ])("the agent command on %s for the client %j", (platform, cli, text) => {
    expect(mcpCommand(platform, cli)).toBe(text);
  });
});
