// The window's one key path. A key goes to the top modal first, then to an open menu, then to
// the window's own keys, then to the view shown in the main area; the first that takes it ends
// its way. One listener on the window, so no order of listeners decides who sees a key.
import { useEffect, useRef } from "react";

export type KeyLayer = "modal" | "menu" | "window" | "view";

/** A text field, where keys edit and the engine's editing menu belongs. */
export const isEditable = (el: Element | null): el is HTMLElement =>
  !!el &&
  (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT" ||
    (el instanceof HTMLElement && el.isContentEditable));

/** The keys that open a context menu from the keyboard: the Menu key and Shift+F10. */
export const isMenuKey = (e: KeyboardEvent): boolean =>
  !e.metaKey && !e.ctrlKey && !e.altKey && (e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey));

/** Answers true when the key was its own: no later layer sees it. */
export type KeyHandler = (e: KeyboardEvent) => boolean;

const ORDER: readonly KeyLayer[] = ["modal", "menu", "window", "view"];
const layers: Record<KeyLayer, KeyHandler[]> = { modal: [], menu: [], window: [], view: [] };
let installed = false;

function onKey(e: KeyboardEvent): void {
  for (const layer of ORDER) {
    // The latest handler of a layer is the one shown (a menu opened after another).
    const handler = layers[layer].at(-1);
    if (handler?.(e)) return;
  }
}

function uninstallIfIdle(): void {
  if (ORDER.some((l) => layers[l].length > 0)) return;
  window.removeEventListener("keydown", onKey);
  installed = false;
}

/** Adds a handler to a layer; answers its removal. */
export function addKeyHandler(layer: KeyLayer, handler: KeyHandler): () => void {
  layers[layer].push(handler);
  if (!installed) {
    window.addEventListener("keydown", onKey);
    installed = true;
  }
  return () => {
    const at = layers[layer].lastIndexOf(handler);
    if (at >= 0) layers[layer].splice(at, 1);
    uninstallIfIdle();
  };
}

/** A component's handler in a layer for as long as it is shown; the latest `handler` answers. */
export function useKeyLayer(layer: KeyLayer, handler: KeyHandler): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => addKeyHandler(layer, (e) => latest.current(e)), [layer]);
}
