// The window's left column: built-in views, web sources, smart filters, collections, folders,
// shared libraries and tags. Names come from the library and render as text only.
import "./sidebar.css";
import { useEffect, useLayoutEffect, useRef, useState, type DragEvent, type ReactNode } from "react";
import {
  CircleCheck, Clock, Cloud, Folder, FolderPlus, Layers, Library, Monitor, PanelLeftClose, Plus, Settings,
  Shapes, Sparkles, Star, Tag, TriangleAlert, Users,
} from "lucide-react";
import { commandApi } from "../bridge/commands";
import { familyDragNames, familyDragType, webProviders } from "../constants/tables";
import type { FamilySummary, FolderInfo, GroupKind, GroupSummary, LibraryCounts, SmartFilterInfo } from "../bridge/types";
import type { FamilyActions } from "../library/familyActions";
import type { LibraryView } from "../library/view";
import type { ShowError, ShowToast } from "../ui/toasts";
import type { ContextMenuState } from "./ContextMenu";
import { usePlatformText } from "../text/platform";
import { AddMenu } from "../toolbar/AddMenu";
import { announce } from "../ui/announce";

/** A smart filter, collection or tag whose name is edited in place in the sidebar. */
export interface RenameTarget {
  kind: "smart" | "collection" | "tag";
  id: number;
}

export interface SidebarProps {
  view: LibraryView;
  /** Changes view and id; the search text and filters stay. */
  selectView: (view: string, id?: number) => void;
  counts: LibraryCounts;
  collections: GroupSummary[];
  tags: GroupSummary[];
  smartFilters: SmartFilterInfo[];
  folders: FolderInfo[];
  shared: FolderInfo[];
  families: FamilySummary[];
  actions: FamilyActions;
  webSources: string[];
  dropTarget: string | null;
  /** A group just created: its name opens for editing as soon as it is listed. */
  pendingRename: RenameTarget | null;
  pendingRenameTaken: () => void;
  openSettings: (section?: string) => void;
  openMenu: (menu: ContextMenuState) => void;
  newSmartFilter: () => void;
  editSmartFilter: (filter: SmartFilterInfo) => void;
  addFolder: () => void;
  addShared: () => void;
  addFonts: () => void;
  hideSidebar: () => void;
  showToast: ShowToast;
  showError: ShowError;
}

export type RenameKind = RenameTarget["kind"];

const itemKey = (t: RenameTarget) => `${t.kind}:${t.id}`;

export const cloudFolderPattern = /Mobile Documents|CloudStorage|Dropbox|Google ?Drive|OneDrive/i;

const builtIn: { view: keyof LibraryCounts & string; label: string; icon: ReactNode }[] = [
  { view: "all", label: "All Fonts", icon: <Library size={15} /> },
  { view: "system", label: "System Fonts", icon: <Monitor size={15} /> },
  { view: "icons", label: "Icon Fonts", icon: <Shapes size={15} /> },
  { view: "active", label: "Active", icon: <CircleCheck size={15} /> },
  { view: "starred", label: "Starred", icon: <Star size={15} /> },
  { view: "recent", label: "Recents", icon: <Clock size={15} /> },
];

const number = new Intl.NumberFormat();

/** The text a rename sends, or null when nothing is to be sent. */
export function renamedText(text: string, old: string): string | null {
  const t = text.trim();
  return t === "" || t === old ? null : t;
}

export interface SidebarExtraProps {
  renameApi?: (kind: RenameKind, id: number, name: string) => Promise<void>;
}

export function Sidebar(p: SidebarProps & SidebarExtraProps) {
  const [renaming, setRenaming] = useState<RenameTarget | null>(null);
  const [dragOver, setDragOver] = useState<string | null>(null);
  // Names just saved, shown until the reloaded groups carry them: the item that takes the focus
  // back after a rename is a fresh element, and a screen reader names it by what it shows then.
  // Each with the name it replaced.
  const [saved, setSaved] = useState<ReadonlyMap<string, { name: string; old: string }>>(new Map());
  const forget = (key: string, name: string) =>
    setSaved((m) => {
      if (m.get(key)?.name !== name) return m;
      const next = new Map(m);
      next.delete(key);
      return next;
    });
  const renameApi = p.renameApi ?? ((k, id, name) => commandApi.renameGroup(k, id, name));
  const { keys } = usePlatformText();

  // A group just created (by the "+" of its section or from a family menu) starts renaming as
  // soon as it appears after the reload.
  const { pendingRename, pendingRenameTaken } = p;
  useEffect(() => {
    if (!pendingRename) return;
    const list = pendingRename.kind === "collection" ? p.collections : pendingRename.kind === "tag" ? p.tags : p.smartFilters;
    if (list.some((g) => g.id === pendingRename.id)) {
      setRenaming(pendingRename);
      pendingRenameTaken();
    }
  }, [pendingRename, pendingRenameTaken, p.collections, p.tags, p.smartFilters]);

  const isOn = (view: string, id?: number) => p.view.view === view && (p.view.id ?? undefined) === id;

  const createGroup = (kind: GroupKind) => void p.actions.createGroup(kind);

  // A rename ended with Enter or Escape gives the focus back to its item.
  const navRef = useRef<HTMLElement | null>(null);
  const refocus = useRef<string | null>(null);
  useLayoutEffect(() => {
    if (renaming || refocus.current === null) return;
    const key = refocus.current;
    refocus.current = null;
    [...(navRef.current?.querySelectorAll<HTMLElement>("[data-item]") ?? [])].find((e) => e.dataset.item === key)?.focus();
  }, [renaming]);

  const finishRename = (target: RenameTarget, old: string, text: string | null, byKey: boolean) => {
    if (byKey) refocus.current = itemKey(target);
    setRenaming(null);
    if (text === null) return;
    const name = renamedText(text, old);
    if (name === null) return;
    const key = itemKey(target);
    setSaved((m) => new Map(m).set(key, { name, old }));
    renameApi(target.kind, target.id, name).then(
      () => announce(`“${old}” renamed to “${name}”`),
      () => forget(key, name),
    );
  };

  // The reloaded groups carry the saved names. A saved name whose group has gone, or carries a
  // name that is neither (the group was deleted, and its id may come back for a new one), is
  // forgotten too.
  useEffect(() => {
    if (saved.size === 0) return;
    const lists: Record<RenameKind, readonly { id: number; name: string }[]> = {
      collection: p.collections, tag: p.tags, smart: p.smartFilters,
    };
    for (const [key, s] of saved) {
      const [kind, id] = key.split(":");
      const g = lists[kind as RenameKind]?.find((x) => String(x.id) === id);
      if (!g || g.name === s.name || g.name !== s.old) forget(key, s.name);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [p.collections, p.tags, p.smartFilters]);

  const familyDrop = (key: string, kind: GroupKind, id: number) => ({
    onDragOver: (e: DragEvent) => {
      if (!e.dataTransfer.types.includes(familyDragType)) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = "copy";
      if (dragOver !== key) setDragOver(key);
    },
    onDragLeave: () => setDragOver((d) => (d === key ? null : d)),
    onDrop: (e: DragEvent) => {
      e.preventDefault();
      setDragOver(null);
      const names = familyDragNames(e.dataTransfer);
      if (names.length > 0) void p.actions.link(kind, id, names, true);
    },
  });

  const isRenaming = (target: RenameTarget) => !!renaming && renaming.kind === target.kind && renaming.id === target.id;
  // An item being renamed is no button: the field inside it is the control.
  const itemTag = (target: RenameTarget) => (isRenaming(target) ? "div" : "button");
  // What an item is called until the reloaded groups carry its new name: its field, its menu and
  // a second rename start from the name shown.
  const shownName = (target: RenameTarget, name: string) => saved.get(itemKey(target))?.name ?? name;
  const shownGroup = <G extends { name: string }>(target: RenameTarget, g: G): G => ({ ...g, name: shownName(target, g.name) });
  const nameOrField = (target: RenameTarget, stored: string) => {
    const name = shownName(target, stored);
    return isRenaming(target) ? (
      <RenameField name={name} onDone={(text, byKey) => finishRename(target, name, text, byKey)} />
    ) : (
      <span className="side-name">{name}</span>
    );
  };

  const count = (on: boolean, n: number, formatted = true) =>
    on && n > 0 ? <span className="pill-count">{formatted ? number.format(n) : n}</span> : null;

  const folderIcon = (f: FolderInfo, shared: boolean) =>
    f.missing ? <TriangleAlert size={15} className="warn" /> : shared ? <Users size={15} /> : cloudFolderPattern.test(f.path) ? <Cloud size={15} /> : <Folder size={15} />;

  const folderItem = (f: FolderInfo, shared: boolean) => {
    const on = isOn("folder", f.id);
    return (
      <button
        key={f.id}
        aria-current={on ? "page" : undefined}
        className={`side-item${on ? " on" : ""}${f.missing ? " missing" : ""}`}
        title={f.missing ? `${f.path} (not available)` : f.path}
        onClick={() => p.selectView("folder", f.id)}
        onContextMenu={(e) => {
          e.preventDefault();
          e.stopPropagation();
          p.openMenu({ x: e.clientX, y: e.clientY, kind: "folder", group: f });
        }}
      >
        {folderIcon(f, shared)}
        <span className="side-name">{f.name}</span>
        {count(on, f.count)}
      </button>
    );
  };

  const enabledWeb = webProviders.filter((w) => p.webSources.includes(w.id));

  return (
    <aside className="sidebar" aria-label="Sidebar" onDragLeave={(e) => {
      if (e.currentTarget === e.target) setDragOver(null);
    }}>
      <div className="sidebar-head" data-drag-region>
        <button className="square" title="Hide Sidebar" aria-label="Hide Sidebar" onClick={p.hideSidebar}>
          <PanelLeftClose size={16} />
        </button>
        <AddMenu addFonts={p.addFonts} addFolder={p.addFolder} />
      </div>
      <nav className="sidebar-body" aria-label="Views" ref={navRef}>
        <div className="side-section">
          {builtIn.map((b) => {
            const on = isOn(b.view);
            return (
              <button
                key={b.view}
                aria-current={on ? "page" : undefined}
                className={`side-item${on ? " on" : ""}`}
                data-view={b.view}
                onClick={() => p.selectView(b.view)}
              >
                {b.icon}
                <span className="side-name">{b.label}</span>
                {count(on, p.counts[b.view])}
              </button>
            );
          })}
        </div>

        {enabledWeb.length > 0 && (
          <Section title="Web Fonts">
            {enabledWeb.map((w) => {
              const on = isOn(w.id);
              return (
                <button
                  key={w.id}
                  aria-current={on ? "page" : undefined}
                  className={`side-item${on ? " on" : ""}`}
                  data-view={w.id}
                  onClick={() => p.selectView(w.id)}
                >
                  <img src={w.icon} alt="" width={15} height={15} />
                  <span className="side-name">{w.name}</span>
                  {count(on, p.counts[w.id])}
                </button>
              );
            })}
          </Section>
        )}

        <Section title="Smart Filters" action={{ title: "New Smart Filter", icon: <Plus size={13} />, run: p.newSmartFilter }}>
          {p.smartFilters.map((f) => {
            const on = isOn("smart", f.id);
            const target: RenameTarget = { kind: "smart", id: f.id };
            const Item = itemTag(target);
            return (
              <Item
                key={f.id}
                data-item={itemKey(target)}
                aria-current={on ? "page" : undefined}
                className={`side-item${on ? " on" : ""}`}
                onClick={() => p.selectView("smart", f.id)}
                onDoubleClick={() => setRenaming(target)}
                onContextMenu={(e) => {
                  e.preventDefault();
                  e.stopPropagation();
                  p.openMenu({ x: e.clientX, y: e.clientY, kind: "smart", group: shownGroup(target, f), rename: () => setRenaming(target) });
                }}
              >
                <Sparkles size={15} />
                {nameOrField(target, f.name)}
              </Item>
            );
          })}
        </Section>

        <Section title="Collections" action={{ title: "New Collection", icon: <Plus size={13} />, run: () => createGroup("collection") }}>
          {p.collections.map((c) => {
            const on = isOn("collection", c.id);
            const key = `collection:${c.id}`;
            const target: RenameTarget = { kind: "collection", id: c.id };
            const Item = itemTag(target);
            return (
              <Item
                key={c.id}
                data-item={itemKey(target)}
                aria-current={on ? "page" : undefined}
                className={`side-item${on ? " on" : ""}${dragOver === key || p.dropTarget === key ? " drop" : ""}`}
                data-drop={key}
                data-collection={c.id}
                onClick={() => p.selectView("collection", c.id)}
                onDoubleClick={() => setRenaming(target)}
                onContextMenu={(e) => {
                  e.preventDefault();
                  e.stopPropagation();
                  p.openMenu({ x: e.clientX, y: e.clientY, kind: "group", groupKind: "collection", group: shownGroup(target, c), rename: () => setRenaming(target) });
                }}
                {...familyDrop(key, "collection", c.id)}
              >
                <Layers size={15} />
                {nameOrField(target, c.name)}
                {count(on, c.count, false)}
              </Item>
            );
          })}
        </Section>

        <Section title="Folders" drop="folders" action={{ title: "Add Folder…", icon: <FolderPlus size={13} />, run: p.addFolder }}>
          {p.folders.length === 0 && p.dropTarget === "folders" && <div className="side-item dim">Drop a folder here</div>}
          {p.folders.map((f) => folderItem(f, false))}
        </Section>

        <Section title="Shared Libraries" action={{ title: "Add Shared Library…", icon: <Plus size={13} />, run: p.addShared }}>
          {p.shared.length === 0 ? (
            <button className="side-item dim" onClick={p.addShared}>Share with your team…</button>
          ) : (
            p.shared.map((f) => folderItem(f, true))
          )}
        </Section>

        <Section title="Tags" action={{ title: "New Tag", icon: <Plus size={13} />, run: () => createGroup("tag") }}>
          {p.tags.map((t) => {
            const on = isOn("tag", t.id);
            const key = `tag:${t.id}`;
            const target: RenameTarget = { kind: "tag", id: t.id };
            const Item = itemTag(target);
            return (
              <Item
                key={t.id}
                data-item={itemKey(target)}
                aria-current={on ? "page" : undefined}
                className={`side-item${on ? " on" : ""}${dragOver === key ? " drop" : ""}`}
                data-tag={t.id}
                onClick={() => p.selectView("tag", t.id)}
                onDoubleClick={() => setRenaming(target)}
                onContextMenu={(e) => {
                  e.preventDefault();
                  e.stopPropagation();
                  p.openMenu({ x: e.clientX, y: e.clientY, kind: "group", groupKind: "tag", group: shownGroup(target, t), rename: () => setRenaming(target) });
                }}
                {...familyDrop(key, "tag", t.id)}
              >
                <Tag size={15} style={{ color: t.color ?? undefined }} />
                {nameOrField(target, t.name)}
                {count(on, t.count, false)}
              </Item>
            );
          })}
        </Section>
      </nav>
      <div className="sidebar-foot">
        <span>
          {number.format(p.counts.all)} families · {number.format(p.counts.faces)} styles
        </span>
        <button className="icon-btn" title={keys("Settings (⌘,)")} aria-label="Settings" onClick={() => p.openSettings()}>
          <Settings size={14} />
        </button>
      </div>
    </aside>
  );
}

function Section(p: { title: string; drop?: string; action?: { title: string; icon: ReactNode; run: () => void }; children: ReactNode }) {
  return (
    <div className="side-section" data-drop={p.drop} data-section={p.title}>
      <div className="side-heading">
        <span className="sub-label">{p.title}</span>
        {p.action && (
          <button className="icon-btn section-btn" title={p.action.title} aria-label={p.action.title} onClick={p.action.run}>
            {p.action.icon}
          </button>
        )}
      </div>
      {p.children}
    </div>
  );
}

/**
 * The field of an item renamed in place: Enter or leaving ends it, Escape cancels. Those two
 * keys end here; every other key goes on to the window, whose shortcuts work in fields too.
 */
function RenameField(p: { name: string; onDone: (text: string | null, byKey: boolean) => void }) {
  const ref = useRef<HTMLInputElement | null>(null);
  const done = useRef(false);
  // Focused as it is drawn: a key pressed meanwhile would otherwise reach the window.
  useLayoutEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);
  const finish = (text: string | null, byKey: boolean) => {
    if (done.current) return;
    done.current = true;
    p.onDone(text, byKey);
  };
  return (
    <input
      ref={ref}
      className="field rename-field"
      defaultValue={p.name}
      aria-label="Name"
      onClick={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        if (e.key !== "Enter" && e.key !== "Escape") return;
        e.preventDefault();
        e.stopPropagation();
        finish(e.key === "Enter" ? e.currentTarget.value : null, true);
      }}
      // The field's own editing menu (Cut, Copy, Paste), not the group's.
      onContextMenu={(e) => e.stopPropagation()}
      // The window losing the focus (to that menu, or another application) keeps the field open.
      onBlur={(e) => {
        if (document.activeElement !== e.currentTarget) finish(e.currentTarget.value, false);
      }}
    />
  );
}
