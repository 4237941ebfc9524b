import { describe, expect, it, vi } from "vitest";
import { menuItems, runMenuItem, type ActionId, type ActionTable } from "./actionTable";
import { handleKey, type KeyContext } from "./keyboard";

const table = () => new Proxy({}, { get: (t: Record<string, () => void>, k: string) => (t[k] ??= vi.fn()) }) as ActionTable & Record<string, ReturnType<typeof vi.fn>>;

function press(key: string, opts: { ctrl?: boolean; shift?: boolean; alt?: boolean; in?: "field" | "list" | Element; sheet?: boolean; web?: boolean; selection?: boolean } = {}) {
  const ran: ActionId[] = [];
  const ctx: KeyContext = {
    webView: opts.web ?? false,
    hasSelection: opts.selection ?? true,
    sheetOpen: opts.sheet ?? false,
    run: (id) => ran.push(id),
    moveFocus: vi.fn(),
    openContextMenu: vi.fn(),
  };
  const e = new KeyboardEvent("keydown", { key, ctrlKey: opts.ctrl ?? false, shiftKey: opts.shift ?? false, altKey: opts.alt ?? false, cancelable: true });
  const active = opts.in instanceof Element ? opts.in : opts.in === "field" ? document.createElement("input") : document.body;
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

  it("leaves Enter, Space and Command + Delete to a focused control, and not to the family list", () => {
    document.body.innerHTML = `
      <div class="toolbar">
        <button id="grid-view" title="Grid view"></button>
        <a id="link" href="#x">x</a><a id="anchor">no link</a>
        <span id="role-button" role="button" tabindex="0"></span>
        <span id="role-checkbox" role="checkbox" tabindex="0"></span>
        <span id="role-tab" role="tab" tabindex="0"></span>
        <span id="role-menuitem" role="menuitem" tabindex="0"></span>
        <span id="role-option" role="option" tabindex="0"></span>
        <span id="plain" tabindex="0"></span>
      </div>
      <div id="frame" class="family-list-frame" role="grid" tabindex="0">
        <div id="rowgroup" class="family-list" role="rowgroup">
          <div id="row" role="row" data-family="Cantarell" tabindex="-1">
            <span id="cell" role="gridcell"><button id="dot" class="act-dot"></button></span>
            <span role="gridcell"><button id="star" class="star"></button></span>
          </div>
          <div id="card" class="family-card" role="option" data-family="DejaVu Sans" tabindex="-1">
            <div id="card-head" role="gridcell" tabindex="-1"><button id="card-dot" class="act-dot"></button></div>
          </div>
        </div>
      </div>`;
    const el = (id: string) => document.getElementById(id)!;
    const controls = ["grid-view", "link", "role-button", "role-checkbox", "role-tab", "role-menuitem", "role-option", "dot", "star", "card-dot"];
    const list = ["frame", "rowgroup", "row", "cell", "card", "card-head", "anchor", "plain"];
    // [key, Command, what the list does with it, whether the list stops the web view's handling]
    const keys: [string, boolean, ActionId[], boolean][] = [
      ["Enter", false, ["toggle-selection-active"], false],
      [" ", false, ["toggle-inspector"], true],
      ["Delete", true, ["remove-selection"], false],
      ["Backspace", true, ["remove-selection"], false],
    ];
    for (const [key, ctrl, ran, stops] of keys) {
      for (const id of controls) {
        const r = press(key, { ctrl, in: el(id) });
        expect(r.ran, `${key} on ${id}`).toEqual([]);
        expect(r.stopped, `${key} on ${id}`).toBe(false);
        expect(press(key, { ctrl, in: el(id), web: true }).stopped, `${key} on ${id} (web)`).toBe(false);
      }
      for (const id of [...list, "body"]) {
        const r = press(key, { ctrl, in: id === "body" ? document.body : el(id) });
        expect(r.ran, `${key} on ${id}`).toEqual(ran);
        expect(r.stopped, `${key} on ${id}`).toBe(stops);
      }
    }
    // The list's other keys work from a control too.
    expect(press("Escape", { in: el("dot") }).ran).toEqual(["clear-selection"]);
    expect(press("a", { ctrl: true, in: el("grid-view") }).ran).toEqual(["select-all"]);
    expect(press("ArrowDown", { in: el("star") }).ctx.moveFocus).toHaveBeenCalledWith("ArrowDown", false);
    expect(press("/", { ctrl: true, in: el("dot") }).ran).toEqual(["shortcuts"]);
    document.body.innerHTML = "";
  });

  it("Shift+F10 and the Menu key open the context menu of the focused element, in every view but under a sheet or in a field", () => {
    const cases: [string, Parameters<typeof press>[1], boolean][] = [
      ["ContextMenu", {}, true],
      ["F10", { shift: true }, true],
      ["ContextMenu", { web: true }, true],
      ["F10", { shift: true, selection: false }, true],
      ["F10", {}, false],
      ["F10", { shift: true, ctrl: true }, false],
      ["ContextMenu", { alt: true }, false],
      ["ContextMenu", { sheet: true }, false],
      ["F10", { shift: true, in: "field" }, false],
    ];
    for (const [key, opts, opens] of cases) {
      const r = press(key, opts);
      const why = `${key} ${JSON.stringify(opts)}`;
      expect(r.ctx.openContextMenu, why).toHaveBeenCalledTimes(opens ? 1 : 0);
      // The web view's own menu stays shut when the page opens one.
      if (opens) expect([r.stopped, r.ran], why).toEqual([true, []]);
    }
    expect(press("ContextMenu").ctx.openContextMenu).toHaveBeenCalledWith(document.body);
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
