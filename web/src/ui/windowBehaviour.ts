// Window-wide behaviour the page installs once at start.
import { startDragging } from "../bridge/dialogs";

const interactive = "button, input, textarea, select, a, [contenteditable], [data-no-drag]";

/**
 * A pressed button keeps the keyboard focus where it was: on this system a clicked button
 * would take the focus, so Enter or Space would press it again instead of reaching the
 * window's key handler (a clicked activation dot would toggle its family once more on the
 * Enter meant for the selection). Keyboard focus by Tab is unaffected; a draggable button keeps
 * its default press so a drag can still start from it.
 */
export function keepFocusOnButtonPress(e: MouseEvent): void {
  const target = e.target instanceof Element ? e.target : null;
  const button = target?.closest("button, [role='button']");
  if (
    button &&
    button.getAttribute("draggable") !== "true" &&
    !target!.closest("input, textarea, select, [contenteditable]")
  ) {
    e.preventDefault();
  }
}

/** A primary press on a drag region (and not on a control inside it) moves the window. */
export function dragRegionPress(e: MouseEvent): void {
  if (e.button !== 0) return;
  const target = e.target instanceof Element ? e.target : null;
  if (!target?.closest("[data-drag-region]")) return;
  if (target.closest(interactive)) return;
  e.preventDefault();
  startDragging();
}

export function installWindowBehaviour(doc: Document = document): () => void {
  const onDown = (e: MouseEvent) => {
    keepFocusOnButtonPress(e);
    dragRegionPress(e);
  };
  doc.addEventListener("mousedown", onDown, true);
  return () => doc.removeEventListener("mousedown", onDown, true);
}
