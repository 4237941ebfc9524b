// The native side's events and the web view's file drags, read once and handed to the window.
import { useEffect, useLayoutEffect, useRef } from "react";
import { onEvent } from "../bridge/events";
import type { AutoActivated, ImportProgress, ScreenPoint, UpdateInfo } from "../bridge/types";
import { dropTargetOf, elementAtScreenPoint } from "./drops";

export interface NativeEventHandlers {
  /** "fonts://changed". */
  libraryChanged(): void;
  importProgress(progress: ImportProgress): void;
  autoActivated(activation: AutoActivated): void;
  updateAvailable(update: UpdateInfo): void;
  /** Documents opened with the application; never an empty list. */
  openDocuments(paths: string[]): void;
  /** The id of a native menu item. */
  menu(id: string): void;
  /** Files dragged from outside entered or moved over the window; the drop target under the pointer. */
  dragOver(target: string | null): void;
  dragLeave(): void;
  drop(paths: string[], target: string | null): void;
}

/** The drop target under the pointer of a drag. */
const targetAt = (position: ScreenPoint) => dropTargetOf(elementAtScreenPoint(position.x, position.y));

/** Listens for the window's lifetime; each event reaches the handlers of the latest render. */
export function useNativeEvents(handlers: NativeEventHandlers): void {
  const current = useRef(handlers);
  useLayoutEffect(() => {
    current.current = handlers;
  });

  useEffect(() => {
    const h = () => current.current;
    const off = [
      onEvent("fonts://changed", () => h().libraryChanged()),
      onEvent("import://progress", (progress) => h().importProgress(progress)),
      onEvent("auto://activated", (activation) => h().autoActivated(activation)),
      onEvent("update://available", (update) => {
        if (update) h().updateAvailable(update);
      }),
      onEvent("open-documents", (paths) => {
        if (paths.length > 0) h().openDocuments(paths);
      }),
      onEvent("menu", (id) => {
        if (id !== null) h().menu(id);
      }),
      onEvent("shell://drag-enter", (drag) => h().dragOver(targetAt(drag.position))),
      onEvent("shell://drag-over", (position) => h().dragOver(targetAt(position))),
      onEvent("shell://drag-leave", () => h().dragLeave()),
      onEvent("shell://drag-drop", (drag) => h().drop(drag.paths, targetAt(drag.position))),
    ];
    return () => off.forEach((f) => f());
  }, []);
}
