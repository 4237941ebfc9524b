// What the inspector computes from a family and its faces, kept apart from the views so the
// rules stand on their own.
import type { Axis, FaceInfo, FamilySummary, GroupSummary, License } from "../bridge/types";
import { cssFamily } from "../text/css";

export type TabKey = "styles" | "sizes" | "tester" | "glyphs" | "discover" | "info" | "license";

export const WATERFALL_SIZES = [9, 10, 12, 14, 16, 18, 24, 32, 48, 64, 96] as const;
export const GLYPH_PAGE = 600;
export const COMPARE_LIMIT = 40;

export const SIZES_TEXT = "The quick brown fox jumps over the lazy dog";
export const TESTER_TEXT = "Typography is the craft of endowing human language with a durable visual form.";
export const COMPARE_TEXT = "Handgloves & Hamburgefonstiv";

/**
 * The text whose change makes the panel fetch the family's faces and memberships again: the
 * family's own state (its faces included, which imports, duplicate removals and rescans change
 * without touching activation) and the count of every group.
 */
export function reloadKey(family: FamilySummary, collections: readonly GroupSummary[], tags: readonly GroupSummary[]): string {
  return [
    family.name,
    family.active,
    family.starred,
    family.styles,
    family.defaultId,
    family.added,
    ...collections.map((g) => g.count),
    ...tags.map((g) => g.count),
  ].join("|");
}

export const faceCountText = (count: number): string => `${count} style${count === 1 ? "" : "s"}`;

/** The line under the family's name: face count, classification, foundry. */
export function headerLine(count: number, family: FamilySummary): string {
  let line = `${faceCountText(count)} · ${family.classification || "Unclassified"}`;
  if (family.foundry !== "") line += ` · ${family.foundry}`;
  return line;
}

export interface ActivationButton {
  label: "Activate" | "Activate All" | "Deactivate";
  primary: boolean;
  /** What the button asks for: activate while some face is inactive. */
  on: boolean;
}

export function activationButton(active: number, faces: number): ActivationButton {
  const on = active < faces;
  if (active <= 0) return { label: "Activate", primary: true, on };
  if (active < faces) return { label: "Activate All", primary: true, on };
  return { label: "Deactivate", primary: false, on };
}

/** The CSS that the copy button puts on the clipboard, on one line. */
export function copyCss(family: string, face: Pick<FaceInfo, "weight" | "italic"> | null): string {
  let css = `font-family: ${cssFamily(family)};`;
  if (face) {
    css += ` font-weight: ${face.weight};`;
    if (face.italic) css += " font-style: italic;";
  }
  return css;
}

/** An OpenType tag that may go into CSS: four printable ASCII characters, no quote or backslash. */
export const isCssTag = (tag: string): boolean => /^[\x20-\x21\x23-\x5b\x5d-\x7e]{4}$/.test(tag);

export const HIDDEN_FEATURES: ReadonlySet<string> = new Set([
  "kern", "mark", "mkmk", "ccmp", "locl", "rlig", "calt", "liga", "curs", "abvm", "blwm",
]);

export const FEATURE_NAMES: Readonly<Record<string, string>> = {
  smcp: "Small capitals",
  c2sc: "Capitals to small caps",
  onum: "Old-style figures",
  lnum: "Lining figures",
  tnum: "Tabular figures",
  pnum: "Proportional figures",
  frac: "Fractions",
  sups: "Superscript",
  subs: "Subscript",
  ordn: "Ordinals",
  zero: "Slashed zero",
  case: "Case-sensitive forms",
  dlig: "Discretionary ligatures",
  swsh: "Swash",
  salt: "Stylistic alternates",
  hist: "Historical forms",
  sinf: "Scientific inferiors",
  ss01: "Stylistic set 1",
  ss02: "Stylistic set 2",
  ss03: "Stylistic set 3",
  ss04: "Stylistic set 4",
  ss05: "Stylistic set 5",
};

export const featureName = (tag: string): string =>
  Object.prototype.hasOwnProperty.call(FEATURE_NAMES, tag) ? FEATURE_NAMES[tag] : tag;

/** The features the Tester offers as toggles: stored order, hidden and unusable tags left out. */
export function offeredFeatures(features: readonly string[] | null): string[] {
  const out: string[] = [];
  for (const tag of features ?? []) {
    if (!HIDDEN_FEATURES.has(tag) && isCssTag(tag) && !out.includes(tag)) out.push(tag);
  }
  return out;
}

/** The axes the Tester offers sliders for (tags that can go into CSS). */
export const offeredAxes = (axes: readonly Axis[] | null): Axis[] => (axes ?? []).filter((a) => isCssTag(a.tag));

export function axisStep(axis: Axis): number {
  const step = (axis.max - axis.min) / 200;
  return step > 0 ? step : 1;
}

export const variationSettings = (axes: readonly Axis[], values: Readonly<Record<string, number>>): string =>
  axes.map((a) => `"${a.tag}" ${values[a.tag] ?? a.default}`).join(", ");

export const featureSettings = (on: readonly string[]): string => on.map((t) => `"${t}" 1`).join(", ");

/** "U+" and the code point in upper-case hexadecimal, at least four digits. */
export const codePointLabel = (cp: number): string => `U+${cp.toString(16).toUpperCase().padStart(4, "0")}`;

const grouping = new Intl.NumberFormat();
export const grouped = (n: number): string => grouping.format(n);

/** A code point that can be drawn as a character (scalar values only). */
export const charOf = (cp: number): string =>
  Number.isInteger(cp) && cp >= 0 && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff) ? String.fromCodePoint(cp) : "";

export const percent = (score: number): string => `${Math.round(score * 100)}%`;

// Licence records.

export const LICENSE_KINDS = ["Desktop", "Desktop + Webfont", "Webfont", "App / ePub", "Enterprise", "Custom"] as const;

export const SEATS_MAX = 4_294_967_295;

/** The form's copy of a record: Seats as the text typed, so an empty field stays empty. */
export interface LicenseForm extends Omit<License, "seats"> {
  seats: string;
}

export const newLicenseForm = (): LicenseForm => ({
  kind: "", desktop: true, web: false, app: false, seats: "1", vendor: "", url: "", invoice: "",
  purchased: "", expires: "", notes: "",
});

export const licenseForm = (record: License): LicenseForm => ({ ...record, seats: String(record.seats) });

/**
 * The seats a typed text stands for, as the whole number the record holds: empty or below 0
 * gives 0, a fraction is cut, anything past the largest stored count gives that count.
 */
export function seatsValue(typed: string): number {
  const n = Number(typed.trim());
  if (typed.trim() === "" || Number.isNaN(n) || n <= 0) return 0;
  if (n >= SEATS_MAX) return SEATS_MAX;
  return Math.trunc(n);
}

/** The record a form stands for: whole seats, and dates without the blanks around them. */
export const licenseRecord = (form: LicenseForm): License => ({
  ...form, seats: seatsValue(form.seats), purchased: form.purchased.trim(), expires: form.expires.trim(),
});

/** Today's date in UTC, as the licence dates are written (YYYY-MM-DD). */
export const todayUtc = (now: Date = new Date()): string => now.toISOString().slice(0, 10);

/** Whether `text` is a calendar date written YYYY-MM-DD (2026-02-30 is not). */
export function isIsoDate(text: string): boolean {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return false;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  // setUTCFullYear takes the years 0–99 as written; Date.UTC would move them to the 1900s.
  const date = new Date(0);
  date.setUTCFullYear(y, mo - 1, d);
  return date.getUTCFullYear() === y && date.getUTCMonth() === mo - 1 && date.getUTCDate() === d;
}

/**
 * What is wrong with a typed licence date, or null when it is empty or a real YYYY-MM-DD date;
 * blanks around it do not count (the field keeps them while the user types).
 */
export const dateProblem = (typed: string): string | null => {
  const text = typed.trim();
  return text === "" || isIsoDate(text) ? null : "Enter a date as YYYY-MM-DD, or leave it empty.";
};

export const isExpired = (expires: string, today: string): boolean =>
  isIsoDate(expires.trim()) && expires.trim() < today;
