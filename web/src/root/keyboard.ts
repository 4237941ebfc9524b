// The window's own keys: the layer of the key path after the top modal and an open menu.
// "Command" is the Command key or the Control key.
import { useEffect } from "react";
import type { FamilySummary } from "../bridge/types";
import { addKeyHandler, isEditable, isMenuKey } from "../ui/keyPath";
import type { ActionId, ActionTable } from "./actionTable";

export type ArrowKey = "ArrowUp" | "ArrowDown" | "ArrowLeft" | "ArrowRight";

export interface KeyContext {
  webView: boolean;
  hasSelection: boolean;
  /** A modal is open: the list and the inspector take no keys. */
  sheetOpen: boolean;
  run(action: ActionId): void;
  moveFocus(key: ArrowKey, shift: boolean): void;
  /** Shift+F10 or the Menu key: the context menu of the focused item, else of the selection. */
  openContextMenu(active: Element | null): void;
}

/**
 * Command chords of the whole window. They work inside text fields too (a field keeps every
 * other key). Under an open modal only those opening a sheet above it (Settings, the
 * shortcuts) reach the window, and none opens anything over the welcome guide; the modal takes
 * the rest.
 */
export const windowChords: Readonly<Record<string, ActionId>> = {
  "/": "shortcuts",
  ",": "settings",
  f: "focus-search",
  i: "toggle-inspector",
  "1": "grid-layout",
  "2": "list-layout",
};


/**
 * Controls with an action of their own: Enter and Space press them (the web view's own
 * handling), and the list's keys leave the selection alone while one has the focus.
 */
const ownActionControl = [
  "button", "a[href]", "summary",
  ...["button", "link", "checkbox", "switch", "radio", "tab", "menuitem", "menuitemcheckbox", "menuitemradio", "option"]
    .map((role) => `[role="${role}"]`),
].join(", ");

/**
 * The family list takes the list's keys whatever roles its parts carry: its frame, its rows,
 * cards and cells. Only a control inside a family (the activation dot, the star) is a control.
 */
const familyListPart = '[data-family], [role="row"], [role="gridcell"], [role="option"], [role="rowgroup"]';

export function hasOwnAction(el: Element | null): boolean {
  if (!el || !el.matches(ownActionControl)) return false;
  const list = el.closest(".family-list-frame");
  return !list || (el !== list && !el.matches(familyListPart));
}

export { isMenuKey };

const isArrow = (key: string): key is ArrowKey =>
  key === "ArrowUp" || key === "ArrowDown" || key === "ArrowLeft" || key === "ArrowRight";

/**
 * The window's keys; answers whether the key was the window's (the view shown in the main area
 * sees the others: the web catalogue's arrows).
 */
export function handleKey(e: KeyboardEvent, ctx: KeyContext, active: Element | null = document.activeElement): boolean {
  const command = e.metaKey || e.ctrlKey;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  const stop = () => {
    e.preventDefault();
    e.stopPropagation();
  };
  const run = (action: ActionId) => {
    stop();
    ctx.run(action);
    return true;
  };

  if (command && !e.altKey) {
    const action = Object.hasOwn(windowChords, key) ? windowChords[key] : undefined;
    if (action) return run(action);
  }

  // Under a modal the list and the inspector take no keys.
  if (ctx.sheetOpen) return true;

  if (isEditable(active)) {
    if (e.key === "Escape") active.blur();
    return true;
  }

  if (isMenuKey(e)) {
    stop();
    ctx.openContextMenu(active);
    return true;
  }

  // Enter and Space press the focused control, and nothing else; Command + Delete leaves the
  // selection alone. The other keys keep their meaning.
  const control = hasOwnAction(active);
  if (control && (key === " " || e.key === "Enter" || (command && (e.key === "Backspace" || e.key === "Delete")))) {
    return true;
  }

  if (ctx.webView) {
    if (key === " " && !command) return run("toggle-inspector");
    return false;
  }

  if (command && key === "a") {
    run("select-all");
  } else if (e.key === "Escape") {
    ctx.run("clear-selection");
  } else if (key === " " && !command) {
    run("toggle-inspector");
  } else if (e.key === "Enter" && !command) {
    if (ctx.hasSelection) ctx.run("toggle-selection-active");
  } else if (command && (e.key === "Backspace" || e.key === "Delete")) {
    if (ctx.hasSelection) ctx.run("remove-selection");
  } else if (isArrow(e.key)) {
    stop();
    ctx.moveFocus(e.key, e.shiftKey);
  } else {
    return false;
  }
  return true;
}

/** Puts the window's keys on the key path; `context` is read at each key press. */
export function useWindowKeys(table: ActionTable, context: () => Omit<KeyContext, "run">): void {
  useEffect(
    () => addKeyHandler("window", (e) => handleKey(e, { ...context(), run: (id) => table[id]() })),
    [table, context],
  );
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
