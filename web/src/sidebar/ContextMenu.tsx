// The menu of a secondary click on a family or a sidebar item, kept inside the window.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { commandApi, type CommandApi } from "../bridge/commands";
import type { DesignApp, FamilySummary, FolderInfo, GroupSummary, SmartFilterInfo } from "../bridge/types";
import type { FamilyActions } from "../library/familyActions";
import type { LibraryView } from "../library/view";
import type { ShowError, ShowToast } from "../ui/toasts";
import { usePlatformText, type PlatformText } from "../text/platform";
import { useKeyLayer } from "../ui/keyPath";
import { focusMainView, isTabKey } from "../ui/modal";

/** An open context menu: where, and what it is about (its kinds are the sidebar's and list's). */
export interface ContextMenuState {
  x: number;
  y: number;
  kind: string;
  families?: string[];
  group?: GroupSummary | SmartFilterInfo | FolderInfo;
  /** For a group menu: collection or tag. */
  groupKind?: "collection" | "tag";
  /** Starts renaming the item in place (smart filters, collections, tags). */
  rename?: () => void;
}

export interface ContextMenuProps {
  menu: ContextMenuState;
  onClose: () => void;
  view: LibraryView;
  selectView: (view: string, id?: number) => void;
  families: readonly FamilySummary[];
  collections: readonly GroupSummary[];
  tags: readonly GroupSummary[];
  shared: readonly FolderInfo[];
  actions: FamilyActions;
  editSmartFilter: (f: SmartFilterInfo) => void;
  showToast: ShowToast;
  showError: ShowError;
  api?: Pick<CommandApi, "deleteGroup" | "rescanFolder" | "publishShared" | "removeFolder" | "copyToShared" | "runningDesignApps">;
}

/** Where a menu of the given size opened at (x, y) goes to stay 8 px inside the window. */
export function placeMenu(x: number, y: number, w: number, h: number, winW: number, winH: number): { left: number; top: number } {
  return { left: Math.max(0, Math.min(x, winW - w - 8)), top: Math.max(0, Math.min(y, winH - h - 8)) };
}

type Line =
  | { kind: "item"; label: ReactNode; run: () => unknown; disabled?: boolean; danger?: boolean; key?: string }
  | { kind: "heading"; label: ReactNode }
  | { kind: "group"; label: string; lines: Line[] }
  | { kind: "sep" };

const item = (label: ReactNode, run: () => unknown, extra: { disabled?: boolean; danger?: boolean; key?: string } = {}): Line => ({ kind: "item", label, run, ...extra });
const heading = (label: ReactNode): Line => ({ kind: "heading", label });
const sep: Line = { kind: "sep" };
/** Entries under a heading that says what they do, as one named group. */
const group = (label: string, lines: Line[]): Line => ({ kind: "group", label, lines });

/**
 * Keys that stay with their lines when lines come or go above them (the running design
 * applications arrive after the menu opens), so the focused item keeps its element.
 */
function lineKeys(lines: readonly Line[]): string[] {
  const seen = new Map<string, number>();
  return lines.map((l, i) => {
    const base =
      l.kind === "item" ? `item:${l.key ?? (typeof l.label === "string" ? l.label : i)}` : l.kind === "group" ? `group:${l.label}` : `${l.kind}:${i}`;
    const n = (seen.get(base) ?? 0) + 1;
    seen.set(base, n);
    return n === 1 ? base : `${base}#${n}`;
  });
}

const enabledItems = (menu: HTMLElement) =>
  [...menu.querySelectorAll<HTMLButtonElement>("[role=menuitem]:not(:disabled)")];

/**
 * The menu's own keys, while the focus is in it: the arrows, Home and End move through its
 * items and go no further; Escape and Tab close it; Enter and Space press the focused item and
 * nothing else. Other keys go on to the window (its shortcuts).
 */
function menuKeyDown(e: KeyboardEvent, menu: HTMLElement | null, close: () => void): boolean {
  if (!menu || !menu.contains(document.activeElement)) return false;
  const items = enabledItems(menu);
  const at = items.indexOf(document.activeElement as HTMLButtonElement);
  const go = (i: number) => items[(i + items.length) % items.length]?.focus();
  switch (isTabKey(e) ? "Tab" : e.key) {
    case "ArrowDown":
      go(at + 1);
      break;
    case "ArrowUp":
      go(at < 0 ? -1 : at - 1);
      break;
    case "Home":
      go(0);
      break;
    case "End":
      go(-1);
      break;
    case "ArrowLeft":
    case "ArrowRight":
      break;
    case "Escape":
    case "Tab":
      close();
      break;
    case "Enter":
    case " ":
      return true;
    default:
      return false;
  }
  e.preventDefault();
  return true;
}

export function ContextMenu(p: ContextMenuProps) {
  const api = p.api ?? commandApi;
  const ref = useRef<HTMLDivElement | null>(null);
  const [pos, setPos] = useState({ left: p.menu.x, top: p.menu.y });
  const [apps, setApps] = useState<DesignApp[]>([]);
  const text = usePlatformText();

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    setPos(placeMenu(p.menu.x, p.menu.y, el.offsetWidth, el.offsetHeight, window.innerWidth, window.innerHeight));
  }, [p.menu]);

  // The menu takes the focus as it opens, and gives it back to where it was when it closes
  // with the focus inside (Escape, Tab or a chosen item; a click elsewhere takes it itself); to
  // the main view when that element has gone meanwhile (a family's element made anew).
  const opener = useRef<Element | null>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const active = document.activeElement;
    if (active && !el.contains(active)) opener.current = active;
    (enabledItems(el)[0] ?? el).focus({ preventScroll: true });
  }, [p.menu]);
  useLayoutEffect(() => {
    const el = ref.current;
    return () => {
      const back = opener.current;
      if (!el?.contains(document.activeElement)) return;
      if (back instanceof HTMLElement && back.isConnected) back.focus({ preventScroll: true });
      else focusMainView();
    };
  }, []);

  useKeyLayer("menu", (e) => menuKeyDown(e, ref.current, p.onClose));

  const isFamilyMenu = p.menu.kind === "family";
  useEffect(() => {
    if (!isFamilyMenu) return undefined;
    let live = true;
    setApps([]);
    api.runningDesignApps().then((a) => live && setApps(a), () => live && setApps([]));
    return () => {
      live = false;
    };
  }, [p.menu, isFamilyMenu, api]);

  const leaveIfShown = (view: string, id: number) => {
    if (p.view.view === view && p.view.id === id) p.selectView("all");
  };
  const guarded = (work: () => Promise<unknown>) => () => work().then(() => undefined, p.showError);

  const lines: Line[] = [];
  const m = p.menu;
  if (m.kind === "smart" && m.group) {
    const f = m.group as SmartFilterInfo;
    lines.push(
      item("Edit Smart Filter…", () => p.editSmartFilter(f)),
      item("Rename", () => m.rename?.()),
      sep,
      item(`Delete “${f.name}”`, guarded(async () => {
        // Leave the view first so that no reload asks for the deleted filter.
        leaveIfShown("smart", f.id);
        await api.deleteGroup("smart", f.id);
      }), { danger: true }),
    );
  } else if (m.kind === "folder" && m.group) {
    const f = m.group as FolderInfo;
    lines.push(heading(f.path), item("Rescan Folder", guarded(() => api.rescanFolder(f.id)), { disabled: f.missing }));
    if (f.kind === "shared") {
      lines.push(
        item("Publish Collections, Tags & Licenses", guarded(async () => {
          const r = await api.publishShared(f.id);
          p.showToast({ title: "Published to the shared library", body: `${r.collections} collections · ${r.tags} tags · ${r.licenses} licenses` });
        }), { disabled: f.missing }),
      );
    }
    lines.push(
      sep,
      item("Remove from Sidebar", guarded(async () => {
        leaveIfShown("folder", f.id);
        await api.removeFolder(f.id);
      }), { danger: true }),
    );
  } else if (m.kind === "group" && m.group && m.groupKind) {
    const g = m.group as GroupSummary;
    const kind = m.groupKind;
    lines.push(
      item("Rename", () => m.rename?.()),
      item(`Delete “${g.name}”`, async () => {
        leaveIfShown(kind, g.id);
        // A failed deletion of a collection or tag is not reported.
        await api.deleteGroup(kind, g.id).catch(() => undefined);
      }, { danger: true }),
    );
  } else if (isFamilyMenu) {
    lines.push(...familyLines(p, m.families ?? [], apps, api, text));
  }

  const keys = lineKeys(lines);
  const renderLine = (l: Line, key: string): ReactNode => {
    if (l.kind === "sep") return <hr key={key} />;
    if (l.kind === "heading") return <div key={key} className="sub-label menu-heading">{l.label}</div>;
    if (l.kind === "group") {
      const inner = lineKeys(l.lines);
      return (
        <div key={key} role="group" aria-label={l.label}>
          <div className="sub-label menu-heading" aria-hidden="true">{l.label}</div>
          {l.lines.map((x, i) => renderLine(x, inner[i]))}
        </div>
      );
    }
    return (
      <button
        key={key}
        role="menuitem"
        className={`item${l.danger ? " danger" : ""}`}
        disabled={l.disabled}
        onClick={() => {
          p.onClose();
          void l.run();
        }}
      >
        {l.label}
      </button>
    );
  };
  return (
    <div
      ref={ref}
      className="menu context-menu"
      role="menu"
      aria-label={menuName(m)}
      data-menu={m.kind}
      style={{ position: "fixed", left: pos.left, top: pos.top }}
      tabIndex={-1}
      onClick={(e) => e.stopPropagation()}
      onMouseDown={(e) => e.stopPropagation()}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
      }}
    >
      {lines.map((l, i) => renderLine(l, keys[i]))}
    </div>
  );
}

/** The menu's name for assistive technology: what it is about (the family, or the item). */
export function menuName(m: ContextMenuState): string {
  if (m.kind === "family") {
    const names = m.families ?? [];
    return names.length === 1 ? names[0] : `${names.length} families`;
  }
  const g = m.group as { name?: string; path?: string } | undefined;
  return g?.name || g?.path || "Menu";
}

function familyLines(
  p: ContextMenuProps,
  names: string[],
  apps: DesignApp[],
  api: NonNullable<ContextMenuProps["api"]>,
  text: PlatformText,
): Line[] {
  const a = p.actions;
  const inList = p.families.filter((f) => names.includes(f.name));
  const one = names.length === 1;
  const first = inList[0];
  const lines: Line[] = [];
  const single = (): Line[] =>
    one && first
      ? [item("Copy Family Name", () => a.copy(first.name)), item(text.reveal, () => a.reveal(first.defaultId))]
      : one
        ? [item("Copy Family Name", () => a.copy(names[0]))]
        : [];

  if (inList.length > 0 && inList.every((f) => f.system)) {
    lines.push(heading(one ? `${names[0]} · system font` : `${names.length} system fonts`));
    lines.push(...single());
    lines.push(item("Print Specimen…", () => a.specimen(names)));
    return lines;
  }

  const allStarred = inList.length > 0 && inList.every((f) => f.starred);
  lines.push(
    heading(one ? names[0] : `${names.length} families`),
    item("Activate", () => a.setActive(names, true), { disabled: !inList.some((f) => f.active < f.styles) }),
    item("Deactivate", () => a.setActive(names, false), { disabled: !inList.some((f) => f.active > 0) }),
    sep,
    item(allStarred ? "Unstar" : "Star", () => a.star(names, !allStarred)),
  );
  if (p.collections.length > 0) {
    lines.push(group("Add to Collection", p.collections.map((c) => item(c.name, () => a.link("collection", c.id, names, true), { key: `collection:${c.id}` }))));
  }
  lines.push(item("New Collection with Selection", async () => void (await a.createGroup("collection", names))));
  if (p.tags.length > 0) {
    lines.push(
      group(
        "Tag",
        p.tags.map((t) =>
          item(
            <>
              <span className="dot" style={{ background: t.color ?? undefined }} aria-hidden="true" />
              {t.name}
            </>,
            () => a.link("tag", t.id, names, true),
            { key: `tag:${t.id}` },
          ),
        ),
      ),
    );
  }
  const v = p.view;
  if ((v.view === "collection" || v.view === "tag") && v.id !== undefined) {
    const kind = v.view;
    const id = v.id;
    lines.push(item(`Remove from this ${kind === "collection" ? "Collection" : "Tag"}`, () => a.link(kind, id, names, false)));
  }
  if (one && first && apps.length > 0) {
    lines.push(sep, group("Apply Font in", apps.map((app) => item(app.name, () => a.apply(first.defaultId, app.bundleId, app.name), { key: `app:${app.bundleId}` }))));
  }
  lines.push(sep);
  if (p.shared.length > 0) {
    lines.push(
      group(
        "Copy to Shared Library",
        p.shared.map((s) =>
          item(s.name, async () => {
            try {
              const n = await api.copyToShared(s.id, names);
              p.showToast({ title: `Shared with “${s.name}”`, body: `${n} font files copied` });
            } catch (e) {
              p.showError(e);
            }
          }, { key: `shared:${s.id}` }),
        ),
      ),
      sep,
    );
  }
  lines.push(
    item("Export Web Font Kit…", () => a.exportKit(names)),
    item("Print Specimen…", () => a.specimen(names)),
    ...single(),
    sep,
    item("Remove from Library…", () => a.remove(names), { danger: true }),
  );
  return lines;
}
