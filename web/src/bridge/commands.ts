// The native commands the page calls, with the argument objects it sends. An argument the
// caller leaves out is not sent at all (never as null); the two commands that send null on
// purpose (`save_smart_filter` for a new filter, `set_license` to clear a record) say so.
import { invoke, type CommandArgs } from "./transport";
import * as n from "./normalise";
import type {
  Filter, GroupKind, KitRequest, License, Rules, Settings,
} from "./types";

/** Drops the keys whose value is undefined. */
export function withoutAbsent(args: CommandArgs): CommandArgs {
  const out: CommandArgs = {};
  for (const [k, v] of Object.entries(args)) if (v !== undefined) out[k] = v;
  return out;
}

const call = (cmd: string, args: CommandArgs = {}) => invoke<unknown>(cmd, withoutAbsent(args));
const nothing = async () => undefined;
const count = (v: unknown) => n.num(v);

/** The `filter` argument: the fields of a library view, absent ones left out. */
export function filterArg(f: Filter): CommandArgs {
  return withoutAbsent({
    query: f.query,
    view: f.view,
    id: f.id,
    classification: f.classification,
    script: f.script,
    variableOnly: f.variableOnly,
    rules: f.rules,
  });
}

export type GroupKindWithSmart = GroupKind | "smart";

export const commandApi = {
  appInfo: () => call("app_info").then(n.appInfo),
  listFamilies: (filter: Filter) =>
    call("list_families", { filter: filterArg(filter) }).then((v) => n.listOf(v, n.familySummary)),
  /** The live count of the smart-filter editor: every family that the rules select. */
  countSmartFilter: (rules: Rules) =>
    call("list_families", { filter: { query: "", view: "all", rules } }).then((v) => n.listOf(v, n.familySummary)),
  counts: () => call("counts").then(n.libraryCounts),
  groups: (kind: GroupKind) => call("groups", { kind }).then((v) => n.listOf(v, n.groupSummary)),
  smartFilters: () => call("smart_filters").then((v) => n.listOf(v, n.smartFilterInfo)),
  folders: () => call("folders").then((v) => n.listOf(v, n.folderInfo)),
  sharedLibraries: () => call("shared_libraries").then((v) => n.listOf(v, n.folderInfo)),
  familyFaces: (family: string, system = false) =>
    call("family_faces", { family, system }).then((v) => n.listOf(v, n.faceInfo)),
  familyMemberships: (family: string) => call("family_memberships", { family }).then(n.memberships),
  createGroup: (kind: GroupKind, name: string, color?: string) =>
    call("create_group", { kind, name, color }).then(count),
  renameGroup: (kind: GroupKindWithSmart | "folder", id: number, name: string) =>
    call("rename_group", { kind, id, name }).then(nothing),
  deleteGroup: (kind: GroupKindWithSmart, id: number) => call("delete_group", { kind, id }).then(nothing),
  linkGroup: (kind: GroupKind, id: number, families: string[], on: boolean) =>
    call("link_group", { kind, id, families, on }).then(nothing),
  star: (families: string[], on: boolean) => call("star", { families, on }).then(nothing),
  setActive: (families: string[], on: boolean) => call("set_active", { families, on }).then(count),
  importPaths: (paths: string[]) => call("import_paths", { paths }).then(n.importProgress),
  removeFamilies: (families: string[]) => call("remove_families", { families }).then(nothing),
  reveal: (id: number) => call("reveal", { id }).then(nothing),
  faceChars: (id: number) => call("face_chars", { id }).then(n.numbers),
  /** `id` null creates a new smart filter. */
  saveSmartFilter: (id: number | null, name: string, rules: Rules) =>
    call("save_smart_filter", { id, name, rules }).then(count),
  addFolder: (path: string) => call("add_folder", { path }).then(count),
  removeFolder: (id: number) => call("remove_folder", { id }).then(nothing),
  rescanFolder: (id: number) => call("rescan_folder", { id }).then(nothing),
  addSharedLibrary: (path: string) => call("add_shared_library", { path }).then(count),
  publishShared: (id: number) => call("publish_shared", { id }).then(n.publishResult),
  copyToShared: (id: number, families: string[]) => call("copy_to_shared", { id, families }).then(count),
  webfontCatalog: (provider: string, refresh = false) =>
    call("webfont_catalog", { provider, refresh }).then((v) => n.listOf(v, n.catalogEntry)),
  webfontStyles: (provider: string, id: string) => call("webfont_styles", { provider, id }).then(n.texts),
  webfontInstall: (provider: string, ids: string[]) => call("webfont_install", { provider, ids }).then(n.texts),
  takePendingDocuments: () => call("take_pending_documents").then(n.texts),
  scanDocuments: (paths: string[]) =>
    call("scan_documents", { paths }).then((v) => n.listOf(v, n.documentReport)),
  runningDesignApps: () => call("running_design_apps").then((v) => n.listOf(v, n.designApp)),
  applyFont: (id: number, bundleId: string) => call("apply_font", { id, bundleId }).then(nothing),
  getSettings: () => call("get_settings").then(n.settings),
  setSettings: (settings: Settings) => call("set_settings", { settings }).then(nothing),
  checkForUpdate: () => call("check_for_update").then(n.updateInfo),
  installUpdate: () => call("install_update").then(nothing),
  cacheInfo: () => call("cache_info").then(count),
  clearCache: () => call("clear_cache").then(count),
  reindex: () => call("reindex").then(nothing),
  detectRightfont: () => call("detect_rightfont").then((v) => n.listOf(v, n.rightFontLibrary)),
  importRightfont: (paths: string[]) => call("import_rightfont", { paths }).then(count),
  exportKit: (req: KitRequest) =>
    call("export_kit", {
      req: { families: req.families, subsets: req.subsets, extraChars: req.extraChars, dest: req.dest },
    }).then(n.kitResult),
  libraryHealth: () => call("library_health").then(n.healthReport),
  removeFontFiles: (paths: string[]) => call("remove_font_files", { paths }).then(count),
  revealPath: (path: string) => call("reveal_path", { path }).then(nothing),
  licenseInfo: (family: string) => call("license_info", { family }).then(n.licenseInfo),
  /** `license` null clears the family's record. */
  setLicense: (family: string, license: License | null) =>
    call("set_license", { family, license }).then(nothing),
  similarFonts: (family: string) => call("similar_fonts", { family }).then((v) => n.listOf(v, n.similarFamily)),
  fontPairings: (family: string) => call("font_pairings", { family }).then((v) => n.listOf(v, n.similarFamily)),
  /** Prints through the shell; when that fails, the web view's own printing. */
  printWindow: () =>
    call("print_window").then(nothing, () => {
      window.print();
    }),
};

export type CommandApi = typeof commandApi;
