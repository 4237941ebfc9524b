// The sheets open in the window, in the order they opened: the last one is on top, draws above
// the others whatever its place in the document, and is the one Escape closes. Every sheet
// joins through the `Sheet` frame, so views that open their own sheets need nothing more.
import { useLayoutEffect, useRef, useSyncExternalStore } from "react";

interface OpenSheet {
  close(): void;
}

const open: OpenSheet[] = [];
const listeners = new Set<() => void>();
const changed = () => listeners.forEach((l) => l());

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Whether any sheet is open. */
export const anySheetOpen = (): boolean => open.length > 0;

/** Closes the sheet on top, as its own way out would; answers whether there was one. */
export function closeTopSheet(): boolean {
  const top = open.at(-1);
  top?.close();
  return top !== undefined;
}

/**
 * Registers the calling sheet while it is shown and answers its level: 0 for the lowest open
 * sheet, one more for each sheet opened after it.
 */
export function useSheetLevel(onClose: () => void): number {
  const latestClose = useRef(onClose);
  latestClose.current = onClose;
  const entry = useRef<OpenSheet | null>(null);
  entry.current ??= { close: () => latestClose.current() };

  useLayoutEffect(() => {
    const me = entry.current!;
    open.push(me);
    changed();
    return () => {
      const at = open.indexOf(me);
      if (at >= 0) open.splice(at, 1);
      changed();
    };
  }, []);

  const level = useSyncExternalStore(subscribe, () => open.indexOf(entry.current!));
  return Math.max(0, level);
}
