// Context menus from the keyboard (Shift+F10, the Menu key). The focused item gets the event a
// secondary click sends it, so the keyboard opens the very menu the pointer would; an item
// without a menu of its own leaves the key to the selected families.

/** Where a menu opened from the keyboard for `el` goes: just below its start. */
export function menuPoint(el: Element): { x: number; y: number } {
  const r = el.getBoundingClientRect();
  return { x: Math.round(r.left + Math.min(16, r.width / 2)), y: Math.round(r.bottom) };
}

/** Sends `el` a secondary click's menu event; answers whether a handler of the page took it. */
export function contextMenuOn(el: Element): boolean {
  const { x, y } = menuPoint(el);
  const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2, clientX: x, clientY: y });
  return !el.dispatchEvent(e);
}

export interface FamilyMenuTarget {
  /** The drawn element of the focused family, if it is drawn. */
  focusedItem: Element | null;
  /** The families the menu applies to (the focused family or the selection); empty: none. */
  families: string[];
  /** The list, whose top corner takes the menu when the focused family is not drawn. */
  list: Element | null;
  open(x: number, y: number, families: string[]): void;
}

/**
 * Opens the context menu of the focused element when it has one, else that of the selected
 * families (`family` is null outside the library's views). Answers whether a menu opened.
 */
export function openMenuFromKeyboard(active: Element | null, family: FamilyMenuTarget | null): boolean {
  if (active && active !== document.body && active !== document.documentElement && contextMenuOn(active)) return true;
  if (!family || family.families.length === 0) return false;
  if (family.focusedItem && contextMenuOn(family.focusedItem)) return true;
  const r = family.list?.getBoundingClientRect();
  family.open(Math.round((r?.left ?? 0) + 16), Math.round((r?.top ?? 0) + 16), family.families);
  return true;
}
