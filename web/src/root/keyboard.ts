// The one key handler of the window. "Command" is the Command key or the Control key.
import type { FamilySummary } from "../bridge/types";

export interface KeyContext {
  webView: boolean;
  hasSelection: boolean;
  /** A sheet is open: the list and the inspector behind it take no keys. */
  sheetOpen: boolean;
  closeTopSheet(): void;
  openShortcuts(): void;
  openSettings(): void;
  focusSearch(): void;
  toggleInspector(): void;
  setLayout(layout: "grid" | "list"): void;
  selectAll(): void;
  clearSelection(): void;
  toggleSelectionActive(): void;
  removeSelection(): void;
  moveFocus(key: "ArrowUp" | "ArrowDown" | "ArrowLeft" | "ArrowRight", shift: boolean): void;
}

const isEditable = (el: Element | null): el is HTMLElement =>
  !!el &&
  (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT" ||
    (el instanceof HTMLElement && el.isContentEditable));

export function handleKey(e: KeyboardEvent, ctx: KeyContext, active: Element | null = document.activeElement): void {
  const command = e.metaKey || e.ctrlKey;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  const stop = () => {
    e.preventDefault();
    e.stopPropagation();
  };

  if (command && !e.altKey) {
    const action = (
      {
        "/": ctx.openShortcuts,
        ",": ctx.openSettings,
        f: ctx.focusSearch,
        i: ctx.toggleInspector,
        "1": () => ctx.setLayout("grid"),
        "2": () => ctx.setLayout("list"),
      } as Record<string, (() => void) | undefined>
    )[key];
    if (action) {
      stop();
      action();
      return;
    }
  }

  if (ctx.sheetOpen) {
    if (e.key === "Escape") {
      e.preventDefault();
      ctx.closeTopSheet();
    }
    return;
  }

  if (isEditable(active)) {
    if (e.key === "Escape") active.blur();
    return;
  }

  if (ctx.webView) {
    if (key === " " && !command) {
      stop();
      ctx.toggleInspector();
    }
    return;
  }

  if (command && key === "a") {
    stop();
    ctx.selectAll();
  } else if (e.key === "Escape") {
    ctx.clearSelection();
  } else if (key === " " && !command) {
    stop();
    ctx.toggleInspector();
  } else if (e.key === "Enter" && !command) {
    if (ctx.hasSelection) ctx.toggleSelectionActive();
  } else if (command && (e.key === "Backspace" || e.key === "Delete")) {
    if (ctx.hasSelection) ctx.removeSelection();
  } else if (e.key === "ArrowUp" || e.key === "ArrowDown" || e.key === "ArrowLeft" || e.key === "ArrowRight") {
    stop();
    ctx.moveFocus(e.key, e.shiftKey);
  }
}

/**
 * What Enter does with the selection: the selected families that are not system families,
 * and whether they get activated (some has fewer active styles than styles) or deactivated.
 */
export function enterActivation(
  families: readonly FamilySummary[],
  selection: ReadonlySet<string>,
): { families: string[]; on: boolean } | null {
  const chosen = families.filter((f) => selection.has(f.name) && !f.system);
  if (chosen.length === 0) return null;
  return { families: chosen.map((f) => f.name), on: chosen.some((f) => f.active < f.styles) };
}
