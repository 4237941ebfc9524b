// The keyboard focus of a modal sheet: it moves inside when the sheet opens, Tab and Shift+Tab
// go round the sheet's own controls, and when the sheet closes the focus goes back to where it
// was. Sheets opened over one another each keep their own; only the top one holds Tab.
import { useLayoutEffect, useRef, type RefObject } from "react";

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
    el.focus();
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
}

const modals: Modal[] = [];

/**
 * Gives the sheet drawn in `ref` the keyboard focus for as long as it is shown. `ref`'s element
 * needs tabIndex -1, so that it can hold the focus itself when it has no control. The first
 * control takes the focus when the sheet opens, unless one inside already has it (autoFocus) or
 * the sheet marks another with `data-initial-focus`.
 */
export function useModalFocus(ref: RefObject<HTMLElement | null>): void {
  // Read while rendering, before a control of the sheet can take the focus on its own.
  const before = useRef<Element | null | undefined>(undefined);
  if (before.current === undefined) before.current = document.activeElement;

  useLayoutEffect(() => {
    const root = ref.current;
    if (!root) return undefined;
    const me: Modal = { root: ref };
    modals.push(me);

    const now = document.activeElement;
    const inside = !!now && root.contains(now);
    // Another view may already have put the focus back where its own part was (a menu that
    // closed to open this sheet): that is where the focus was.
    const returnTo = !inside && now && now !== document.body ? now : before.current;
    if (!inside) {
      const marked = root.querySelector<HTMLElement>("[data-initial-focus]");
      if (!(marked && focusFirstOf([marked])) && !focusFirstOf(tabbables(root))) root.focus();
    }

    const onKey = (e: KeyboardEvent) => {
      if (!isTabKey(e) || e.ctrlKey || e.altKey || e.metaKey || modals.at(-1) !== me || e.defaultPrevented) return;
      e.preventDefault();
      cycleFocus(root, e.shiftKey);
    };
    document.addEventListener("keydown", onKey);

    return () => {
      document.removeEventListener("keydown", onKey);
      const at = modals.indexOf(me);
      if (at >= 0) modals.splice(at, 1);
      // Back where it was, unless the focus has meanwhile been put somewhere else on purpose.
      const active = document.activeElement;
      const here = !active || active === document.body || root.contains(active);
      if (here && returnTo instanceof HTMLElement && returnTo.isConnected) returnTo.focus({ preventScroll: true });
    };
  }, [ref]);
}
