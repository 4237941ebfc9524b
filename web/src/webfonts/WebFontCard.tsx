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

const keepSelection = (e: MouseEvent) => e.stopPropagation();

function StatusControl(p: { entry: CatalogEntry; busy: boolean; add: () => void }) {
  if (p.busy) {
    return (
      <span className="status busy" title="Adding…" onMouseDown={keepSelection} onDoubleClick={keepSelection}>
        <Spinner size={11} className="spin" />
      </span>
    );
  }
  if (p.entry.installed) {
    return <span className="status on" title="In your library and active" onMouseDown={keepSelection} onDoubleClick={keepSelection} />;
  }
  return (
    <button
      className="status"
      title="Add to library and activate"
      aria-label="Add to library and activate"
      onMouseDown={keepSelection}
      onDoubleClick={keepSelection}
      onClick={(e) => {
        e.stopPropagation();
        p.add();
      }}
    />
  );
}

function AddControl(p: { entry: CatalogEntry; busy: boolean; add: () => void }) {
  if (p.entry.installed) {
    return (
      <span className="added" title="In your library" onMouseDown={keepSelection} onDoubleClick={keepSelection}>
        <Check size={13} />
      </span>
    );
  }
  return (
    <button
      className="icon-btn add"
      title="Add to library and activate"
      aria-label="Add to library and activate"
      disabled={p.busy}
      onMouseDown={keepSelection}
      onDoubleClick={keepSelection}
      onClick={(e) => {
        e.stopPropagation();
        p.add();
      }}
    >
      <Plus size={13} />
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
  const common = {
    title: entryTooltip(entry),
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
        <div className="card-head">
          <StatusControl entry={entry} busy={p.busy} add={add} />
          <span className="fmt">{variable ? "V" : "T\u0442"}</span>
          <span className="name">
            {entry.family} <span className="info">({entry.styles})</span>
          </span>
          <AddControl entry={entry} busy={p.busy} add={add} />
        </div>
        <div className={`card-preview${previewClass}`} style={previewStyle}>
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
      <div className="row-status">
        <StatusControl entry={entry} busy={p.busy} add={add} />
      </div>
      <div className="row-body">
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
      <div className="row-actions">
        <AddControl entry={entry} busy={p.busy} add={add} />
      </div>
    </div>
  );
});
