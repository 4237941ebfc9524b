// Records exchanged with the native side, as the page reads them.

export interface AppInfo {
  version: string;
  library: string;
  platform: string;
  /** The command-line client beside the application, or null when there is none. */
  cli: string | null;
}

export interface Condition {
  field: string;
  op: string;
  value: string;
}

export interface Rules {
  match: "all" | "any";
  conditions: Condition[];
}

/** The view of the library: the argument of `list_families`. Absent fields are left out. */
export interface Filter {
  query?: string;
  view?: string;
  id?: number;
  classification?: string;
  script?: string;
  variableOnly?: boolean;
  rules?: Rules;
}

export interface FamilySummary {
  name: string;
  styles: number;
  active: number;
  starred: boolean;
  variable: boolean;
  system: boolean;
  classification: string;
  foundry: string;
  defaultId: number;
  added: number;
}

export interface Axis {
  tag: string;
  min: number;
  default: number;
  max: number;
}

export interface FaceInfo {
  id: number;
  family: string;
  style: string;
  fullName: string;
  psName: string;
  version: string;
  designer: string;
  foundry: string;
  license: string;
  licenseUrl: string;
  copyright: string;
  description: string;
  format: string;
  source: string;
  weight: number;
  width: number;
  italic: boolean;
  variable: boolean;
  color: boolean;
  glyphs: number;
  codepoints: number;
  classification: string;
  scripts: string[] | null;
  axes: Axis[] | null;
  features: string[] | null;
  active: boolean;
  starred: boolean;
  path: string;
}

export interface LibraryCounts {
  all: number;
  active: number;
  starred: number;
  recent: number;
  system: number;
  google: number;
  fontshare: number;
  fontsquirrel: number;
  faces: number;
  icons: number;
}

export type GroupKind = "collection" | "tag";

export interface GroupSummary {
  id: number;
  name: string;
  color: string | null;
  count: number;
}

export interface SmartFilterInfo {
  id: number;
  name: string;
  rules: Rules;
}

export interface FolderInfo {
  id: number;
  path: string;
  kind: string;
  name: string;
  count: number;
  missing: boolean;
}

export interface Memberships {
  collections: number[];
  tags: number[];
}

export interface License {
  kind: string;
  desktop: boolean;
  web: boolean;
  app: boolean;
  seats: number;
  vendor: string;
  url: string;
  invoice: string;
  purchased: string;
  expires: string;
  notes: string;
}

export interface LicenseInfo {
  status: "licensed" | "open" | "unknown";
  record: License | null;
  embedded: string;
}

export interface ImportProgress {
  families: string[];
  done: number;
  total: number;
  added: number;
  duplicates: number;
  failed: number;
  finished: boolean;
}

export interface Settings {
  autoActivate: boolean;
  autoUpdate: boolean;
  mcp: boolean;
  keepActiveOnQuit: boolean;
  foldersInPlace: boolean;
  webSources: string[];
  onboarded: boolean;
  launchAtLogin: boolean;
}

export interface UpdateInfo {
  version: string;
  current: string;
  notes: string | null;
  date: string | null;
}

export interface UpdateProgress {
  downloaded: number;
  total: number;
  state: "downloading" | "installing" | "ready" | "error";
}

export interface CatalogEntry {
  provider: string;
  id: string;
  family: string;
  category: string;
  variants: string[];
  styles: number;
  axes: string[];
  designers: string;
  subsets: string[];
  popularity: number;
  added: string;
  license: string;
  installed: boolean;
}

export interface KitRequest {
  families: string[];
  subsets: string[];
  extraChars: string;
  dest: string;
}

export interface KitResult {
  dir: string;
  files: number;
  bytesIn: number;
  bytesOut: number;
  skipped: string[];
  warnings: string[];
}

export interface SimilarFamily {
  name: string;
  defaultId: number;
  classification: string;
  system: boolean;
  score: number;
  reason: string;
}

export interface DocumentFont {
  name: string;
  status: "active" | "available" | "missing";
  family: string | null;
  faceId: number | null;
}

export interface DocumentReport {
  path: string;
  name: string;
  fonts: DocumentFont[];
  error: string | null;
}

export interface HealthFace {
  id: number;
  family: string;
  style: string;
  version: string;
  source: string;
  active: boolean;
  path: string;
}

export interface DuplicateGroup {
  psName: string;
  faces: HealthFace[];
}

export interface HealthReport {
  duplicates: DuplicateGroup[];
  conflicts: DuplicateGroup[];
  missing: HealthFace[];
}

export interface PublishResult {
  collections: number;
  tags: number;
  licenses: number;
}

export interface DesignApp {
  bundleId: string;
  name: string;
}

export interface RightFontLibrary {
  name: string;
  path: string;
  fonts: number;
  collections: number;
}

export interface AutoActivated {
  app: string;
  psName: string;
}

export interface WebfontProgress {
  family: string;
  done: number;
  total: number;
  error: string | null;
}

export type KitProgress = [done: number, total: number];

/** The ids of the native menu's items. */
export type MenuItemId =
  | "check-updates"
  | "settings"
  | "import"
  | "add-folder"
  | "smart-filter"
  | "check-docs"
  | "health"
  | "welcome"
  | "shortcuts";

export interface ScreenPoint {
  x: number;
  y: number;
}

export interface FileDrag {
  paths: string[];
  position: ScreenPoint;
}
