import { describe, expect, it, vi } from "vitest";
import { menuItems, runMenuItem, type ActionId, type ActionTable } from "./actionTable";
import { handleKey, type KeyContext } from "./keyboard";

const table = () => new Proxy({}, { get: (t: Record<string, () => void>, k: string) => (t[k] ??= vi.fn()) }) as ActionTable & Record<string, ReturnType<typeof vi.fn>>;

function press(key: string, opts: { ctrl?: boolean; shift?: boolean; in?: "field" | "list"; sheet?: boolean; web?: boolean; selection?: boolean } = {}) {
  const ran: ActionId[] = [];
  const ctx: KeyContext = {
    webView: opts.web ?? false,
    hasSelection: opts.selection ?? true,
    sheetOpen: opts.sheet ?? false,
    closeTopSheet: vi.fn(),
    run: (id) => ran.push(id),
    moveFocus: vi.fn(),
  };
  const e = new KeyboardEvent("keydown", { key, ctrlKey: opts.ctrl ?? false, shiftKey: opts.shift ?? false, cancelable: true });
  const active = opts.in === "field" ? document.createElement("input") : document.body;
  handleKey(e, ctx, active);
  return { ran, ctx, stopped: e.defaultPrevented };
}

describe("window keys", () => {
  // Command chords reach their action everywhere: the list, a text field, under a sheet.
  const chords: [string, ActionId][] = [
    ["/", "shortcuts"], [",", "settings"], ["f", "focus-search"], ["i", "toggle-inspector"],
    ["1", "grid-layout"], ["2", "list-layout"], ["F", "focus-search"],
  ];
  for (const where of [{}, { in: "field" as const }, { sheet: true }, { web: true }]) {
    it(`runs the window chords (${JSON.stringify(where)})`, () => {
      for (const [key, id] of chords) {
        const r = press(key, { ctrl: true, ...where });
        expect(r.ran, key).toEqual([id]);
        expect(r.stopped, key).toBe(true);
      }
    });
  }

  it("leaves every other key to a text field, and to an open sheet", () => {
    for (const key of ["a", " ", "Enter", "ArrowDown", "Backspace"]) {
      expect(press(key, { ctrl: key === "a" || key === "Backspace", in: "field" }).ran, key).toEqual([]);
      expect(press(key, { sheet: true }).ran, key).toEqual([]);
    }
    expect(press("Escape", { sheet: true }).ctx.closeTopSheet).toHaveBeenCalledOnce();
  });

  it("maps the list's keys, with Enter and Delete only for a selection", () => {
    const cases: [string, boolean, boolean, ActionId[]][] = [
      ["a", true, true, ["select-all"]],
      ["Escape", false, true, ["clear-selection"]],
      [" ", false, true, ["toggle-inspector"]],
      ["Enter", false, true, ["toggle-selection-active"]],
      ["Enter", false, false, []],
      ["Backspace", true, true, ["remove-selection"]],
      ["Delete", true, false, []],
    ];
    for (const [key, ctrl, selection, ran] of cases) expect(press(key, { ctrl, selection }).ran, key).toEqual(ran);
    const arrow = press("ArrowLeft", { shift: true });
    expect(arrow.ctx.moveFocus).toHaveBeenCalledWith("ArrowLeft", true);
  });

  it("in a web catalogue view only Space toggles the inspector", () => {
    expect(press(" ", { web: true }).ran).toEqual(["toggle-inspector"]);
    expect(press("a", { ctrl: true, web: true }).ran).toEqual([]);
    expect(press("Enter", { web: true }).ran).toEqual([]);
  });
});

describe("menu items", () => {
  it("runs each menu item's action and ignores ids the menu does not have", () => {
    const t = table();
    for (const id of menuItems) runMenuItem(t, id);
    for (const id of menuItems) expect(t[id], id).toHaveBeenCalledOnce();
    for (const id of ["select-all", "remove-selection", "toString", ""]) runMenuItem(t, id);
    expect(t["select-all"]).not.toHaveBeenCalled();
    expect(t["remove-selection"]).not.toHaveBeenCalled();
  });
});
