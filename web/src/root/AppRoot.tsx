// The root of the page: the view of the library, the lists, the selection, toasts, sheets,
// the native events, file drops and the keyboard.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { commandApi } from "../bridge/commands";
import { confirmDialog, openDialog } from "../bridge/dialogs";
import * as n from "../bridge/normalise";
import { listen } from "../bridge/transport";
import type {
  CatalogEntry, FamilySummary, FolderInfo, GroupSummary, ImportProgress, LibraryCounts, Settings,
  SmartFilterInfo, UpdateInfo,
} from "../bridge/types";
import { documentExtensions, fontExtensions, webProviderIds } from "../constants/tables";
import { usePreference } from "../prefs/usePreference";
import { PlatformContext, platformText } from "../text/platform";
import { Sheet } from "../ui/Sheet";
import { anySheetOpen, closeTopSheet } from "../ui/sheetStack";
import { dropOverlayText, dropTargetOf, elementAtScreenPoint, handleDroppedPaths } from "./drops";
import { createFamilyActions } from "../library/familyActions";
import { enterActivation, handleKey } from "./keyboard";
import { initialView, showsWebView, viewKey, type LibraryView } from "../library/view";
import { emptyHint } from "../list/emptyHint";
import { Inspector, WebCatalogView, WebInspector } from "./placeholders";
import { ContextMenu } from "../sidebar/ContextMenu";
import { Sidebar } from "../sidebar/Sidebar";
import { SmartFilterEditor } from "../smartfilter/SmartFilterEditor";
import { FamilyList, listMetrics } from "../list/FamilyList";
import { arrowStep, arrowTarget } from "../list/layout";
import { Toolbar } from "../toolbar/Toolbar";
import { createListLoader, ReloadScheduler, type Lists } from "./reload";
import { ShortcutsSheet } from "./ShortcutsSheet";
import { ToastStack } from "./ToastStack";
import { useToasts } from "../ui/toasts";
import type { ContextMenuState } from "../sidebar/ContextMenu";
import type { RenameTarget } from "../sidebar/Sidebar";
import type { ViewSetter } from "../toolbar/Toolbar";

export interface OpenSheets {
  settings?: string;
  smartFilter?: "new" | SmartFilterInfo;
  specimen?: string[];
  health?: boolean;
  kit?: string[];
  documents?: string[];
  shortcuts?: boolean;
  welcome?: boolean;
}

const api = commandApi;

/** The open sheets by name, for the window's own state attributes (read by end-to-end flows). */
const openSheetNames = (sheets: OpenSheets) =>
  Object.entries(sheets)
    .filter(([, v]) => v !== undefined && v !== false)
    .map(([k]) => k)
    .join(" ");

export function AppRoot() {
  const [view, setViewState] = useState<LibraryView>(initialView);
  const [families, setFamilies] = useState<FamilySummary[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [counts, setCounts] = useState<LibraryCounts>(n.emptyCounts);
  const [collections, setCollections] = useState<GroupSummary[]>([]);
  const [tags, setTags] = useState<GroupSummary[]>([]);
  const [smartFilters, setSmartFilters] = useState<SmartFilterInfo[]>([]);
  const [folders, setFolders] = useState<FolderInfo[]>([]);
  const [shared, setShared] = useState<FolderInfo[]>([]);
  const [selection, setSelection] = useState<ReadonlySet<string>>(new Set());
  const [focus, setFocus] = useState<string | null>(null);
  const [contextMenu, setContextMenu] = useState<ContextMenuState | null>(null);
  const [importing, setImporting] = useState<ImportProgress | null>(null);
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  const [settings, setSettings] = useState<Settings | null>(null);
  const [platform, setPlatform] = useState("");
  const [webEntry, setWebEntry] = useState<CatalogEntry | null>(null);
  const [installing, setInstalling] = useState<ReadonlySet<string>>(new Set());
  const [drag, setDrag] = useState<{ target: string | null } | null>(null);
  const [sheets, setSheets] = useState<OpenSheets>({});
  const [pendingRename, setPendingRename] = useState<RenameTarget | null>(null);

  const [sample, setSample] = usePreference("sample");
  const [presets, setPresets] = usePreference("presets");
  const [size, setSize] = usePreference("size");
  const [layout, setLayout] = usePreference("layout");
  const [sidebar, setSidebar] = usePreference("sidebar");
  const [filters, setFilters] = usePreference("filters");
  const [inspector, setInspector] = usePreference("inspector");

  const { toasts, showToast, showError, closeToast } = useToasts();
  const searchRef = useRef<HTMLInputElement | null>(null);

  // Latest values for callbacks that outlive a render (events, timers, the key handler).
  const latest = useRef({ view, families, selection, collections, tags, settings, focus, layout, sidebar });
  latest.current = { view, families, selection, collections, tags, settings, focus, layout, sidebar };

  const openSheet = useCallback((patch: OpenSheets) => setSheets((s) => ({ ...s, ...patch })), []);
  const closeSheet = useCallback((name: keyof OpenSheets) => setSheets((s) => ({ ...s, [name]: undefined })), []);

  // List reloads.
  const pendingPick = useRef<string | null>(null);
  const applyLists = useCallback((l: Lists) => {
    setFamilies(l.families);
    setCounts(l.counts);
    setCollections(l.collections);
    setTags(l.tags);
    setSmartFilters(l.smartFilters);
    setFolders(l.folders);
    setShared(l.shared);
    setLoaded(true);
  }, []);
  const loadLists = useMemo(() => createListLoader(api, applyLists, showError), [applyLists, showError]);
  const scheduler = useMemo(
    () => new ReloadScheduler(() => void loadLists(latest.current.view)),
    [loadLists],
  );
  useEffect(() => () => scheduler.cancel(), [scheduler]);

  const currentViewKey = viewKey(view);
  useEffect(() => {
    scheduler.viewChanged(latest.current.view.query);
  }, [currentViewKey, scheduler]);

  const setView = useCallback<ViewSetter>((next) => {
    setViewState((v) => ({ ...v, ...next }));
  }, []);
  const selectView = useCallback(
    (name: string, id?: number) => setViewState((v) => ({ ...v, view: name, id })),
    [],
  );

  // Selection follows the list; a picked family becomes the focus when it arrives.
  useEffect(() => {
    const names = new Set(families.map((f) => f.name));
    setSelection((s) => {
      const kept = [...s].filter((x) => names.has(x));
      return kept.length === s.size ? s : new Set(kept);
    });
    setFocus((f) => (f !== null && !names.has(f) ? null : f));
    const pick = pendingPick.current;
    if (pick !== null && names.has(pick)) {
      pendingPick.current = null;
      setFocus(pick);
      setSelection(new Set([pick]));
    }
  }, [families]);

  useEffect(() => {
    setWebEntry(null);
  }, [view.view]);

  const pickFamily = useCallback(
    (name: string, system: boolean) => {
      pendingPick.current = name;
      const next: LibraryView = { query: "", view: system ? "system" : "all", variableOnly: false };
      // The same view again changes nothing, so ask for the list that will carry the family.
      if (viewKey(next) === viewKey(latest.current.view)) scheduler.viewChanged("");
      else setViewState(next);
    },
    [scheduler],
  );

  // Actions.
  const importFiles = useCallback(
    async (paths: string[]): Promise<ImportProgress | undefined> => {
      if (paths.length === 0) return undefined;
      try {
        const r = await api.importPaths(paths);
        setImporting(null);
        let body = `${r.added} added`;
        if (r.duplicates > 0) body += ` · ${r.duplicates} already in library`;
        if (r.failed > 0) body += ` · ${r.failed} couldn't be read`;
        showToast({ title: r.added > 0 ? "Fonts added" : "No new fonts", body });
        return r;
      } catch (e) {
        setImporting(null);
        showError(e);
        return undefined;
      }
    },
    [showToast, showError],
  );

  const chooseAndAddFolder = useCallback(async () => {
    try {
      const [path] = await openDialog({ title: "Add Folder — fonts stay where they are", directory: true, multiple: false });
      if (path === undefined) return;
      const id = await api.addFolder(path);
      setViewState((v) => ({ ...v, view: "folder", id }));
      showToast({ title: "Folder added", body: "Its fonts are browsed in place and stay in sync." });
    } catch (e) {
      showError(e);
    }
  }, [showToast, showError]);

  const chooseAndAddFonts = useCallback(
    async (folder = false) => {
      if (folder) return chooseAndAddFolder();
      try {
        const paths = await openDialog({
          title: "Add Fonts",
          multiple: true,
          filters: [{ name: "Fonts", extensions: [...fontExtensions] }],
        });
        if (paths.length > 0) await importFiles(paths);
      } catch (e) {
        showError(e);
      }
    },
    [chooseAndAddFolder, importFiles, showError],
  );

  const chooseAndAddShared = useCallback(async () => {
    try {
      const [path] = await openDialog({
        title: "Choose or create a shared folder (Dropbox, iCloud Drive, NAS…)",
        directory: true,
      });
      if (path === undefined) return;
      const id = await api.addSharedLibrary(path);
      setViewState((v) => ({ ...v, view: "folder", id }));
      showToast({
        title: "Shared library added",
        body: "Teammates who add the same folder see its fonts, collections, tags and licenses.",
      });
    } catch (e) {
      showError(e);
    }
  }, [showToast, showError]);

  const chooseDocuments = useCallback(async () => {
    try {
      const paths = await openDialog({
        title: "Check Document Fonts",
        multiple: true,
        filters: [{ name: "Documents", extensions: [...documentExtensions] }],
      });
      if (paths.length > 0) openSheet({ documents: paths });
    } catch (e) {
      showError(e);
    }
  }, [openSheet, showError]);

  const installWebFamilies = useCallback(
    async (provider: string, ids: string[]) => {
      setInstalling((s) => new Set([...s, ...ids]));
      try {
        const names = await api.webfontInstall(provider, ids);
        if (names.length === 1) showToast({ title: "Font added and activated" });
        else if (names.length > 1) showToast({ title: `${names.length} families added and activated` });
      } catch (e) {
        showError(e);
      } finally {
        setInstalling((s) => new Set([...s].filter((x) => !ids.includes(x))));
      }
    },
    [showToast, showError],
  );

  const actions = useMemo(
    () =>
      createFamilyActions({
        api,
        confirm: confirmDialog,
        writeClipboard: (t) => navigator.clipboard.writeText(t),
        showToast,
        showError,
        groups: (kind) => (kind === "collection" ? latest.current.collections : latest.current.tags),
        clearFocus: () => setFocus(null),
        openKit: (f) => openSheet({ kit: f }),
        openSpecimen: (f) => openSheet({ specimen: f }),
        // The sidebar opens a new group's name for editing; a hidden sidebar edits nothing.
        created: (kind, id) => {
          if (latest.current.sidebar) setPendingRename({ kind, id });
        },
      }),
    [showToast, showError, openSheet],
  );

  /** The families an action applies to, given the family under the pointer. */
  const targetFamilies = useCallback((name?: string): string[] => {
    const { selection: sel, families: list } = latest.current;
    if (name !== undefined && !sel.has(name)) return [name];
    return list.filter((f) => sel.has(f.name)).map((f) => f.name);
  }, []);

  const select = useCallback((name: string, mode: "only" | "toggle" | "range") => {
    setFocus(name);
    setSelection((s) => {
      if (mode === "toggle") {
        const next = new Set(s);
        if (next.has(name)) next.delete(name);
        else next.add(name);
        return next;
      }
      if (mode === "range") {
        const list = latest.current.families.map((f) => f.name);
        const from = list.indexOf(latest.current.focus ?? name);
        const to = list.indexOf(name);
        if (from < 0 || to < 0) return new Set([name]);
        return new Set(list.slice(Math.min(from, to), Math.max(from, to) + 1));
      }
      return new Set([name]);
    });
  }, []);

  // Native events.
  useEffect(() => {
    const off = [
      listen("fonts://changed", () => scheduler.libraryChanged()),
      listen("import://progress", (p) => {
        const progress = n.importProgress(p);
        setImporting(progress.finished ? null : progress);
      }),
      listen("auto://activated", (p) => {
        const a = n.autoActivated(p);
        showToast({ title: `Activated ${a.psName}`, body: `Requested by ${a.app}` });
      }),
      listen("update://available", (p) => {
        const u = n.updateInfo(p);
        if (u) setUpdate(u);
      }),
      listen("open-documents", (p) => {
        const paths = n.texts(p);
        if (paths.length > 0) openSheet({ documents: paths });
      }),
      listen("menu", (p) => {
        switch (p) {
          case "import":
            void chooseAndAddFonts();
            break;
          case "add-folder":
            void chooseAndAddFolder();
            break;
          case "smart-filter":
            openSheet({ smartFilter: "new" });
            break;
          case "check-docs":
            void chooseDocuments();
            break;
          case "settings":
            openSheet({ settings: "general" });
            break;
          case "health":
            openSheet({ health: true });
            break;
          case "welcome":
            openSheet({ welcome: true });
            break;
          case "shortcuts":
            openSheet({ shortcuts: true });
            break;
          case "check-updates":
            api.checkForUpdate().then((u) => {
              if (u) setUpdate(u);
              else showToast({ title: "Glyphbarn is up to date" });
            }, showError);
            break;
        }
      }),
    ];
    return () => off.forEach((f) => f());
  }, [scheduler, showToast, showError, openSheet, chooseAndAddFonts, chooseAndAddFolder, chooseDocuments]);

  // File drops from outside the window.
  useEffect(() => {
    const targetAt = (p: unknown) => {
      const { position } = n.fileDrag(p);
      return dropTargetOf(elementAtScreenPoint(position.x, position.y));
    };
    const off = [
      listen("shell://drag-enter", (p) => setDrag({ target: targetAt(p) })),
      listen("shell://drag-over", (p) => setDrag({ target: targetAt(p) })),
      listen("shell://drag-leave", () => setDrag(null)),
      listen("shell://drag-drop", (p) => {
        setDrag(null);
        const { paths } = n.fileDrag(p);
        void handleDroppedPaths(paths, targetAt(p), {
          api,
          importFiles,
          openDocuments: (docs) => openSheet({ documents: docs }),
          foldersInPlace: () => latest.current.settings?.foldersInPlace ?? false,
          collections: () => latest.current.collections,
          showToast,
          showError,
        });
      }),
    ];
    return () => off.forEach((f) => f());
  }, [importFiles, openSheet, showToast, showError]);

  // Start-up calls, all together (the first list reload runs from the view effect above).
  useEffect(() => {
    api.getSettings().then((s) => {
      setSettings(s);
      if (!s.onboarded) openSheet({ welcome: true });
    }, () => undefined);
    api.appInfo().then((info) => setPlatform(info.platform), () => undefined);
    api.takePendingDocuments().then((paths) => {
      if (paths.length > 0) openSheet({ documents: paths });
    }, () => undefined);
  }, [openSheet]);

  // The keyboard.
  const webView = showsWebView(view);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) =>
      handleKey(e, {
        webView: showsWebView(latest.current.view),
        hasSelection: latest.current.selection.size > 0,
        sheetOpen: anySheetOpen(),
        closeTopSheet: () => void closeTopSheet(),
        openShortcuts: () => openSheet({ shortcuts: true }),
        openSettings: () => openSheet({ settings: "general" }),
        focusSearch: () => {
          searchRef.current?.focus();
          searchRef.current?.select();
        },
        toggleInspector: () => setInspector((v) => !v),
        setLayout,
        selectAll: () => setSelection(new Set(latest.current.families.map((f) => f.name))),
        clearSelection: () => {
          setSelection(new Set());
          setContextMenu(null);
        },
        toggleSelectionActive: () => {
          const r = enterActivation(latest.current.families, latest.current.selection);
          if (r) void actions.setActive(r.families, r.on);
        },
        removeSelection: () => void actions.remove(targetFamilies()),
        moveFocus: (key, shift) => {
          const list = latest.current.families;
          const at = list.findIndex((f) => f.name === latest.current.focus);
          const to = arrowTarget(at, list.length, arrowStep(key, latest.current.layout, listMetrics.columns));
          if (to === null) return;
          const next = list[to].name;
          setFocus(next);
          setSelection((s) => (shift ? new Set([...s, next]) : new Set([next])));
        },
      });
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [actions, openSheet, setInspector, setLayout, targetFamilies]);

  const takePendingRename = useCallback(() => setPendingRename(null), []);
  useEffect(() => {
    if (!sidebar) setPendingRename(null);
  }, [sidebar]);
  const focusFamily = families.find((f) => f.name === focus) ?? null;
  const selectedFamilies = selection.size > 1 ? families.filter((f) => selection.has(f.name)) : [];
  const webSources = settings?.webSources ?? [...webProviderIds];
  const webProps = {
    provider: view.view,
    query: view.query,
    sample,
    size,
    layout,
    selected: webEntry,
    setSelected: setWebEntry,
    installing,
    install: installWebFamilies,
    showError,
    showToast,
    openInspector: () => setInspector(true),
  };

  const frame = (
    <div
      className={`app${sidebar ? "" : " no-sidebar"}`}
      data-platform={platform}
      data-loaded={loaded}
      data-open-sheets={openSheetNames(sheets)}
      onClick={() => setContextMenu(null)}
    >
      {sidebar && (
        <Sidebar
          view={view}
          selectView={selectView}
          counts={counts}
          collections={collections}
          tags={tags}
          smartFilters={smartFilters}
          folders={folders}
          shared={shared}
          families={families}
          actions={actions}
          webSources={webSources}
          dropTarget={drag?.target ?? null}
          pendingRename={pendingRename}
          pendingRenameTaken={takePendingRename}
          openSettings={(section) => openSheet({ settings: section ?? "general" })}
          openMenu={setContextMenu}
          newSmartFilter={() => openSheet({ smartFilter: "new" })}
          editSmartFilter={(f) => openSheet({ smartFilter: f })}
          addFolder={() => void chooseAndAddFolder()}
          addShared={() => void chooseAndAddShared()}
          addFonts={() => void chooseAndAddFonts()}
          hideSidebar={() => setSidebar(false)}
          showToast={showToast}
          showError={showError}
        />
      )}
      <main className="main">
        <Toolbar
          view={view}
          setView={setView}
          sample={sample}
          setSample={setSample}
          presets={presets}
          setPresets={setPresets}
          size={size}
          setSize={setSize}
          layout={layout}
          setLayout={setLayout}
          sidebar={sidebar}
          setSidebar={setSidebar}
          filters={filters}
          setFilters={setFilters}
          inspector={inspector}
          setInspector={setInspector}
          addFonts={() => void chooseAndAddFonts()}
          addFolder={() => void chooseAndAddFolder()}
          searchRef={searchRef}
          webView={webView}
        />
        {webView ? (
          <WebCatalogView {...webProps} />
        ) : (
          <FamilyList
            families={families}
            loaded={loaded}
            emptyHint={emptyHint(view, counts.all)}
            sample={sample}
            size={size}
            layout={layout}
            selection={selection}
            focus={focus}
            onSelect={select}
            onOpen={(name) => {
              select(name, "only");
              setInspector(true);
            }}
            onToggleActive={(f) => void actions.setActive(targetFamilies(f.name), f.active < f.styles)}
            onStar={(f) => void actions.star(targetFamilies(f.name), !f.starred)}
            onContextMenu={(name, x, y) => setContextMenu({ x, y, kind: "family", families: targetFamilies(name) })}
            addFonts={() => void chooseAndAddFonts()}
            addFolder={() => void chooseAndAddFolder()}
            dragNames={(name) => targetFamilies(name)}
          />
        )}
      </main>
      {inspector &&
        (webView ? (
          <WebInspector {...webProps} />
        ) : (
          <Inspector
            focus={focusFamily}
            selected={selectedFamilies}
            pickFamily={pickFamily}
            sample={sample}
            collections={collections}
            tags={tags}
            actions={actions}
          />
        ))}
      {contextMenu && (
        <ContextMenu
          menu={contextMenu}
          onClose={() => setContextMenu(null)}
          view={view}
          selectView={selectView}
          families={families}
          collections={collections}
          tags={tags}
          shared={shared}
          actions={actions}
          editSmartFilter={(f) => openSheet({ smartFilter: f })}
          showToast={showToast}
          showError={showError}
        />
      )}
      {sheets.smartFilter && (
        <SmartFilterEditor
          initial={sheets.smartFilter === "new" ? null : sheets.smartFilter}
          onClose={() => closeSheet("smartFilter")}
          onSaved={(id) => selectView("smart", id)}
          showError={showError}
        />
      )}
      {sheets.specimen && <PendingSheet name="specimen" title="Specimen" onClose={() => closeSheet("specimen")} />}
      {sheets.health && <PendingSheet name="health" title="Library Health" onClose={() => closeSheet("health")} />}
      {sheets.kit && <PendingSheet name="kit" title="Export Web Font Kit" onClose={() => closeSheet("kit")} />}
      {sheets.documents && <PendingSheet name="documents" title="Document Fonts" onClose={() => closeSheet("documents")} />}
      {drag && (
        <div className={`drop-overlay${drag.target ? " targeted" : ""}`}>
          <div className="drop-overlay-text">{dropOverlayText(drag.target, collections)}</div>
        </div>
      )}
      <ToastStack
        toasts={toasts}
        onClose={closeToast}
        update={update}
        onDismissUpdate={() => setUpdate(null)}
        importing={importing}
        onCloseImport={() => setImporting(null)}
        showError={showError}
      />
      {sheets.settings && <PendingSheet name="settings" title="Settings" onClose={() => closeSheet("settings")} />}
      {sheets.shortcuts && <ShortcutsSheet onClose={() => closeSheet("shortcuts")} />}
      {sheets.welcome && <PendingSheet name="welcome" title="Welcome to Glyphbarn" onClose={() => closeSheet("welcome")} />}
    </div>
  );
  return <PlatformContext value={platformText(platform)}>{frame}</PlatformContext>;
}

/** A sheet whose view has not landed yet: its frame, its title and a way out. */
function PendingSheet(props: { name: string; title: string; onClose: () => void }) {
  return (
    <Sheet title={props.title} onClose={props.onClose}>
      <div data-sheet={props.name} />
      <div className="sheet-foot">
        <span />
        <button className="btn" onClick={props.onClose}>Close</button>
      </div>
    </Sheet>
  );
}
