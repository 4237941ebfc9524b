// The window's one polite live region: what a key changed away from the focus (an activation, a
// removal, a kit exported, an import finished, a rename saved) is read out once, in the words
// the page shows for it.
import { useEffect, useState } from "react";
import { createPortal } from "react-dom";
import { useTopModalRoot } from "./modal";

type Listener = (text: string) => void;
const listeners = new Set<Listener>();

/** Has `text` read out by the live region (nothing while none is drawn). */
export function announce(text: string): void {
  const t = text.trim();
  if (t !== "") listeners.forEach((l) => l(t));
}

/** Hears every announcement (the live region, and tests); answers its removal. */
export function onAnnounce(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Blank for a moment between two texts, so the same text said twice is read twice. */
export const ANNOUNCE_GAP_MS = 50;

/** The live region; the root draws one. */
export function LiveRegion() {
  const [text, setText] = useState("");
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const listener: Listener = (t) => {
      setText("");
      clearTimeout(timer);
      timer = setTimeout(() => setText(t), ANNOUNCE_GAP_MS);
    };
    const stop = onAnnounce(listener);
    return () => {
      clearTimeout(timer);
      stop();
    };
  }, []);
  // A modal dialog hides the rest of the window from screen readers: the region lives inside the
  // modal on top while there is one.
  const host = useTopModalRoot();
  const region = (
    <div className="sr-only" role="status" aria-live="polite" aria-atomic="true">
      {text}
    </div>
  );
  return host ? createPortal(region, host) : region;
}
