// One catalogue family as a grid card or a list row: its status, its add control and its preview
// in the family's own face. Texts from catalogues are text only.
import { memo, type MouseEvent } from "react";
import { Check, Plus } from "lucide-react";
import type { CatalogEntry } from "../bridge/types";
import { cssFamily } from "../text/css";
import { Spinner } from "../ui/icons";
import { defaultVariant } from "./model";
import { useWebPreview } from "./previews";

export const CARD_PREVIEW_DELAY_MS = 60;
const INTERFACE_FONT = "system-ui, sans-serif";

export interface CardHandlers {
  select: (entry: CatalogEntry) => void;
  open: (entry: CatalogEntry) => void;
  add: (entry: CatalogEntry) => void;
}

export interface WebFontCardProps {
  entry: CatalogEntry;
  /** Place in the shown list. */
  index: number;
  grid: boolean;
  selected: boolean;
  busy: boolean;
  sample: string;
  size: number;
  top: number;
  left: number;
  width: number;
  height: number;
  handlers: CardHandlers;
}

/** The tooltip of a card or row: the category, then the designers when there are some. */
export const entryTooltip = (e: CatalogEntry): string => (e.designers ? `${e.category} · ${e.designers}` : e.category);

/** What a card says of its family's state: the words of its status control. */
export const entryState = (e: CatalogEntry, busy: boolean): string =>
  busy ? "Adding…" : e.installed ? "In your library and active" : "Not in your library";

/** The name of a control that adds the family: the family first, so the cards' controls differ. */
const addLabel = (e: CatalogEntry) => `Add ${e.family} to library and activate`;

const keepSelection = (e: MouseEvent) => e.stopPropagation();

/**
 * The dot adds the family too, but only for the pointer: the add control is the card's one
 * control for it, so the keyboard and screen readers meet one "Add" per card.
 */
function StatusControl(p: { entry: CatalogEntry; busy: boolean; add: () => void }) {
  if (p.busy) {
    return (
      <span className="status busy" title="Adding…" onMouseDown={keepSelection} onDoubleClick={keepSelection}>
        <Spinner size={11} className="spin" aria-hidden="true" />
      </span>
    );
  }
  if (p.entry.installed) {
    return <span className="status on" title="In your library and active" onMouseDown={keepSelection} onDoubleClick={keepSelection} />;
  }
  return (
    <span
      className="status add"
      title="Add to library and activate"
      aria-hidden="true"
      onMouseDown={(e) => {
        // Nor does the press move the focus to the card, as a press on a button would not.
        e.preventDefault();
        keepSelection(e);
      }}
      onDoubleClick={keepSelection}
      onClick={(e) => {
        e.stopPropagation();
        p.add();
      }}
    />
  );
}

function AddControl(p: { entry: CatalogEntry; busy: boolean; add: () => void; tabIndex: number }) {
  if (p.entry.installed) {
    return (
      <span className="added" title="In your library" onMouseDown={keepSelection} onDoubleClick={keepSelection}>
        <Check size={13} aria-hidden="true" />
      </span>
    );
  }
  return (
    <button
      className="icon-btn add"
      title="Add to library and activate"
      aria-label={addLabel(p.entry)}
      tabIndex={p.tabIndex}
      disabled={p.busy}
      onMouseDown={keepSelection}
      onDoubleClick={keepSelection}
      onClick={(e) => {
        e.stopPropagation();
        // The button is disabled while the family is added and then goes: the focus stays on
        // its card instead of falling out of the list.
        if (document.activeElement === e.currentTarget) e.currentTarget.closest<HTMLElement>("[data-id]")?.focus({ preventScroll: true });
        p.add();
      }}
    >
      <Plus size={13} aria-hidden="true" />
    </button>
  );
}

export const WebFontCard = memo(function WebFontCard(p: WebFontCardProps) {
  const { entry } = p;
  const text = p.sample || entry.family;
  const face = useWebPreview(entry.provider, entry.id, defaultVariant(entry), text, CARD_PREVIEW_DELAY_MS);
  const previewStyle = {
    fontSize: p.size,
    fontFamily: face ? `${cssFamily(face)}, ${INTERFACE_FONT}` : INTERFACE_FONT,
  };
  const add = () => p.handlers.add(entry);
  // A card is a row of the catalogue's grid, named by its family and its state; the selected
  // one is the grid's stop of the Tab order, its controls the stops after it.
  const stop = p.selected ? 0 : -1;
  const common = {
    title: entryTooltip(entry),
    role: "row",
    "aria-rowindex": p.index + 1,
    "aria-selected": p.selected,
    "aria-label": `${entry.family}, ${entryState(entry, p.busy)}`,
    tabIndex: stop,
    "data-id": entry.id,
    "data-face": face ?? undefined,
    onMouseDown: (e: MouseEvent) => {
      if (e.button === 0) p.handlers.select(entry);
    },
    onDoubleClick: () => p.handlers.open(entry),
  };
  const previewClass = face ? "" : " pending";
  const variable = entry.axes.length > 0;

  if (p.grid) {
    return (
      <div
        className={`card rf${p.selected ? " selected" : ""}`}
        style={{ position: "absolute", top: p.top, left: p.left, width: p.width, height: p.height }}
        {...common}
      >
        <div className="card-head" role="gridcell">
          <StatusControl entry={entry} busy={p.busy} add={add} />
          <span className="fmt" aria-hidden="true">{variable ? "V" : "T\u0442"}</span>
          <span className="name">
            {entry.family} <span className="info">({entry.styles})</span>
          </span>
          <AddControl entry={entry} busy={p.busy} add={add} tabIndex={stop} />
        </div>
        <div className={`card-preview${previewClass}`} style={previewStyle} role="gridcell">
          {text}
        </div>
      </div>
    );
  }
  return (
    <div
      className={`row stacked${p.selected ? " selected" : ""}`}
      style={{ position: "absolute", top: p.top, left: 0, right: 0, height: p.height }}
      {...common}
    >
      <div className="row-status" role="gridcell">
        <StatusControl entry={entry} busy={p.busy} add={add} />
      </div>
      <div className="row-body" role="gridcell">
        <div className="row-meta">
          <span className="name">{entry.family}</span>
          <span className="info">
            {entry.styles} {entry.styles === 1 ? "style" : "styles"} · {entryTooltip(entry)}
          </span>
          {variable && <span className="badge">VAR</span>}
        </div>
        <div className={`preview${previewClass}`} style={previewStyle}>
          {text}
        </div>
      </div>
      <div className="row-actions" role="gridcell">
        <AddControl entry={entry} busy={p.busy} add={add} tabIndex={stop} />
      </div>
    </div>
  );
});
