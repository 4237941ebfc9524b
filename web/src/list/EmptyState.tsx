import { useId } from "react";
import { Plus } from "lucide-react";
import type { EmptyHint } from "./emptyHint";

const texts: Record<EmptyHint, [string, string]> = {
  library: [
    "Your font library is empty",
    "Drop font files, folders or .zip archives anywhere in this window, add a folder to browse it in place, or get fonts from Google Fonts.",
  ],
  system: ["Indexing system fonts…", "This takes a moment the first time."],
  folder: ["No fonts in this folder yet", "Fonts you put in this folder show up here automatically."],
  filter: ["No Fonts", "Try a different search or clear the filters."],
};

export interface EmptyStateProps {
  hint: EmptyHint;
  addFonts: () => void;
  addFolder: () => void;
  /** The element the list's focus goes to when the empty state replaces it. */
  focusRef?: (el: HTMLElement | null) => void;
  /**
   * Words a screen reader hears after the name of the element that takes the focus here (what
   * the removal that emptied the list did); a new id for each time.
   */
  words?: { id: number; text: string } | null;
  onFocus?: (target: EventTarget) => void;
  onBlur?: (target: EventTarget) => void;
}

/**
 * What the list shows when it has no family. Its first control (or, without one, the box, which
 * a screen reader reads by its heading and text) is where the focus goes when the empty state
 * replaces a list that held it. An element carrying words is another element than the one
 * without them: the engine tells a screen reader of no description given to an element it knows.
 */
export function EmptyState(p: EmptyStateProps) {
  const [heading, text] = texts[p.hint];
  const headingId = useId();
  const textId = useId();
  const wordsId = useId();
  const words = p.words ?? null;
  const buttons = p.hint === "library";
  const describedBy = (own?: string) => [own, words ? wordsId : undefined].filter(Boolean).join(" ") || undefined;
  return (
    <div
      className="empty-hint"
      data-hint={p.hint}
      onFocus={(e) => p.onFocus?.(e.target)}
      onBlur={(e) => p.onBlur?.(e.target)}
    >
      <div
        key={buttons ? "box" : `box-${words?.id ?? 0}`}
        ref={buttons ? undefined : p.focusRef}
        className="empty-box"
        // Without a control the box itself takes the focus, named by its heading.
        role={buttons ? undefined : "note"}
        aria-labelledby={buttons ? undefined : headingId}
        aria-describedby={buttons ? undefined : describedBy(textId)}
        tabIndex={buttons ? undefined : -1}
      >
        <h2 id={headingId}>{heading}</h2>
        <p id={textId}>{text}</p>
        {buttons && (
          <div className="empty-buttons">
            <button
              key={`add-${words?.id ?? 0}`}
              ref={p.focusRef}
              className="btn primary"
              aria-describedby={describedBy()}
              onClick={p.addFonts}
            >
              <Plus size={14} /> Add Fonts…
            </button>
            <button className="btn" onClick={p.addFolder}>Add Folder…</button>
          </div>
        )}
      </div>
      {words && <span id={wordsId} hidden>{words.text}</span>}
    </div>
  );
}
