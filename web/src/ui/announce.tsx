// The window's one polite live region: what a key changed away from the focus (an activation, a
// removal, a kit exported, an import finished, a rename saved) is read out once, in the words
// the page shows for it.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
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

interface Said {
  id: number;
  text: string;
}

/**
 * The live region; the root draws one. Each announcement is a fresh element added to it: the
 * engine tells screen readers of an added element (a text changed in place goes unheard), and
 * the same words said twice are a second element.
 */
export function LiveRegion() {
  const [said, setSaid] = useState<Said | null>(null);
  useEffect(() => {
    let next = 0;
    const stop = onAnnounce((text) => setSaid({ id: ++next, text }));
    return stop;
  }, []);
  // A modal dialog hides the rest of the window from screen readers: the region lives inside the
  // modal on top while there is one. It moves there empty, so a sheet never carries old words.
  // Words said in the same turn the modal changed are new: they go to the new place.
  const host = useTopModalRoot();
  const [shownIn, setShownIn] = useState(host);
  const lastDrawn = useRef(0);
  if (shownIn !== host) {
    setShownIn(host);
    setSaid((s) => (s && s.id > lastDrawn.current ? s : null));
  }
  useLayoutEffect(() => {
    if (said) lastDrawn.current = said.id;
  }, [said]);
  const region = (
    <div className="sr-only" role="status" aria-live="polite">
      {said && shownIn === host && <div key={said.id}>{said.text}</div>}
    </div>
  );
  return host ? createPortal(region, host) : region;
}
