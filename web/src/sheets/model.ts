// What the Document Fonts, kit export and Library Health sheets derive from the native answers:
// pure functions, so every rule is checked without drawing a sheet.
import type { CatalogEntry, DocumentFont, DocumentReport, HealthFace, HealthReport } from "../bridge/types";
import { webProviders } from "../constants/tables";

// ---- Document Fonts ----

/** The text lower-cased, keeping only a–z and 0–9: "Source Sans Pro" → "sourcesanspro". */
export const catalogKey = (text: string): string => text.toLowerCase().replace(/[^a-z0-9]/g, "");

/** The key a missing font is looked up under: its PostScript name's family part (before "-"). */
export const missingFontKey = (name: string): string => catalogKey(name.split("-", 1)[0]);

export type CatalogMap = ReadonlyMap<string, CatalogEntry>;

/** Catalogue entries by key of their family; entries of later lists win equal keys. */
export function catalogMap(...lists: readonly (readonly CatalogEntry[])[]): CatalogMap {
  const map = new Map<string, CatalogEntry>();
  for (const list of lists) for (const e of list) map.set(catalogKey(e.family), e);
  return map;
}

export interface DocumentSummary {
  fonts: DocumentFont[];
  /** Library families that hold an "available" font, each once, in order of first appearance. */
  toActivate: string[];
  missing: DocumentFont[];
  /** Catalogue entries not installed yet that missing fonts match, each once (by entry id). */
  free: CatalogEntry[];
}

export function summariseDocuments(reports: readonly DocumentReport[], map: CatalogMap): DocumentSummary {
  const fonts = reports.flatMap((r) => r.fonts);
  const toActivate = [
    ...new Set(fonts.filter((f) => f.status === "available" && f.family !== null).map((f) => f.family as string)),
  ];
  const missing = fonts.filter((f) => f.status === "missing");
  const free = new Map<string, CatalogEntry>();
  for (const f of missing) {
    const entry = map.get(missingFontKey(f.name));
    if (entry && !entry.installed && !free.has(freeKey(entry))) free.set(freeKey(entry), entry);
  }
  return { fonts, toActivate, missing, free: [...free.values()] };
}

// Ids are a provider's own; the same id in two catalogues names two families.
const freeKey = (e: CatalogEntry) => `${e.provider}\u0000${e.id}`;

const providerName = (id: string) => webProviders.find((p) => p.id === id)?.name ?? id;

/** The right-hand text of a document font's line. */
export function fontStatusText(font: DocumentFont, map: CatalogMap): string {
  if (font.status === "active") return "Active";
  if (font.status === "available") return `In library · ${font.family ?? ""}`;
  const entry = map.get(missingFontKey(font.name));
  if (!entry) return "Missing";
  const name = providerName(entry.provider);
  return entry.installed ? `In ${name} library` : `Available on ${name}`;
}

export const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

// ---- Export Web Font Kit ----

export const kitSubsets: ReadonlyArray<readonly [id: string, label: string]> = [
  ["latin", "Latin"],
  ["latin-ext", "Latin Extended"],
  ["cyrillic", "Cyrillic"],
  ["greek", "Greek"],
  ["vietnamese", "Vietnamese"],
  ["all", "Everything (no subsetting)"],
];

/** The choice after a subset pill is pressed. */
export function toggleSubset(chosen: readonly string[], id: string): string[] {
  if (id === "all") return chosen.includes("all") ? ["latin"] : ["all"];
  const rest = chosen.filter((s) => s !== "all");
  return rest.includes(id) ? rest.filter((s) => s !== id) : [...rest, id];
}

const MB = 1_048_576;

/** "4.8 MB" above one megabyte, else whole kilobytes and at least "1 KB". */
export function formatBytes(bytes: number): string {
  if (bytes > MB) return `${(bytes / MB).toFixed(1)} MB`;
  return `${Math.max(1, Math.round(bytes / 1024))} KB`;
}

// ---- Library Health ----

const sourceLabels: Record<string, string> = { system: "System", folder: "Folder", library: "Library" };
export const sourceLabel = (source: string) => sourceLabels[source] ?? source;

/** A Duplicates line's text: "Library · Italic · v2.000", "?" for an empty version. */
export const duplicateFaceText = (f: HealthFace) => `${sourceLabel(f.source)} · ${f.style} · v${f.version || "?"}`;

/** A Conflicts line's faces: "System Regular + Library Regular". */
export const conflictFacesText = (faces: readonly HealthFace[]) =>
  faces.map((f) => `${sourceLabel(f.source)} ${f.style}`).join(" + ");

/** A collection file holds more faces than the group that lists it. */
export const isCollectionFile = (path: string) => /\.(ttc|otc)$/i.test(path);

export interface HealthCleanup {
  /** The face each family and style of each duplicate group keeps, in group order. */
  keepers: HealthFace[];
  /** The paths "Remove Duplicates" removes, each once. */
  extras: string[];
}

// Roman and italic files of a family may share one PostScript name, and so may two families
// (a Regular and a Condensed Regular): faces are copies of each other only when their family
// and their style both match, each compared trimmed and ignoring case.
const copyKey = (f: HealthFace) => `${f.family.trim().toLowerCase()}\u0000${f.style.trim().toLowerCase()}`;

function byFamilyAndStyle(faces: readonly HealthFace[]): HealthFace[][] {
  const copies = new Map<string, HealthFace[]>();
  for (const f of faces) {
    const key = copyKey(f);
    const same = copies.get(key);
    if (same) same.push(f);
    else copies.set(key, [f]);
  }
  return [...copies.values()];
}

/**
 * The copies a duplicate clean-up removes. Each family and style of a group keeps its first
 * active face whose file is there, else its first face whose file is there, else its first
 * active face, else its first. Removed are the other paths of that family and style, except
 * any path kept anywhere (one file can be the keeper of one group and an extra of another) and
 * collection files, which hold faces the report may not list and keep their own "Remove"
 * buttons.
 */
export function healthCleanup(report: HealthReport): HealthCleanup {
  const gone = new Set(report.missing.map((f) => f.path));
  const keep = (faces: HealthFace[]) => {
    const present = faces.filter((f) => !gone.has(f.path));
    return present.find((f) => f.active) ?? present[0] ?? faces.find((f) => f.active) ?? faces[0];
  };
  const sets = report.duplicates.flatMap((g) => byFamilyAndStyle(g.faces));
  const keepers = sets.map(keep);
  const kept = new Set(keepers.map((f) => f.path));
  const extras = new Set<string>();
  for (const faces of sets) {
    for (const f of faces) if (!kept.has(f.path) && !isCollectionFile(f.path)) extras.add(f.path);
  }
  return { keepers, extras: [...extras] };
}

export const isCleanReport = (r: HealthReport) =>
  r.duplicates.length === 0 && r.conflicts.length === 0 && r.missing.length === 0;
