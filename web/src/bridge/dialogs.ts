// The shell's open and message dialogs, and window dragging.
import { invoke } from "./transport";
import { texts } from "./normalise";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
}

/**
 * Runs a call that shows one of the shell's dialogs and puts the keyboard focus back on the
 * element that had it before, once the dialog has closed: the window gets the focus back from
 * the dialog, but not always on the element it had.
 */
export async function keepingFocus<T>(call: () => Promise<T>): Promise<T> {
  const before = typeof document === "undefined" ? null : document.activeElement;
  try {
    return await call();
  } finally {
    const now = document.activeElement;
    if (before instanceof HTMLElement && before !== now && before.isConnected && (!now || now === document.body)) {
      before.focus({ preventScroll: true });
    }
  }
}

/** The open dialog: the chosen paths (empty when cancelled). */
export async function openDialog(options: OpenOptions): Promise<string[]> {
  const answer = await keepingFocus(() => invoke<unknown>("plugin:dialog|open", {
    title: options.title ?? "",
    multiple: options.multiple ?? false,
    directory: options.directory ?? false,
    filters: options.filters ?? [],
  }));
  if (typeof answer === "string") return answer === "" ? [] : [answer];
  return texts(answer);
}

export type MessageKind = "info" | "warning" | "error";

export interface ConfirmOptions {
  title?: string;
  kind?: MessageKind;
  okLabel?: string;
  cancelLabel?: string;
}

/** A message dialog with two buttons; true when the OK button was chosen. */
export async function confirmDialog(message: string, options: ConfirmOptions = {}): Promise<boolean> {
  const named = options.okLabel !== undefined || options.cancelLabel !== undefined;
  const answer = await keepingFocus(() => invoke<unknown>("plugin:dialog|message", {
    message,
    title: options.title ?? "Glyphbarn",
    kind: options.kind ?? "info",
    okLabel: named ? (options.okLabel ?? "Yes") : "Yes",
    cancelLabel: named ? (options.cancelLabel ?? "No") : "No",
  }));
  return answer === true;
}

/** Starts moving the window with the pointer (drag regions). */
export function startDragging(): void {
  invoke("plugin:window|start_dragging").catch(() => undefined);
}
