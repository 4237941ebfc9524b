// What the catalogue views compute from catalogue entries: labels, the default style, the embed
// code, the shown list and the geometry of the virtualised grid and list.
import { errorText } from "../bridge/normalise";
import type { CatalogEntry } from "../bridge/types";

const WEIGHT_NAMES: Record<string, string> = {
  "100": "Thin",
  "200": "ExtraLight",
  "300": "Light",
  "400": "Regular",
  "500": "Medium",
  "600": "SemiBold",
  "700": "Bold",
  "800": "ExtraBold",
  "900": "Black",
};

/** The style a family is previewed in: Regular, else a regular-looking name, else the first. */
export function defaultVariant(entry: Pick<CatalogEntry, "variants">): string {
  const v = entry.variants;
  if (v.includes("400")) return "400";
  return v.find((x) => /regular|book|normal/i.test(x)) ?? v[0] ?? "400";
}

/** A variant key ("700i") or a font file name ("Lato-BoldItalic.otf") as a style name. */
export function variantLabel(variant: string): string {
  const file = /^(.*)\.(ttf|otf)$/i.exec(variant);
  if (file) {
    const rest = file[1].split(/[-_]/).slice(1).filter((s) => s !== "").join(" ");
    return rest === "" ? "Regular" : rest.replace(/([a-z])(?=[A-Z])/g, "$1 ");
  }
  const italic = variant.endsWith("i");
  const key = italic ? variant.slice(0, -1) : variant;
  const name = WEIGHT_NAMES[key] ?? key;
  if (!italic) return name;
  return name === "Regular" ? "Italic" : `${name} Italic`;
}

/** The number shown beside a style: the weight of a key of digits with an optional "i". */
export const variantWeight = (variant: string): string | null => (/^\d+i?$/.test(variant) ? variant.replace(/i$/, "") : null);

export type EmbedForm = "google" | "bunny" | "fontshare";

const genericFamily = (category: string): string =>
  category === "Serif" || category === "Slab Serif" ? "serif" : category === "Monospace" ? "monospace" : "sans-serif";

const cssText = (s: string) => s.replace(/\\/g, "\\\\").replace(/"/g, '\\"');

/**
 * The style-sheet link and the font-family line that use a family on a web page; none for Font
 * Squirrel. Every part taken from the catalogue is URI-component encoded, so no quote or angle
 * bracket of a name can end the attribute.
 */
export function embedCode(entry: CatalogEntry, form: EmbedForm): string | null {
  const q = (s: string) => encodeURIComponent(s);
  let href: string;
  if (entry.provider === "google" && form === "google") {
    href = `https://fonts.googleapis.com/css2?family=${entry.family.split(" ").map(q).join("+")}&display=swap`;
  } else if (entry.provider === "google" && form === "bunny") {
    const name = entry.family.toLowerCase().split(" ").map(q).join("-");
    href = `https://fonts.bunny.net/css?family=${name}:${entry.variants.map(q).join(",")}&display=swap`;
  } else if (entry.provider === "fontshare") {
    const upright = entry.variants.filter((v) => !v.endsWith("i"));
    const styles = upright.length > 0 ? upright.map(q).join(",") : "400";
    href = `https://api.fontshare.com/v2/css?f[]=${q(entry.id)}@${styles}&display=swap`;
  } else {
    return null;
  }
  return `<link href="${href}" rel="stylesheet">\nfont-family: "${cssText(entry.family)}", ${genericFamily(entry.category)};`;
}

/** The embed forms a provider offers, with their menu labels. */
export function embedForms(provider: string): Array<{ form: EmbedForm; label: string }> {
  if (provider === "google") {
    return [
      { form: "google", label: "Google Fonts" },
      { form: "bunny", label: "Bunny Fonts (EU, GDPR-friendly)" },
    ];
  }
  if (provider === "fontshare") return [{ form: "fontshare", label: "Fontshare CDN" }];
  return [];
}

export const CATEGORY_ORDER = ["Sans Serif", "Serif", "Slab Serif", "Display", "Script", "Monospace", "Symbol"] as const;

/** The category chips of a catalogue: the fixed order, only categories some entry has. */
export function presentCategories(entries: readonly CatalogEntry[]): string[] {
  const seen = new Set(entries.map((e) => e.category));
  return CATEGORY_ORDER.filter((c) => seen.has(c));
}

export type SortOrder = "popular" | "newest" | "name";
export const SORT_ORDERS: Array<{ key: SortOrder; label: string }> = [
  { key: "popular", label: "Most popular" },
  { key: "newest", label: "Newest" },
  { key: "name", label: "Name" },
];

export interface CatalogFilter {
  category: string | null;
  addedOnly: boolean;
  query: string;
  sort: SortOrder;
}

/** The entries a view shows, in its order. */
export function shownEntries(entries: readonly CatalogEntry[], f: CatalogFilter): CatalogEntry[] {
  const q = f.query.trim().toLowerCase();
  const out = entries.filter(
    (e) =>
      (f.category === null || e.category === f.category) &&
      (!f.addedOnly || e.installed) &&
      (q === "" || e.family.toLowerCase().includes(q) || e.designers.toLowerCase().includes(q)),
  );
  if (f.sort === "newest") out.sort((a, b) => b.added.localeCompare(a.added));
  else if (f.sort === "name") out.sort((a, b) => a.family.localeCompare(b.family));
  return out;
}

export const PAD = 13;
export const MIN_COLUMN = 203;
export const OVERSCAN_ROWS = 2;

export interface CatalogGeometry {
  /** Entries per row (1 in the list layout). */
  columns: number;
  itemWidth: number;
  itemHeight: number;
  /** Distance from one row's top to the next. */
  pitch: number;
  rows: number;
  height: number;
  grid: boolean;
}

export function catalogGeometry(grid: boolean, width: number, size: number, count: number): CatalogGeometry {
  if (grid) {
    const columns = Math.max(1, Math.floor((width - PAD) / MIN_COLUMN));
    const itemHeight = Math.round(size * 1.35 + 40);
    const rows = Math.ceil(count / columns);
    const pitch = itemHeight + PAD;
    return { columns, itemWidth: (width - PAD * (columns + 1)) / columns, itemHeight, pitch, rows, height: rows * pitch + PAD, grid };
  }
  const itemHeight = Math.round(size * 1.3 + 44);
  return { columns: 1, itemWidth: width, itemHeight, pitch: itemHeight, rows: count, height: count * itemHeight, grid };
}

export function itemPosition(i: number, g: CatalogGeometry): { top: number; left: number } {
  if (!g.grid) return { top: i * g.itemHeight, left: 0 };
  return {
    top: PAD + Math.floor(i / g.columns) * g.pitch,
    left: PAD + (i % g.columns) * (g.itemWidth + PAD),
  };
}

/** The index range [first, end) of the entries built for a scroll position. */
export function builtRange(scrollTop: number, height: number, g: CatalogGeometry, count: number): [number, number] {
  if (count === 0 || g.rows === 0) return [0, 0];
  const first = Math.max(0, Math.floor(scrollTop / g.pitch) - OVERSCAN_ROWS);
  const last = Math.min(g.rows - 1, Math.ceil((scrollTop + height) / g.pitch) + OVERSCAN_ROWS);
  if (last < first) return [0, 0];
  return [first * g.columns, Math.min(count, (last + 1) * g.columns)];
}

/** The scroll position that brings entry i into sight, or null when it is in sight. */
export function scrollToShow(i: number, g: CatalogGeometry, scrollTop: number, visible: number): number | null {
  const y = itemPosition(i, g).top;
  if (y < scrollTop) return Math.max(0, y - PAD);
  if (y + g.itemHeight > scrollTop + visible) return y + g.itemHeight - visible + PAD;
  return null;
}

/** Where an arrow key moves the selection in the shown list, or null when nothing is shown. */
export function arrowTarget(key: string, current: number, columns: number, count: number): number | null {
  if (count === 0) return null;
  if (current < 0) return 0;
  const step = key === "ArrowDown" ? columns : key === "ArrowUp" ? -columns : key === "ArrowRight" ? 1 : key === "ArrowLeft" ? -1 : 0;
  return Math.min(count - 1, Math.max(0, current + step));
}

// A request that got no answer at all, as the native side words it inside a catalogue's error.
const UNANSWERED = /error sending request for url \((.+?)\): /;

/**
 * A failed catalogue load as the view says it: a request that reached no server names its host
 * in words (the full text is in the application's log); any other failure is its own text.
 */
export function catalogFailureText(error: unknown): string {
  const text = errorText(error);
  const address = UNANSWERED.exec(text)?.[1];
  if (address === undefined) return text;
  let host: string;
  try {
    host = new URL(address).hostname;
  } catch {
    return text;
  }
  return host ? `Couldn't reach ${host}. Check your connection, then Try Again.` : text;
}
