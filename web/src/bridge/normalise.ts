// The one place where data from outside the page (command answers, event payloads, stored
// preferences) is checked and given its expected shape. A field of the wrong type takes its
// empty value; a list entry that is not a record is dropped. Nothing outside is trusted to
// match the declared types, so views never meet `undefined` where a text or a number belongs.
import type {
  AppInfo, AutoActivated, Axis, CatalogEntry, Condition, DesignApp, DocumentFont,
  DocumentReport, DuplicateGroup, FaceInfo, FamilySummary, FileDrag, FolderInfo, GroupSummary,
  HealthFace, HealthReport, ImportProgress, KitProgress, KitResult, License, LicenseInfo,
  LibraryCounts, Memberships, PublishResult, RightFontLibrary, Rules, ScreenPoint, Settings,
  SimilarFamily, SmartFilterInfo, UpdateInfo, UpdateProgress, WebfontProgress,
} from "./types";

type Obj = Record<string, unknown>;

export const isRecord = (v: unknown): v is Obj =>
  typeof v === "object" && v !== null && !Array.isArray(v);

export const text = (v: unknown, fallback = ""): string => (typeof v === "string" ? v : fallback);
export const num = (v: unknown, fallback = 0): number =>
  typeof v === "number" && Number.isFinite(v) ? v : fallback;
export const bool = (v: unknown, fallback = false): boolean => (typeof v === "boolean" ? v : fallback);
export const textOrNull = (v: unknown): string | null => (typeof v === "string" ? v : null);
export const numOrNull = (v: unknown): number | null =>
  typeof v === "number" && Number.isFinite(v) ? v : null;

/** A list of records read with `read`; anything that is not a list gives the empty list. */
export function listOf<T>(v: unknown, read: (o: Obj) => T | null): T[] {
  if (!Array.isArray(v)) return [];
  const out: T[] = [];
  for (const item of v) {
    if (!isRecord(item)) continue;
    const r = read(item);
    if (r !== null) out.push(r);
  }
  return out;
}

export const texts = (v: unknown): string[] =>
  Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
export const numbers = (v: unknown): number[] =>
  Array.isArray(v) ? v.filter((x): x is number => typeof x === "number" && Number.isFinite(x)) : [];

const rec = (v: unknown): Obj => (isRecord(v) ? v : {});

export const condition = (o: Obj): Condition => ({
  field: text(o.field), op: text(o.op), value: text(o.value),
});

export const rules = (v: unknown): Rules => {
  const o = rec(v);
  return { match: o.match === "any" ? "any" : "all", conditions: listOf(o.conditions, condition) };
};

export const familySummary = (o: Obj): FamilySummary | null =>
  typeof o.name !== "string" ? null : {
    name: o.name,
    styles: num(o.styles),
    active: num(o.active),
    starred: bool(o.starred),
    variable: bool(o.variable),
    system: bool(o.system),
    classification: text(o.classification),
    foundry: text(o.foundry),
    defaultId: num(o.defaultId),
    added: num(o.added),
  };

const axis = (o: Obj): Axis => ({
  tag: text(o.tag), min: num(o.min), default: num(o.default), max: num(o.max),
});

export const faceInfo = (o: Obj): FaceInfo => ({
  id: num(o.id),
  family: text(o.family),
  style: text(o.style),
  fullName: text(o.fullName),
  psName: text(o.psName),
  version: text(o.version),
  designer: text(o.designer),
  foundry: text(o.foundry),
  license: text(o.license),
  licenseUrl: text(o.licenseUrl),
  copyright: text(o.copyright),
  description: text(o.description),
  format: text(o.format),
  source: text(o.source),
  weight: num(o.weight),
  width: num(o.width),
  italic: bool(o.italic),
  variable: bool(o.variable),
  color: bool(o.color),
  glyphs: num(o.glyphs),
  codepoints: num(o.codepoints),
  classification: text(o.classification),
  scripts: Array.isArray(o.scripts) ? texts(o.scripts) : null,
  axes: Array.isArray(o.axes) ? listOf(o.axes, axis) : null,
  features: Array.isArray(o.features) ? texts(o.features) : null,
  active: bool(o.active),
  starred: bool(o.starred),
  path: text(o.path),
});

export const libraryCounts = (v: unknown): LibraryCounts => {
  const o = rec(v);
  return {
    all: num(o.all), active: num(o.active), starred: num(o.starred), recent: num(o.recent),
    system: num(o.system), google: num(o.google), fontshare: num(o.fontshare),
    fontsquirrel: num(o.fontsquirrel), faces: num(o.faces), icons: num(o.icons),
  };
};

export const emptyCounts: LibraryCounts = libraryCounts({});

export const groupSummary = (o: Obj): GroupSummary => ({
  id: num(o.id), name: text(o.name), color: textOrNull(o.color), count: num(o.count),
});

export const smartFilterInfo = (o: Obj): SmartFilterInfo => ({
  id: num(o.id), name: text(o.name), rules: rules(o.rules),
});

export const folderInfo = (o: Obj): FolderInfo => ({
  id: num(o.id), path: text(o.path), kind: text(o.kind), name: text(o.name),
  count: num(o.count), missing: bool(o.missing),
});

export const memberships = (v: unknown): Memberships => {
  const o = rec(v);
  return { collections: numbers(o.collections), tags: numbers(o.tags) };
};

export const license = (v: unknown): License => {
  const o = rec(v);
  return {
    kind: text(o.kind), desktop: bool(o.desktop), web: bool(o.web), app: bool(o.app),
    seats: num(o.seats), vendor: text(o.vendor), url: text(o.url), invoice: text(o.invoice),
    purchased: text(o.purchased), expires: text(o.expires), notes: text(o.notes),
  };
};

export const licenseInfo = (v: unknown): LicenseInfo => {
  const o = rec(v);
  const status = o.status === "licensed" || o.status === "open" ? o.status : "unknown";
  return { status, record: isRecord(o.record) ? license(o.record) : null, embedded: text(o.embedded) };
};

export const importProgress = (v: unknown): ImportProgress => {
  const o = rec(v);
  return {
    families: texts(o.families), done: num(o.done), total: num(o.total), added: num(o.added),
    duplicates: num(o.duplicates), failed: num(o.failed), finished: bool(o.finished),
  };
};

export const defaultSettings: Settings = {
  autoActivate: true, autoUpdate: true, mcp: false, keepActiveOnQuit: true,
  foldersInPlace: false, webSources: ["google", "fontshare", "fontsquirrel"], onboarded: false,
  launchAtLogin: false,
};

export const settings = (v: unknown): Settings => {
  const o = rec(v);
  const d = defaultSettings;
  return {
    autoActivate: bool(o.autoActivate, d.autoActivate),
    autoUpdate: bool(o.autoUpdate, d.autoUpdate),
    mcp: bool(o.mcp, d.mcp),
    keepActiveOnQuit: bool(o.keepActiveOnQuit, d.keepActiveOnQuit),
    foldersInPlace: bool(o.foldersInPlace, d.foldersInPlace),
    webSources: Array.isArray(o.webSources) ? texts(o.webSources) : [...d.webSources],
    onboarded: bool(o.onboarded, d.onboarded),
    launchAtLogin: bool(o.launchAtLogin, d.launchAtLogin),
  };
};

export const appInfo = (v: unknown): AppInfo => {
  const o = rec(v);
  const cli = textOrNull(o.cli);
  return { version: text(o.version), library: text(o.library), platform: text(o.platform), cli: cli === "" ? null : cli };
};

/** An `UpdateInfo`, or null for null or a record without a version. */
export const updateInfo = (v: unknown): UpdateInfo | null => {
  if (!isRecord(v) || typeof v.version !== "string") return null;
  return { version: v.version, current: text(v.current), notes: textOrNull(v.notes), date: textOrNull(v.date) };
};

export const updateProgress = (v: unknown): UpdateProgress => {
  const o = rec(v);
  const states = ["downloading", "installing", "ready", "error"] as const;
  const state = states.find((s) => s === o.state) ?? "downloading";
  return { downloaded: num(o.downloaded), total: num(o.total), state };
};

export const catalogEntry = (o: Obj): CatalogEntry => ({
  provider: text(o.provider), id: text(o.id), family: text(o.family), category: text(o.category),
  variants: texts(o.variants), styles: num(o.styles), axes: texts(o.axes),
  designers: text(o.designers), subsets: texts(o.subsets), popularity: num(o.popularity),
  added: text(o.added), license: text(o.license), installed: bool(o.installed),
});

export const kitResult = (v: unknown): KitResult => {
  const o = rec(v);
  return {
    dir: text(o.dir), files: num(o.files), bytesIn: num(o.bytesIn), bytesOut: num(o.bytesOut),
    skipped: texts(o.skipped), warnings: texts(o.warnings),
  };
};

export const similarFamily = (o: Obj): SimilarFamily => ({
  name: text(o.name), defaultId: num(o.defaultId), classification: text(o.classification),
  system: bool(o.system), score: num(o.score), reason: text(o.reason),
});

const documentFont = (o: Obj): DocumentFont => ({
  name: text(o.name),
  status: o.status === "active" || o.status === "available" ? o.status : "missing",
  family: textOrNull(o.family),
  faceId: numOrNull(o.faceId),
});

export const documentReport = (o: Obj): DocumentReport => ({
  path: text(o.path), name: text(o.name), fonts: listOf(o.fonts, documentFont), error: textOrNull(o.error),
});

const healthFace = (o: Obj): HealthFace => ({
  id: num(o.id), family: text(o.family), style: text(o.style), version: text(o.version),
  source: text(o.source), active: bool(o.active), path: text(o.path),
});

const duplicateGroup = (o: Obj): DuplicateGroup => ({ psName: text(o.psName), faces: listOf(o.faces, healthFace) });

export const healthReport = (v: unknown): HealthReport => {
  const o = rec(v);
  return {
    duplicates: listOf(o.duplicates, duplicateGroup),
    conflicts: listOf(o.conflicts, duplicateGroup),
    missing: listOf(o.missing, healthFace),
  };
};

export const publishResult = (v: unknown): PublishResult => {
  const o = rec(v);
  return { collections: num(o.collections), tags: num(o.tags), licenses: num(o.licenses) };
};

export const designApp = (o: Obj): DesignApp => ({ bundleId: text(o.bundleId), name: text(o.name) });

export const rightFontLibrary = (o: Obj): RightFontLibrary => ({
  name: text(o.name), path: text(o.path), fonts: num(o.fonts), collections: num(o.collections),
});

export const autoActivated = (v: unknown): AutoActivated => {
  const o = rec(v);
  return { app: text(o.app), psName: text(o.psName) };
};

export const webfontProgress = (v: unknown): WebfontProgress => {
  const o = rec(v);
  return { family: text(o.family), done: num(o.done), total: num(o.total), error: textOrNull(o.error) };
};

export const kitProgress = (v: unknown): KitProgress => {
  const a = Array.isArray(v) ? v : [];
  return [num(a[0]), num(a[1])];
};

const point = (v: unknown): ScreenPoint => {
  const o = rec(v);
  return { x: num(o.x), y: num(o.y) };
};

export const fileDrag = (v: unknown): FileDrag => {
  const o = rec(v);
  return { paths: texts(o.paths), position: point(o.position) };
};

/** Where a drag that is moving over the window is (its payload names no paths). */
export const dragPosition = (v: unknown): ScreenPoint => point(rec(v).position);

/** The text of a failure: commands reject with the plain error text. */
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  if (isRecord(e) && typeof e.message === "string") return e.message;
  try {
    return JSON.stringify(e) ?? String(e);
  } catch {
    return String(e);
  }
}

/** The shell's word that it reloaded the page after the page's process ended. */
export const reloadNotice = (v: unknown): { reason: string } => ({ reason: text(rec(v).reason) });
