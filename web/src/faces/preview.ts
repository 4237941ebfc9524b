// What a family's preview shows, and in which face.
import type { FamilySummary } from "../bridge/types";
import { cssFamily } from "../text/css";
import { faceFamilyName, type LibraryFaceLoader } from "./loader";

export const INTERFACE_FONT = "system-ui, sans-serif";

const isSymbol = (c: number) => (c >= 0x2600 && c <= 0x27bf) || (c >= 0xe000 && c <= 0xf8ff) || c >= 0x1f000;

/** The glyphs an icon font shows: symbol-range code points, else any, the first 24. */
export function iconGlyphText(codepoints: readonly number[]): string {
  const valid = codepoints.filter((c) => Number.isInteger(c) && c >= 0 && c <= 0x10ffff && !(c >= 0xd800 && c <= 0xdfff));
  const symbols = valid.filter(isSymbol);
  const chosen = (symbols.length > 0 ? symbols : valid).slice(0, 24);
  return chosen.map((c) => String.fromCodePoint(c)).join(" ");
}

/** Icon glyphs by default face id, asked for once per face for the page's lifetime. */
export class IconGlyphCache {
  private texts = new Map<number, string>();
  private asked = new Set<number>();
  private listeners = new Set<() => void>();
  constructor(private readonly faceChars: (id: number) => Promise<number[]>) {}

  get(id: number): string | undefined {
    return this.texts.get(id);
  }

  request(id: number): void {
    if (this.asked.has(id)) return;
    this.asked.add(id);
    this.faceChars(id).then(
      (cps) => {
        const text = iconGlyphText(cps);
        if (text !== "") {
          this.texts.set(id, text);
          for (const fn of [...this.listeners]) fn();
        }
      },
      () => undefined,
    );
  }

  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }
}

/** The text of a family's preview (an Icon family's glyphs once known, else sample or name). */
export function previewText(family: FamilySummary, sample: string, icons: IconGlyphCache): string {
  if (family.classification === "Icon" && family.defaultId > 0) {
    const glyphs = icons.get(family.defaultId);
    if (glyphs !== undefined) return glyphs;
    icons.request(family.defaultId);
  }
  return sample !== "" ? sample : family.name;
}

/** The CSS font-family of a preview, or null while it is pending. */
export function previewFontFamily(family: FamilySummary, loader: Pick<LibraryFaceLoader, "isLoaded" | "hasFailed">): string | null {
  if (loader.isLoaded(family.defaultId)) return `${cssFamily(faceFamilyName(family.defaultId))}, ${INTERFACE_FONT}`;
  if (family.system && loader.hasFailed(family.defaultId)) return `${cssFamily(family.name)}, ${INTERFACE_FONT}`;
  return null;
}

import { commandApi } from "../bridge/commands";

/** The page-wide icon glyph cache. */
export const iconGlyphs = new IconGlyphCache((id) => commandApi.faceChars(id));
