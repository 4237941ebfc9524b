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

export function EmptyState(p: { hint: EmptyHint; addFonts: () => void; addFolder: () => void }) {
  const [heading, text] = texts[p.hint];
  return (
    <div className="empty-hint" data-hint={p.hint}>
      <div className="empty-box">
        <h2>{heading}</h2>
        <p>{text}</p>
        {p.hint === "library" && (
          <div className="empty-buttons">
            <button className="btn primary" onClick={p.addFonts}>
              <Plus size={14} /> Add Fonts…
            </button>
            <button className="btn" onClick={p.addFolder}>Add Folder…</button>
          </div>
        )}
      </div>
    </div>
  );
}
