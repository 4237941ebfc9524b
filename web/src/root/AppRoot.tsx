// The root of the page: composes the library store, the native events, the action table that
// the menu and the keyboard share, and the views.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { commandApi } from "../bridge/commands";
import { confirmDialog, openDialog } from "../bridge/dialogs";
import type { CatalogEntry, ImportProgress, Settings, SmartFilterInfo, UpdateInfo } from "../bridge/types";
import { webProviderIds } from "../constants/tables";
import { createFamilyActions, linkedText, removedText } from "../library/familyActions";
import { showsWebView } from "../library/view";
import { emptyHint } from "../list/emptyHint";
import { FamilyList, type FamilyListHandle, type FocusWords } from "../list/FamilyList";
import { activationState } from "../list/ActivationDot";
import { usePreference } from "../prefs/usePreference";
import { ContextMenu, type ContextMenuState } from "../sidebar/ContextMenu";
import { Sidebar, type RenameTarget } from "../sidebar/Sidebar";
import { SmartFilterEditor } from "../smartfilter/SmartFilterEditor";
import { PlatformContext, platformText } from "../text/platform";
import { Toolbar } from "../toolbar/Toolbar";
import { announce, LiveRegion } from "../ui/announce";
import { anyModalOpen, setFocusHome, tabbables } from "../ui/modal";
import { useToasts } from "../ui/toasts";
import { runMenuItem, type ActionTable } from "./actionTable";
import { dropOverlayText, handleDroppedPaths } from "./drops";
import { enterActivation, useWindowKeys } from "./keyboard";
import { openMenuFromKeyboard } from "./menuKey";
import { InspectorPanel } from "../inspector/InspectorPanel";
import { WebCatalogView } from "../webfonts/WebCatalogView";
import { WebFontInspector } from "../webfonts/WebFontInspector";
import { SpecimenSheet } from "../specimen/SpecimenSheet";
import { createRootActions } from "./rootActions";
import { onReloadedAfterError, RELOADED_AFTER_ERROR_TEXT } from "./reloadNotice";
import { ShortcutsSheet } from "./ShortcutsSheet";
import { SettingsSheet } from "../settings/SettingsSheet";
import { WelcomeGuide } from "../settings/WelcomeGuide";
import { webCatalogStore } from "../webfonts/store";
import { DocumentFontsSheet } from "../sheets/DocumentFontsSheet";
import { KitExportSheet } from "../sheets/KitExportSheet";
import { LibraryHealthSheet } from "../sheets/LibraryHealthSheet";
import { ToastStack } from "./ToastStack";
import { useLibraryStore } from "./useLibraryStore";
import { useNativeEvents } from "./useNativeEvents";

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
  const [contextMenu, setContextMenu] = useState<ContextMenuState | null>(null);
  const [importing, setImporting] = useState<ImportProgress | null>(null);
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  const [settings, setSettings] = useState<Settings | null>(null);
  const [platform, setPlatform] = useState("");
  const [cli, setCli] = useState<string | null>(null);
  const platformRef = useRef(platform);
  platformRef.current = platform;
  const [webEntry, setWebEntry] = useState<CatalogEntry | null>(null);
  const [installing, setInstalling] = useState<ReadonlySet<string>>(new Set());
  const [drag, setDrag] = useState<{ target: string | null } | null>(null);
  const [sheets, setSheets] = useState<OpenSheets>({});
  const [pendingRename, setPendingRename] = useState<RenameTarget | null>(null);
  const [activationCheck, setActivationCheck] = useState(0);
  const [focusWords, setFocusWords] = useState<FocusWords | null>(null);

  const [sample, setSample] = usePreference("sample");
  const [presets, setPresets] = usePreference("presets");
  const [size, setSize] = usePreference("size");
  const [layout, setLayout] = usePreference("layout");
  const [sidebar, setSidebar] = usePreference("sidebar");
  const [filters, setFilters] = usePreference("filters");
  const [inspector, setInspector] = usePreference("inspector");

  const { toasts, showToast, showError, closeToast } = useToasts();
  const store = useLibraryStore(showError);
  const { view, families, counts, collections, tags, smartFilters, folders, shared, selection, focus } = store;
  const { setView, selectView, loaded, pickFamily, libraryChanged, targetFamilies, select } = store;
  const { selectAll, clearSelection, focusAfterRemoval, moveFocus, current } = store;
  const searchRef = useRef<HTMLInputElement | null>(null);
  const listRef = useRef<FamilyListHandle | null>(null);

  // Latest values for callbacks that outlive a render (events, the key handler).
  const latest = useRef({ settings, layout, sidebar });
  latest.current = { settings, layout, sidebar };

  const openSheet = useCallback((patch: OpenSheets) => setSheets((s) => ({ ...s, ...patch })), []);
  // The welcome guide stays above everything: while it is shown, what would open another sheet
  // from a shortcut, a menu item or a family's menu does nothing.
  const sheetsRef = useRef(sheets);
  sheetsRef.current = sheets;
  const unlessGuide = useCallback(<A extends unknown[]>(f: (...a: A) => void) => (...a: A) => {
    if (!sheetsRef.current.welcome) f(...a);
  }, []);
  const closeSheet = useCallback((name: keyof OpenSheets) => setSheets((s) => ({ ...s, [name]: undefined })), []);

  useEffect(() => {
    setWebEntry(null);
  }, [view.view]);

  const root = useMemo(
    () =>
      createRootActions({
        api,
        openDialog,
        showToast,
        showError,
        importEnded: () => setImporting(null),
        showFolder: (id) => selectView("folder", id),
        openDocuments: (paths) => openSheet({ documents: paths }),
        installing: (ids, on) =>
          setInstalling((s) => (on ? new Set([...s, ...ids]) : new Set([...s].filter((x) => !ids.includes(x))))),
        offerUpdate: setUpdate,
        words: () => platformText(platformRef.current),
      }),
    [showToast, showError, selectView, openSheet],
  );

  const actions = useMemo(
    () =>
      createFamilyActions({
        api,
        confirm: confirmDialog,
        writeClipboard: (t) => navigator.clipboard.writeText(t),
        showToast,
        showError,
        groups: (kind) => (kind === "collection" ? current().lists.collections : current().lists.tags),
        // Heard twice over: by the live region, and after the name of the family the focus moves
        // to, whose element is described by the same words (a reader that ignores live regions
        // still speaks a focused element's description). A removal from the inspector, whose
        // controls now act on the next family, takes the focus to the list as one from the list.
        removed: (names) => {
          const take = !!document.activeElement?.closest(".inspector");
          focusAfterRemoval(names);
          const text = removedText(names);
          setFocusWords((w) => ({ id: (w?.id ?? 0) + 1, text, take }));
          announce(text);
        },
        // The same for a collection or tag given from a family's menu: the focus is back on the
        // family, whose name and state the link leaves as they were.
        linked: (kind, id, names, on) => {
          const groups = kind === "collection" ? current().lists.collections : current().lists.tags;
          const text = linkedText(names, groups.find((g) => g.id === id)?.name ?? kind, on);
          setFocusWords((w) => ({ id: (w?.id ?? 0) + 1, text }));
          announce(text);
        },
        openKit: unlessGuide((f: string[]) => openSheet({ kit: f })),
        openSpecimen: unlessGuide((f: string[]) => openSheet({ specimen: f })),
        // The sidebar opens a new group's name for editing; a hidden sidebar edits nothing.
        created: (kind, id) => {
          if (latest.current.sidebar) setPendingRename({ kind, id });
        },
      }),
    [showToast, showError, openSheet, focusAfterRemoval, current, unlessGuide],
  );

  // What Enter changed is read out once the list shows it, in the words of the families' dots.
  const activationHeard = useRef<{ names: string[]; on: boolean } | null>(null);
  useEffect(() => {
    const wanted = activationHeard.current;
    if (!wanted) return;
    const changed = families.filter((f) => wanted.names.includes(f.name));
    if (!changed.every((f) => (wanted.on ? f.active > 0 : f.active === 0))) return;
    activationHeard.current = null;
    // Families the view no longer shows (the Active view after a deactivation) are told by count.
    const done = wanted.on ? "activated" : "deactivated";
    announce(
      changed.length > 0 && changed.length <= 3
        ? changed.map((f) => `${f.name}, ${activationState(f)}`).join("; ")
        : wanted.names.length === 1
          ? `${wanted.names[0]} ${done}`
          : `${wanted.names.length} families ${done}`,
    );
  }, [families, activationCheck]);

  // What the menu and the keyboard can ask for, by name.
  const table = useMemo<ActionTable>(
    () => ({
      import: () => void root.chooseAndAddFonts(),
      "add-folder": () => void root.chooseAndAddFolder(),
      "smart-filter": unlessGuide(() => openSheet({ smartFilter: "new" })),
      "check-docs": unlessGuide(() => void root.chooseDocuments()),
      settings: unlessGuide(() => openSheet({ settings: "general" })),
      health: unlessGuide(() => openSheet({ health: true })),
      welcome: () => openSheet({ welcome: true }),
      shortcuts: unlessGuide(() => openSheet({ shortcuts: true })),
      "check-updates": () => void root.checkForUpdate(),
      "focus-search": () => {
        // The focus stays in an open modal.
        if (anyModalOpen()) return;
        searchRef.current?.focus();
        searchRef.current?.select();
      },
      "toggle-inspector": () => setInspector((v) => !v),
      "grid-layout": () => setLayout("grid"),
      "list-layout": () => setLayout("list"),
      "select-all": selectAll,
      "clear-selection": () => {
        clearSelection();
        setContextMenu(null);
      },
      "toggle-selection-active": () => {
        const { lists, selection: sel } = current();
        const r = enterActivation(lists.families, sel);
        if (!r) return;
        void actions.setActive(r.families, r.on).then(() => {
          activationHeard.current = { names: r.families, on: r.on };
          // The list may already show it.
          setActivationCheck((n) => n + 1);
        });
      },
      "remove-selection": () => {
        const names = targetFamilies();
        void actions.remove(names);
      },
    }),
    [root, actions, openSheet, setInspector, setLayout, selectAll, clearSelection, current, targetFamilies, unlessGuide],
  );

  useNativeEvents({
    libraryChanged: libraryChanged,
    importProgress: (p) => setImporting(p.finished ? null : p),
    autoActivated: (a) => showToast({ title: `Activated ${a.psName}`, body: `Requested by ${a.app}` }),
    updateAvailable: setUpdate,
    openDocuments: (paths) => openSheet({ documents: paths }),
    menu: (id) => runMenuItem(table, id),
    dragOver: (target) => setDrag({ target }),
    dragLeave: () => setDrag(null),
    drop: (paths, target) => {
      setDrag(null);
      void handleDroppedPaths(paths, target, {
        api,
        importFiles: root.importFiles,
        openDocuments: (docs) => openSheet({ documents: docs }),
        foldersInPlace: () => latest.current.settings?.foldersInPlace ?? false,
        collections: () => current().lists.collections,
        showToast,
        showError,
      });
    },
  });

  const keyContext = useCallback(
    () => ({
      webView: showsWebView(current().view),
      hasSelection: current().selection.size > 0,
      sheetOpen: anyModalOpen(),
      moveFocus: (key: Parameters<typeof moveFocus>[0], shift: boolean) =>
        moveFocus(key, shift, latest.current.layout),
      openContextMenu: (active: Element | null) => {
        const { view: v, focus: f } = current();
        const list = listRef.current;
        openMenuFromKeyboard(active, showsWebView(v) ? null : {
          focusedItem: f === null ? null : list?.item(f) ?? null,
          families: targetFamilies(f ?? undefined),
          list: list?.frame() ?? null,
          open: (x, y, families) => setContextMenu({ x, y, kind: "family", families }),
        });
      },
    }),
    [current, moveFocus, targetFamilies],
  );
  useWindowKeys(table, keyContext);

  // A modal that closes with nothing to give the focus back to gives it to the main view: the
  // list's own stop (its focused family, or the list itself), else the first control there.
  const mainRef = useRef<HTMLElement | null>(null);
  useEffect(() => {
    setFocusHome(() => {
      const main = mainRef.current;
      if (!main) return;
      const grid = main.querySelector<HTMLElement>("[role=grid]");
      const stop = grid ? [grid, ...grid.querySelectorAll<HTMLElement>("[tabindex]")].find((e) => e.tabIndex === 0) : undefined;
      (stop ?? tabbables(main).find((e) => !e.closest(".toolbar")))?.focus({ preventScroll: true });
    });
    return () => setFocusHome(null);
  }, []);

  // The shell reloaded the page after its process ended: the notice stays until it is closed,
  // so a user who looked away still learns why the window changed.
  useEffect(() => onReloadedAfterError(() => showToast({ title: RELOADED_AFTER_ERROR_TEXT }, 0)), [showToast]);

  // Start-up calls, all together (the first list reload runs from the store's view effect).
  useEffect(() => {
    api.getSettings().then((s) => {
      setSettings(s);
      if (!s.onboarded) openSheet({ welcome: true });
    }, () => undefined);
    api.appInfo().then((info) => {
      setPlatform(info.platform);
      setCli(info.cli);
    }, () => undefined);
    api.takePendingDocuments().then((paths) => {
      if (paths.length > 0) openSheet({ documents: paths });
    }, () => undefined);
  }, [openSheet]);

  const webView = showsWebView(view);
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
    install: root.installWebFamilies,
    showError,
    showToast,
    openInspector: () => setInspector(true),
  };

  // A context menu is drawn inside the part of the window it acts on (the families' in the main
  // area, a sidebar item's in the sidebar), so it lies within that part's landmark.
  const inLandmark = (menu: ContextMenuState, node: ReactNode) => {
    const main = mainRef.current;
    const host = menu.kind === "family" ? main : main?.parentElement?.querySelector<HTMLElement>(":scope > aside.sidebar");
    return host ? createPortal(node, host) : node;
  };

  const frame = (
    <div
      className={`app${sidebar ? "" : " no-sidebar"}${sheets.welcome ? " guide-open" : ""}`}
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
          addFolder={() => void root.chooseAndAddFolder()}
          addShared={() => void root.chooseAndAddShared()}
          addFonts={() => void root.chooseAndAddFonts()}
          hideSidebar={() => setSidebar(false)}
          showToast={showToast}
          showError={showError}
        />
      )}
      <main className="main" ref={mainRef}>
        <h1 className="sr-only">Glyphbarn</h1>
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
          addFonts={() => void root.chooseAndAddFonts()}
          addFolder={() => void root.chooseAndAddFolder()}
          searchRef={searchRef}
          webView={webView}
        />
        {webView ? (
          <WebCatalogView key={view.view} {...webProps} />
        ) : (
          <FamilyList
            handle={listRef}
            families={families}
            loaded={loaded}
            emptyHint={emptyHint(view, counts.all)}
            sample={sample}
            size={size}
            layout={layout}
            selection={selection}
            focus={focus}
            focusWords={focusWords}
            onSelect={select}
            onOpen={(name) => {
              select(name, "only");
              setInspector(true);
            }}
            onToggleActive={(f) => void actions.setActive(targetFamilies(f.name), f.active < f.styles)}
            onStar={(f) => void actions.star(targetFamilies(f.name), !f.starred)}
            onContextMenu={(name, x, y) => setContextMenu({ x, y, kind: "family", families: targetFamilies(name) })}
            addFonts={() => void root.chooseAndAddFonts()}
            addFolder={() => void root.chooseAndAddFolder()}
            dragNames={(name) => targetFamilies(name)}
          />
        )}
      </main>
      {inspector &&
        (webView ? (
          <WebFontInspector {...webProps} />
        ) : (
          <InspectorPanel
            focus={focusFamily}
            selected={selectedFamilies}
            pickFamily={pickFamily}
            sample={sample}
            collections={collections}
            tags={tags}
            actions={actions}
            showError={showError}
          />
        ))}
      {contextMenu && inLandmark(contextMenu, (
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
      ))}
      {sheets.smartFilter && (
        <SmartFilterEditor
          initial={sheets.smartFilter === "new" ? null : sheets.smartFilter}
          onClose={() => closeSheet("smartFilter")}
          onSaved={(id) => selectView("smart", id)}
          showError={showError}
        />
      )}
      {sheets.specimen && (
        <SpecimenSheet
          families={sheets.specimen}
          sample={sample}
          onClose={() => closeSheet("specimen")}
          inPageWindowButtons={platform === "macos"}
        />
      )}
      {sheets.health && (
        <LibraryHealthSheet onClose={() => closeSheet("health")} showToast={showToast} showError={showError} />
      )}
      {sheets.kit && <KitExportSheet families={sheets.kit} onClose={() => closeSheet("kit")} showError={showError} />}
      {sheets.documents && (
        <DocumentFontsSheet
          paths={sheets.documents}
          onClose={() => closeSheet("documents")}
          showToast={showToast}
          showError={showError}
        />
      )}
      {drag && (
        <div className={`drop-overlay${drag.target ? " targeted" : ""}`}>
          <div className="drop-overlay-text">{dropOverlayText(drag.target, collections)}</div>
        </div>
      )}
      <LiveRegion />
      <ToastStack
        toasts={toasts}
        onClose={closeToast}
        update={update}
        onDismissUpdate={() => setUpdate(null)}
        importing={importing}
        onCloseImport={() => setImporting(null)}
        showError={showError}
      />
      {sheets.settings && (
        <SettingsSheet
          onClose={() => closeSheet("settings")}
          showError={showError}
          showToast={showToast}
          onUpdate={setUpdate}
          onSaved={setSettings}
          openGuide={() => openSheet({ settings: undefined, welcome: true })}
          openHealth={() => openSheet({ settings: undefined, health: true })}
          refreshCatalogs={(ids) => Promise.all(ids.map((id) => webCatalogStore.load(id, true)))}
        />
      )}
      {sheets.shortcuts && <ShortcutsSheet onClose={() => closeSheet("shortcuts")} />}
      {sheets.welcome && (
        <WelcomeGuide
          counts={counts}
          platform={platform}
          cli={cli}
          addFonts={() => void root.chooseAndAddFonts()}
          addFolder={() => void root.chooseAndAddFolder()}
          addShared={() => void root.chooseAndAddShared()}
          onSaved={setSettings}
          showError={showError}
          showToast={showToast}
          onFinish={() => closeSheet("welcome")}
        />
      )}
    </div>
  );
  return <PlatformContext value={platformText(platform)}>{frame}</PlatformContext>;
}
