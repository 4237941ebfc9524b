import { useState } from "react";
import { Plus } from "lucide-react";
import { usePlatformText } from "../text/platform";

/** The "+" button with Add Fonts… and Add Folder…; closes when the pointer leaves it. */
export function AddMenu(p: { addFonts: () => void; addFolder: () => void }) {
  const [open, setOpen] = useState(false);
  const { keys } = usePlatformText();
  const choose = (act: () => void) => {
    setOpen(false);
    act();
  };
  return (
    <div className="add-menu" style={{ position: "relative" }} onMouseLeave={() => setOpen(false)}>
      <button
        type="button"
        className="square"
        title="Add Fonts"
        aria-label="Add Fonts"
        onClick={(e) => {
          e.stopPropagation();
          setOpen((o) => !o);
        }}
      >
        <Plus size={16} />
      </button>
      {open && (
        <div className="menu popover" role="menu" style={{ right: 0 }} onClick={(e) => e.stopPropagation()}>
          <button role="menuitem" onClick={() => choose(p.addFonts)}>
            Add Fonts… <span className="key-hint">{keys("⌘O")}</span>
          </button>
          <button role="menuitem" onClick={() => choose(p.addFolder)}>
            Add Folder… <span className="key-hint">{keys("⇧⌘O")}</span>
          </button>
        </div>
      )}
    </div>
  );
}
