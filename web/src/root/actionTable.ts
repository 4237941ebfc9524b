// The window's actions by name: the native menu's items and the keyboard's shortcuts run the
// same entries, so a menu item and its key cannot drift apart.

/** The ids of the native menu's items. */
export const menuItems = [
  "import", "add-folder", "smart-filter", "check-docs", "settings", "health", "welcome", "shortcuts", "check-updates",
] as const;
export type MenuItem = (typeof menuItems)[number];

/** Actions that only keys reach. */
export type KeyAction =
  | "focus-search" | "toggle-inspector" | "grid-layout" | "list-layout"
  | "select-all" | "clear-selection" | "toggle-selection-active" | "remove-selection";

export type ActionId = MenuItem | KeyAction;
export type ActionTable = Readonly<Record<ActionId, () => void>>;

export const isMenuItem = (id: string): id is MenuItem => (menuItems as readonly string[]).includes(id);

/** Runs a native menu item; ids the menu does not have do nothing. */
export function runMenuItem(table: ActionTable, id: string): void {
  if (isMenuItem(id)) table[id]();
}
