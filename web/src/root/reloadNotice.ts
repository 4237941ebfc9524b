// The shell reloads the page when its process ended and says so, once the page has loaded, with
// the event "shell://reloaded-after-error". That can come before the root has mounted and
// subscribed, so the notice is caught from the start and kept until the root shows it.
import { onEvent } from "../bridge/events";

export const RELOADED_AFTER_ERROR = "shell://reloaded-after-error" as const;
export const RELOADED_AFTER_ERROR_TEXT = "The window was reloaded after an error";

let pending = false;
let show: (() => void) | null = null;

onEvent(RELOADED_AFTER_ERROR, () => {
  if (show) show();
  else pending = true;
});

/** Calls `fn` for the notice, at once when it came before; answers the unsubscribe function. */
export function onReloadedAfterError(fn: () => void): () => void {
  show = fn;
  if (pending) {
    pending = false;
    fn();
  }
  return () => {
    if (show === fn) show = null;
  };
}
