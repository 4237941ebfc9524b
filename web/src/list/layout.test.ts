import { describe, expect, it } from "vitest";
import {
  arrowStep, arrowTarget, cardHeight, cardPosition, cardSlots, gridColumns, gridGeometry, rowHeight, rowSlots,
  ScrollSpeed, scrollIntoView, visibleCards, visibleRows,
} from "./layout";

describe("list geometry", () => {
  it.each([
    [1000, 4],
    [215, 1],
    [100, 1],
    [0, 1],
    [419, 2],
  ])("a list %i px wide has %i columns", (w, cols) => {
    expect(gridColumns(w)).toBe(cols);
  });

  it("cards of a 1000 px list are 233.75 px wide and placed on the grid", () => {
    const g = gridGeometry(1000, 32, 10);
    expect(g.cardWidth).toBe(233.75);
    expect(g.rows).toBe(3);
    expect(g.height).toBe(3 * (83 + 13) + 13);
    expect(cardPosition(5, g)).toEqual({ top: 13 + 96, left: 13 + 233.75 + 13 });
  });

  it.each([
    [32, 48, 83],
    [12, 28, 56],
    [144, 188, 234],
  ])("at size %i a row is %i px and a card %i px", (size, row, card) => {
    expect(rowHeight(size)).toBe(row);
    expect(cardHeight(size)).toBe(card);
  });

  it("draws the visible table rows plus four on each side, clamped", () => {
    expect(visibleRows(0, 480, 48, 1000)).toEqual([0, 16]);
    expect(visibleRows(4800, 480, 48, 1000)).toEqual([96, 116]);
    expect(visibleRows(47000, 2000, 48, 1000)).toEqual([975, 1000]);
    expect(visibleRows(0, 800, 48, 0)).toEqual([0, 0]);
  });

  it("draws the visible rows of cards plus one row on each side", () => {
    const g = gridGeometry(1000, 32, 100); // 4 columns, pitch 96
    expect(visibleCards(0, 300, g, 100)).toEqual([0, 28]); // rows 0..6
    expect(visibleCards(960, 300, g, 100)).toEqual([36, 68]); // rows 9..16
    expect(visibleCards(2300, 800, g, 100)).toEqual([88, 100]);
  });

  // Drawn items are keyed by index modulo the number drawn: more at once would share a key, and
  // fewer would build elements while scrolling.
  it.each([
    [1000, 32, 300],
    [1000, 32, 817],
    [215, 12, 95],
    [1280, 144, 640],
    [640, 20, 1],
  ])("at %i px wide, size %i and %i px high, every scroll position draws the same number of items", (width, size, height) => {
    const count = 5000;
    const g = gridGeometry(width, size, count);
    const rowH = rowHeight(size);
    for (let top = 0; top < 20_000; top += 7.3) {
      for (const [[a, b], slots] of [
        [visibleCards(top, height, g, count), cardSlots(height, g)],
        [visibleRows(top, height, rowH, count), rowSlots(height, rowH)],
      ] as const) {
        if (a > 0) expect(b - a).toBe(slots);
        else expect(b - a).toBeLessThanOrEqual(slots);
      }
    }
  });

  it("scrolls a focused item into view only when it lies outside", () => {
    expect(scrollIntoView(100, 48, 0, 400)).toBeNull();
    expect(scrollIntoView(100, 48, 200, 400)).toBe(87);
    expect(scrollIntoView(500, 48, 0, 400)).toBe(500 + 48 + 13 - 400);
  });
});

describe("arrow keys", () => {
  it.each([
    ["grid Down moves by the columns", "grid", "ArrowDown", 4, 5, 20, 9],
    ["grid Up", "grid", "ArrowUp", 4, 5, 20, 1],
    ["grid Right", "grid", "ArrowRight", 4, 5, 20, 6],
    ["grid Left", "grid", "ArrowLeft", 4, 5, 20, 4],
    ["table Down", "list", "ArrowDown", 4, 5, 20, 6],
    ["Up on the first stays", "list", "ArrowUp", 4, 0, 20, 0],
    ["Down on the last stays", "grid", "ArrowDown", 4, 19, 20, 19],
    ["without focus: the first", "grid", "ArrowDown", 4, -1, 20, 0],
    ["table Left does nothing", "list", "ArrowLeft", 4, 5, 20, null],
    ["table Right does nothing", "list", "ArrowRight", 4, 5, 20, null],
  ] as const)("%s", (_n, layout, key, cols, at, count, want) => {
    expect(arrowTarget(at, count, arrowStep(key, layout, cols))).toBe(want);
  });
});

describe("scroll speed", () => {
  it("counts more than 3 px per ms as fast", () => {
    const s = new ScrollSpeed();
    expect(s.sample(0, 0)).toBe(false);
    expect(s.sample(30, 10)).toBe(false);
    expect(s.sample(400, 20)).toBe(true);
    expect(s.sample(404, 20)).toBe(true); // elapsed counts as at least 1 ms
  });
});
