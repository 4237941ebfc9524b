// The native side's events and the web view's file drags, read once and handed to the window.
import { useEffect, useLayoutEffect, useRef } from "react";
import * as n from "../bridge/normalise";
import { listen } from "../bridge/transport";
import type { AutoActivated, ImportProgress, UpdateInfo } from "../bridge/types";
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

/** The drop target under the pointer of a drag payload. */
const targetAt = (p: unknown) => {
  const { position } = n.fileDrag(p);
  return dropTargetOf(elementAtScreenPoint(position.x, position.y));
};

/** Listens for the window's lifetime; each event reaches the handlers of the latest render. */
export function useNativeEvents(handlers: NativeEventHandlers): void {
  const current = useRef(handlers);
  useLayoutEffect(() => {
    current.current = handlers;
  });

  useEffect(() => {
    const h = () => current.current;
    const off = [
      listen("fonts://changed", () => h().libraryChanged()),
      listen("import://progress", (p) => h().importProgress(n.importProgress(p))),
      listen("auto://activated", (p) => h().autoActivated(n.autoActivated(p))),
      listen("update://available", (p) => {
        const u = n.updateInfo(p);
        if (u) h().updateAvailable(u);
      }),
      listen("open-documents", (p) => {
        const paths = n.texts(p);
        if (paths.length > 0) h().openDocuments(paths);
      }),
      listen("menu", (p) => {
        if (typeof p === "string") h().menu(p);
      }),
      listen("shell://drag-enter", (p) => h().dragOver(targetAt(p))),
      listen("shell://drag-over", (p) => h().dragOver(targetAt(p))),
      listen("shell://drag-leave", () => h().dragLeave()),
      listen("shell://drag-drop", (p) => h().drop(n.fileDrag(p).paths, targetAt(p))),
    ];
    return () => off.forEach((f) => f());
  }, []);
}
