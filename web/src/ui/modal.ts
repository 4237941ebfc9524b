// The window's one stack of modals: every sheet, the specimen and the welcome guide. The stack
// decides the order they are drawn in, which one holds the keyboard focus and which one the
// keys reach first, so the modal drawn on top is always the one that holds the focus. A modal
// opened later lies above the earlier ones, except below one that stays above all (the guide).
import { useLayoutEffect, useRef, useSyncExternalStore, type CSSProperties, type RefObject } from "react";
import { addKeyHandler, isEditable, isMenuKey } from "./keyPath";

const tabbableSelector = [
  "a[href]", "button", "input:not([type='hidden'])", "select", "textarea", "summary",
  "[tabindex]", "[contenteditable='']", "[contenteditable='true']",
].join(", ");

function shown(el: Element, root: Element): boolean {
  if (typeof (el as HTMLElement).checkVisibility === "function") {
    return (el as HTMLElement).checkVisibility({ visibilityProperty: true });
  }
  // Without layout (tests): hidden attributes and inline styles along the way up.
  for (let at: Element | null = el; at && at !== root.parentElement; at = at.parentElement) {
    if (at.hasAttribute("hidden")) return false;
    const style = getComputedStyle(at);
    if (style.display === "none") return false;
    if (at === el && style.visibility === "hidden") return false;
  }
  return true;
}

/** The elements of `root` that Tab stops at, in document order. */
export function tabbables(root: Element): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(tabbableSelector)].filter(
    (el) => el.tabIndex >= 0 && !(el as HTMLButtonElement).disabled && !el.closest("[inert]") && shown(el, root),
  );
}

/** Focuses the first of `list` that takes the focus; answers whether one did. */
function focusFirstOf(list: readonly HTMLElement[]): boolean {
  for (const el of list) {
    el.focus({ preventScroll: true });
    if (document.activeElement === el) return true;
  }
  return false;
}

/**
 * Moves the focus one Tab stop on (or back) within `root`, going round at either end; from
 * outside `root` it goes to the first (or last) stop. With no stop the root itself takes it.
 */
export function cycleFocus(root: HTMLElement, back: boolean): void {
  const list = tabbables(root);
  const active = document.activeElement;
  let next: HTMLElement[];
  if (!active || !root.contains(active) || active === root) {
    next = back ? [...list].reverse() : list;
  } else {
    const at = list.indexOf(active as HTMLElement);
    // A focused element that is no Tab stop (a click on a part of the sheet) counts by its place.
    const after = at >= 0 ? at + 1 : list.findIndex((el) => active.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING);
    const from = after < 0 ? list.length : after;
    const before = at >= 0 ? at : from;
    next = back
      ? [...list.slice(0, before).reverse(), ...list.slice(before).reverse()]
      : [...list.slice(from), ...list.slice(0, from)];
  }
  if (!focusFirstOf(next)) root.focus();
}

/** Tab, with or without Shift: WebKitGTK names Shift+Tab (its ISO_Left_Tab) "Unidentified". */
export const isTabKey = (e: Pick<KeyboardEvent, "key" | "code">): boolean => e.key === "Tab" || e.code === "Tab";

interface Modal {
  root: RefObject<HTMLElement | null>;
  close(): void;
  /** Stays above every modal that is not. */
  above: boolean;
  /** The element inside that last had the focus, for when this modal is on top again. */
  lastFocus: HTMLElement | null;
}

/** Open modals in drawing order: the top one last. */
const stack: Modal[] = [];
const listeners = new Set<() => void>();
const changed = () => listeners.forEach((l) => l());
let stopKeys: (() => void) | null = null;

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

const topModal = (): Modal | undefined => stack.at(-1);
const rootOf = (m: Modal | undefined): HTMLElement | null => m?.root.current ?? null;

/** The element of the modal on top, or null: what lies outside it is hidden from screen readers. */
export function useTopModalRoot(): HTMLElement | null {
  return useSyncExternalStore(subscribe, () => rootOf(topModal()));
}

/** Whether any modal is open. */
export const anyModalOpen = (): boolean => stack.length > 0;

/** Closes the modal on top, as its own way out would; answers whether there was one. */
export function closeTopModal(): boolean {
  const top = topModal();
  top?.close();
  return top !== undefined;
}

/** Puts the focus back into the top modal: where it last was there, else its first control. */
function refocusTop(): void {
  const top = topModal();
  const root = rootOf(top);
  if (!top || !root) return;
  const last = top.lastFocus;
  if (last && last.isConnected && root.contains(last) && focusFirstOf([last])) return;
  const marked = root.querySelector<HTMLElement>("[data-initial-focus]");
  if (!(marked && focusFirstOf([marked])) && !focusFirstOf(tabbables(root))) root.focus({ preventScroll: true });
}

/**
 * The focus never rests outside the top modal. A modal being drawn (not yet in the stack) may
 * take it for a moment; once it has joined, the stack puts the focus where it belongs.
 */
function onFocusIn(e: FocusEvent): void {
  const target = e.target instanceof HTMLElement ? e.target : null;
  const top = topModal();
  const root = rootOf(top);
  if (!target || !top || !root) return;
  if (root.contains(target)) {
    top.lastFocus = target;
    return;
  }
  const inModal = target.closest<HTMLElement>("[aria-modal='true']");
  if (inModal && !stack.some((m) => rootOf(m) === inModal || rootOf(m)?.contains(inModal))) return;
  refocusTop();
}

/** The chords that still reach the window under a modal: their sheets open above it. */
const chordsAboveModals = new Set([",", "/"]);

/**
 * The top modal's keys: Tab and Shift+Tab go round its controls, Escape closes it, and nothing
 * behind it sees a key. Of the window's chords only those opening a sheet above go on. Shift+F10
 * and the Menu key open nothing outside a field: the engine's own menu would take the keyboard.
 * Other keys keep their default, so a field edits as ever.
 */
export function modalKey(e: KeyboardEvent): boolean {
  const top = topModal();
  const root = rootOf(top);
  if (!top || !root) return false;
  const chord = (e.ctrlKey || e.metaKey) && !e.altKey && !isTabKey(e);
  if (chord && chordsAboveModals.has(e.key)) return false;
  if (e.defaultPrevented) return true;
  if (isTabKey(e) && !e.ctrlKey && !e.altKey && !e.metaKey) {
    e.preventDefault();
    cycleFocus(root, e.shiftKey);
  } else if (e.key === "Escape") {
    e.preventDefault();
    top.close();
  } else if (isMenuKey(e) && !isEditable(document.activeElement)) {
    e.preventDefault();
  }
  return true;
}

function join(me: Modal): void {
  if (stack.length === 0) {
    stopKeys = addKeyHandler("modal", modalKey);
    document.addEventListener("focusin", onFocusIn);
  }
  const at = me.above ? stack.length : stack.findIndex((m) => m.above);
  stack.splice(at < 0 ? stack.length : at, 0, me);
  changed();
}

function leave(me: Modal): void {
  const at = stack.indexOf(me);
  if (at >= 0) stack.splice(at, 1);
  if (stack.length === 0) {
    stopKeys?.();
    stopKeys = null;
    document.removeEventListener("focusin", onFocusIn);
  }
  changed();
}

/** Where a modal is drawn: its place in the stack above the window's base for modals. */
export interface ModalPlace {
  /** 0 for the lowest open modal, one more for each above it. */
  level: number;
  /** The style that draws it at its place (below the drop overlay and the toasts). */
  style: CSSProperties;
}

/**
 * Where the focus goes when a modal closes with nothing left to give it back to: the window's
 * main view (the family list), which the root names.
 */
let focusHome: (() => void) | null = null;
export function setFocusHome(home: (() => void) | null): void {
  focusHome = home;
}

/** Gives the focus to the window's main view (for a menu whose opener has gone meanwhile). */
export function focusMainView(): void {
  focusHome?.();
}

/**
 * What each closed modal gave the focus back to, by its element. A modal opened from inside
 * another that has closed since (the guide from Settings, a sheet under the guide) gives it
 * back to where that one would have.
 */
const closedReturns = new WeakMap<Element, Element | null>();
function resolveReturn(to: Element | null): Element | null {
  for (let hops = 0; to && hops < 8; hops++) {
    let owner: Element | null = to;
    while (owner && !closedReturns.has(owner)) owner = owner.parentElement;
    if (!owner) return to;
    to = closedReturns.get(owner) ?? null;
  }
  return to;
}

const BASE_Z = 60;
const MAX_Z = 69;

/**
 * Joins the modal drawn in `ref` to the stack while it is shown. `ref`'s element needs tabIndex
 * -1, so that it can hold the focus itself when it has no control. On top, it takes the focus
 * as it opens (its first control, one marked `data-initial-focus`, or one that took it itself)
 * and gives it back to where it was as it closes. `onClose` is what Escape does.
 */
export function useModal(ref: RefObject<HTMLElement | null>, onClose: () => void, options: { above?: boolean } = {}): ModalPlace {
  const latestClose = useRef(onClose);
  latestClose.current = onClose;
  const entry = useRef<Modal | null>(null);
  entry.current ??= { root: ref, close: () => latestClose.current(), above: options.above ?? false, lastFocus: null };
  // Read while rendering, before a control of the modal can take the focus on its own.
  const before = useRef<Element | null | undefined>(undefined);
  if (before.current === undefined) before.current = document.activeElement;

  useLayoutEffect(() => {
    const me = entry.current!;
    const root = ref.current;
    const now = document.activeElement;
    const inside = !!root && !!now && root.contains(now);
    // Another view may already have put the focus back where its own part was (a menu that
    // closed to open this modal): that is where the focus was.
    const returnTo = !inside && now && now !== document.body ? now : before.current;
    join(me);
    if (topModal() === me) {
      if (inside) me.lastFocus = now as HTMLElement;
      else refocusTop();
    } else if (!rootOf(topModal())?.contains(document.activeElement)) {
      // Opened under a modal that stays above: that one keeps the focus.
      refocusTop();
    }

    return () => {
      const wasTop = topModal() === me;
      const active = document.activeElement;
      const here = !active || active === document.body || (!!root && root.contains(active));
      const to = resolveReturn(returnTo ?? null);
      if (root) closedReturns.set(root, to);
      leave(me);
      if (!wasTop || !here) return;
      const next = rootOf(topModal());
      // Back where it was, when that is still there and under no other modal; else into the
      // modal that is on top now; with none left, to the main view rather than the page.
      if (to instanceof HTMLElement && to !== document.body && to.isConnected && (!next || next.contains(to))) {
        to.focus({ preventScroll: true });
      } else if (next) {
        refocusTop();
      } else {
        focusHome?.();
      }
    };
  }, [ref]);

  const level = Math.max(0, useSyncExternalStore(subscribe, () => stack.indexOf(entry.current!)));
  return { level, style: { zIndex: Math.min(MAX_Z, BASE_Z + level) } };
}
