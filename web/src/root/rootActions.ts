// The window's own actions: adding fonts, folders and shared libraries, checking documents,
// installing web families and asking for an update.
import type { CommandApi } from "../bridge/commands";
import type { OpenOptions } from "../bridge/dialogs";
import type { ImportProgress, UpdateInfo } from "../bridge/types";
import { documentExtensions, fontExtensions } from "../constants/tables";
import type { PlatformText } from "../text/platform";
import type { ShowError, ShowToast } from "../ui/toasts";

export interface RootActions {
  /** Imports the paths and tells what was added; hands back the import's answer. */
  importFiles(paths: string[]): Promise<ImportProgress | undefined>;
  chooseAndAddFonts(folder?: boolean): Promise<void>;
  chooseAndAddFolder(): Promise<void>;
  chooseAndAddShared(): Promise<void>;
  chooseDocuments(): Promise<void>;
  installWebFamilies(provider: string, ids: string[]): Promise<void>;
  checkForUpdate(): Promise<void>;
}

export interface RootActionDeps {
  api: Pick<CommandApi, "importPaths" | "addFolder" | "addSharedLibrary" | "webfontInstall" | "checkForUpdate">;
  openDialog: (options: OpenOptions) => Promise<string[]>;
  showToast: ShowToast;
  showError: ShowError;
  /** The import in progress ends. */
  importEnded: () => void;
  /** Shows the folder (or shared library) of the id; the search text and filters stay. */
  showFolder: (id: number) => void;
  openDocuments: (paths: string[]) => void;
  /** The web families being installed: the ids join, then leave the set. */
  installing: (ids: string[], on: boolean) => void;
  offerUpdate: (update: UpdateInfo) => void;
  /** The words of the system the page runs on, as they stand now. */
  words: () => PlatformText;
}

export function createRootActions(d: RootActionDeps): RootActions {
  const importFiles = async (paths: string[]): Promise<ImportProgress | undefined> => {
    if (paths.length === 0) return undefined;
    try {
      const r = await d.api.importPaths(paths);
      d.importEnded();
      let body = `${r.added} added`;
      if (r.duplicates > 0) body += ` · ${r.duplicates} already in library`;
      if (r.failed > 0) body += ` · ${r.failed} couldn't be read`;
      d.showToast({ title: r.added > 0 ? "Fonts added" : "No new fonts", body });
      return r;
    } catch (e) {
      d.importEnded();
      d.showError(e);
      return undefined;
    }
  };

  const chooseAndAddFolder = async () => {
    try {
      const [path] = await d.openDialog({ title: "Add Folder — fonts stay where they are", directory: true, multiple: false });
      if (path === undefined) return;
      d.showFolder(await d.api.addFolder(path));
      d.showToast({ title: "Folder added", body: "Its fonts are browsed in place and stay in sync." });
    } catch (e) {
      d.showError(e);
    }
  };

  return {
    importFiles,
    chooseAndAddFolder,
    chooseAndAddFonts: async (folder = false) => {
      if (folder) return chooseAndAddFolder();
      try {
        const paths = await d.openDialog({
          title: "Add Fonts",
          multiple: true,
          filters: [{ name: "Fonts", extensions: [...fontExtensions] }],
        });
        if (paths.length > 0) await importFiles(paths);
      } catch (e) {
        d.showError(e);
      }
    },
    chooseAndAddShared: async () => {
      try {
        const [path] = await d.openDialog({
          title: d.words().sharedFolderTitle,
          directory: true,
        });
        if (path === undefined) return;
        d.showFolder(await d.api.addSharedLibrary(path));
        d.showToast({
          title: "Shared library added",
          body: "Teammates who add the same folder see its fonts, collections, tags and licenses.",
        });
      } catch (e) {
        d.showError(e);
      }
    },
    chooseDocuments: async () => {
      try {
        const paths = await d.openDialog({
          title: "Check Document Fonts",
          multiple: true,
          filters: [{ name: "Documents", extensions: [...documentExtensions] }],
        });
        if (paths.length > 0) d.openDocuments(paths);
      } catch (e) {
        d.showError(e);
      }
    },
    installWebFamilies: async (provider, ids) => {
      d.installing(ids, true);
      try {
        const names = await d.api.webfontInstall(provider, ids);
        if (names.length === 1) d.showToast({ title: "Font added and activated" });
        else if (names.length > 1) d.showToast({ title: `${names.length} families added and activated` });
      } catch (e) {
        d.showError(e);
      } finally {
        d.installing(ids, false);
      }
    },
    checkForUpdate: () =>
      d.api.checkForUpdate().then((u) => {
        if (u) d.offerUpdate(u);
        else d.showToast({ title: "Glyphbarn is up to date" });
      }, d.showError),
  };
}
