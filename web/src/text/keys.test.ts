import { describe, expect, it } from "vitest";
import { keyNames } from "./keys";
import { cssFamily } from "./css";

describe("key names", () => {
  it.each([
    ["⌘F", "Ctrl+F"],
    ["⇧⌘O", "Shift+Ctrl+O"],
    ["⇧⌘M", "Shift+Ctrl+M"],
    ["⌥⌘N", "Ctrl+Alt+N"],
    ["⌘⌫", "Ctrl+Backspace"],
    ["⌘,", "Ctrl+,"],
    ["⇧ + click / ⌘ + click", "Shift + click / Ctrl + click"],
    ["⌘1 / ⌘2", "Ctrl+1 / Ctrl+2"],
    ["Settings (⌘,)", "Settings (Ctrl+,)"],
    ["↑ ↓ ← →", "↑ ↓ ← →"],
    ["Esc", "Esc"],
  ])("%s → %s", (mac, ours) => expect(keyNames(mac)).toBe(ours));
});

describe("CSS family names", () => {
  it.each([
    ["Inter", '"Inter"'],
    ['Evil"; } body { display:none', '"Evil\\"; } body { display:none"'],
    ["Back\\slash", '"Back\\\\slash"'],
    ["Line\nbreak", '"Line\\a break"'],
  ])("%j", (name, css) => expect(cssFamily(name)).toBe(css));
});
