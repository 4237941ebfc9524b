// One family in the table (FamilyRow) or the grid (FamilyCard). Texts from fonts are text only.
import { memo, type DragEvent, type MouseEvent } from "react";
import { Lock, Star } from "lucide-react";
import type { FamilySummary } from "../bridge/types";
import { setFamilyDragData } from "../constants/tables";
import { libraryFaceLoader, useLibraryFace, type LoadGate } from "../faces/loader";
import { iconGlyphs, previewFontFamily, previewText } from "../faces/preview";
import { ActivationDot, activationState } from "./ActivationDot";

export interface ItemHandlers {
  onSelect: (name: string, mode: "only" | "toggle" | "range") => void;
  onOpen: (name: string) => void;
  onToggleActive: (family: FamilySummary) => void;
  onStar: (family: FamilySummary) => void;
  onContextMenu: (name: string, x: number, y: number) => void;
  dragNames: (name: string) => string[];
}

export interface ItemProps {
  family: FamilySummary;
  index: number;
  selected: boolean;
  /** The focused family: its element is the list's one stop of the Tab order. */
  current: boolean;
  sample: string;
  size: number;
  /** Open while the list may load faces (not while it scrolls fast); the same object throughout. */
  mayLoad: LoadGate;
  /** Place in the list, as plain numbers so an item redraws only when its own inputs change. */
  top: number;
  height: number;
  /** Cards only; a row spans the list's width. */
  left?: number;
  width?: number;
  handlers: ItemHandlers;
  /** Changes whenever icon glyphs arrive, so items redraw. */
  glyphVersion: number;
  /** The id of the words a screen reader hears after the name (what a removal just did). */
  describedBy?: string;
}

// The icons are the same elements every time: a row or card that comes to show another family
// as the list scrolls leaves them as they are instead of building them again.
const starOn = <Star size={13} fill="currentColor" aria-hidden="true" />;
const starOff = <Star size={13} fill="none" aria-hidden="true" />;
const cardStar = <Star className="card-star" size={12} fill="currentColor" aria-hidden="true" />;
const cardLock = <Lock className="card-lock" size={12} aria-hidden="true" />;

/** What a screen reader reads for a row or card: the family, then its activation state. */
export const familyLabel = (f: FamilySummary): string => `${f.name}, ${activationState(f)}${f.starred ? ", starred" : ""}`;

const modeOf = (e: MouseEvent): "only" | "toggle" | "range" =>
  e.metaKey || e.ctrlKey ? "toggle" : e.shiftKey ? "range" : "only";

function useItemEvents(p: ItemProps) {
  const f = p.family;
  const h = p.handlers;
  return {
    onMouseDown: (e: MouseEvent) => {
      if (e.button !== 0) return;
      const mode = modeOf(e);
      // Pressing on a family of the selection may start a drag of the whole selection: the
      // family becomes the only selected one on the click that follows instead.
      if (mode === "only" && p.selected) return;
      h.onSelect(f.name, mode);
    },
    onClick: (e: MouseEvent) => {
      if (e.button === 0 && modeOf(e) === "only" && p.selected) h.onSelect(f.name, "only");
    },
    onDoubleClick: () => h.onOpen(f.name),
    onContextMenu: (e: MouseEvent) => {
      e.preventDefault();
      e.stopPropagation();
      if (!p.selected) h.onSelect(f.name, "only");
      h.onContextMenu(f.name, e.clientX, e.clientY);
    },
    draggable: !f.system,
    onDragStart: (e: DragEvent) => {
      if (f.system) {
        e.preventDefault();
        return;
      }
      setFamilyDragData(e.dataTransfer, h.dragNames(f.name));
      e.dataTransfer.effectAllowed = "copy";
    },
  };
}

function Preview(p: ItemProps & { role?: "gridcell" }) {
  const loaded = useLibraryFace(p.family.defaultId, p.mayLoad);
  const font = previewFontFamily(p.family, libraryFaceLoader);
  const text = previewText(p.family, p.sample, iconGlyphs);
  // The face's state for checks from outside (end-to-end flows): loaded, failed or pending.
  const state = loaded ? "loaded" : libraryFaceLoader.hasFailed(p.family.defaultId) ? "failed" : "pending";
  return (
    <div
      role={p.role}
      // Showing the family's own name (or icons), the preview would only repeat the name.
      aria-hidden={text === p.family.name || p.family.classification === "Icon" || undefined}
      className={`preview${font === null ? " pending" : ""}`}
      style={{ fontFamily: font ?? undefined, fontSize: p.size }}
      data-face={p.family.defaultId}
      data-face-state={state}
    >
      {text}
    </div>
  );
}

const dateFormat = new Intl.DateTimeFormat(undefined, { dateStyle: "medium" });
export const addedText = (added: number): string => (added > 0 ? dateFormat.format(new Date(added * 1000)) : "—");

export const FamilyRow = memo(function FamilyRow(p: ItemProps) {
  const f = p.family;
  const ev = useItemEvents(p);
  return (
    <div
      role="row"
      aria-rowindex={p.index + 2}
      aria-selected={p.selected}
      aria-label={familyLabel(f)}
      aria-describedby={p.describedBy}
      data-family={f.name}
      tabIndex={p.current ? 0 : -1}
      className={`family-row${p.index % 2 === 1 ? " odd" : ""}${p.selected ? " selected" : ""}${f.starred ? " starred" : ""}`}
      style={{ position: "absolute", top: p.top, left: 0, right: 0, height: p.height }}
      {...ev}
    >
      <span className="col-dot" role="gridcell"><ActivationDot family={f} onToggle={p.handlers.onToggleActive} tabIndex={p.current ? 0 : -1} /></span>
      <span className="col-name" role="gridcell">{f.name}</span>
      <span className="col-preview" role="gridcell"><Preview {...p} /></span>
      <span className="col-styles" role="gridcell">{f.styles}</span>
      <span className="col-star" role="gridcell">
        {!f.system && (
          <button
            type="button"
            className={`icon-btn star${f.starred ? " on" : ""}`}
            tabIndex={p.current ? 0 : -1}
            title={f.starred ? "Unstar" : "Star"}
            aria-label={`${f.starred ? "Unstar" : "Star"} ${f.name}`}
            onMouseDown={(e) => e.stopPropagation()}
            onDoubleClick={(e) => e.stopPropagation()}
            onClick={(e) => {
              e.stopPropagation();
              p.handlers.onStar(f);
            }}
          >
            {f.starred ? starOn : starOff}
          </button>
        )}
      </span>
      <span className="col-category" role="gridcell">{f.classification || "—"}</span>
      <span className="col-added" role="gridcell">{addedText(f.added)}</span>
    </div>
  );
});

export const FamilyCard = memo(function FamilyCard(p: ItemProps) {
  const f = p.family;
  const ev = useItemEvents(p);
  return (
    // A card is a row of the grid: its head and its preview are the cells.
    <div
      role="row"
      aria-rowindex={p.index + 1}
      aria-selected={p.selected}
      aria-label={familyLabel(f)}
      aria-describedby={p.describedBy}
      data-family={f.name}
      tabIndex={p.current ? 0 : -1}
      className={`family-card${p.selected ? " selected" : ""}`}
      style={{ position: "absolute", top: p.top, left: p.left, width: p.width, height: p.height }}
      {...ev}
    >
      <div className="card-head" role="gridcell">
        <ActivationDot family={f} onToggle={p.handlers.onToggleActive} tabIndex={p.current ? 0 : -1} />
        {f.variable ? (
          <span className="format-mark" title="Variable font" aria-hidden="true">V</span>
        ) : (
          <span className="format-mark" title="Static font" aria-hidden="true">Tт</span>
        )}
        <span className="card-name">{f.name} ({f.styles})</span>
        {f.starred && cardStar}
        {f.system && cardLock}
      </div>
      <Preview {...p} role="gridcell" />
    </div>
  );
});
