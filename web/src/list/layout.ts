// Geometry of the virtualised family list: the grid of cards and the table of rows.

export const GRID_GAP = 13;
export const MIN_COLUMN = 203;
export const TABLE_OVERSCAN = 4;
export const FAST_SPEED = 3; // px per ms
export const FAST_QUIET_MS = 140;

export const gridColumns = (width: number): number => Math.max(1, Math.floor((width - GRID_GAP) / MIN_COLUMN));
export const cardWidth = (width: number, columns: number): number => (width - GRID_GAP * (columns + 1)) / columns;
export const cardHeight = (size: number): number => Math.round(size * 1.35 + 40);
export const rowHeight = (size: number): number => Math.max(28, Math.round(size * 1.25 + 8));

export interface GridGeometry {
  columns: number;
  cardWidth: number;
  cardHeight: number;
  rows: number;
  height: number;
}

export function gridGeometry(width: number, size: number, count: number): GridGeometry {
  const columns = gridColumns(width);
  const ch = cardHeight(size);
  const rows = Math.ceil(count / columns);
  return { columns, cardWidth: cardWidth(width, columns), cardHeight: ch, rows, height: rows * (ch + GRID_GAP) + GRID_GAP };
}

export const cardPosition = (i: number, g: GridGeometry): { top: number; left: number } => ({
  top: GRID_GAP + Math.floor(i / g.columns) * (g.cardHeight + GRID_GAP),
  left: GRID_GAP + (i % g.columns) * (g.cardWidth + GRID_GAP),
});

/**
 * The index range [first, end) of cards drawn for a scroll position: the visible rows and one
 * more on each side. Away from the ends of the list the range always holds `cardSlots` cards
 * (a row more below when the view's edges fall on card edges), so scrolling builds no element.
 */
export function visibleCards(top: number, height: number, g: GridGeometry, count: number): [number, number] {
  if (count === 0) return [0, 0];
  const pitch = g.cardHeight + GRID_GAP;
  const above = Math.floor(top / pitch) - 1;
  const firstRow = Math.max(0, above);
  const lastRow = Math.min(g.rows - 1, above + Math.ceil(height / pitch) + 3);
  if (lastRow < firstRow) return [0, 0];
  return [firstRow * g.columns, Math.min(count, (lastRow + 1) * g.columns)];
}

/** The index range [first, end) of table rows drawn: the visible ones and four on each side, as
 * many as `rowSlots` away from the ends of the list. */
export function visibleRows(top: number, height: number, rowH: number, count: number): [number, number] {
  if (count === 0) return [0, 0];
  const above = Math.floor(top / rowH) - TABLE_OVERSCAN;
  const first = Math.max(0, above);
  const last = Math.min(count - 1, above + Math.ceil(height / rowH) + 2 * TABLE_OVERSCAN + 1);
  return last < first ? [0, 0] : [first, last + 1];
}

/**
 * How many items are drawn at once at a view height, the period with which their keys repeat: an
 * item that scrolls out hands its element to the one that scrolls in, which then only has its
 * contents changed instead of a new element built (and the old one left to the collector).
 */
export const cardSlots = (height: number, g: GridGeometry): number =>
  (Math.ceil(height / (g.cardHeight + GRID_GAP)) + 4) * g.columns;
export const rowSlots = (height: number, rowH: number): number => Math.ceil(height / rowH) + 2 * TABLE_OVERSCAN + 2;

/**
 * The scroll position that brings an item (top, height) into a view of the given height, or
 * null when it is already in view.
 */
export function scrollIntoView(itemTop: number, itemHeight: number, scrollTop: number, viewHeight: number): number | null {
  if (itemTop < scrollTop) return Math.max(0, itemTop - GRID_GAP);
  const bottom = itemTop + itemHeight;
  if (bottom > scrollTop + viewHeight) return bottom + GRID_GAP - viewHeight;
  return null;
}

export type ArrowKey = "ArrowUp" | "ArrowDown" | "ArrowLeft" | "ArrowRight";

/** The step of an arrow key: rows of cards in the grid, rows in the table (Left/Right: none). */
export function arrowStep(key: ArrowKey, layout: "grid" | "list", columns: number): number {
  if (layout === "grid") {
    if (key === "ArrowDown") return columns;
    if (key === "ArrowUp") return -columns;
    return key === "ArrowRight" ? 1 : -1;
  }
  if (key === "ArrowDown") return 1;
  if (key === "ArrowUp") return -1;
  return 0;
}

/** The index an arrow key moves the focus to, or null when it does nothing. */
export function arrowTarget(focusIndex: number, count: number, step: number): number | null {
  if (count === 0 || step === 0) return null;
  if (focusIndex < 0) return 0;
  return Math.min(count - 1, Math.max(0, focusIndex + step));
}

/** Tells fast scrolling from slow: speed above 3 px/ms, ended 140 ms after the last event. */
export class ScrollSpeed {
  private last: { top: number; at: number } | null = null;
  /** Records a scroll event; true when the list now scrolls fast. */
  sample(top: number, at: number): boolean {
    const prev = this.last;
    this.last = { top, at };
    if (prev === null) return false;
    return Math.abs(top - prev.top) / Math.max(1, at - prev.at) > FAST_SPEED;
  }
}
