import { describe, expect, it, vi } from "vitest";
import type { FamilySummary } from "../bridge/types";
import { IconGlyphCache, iconGlyphText, previewFontFamily, previewText } from "./preview";

const fam = (p: Partial<FamilySummary>): FamilySummary => ({
  name: "Inter", styles: 1, active: 0, starred: false, variable: false, system: false,
  classification: "Sans Serif", foundry: "", defaultId: 3, added: 0, ...p,
});

describe("preview text", () => {
  it.each([
    ["symbol ranges only", [0x41, 0x2605, 0xe001, 0x1f600], "★ \ue001 😀"],
    ["no symbols: all mapped characters", [0x41, 0x42], "A B"],
    ["first 24 only", Array.from({ length: 30 }, (_, i) => 0xe000 + i), Array.from({ length: 24 }, (_, i) => String.fromCodePoint(0xe000 + i)).join(" ")],
  ])("icon glyphs: %s", (_n, cps, text) => {
    expect(iconGlyphText(cps)).toBe(text);
  });

  it("shows sample or name, and an icon family's glyphs once known whatever the sample", async () => {
    const faceChars = vi.fn().mockResolvedValue([0x2600]);
    const cache = new IconGlyphCache(faceChars);
    expect(previewText(fam({}), "", cache)).toBe("Inter");
    expect(previewText(fam({}), "Hello", cache)).toBe("Hello");
    const icon = fam({ classification: "Icon", name: "Icons" });
    expect(previewText(icon, "Hello", cache)).toBe("Hello");
    await Promise.resolve();
    await Promise.resolve();
    expect(previewText(icon, "Hello", cache)).toBe("☀");
    expect(faceChars).toHaveBeenCalledTimes(1);
  });

  it("a failed face_chars leaves the icon family on its sample and is not asked again", async () => {
    const faceChars = vi.fn().mockRejectedValue(new Error("no"));
    const cache = new IconGlyphCache(faceChars);
    const icon = fam({ classification: "Icon", name: "Icons" });
    expect(previewText(icon, "", cache)).toBe("Icons");
    await Promise.resolve();
    expect(previewText(icon, "", cache)).toBe("Icons");
    expect(faceChars).toHaveBeenCalledTimes(1);
  });
});

describe("preview face", () => {
  const loader = (loaded: number[], failed: number[]) => ({
    isLoaded: (id: number) => loaded.includes(id),
    hasFailed: (id: number) => failed.includes(id),
  });
  it.each([
    ["loaded face", fam({}), loader([3], []), '"gb-3", system-ui, sans-serif'],
    ["pending", fam({}), loader([], []), null],
    ["failed library face stays pending", fam({}), loader([], [3]), null],
    ["failed system face uses the installed font", fam({ system: true, name: 'Odd "Name\\' }), loader([], [3]), '"Odd \\"Name\\\\", system-ui, sans-serif'],
  ])("%s", (_n, f, l, css) => {
    expect(previewFontFamily(f, l)).toBe(css);
  });
});
