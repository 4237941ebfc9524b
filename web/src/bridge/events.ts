// The native events the page listens to, each with the reader that gives its payload the page's
// shape. Listeners subscribe through `onEvent`, never to a bare name: the page's tests check
// this table against the events the native side declares, with their payload shapes
// (protocol.test.ts). Listening to another event: one row here.
import { listen } from "./transport";
import * as n from "./normalise";

const nothing = (): null => null;

export const eventReaders = {
  "fonts://changed": nothing,
  "import://progress": n.importProgress,
  "webfont://progress": n.webfontProgress,
  "auto://activated": n.autoActivated,
  "update://available": n.updateInfo,
  "update://progress": n.updateProgress,
  "kit://progress": n.kitProgress,
  "open-documents": n.texts,
  "menu": n.textOrNull,
  "shell://drag-enter": n.fileDrag,
  "shell://drag-over": n.dragPosition,
  "shell://drag-drop": n.fileDrag,
  "shell://drag-leave": nothing,
  "shell://reloaded-after-error": n.reloadNotice,
} satisfies Record<string, (payload: unknown) => unknown>;

export type NativeEvent = keyof typeof eventReaders;
export type EventPayload<E extends NativeEvent> = ReturnType<(typeof eventReaders)[E]>;

/** Subscribes to a native event with its payload read; answers the function that ends it. */
export function onEvent<E extends NativeEvent>(name: E, handler: (payload: EventPayload<E>) => void): () => void {
  const read = eventReaders[name] as (payload: unknown) => EventPayload<E>;
  return listen(name, (payload) => handler(read(payload)));
}
