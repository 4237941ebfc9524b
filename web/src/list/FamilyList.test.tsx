import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import type { FamilySummary } from "../bridge/types";
import { familyDragType } from "../constants/tables";
import { activationTitle } from "./ActivationDot";
import { FamilyList, preloadDrawnFaces, type FamilyListProps } from "./FamilyList";
import { announce } from "../ui/announce";
import { libraryFaceLoader } from "../faces/loader";
import { FAST_QUIET_MS } from "./layout";

vi.mock("../bridge/commands", () => ({ commandApi: { faceChars: vi.fn().mockResolvedValue([]) } }));
// The real preview text, counted per family: one call per redraw of a row or card.
const drawn = vi.hoisted(() => new Map<string, number>());
vi.mock("../faces/preview", async (original) => {
  const real = await original<typeof import("../faces/preview")>();
  return {
    ...real,
    previewText: (f: FamilySummary, ...rest: [string, InstanceType<typeof real.IconGlyphCache>]) => {
      drawn.set(f.name, (drawn.get(f.name) ?? 0) + 1);
      return real.previewText(f, ...rest);
    },
  };
});

const fams = (n: number): FamilySummary[] =>
  Array.from({ length: n }, (_, i) => ({
    name: `Family ${i}`, styles: 4, active: i % 3 === 0 ? 0 : i % 3 === 1 ? 2 : 4, starred: false, variable: false,
    system: i === 2, classification: "Serif", foundry: "", defaultId: i + 1, added: 0,
  }));

function setup(over: Partial<FamilyListProps> = {}) {
  const props: FamilyListProps = {
    families: fams(500), loaded: true, emptyHint: "filter", sample: "", size: 32, layout: "grid",
    selection: new Set(), focus: null, onSelect: vi.fn(), onOpen: vi.fn(), onToggleActive: vi.fn(), onStar: vi.fn(),
    onContextMenu: vi.fn(), addFonts: vi.fn(), dragNames: vi.fn((n: string) => [n, "Family 9"]), ...over,
  };
  return { props, ...render(<FamilyList {...props} />) };
}

describe("family list", () => {
  it.each(["grid", "list"] as const)("draws only the visible part in the %s layout", (layout) => {
    const { container } = setup({ layout });
    const drawn = container.querySelectorAll("[data-family]").length;
    expect(drawn).toBeGreaterThan(5);
    expect(drawn).toBeLessThan(40);
  });

  it.each(["grid", "list"] as const)("scrolling in the %s layout redraws only the items that come into view", (layout) => {
    const { container } = setup({ layout });
    const list = container.querySelector(".family-list") as HTMLElement;
    drawn.clear();
    // Slow steps (not fast scrolling, so no redraw of everything when it ends).
    for (const top of [40, 80, 120]) {
      vi.spyOn(performance, "now").mockReturnValue(top * 10);
      list.scrollTop = top;
      fireEvent.scroll(list);
    }
    vi.restoreAllMocks();
    // "Family 8" is on screen throughout in both layouts: drawn once at the start, never again.
    expect(drawn.get("Family 8")).toBeUndefined();
    const shown = [...container.querySelectorAll("[data-family]")].map((e) => e.getAttribute("data-family"));
    expect(shown).toContain("Family 8");
    expect(drawn.size).toBeGreaterThan(0);
    expect(drawn.size).toBeLessThan(shown.length);
  });

  it.each(["grid", "list"] as const)("scrolling in the %s layout keeps each drawn family's element and draws the others anew, in list order", (layout) => {
    const { container } = setup({ layout });
    const list = container.querySelector(".family-list") as HTMLElement;
    list.scrollTop = 300;
    fireEvent.scroll(list);
    // Every element ever drawn, by the family it showed first: an element never shows another.
    const owner = new Map<Element, string>();
    const note = () => container.querySelectorAll<HTMLElement>("[data-family]").forEach((e) => owner.set(e, owner.get(e) ?? e.dataset.family!));
    note();
    for (const top of [330, 1_930, 4_000, 3_900]) {
      const before = new Map([...container.querySelectorAll<HTMLElement>("[data-family]")].map((e) => [e.dataset.family, e]));
      list.scrollTop = top;
      fireEvent.scroll(list);
      note();
      const items = [...container.querySelectorAll<HTMLElement>("[data-family]")];
      expect(items.every((e) => owner.get(e) === e.dataset.family)).toBe(true);
      // A family drawn before and after keeps its element (and so the focus it holds).
      for (const e of items) if (before.has(e.dataset.family)) expect(before.get(e.dataset.family)).toBe(e);
      // The document keeps the order of the list.
      const index = items.map((e) => Number(e.getAttribute("aria-rowindex")) - (layout === "list" ? 2 : 1));
      expect(items.map((e) => e.dataset.family)).toEqual(index.map((i) => `Family ${i}`));
      expect(index).toEqual(index.map((_, k) => index[0] + k));
      expect(index[0]).toBeGreaterThan(0);
    }
  });

  it.each(["grid", "list"] as const)("an element of the %s layout that comes to show another family shows that family's star and lock", (layout) => {
    const families = fams(500).map((f, i) => ({ ...f, starred: i % 5 === 0, system: i % 7 === 3 }));
    const { container } = setup({ layout, families });
    const list = container.querySelector(".family-list") as HTMLElement;
    for (const top of [300, 1_930, 4_000]) {
      list.scrollTop = top;
      fireEvent.scroll(list);
      for (const e of container.querySelectorAll<HTMLElement>("[data-family]")) {
        const f = families.find((x) => x.name === e.dataset.family)!;
        if (layout === "grid") {
          expect([!!e.querySelector(".card-star"), !!e.querySelector(".card-lock")]).toEqual([f.starred, f.system]);
        } else {
          const star = e.querySelector<HTMLElement>(".star");
          expect(star === null).toBe(f.system);
          if (star) expect([star.title, star.querySelector("svg")?.getAttribute("fill")]).toEqual(f.starred ? ["Unstar", "currentColor"] : ["Star", "none"]);
        }
      }
    }
  });

  it.each(["grid", "list"] as const)("fast scrolling in the %s layout redraws no item as it starts and ends, and the items load their faces when it ends", (layout) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const load = vi.spyOn(libraryFaceLoader, "load").mockResolvedValue(undefined);
    const release = vi.fn();
    const hold = vi.spyOn(libraryFaceLoader, "hold").mockReturnValue(release);
    try {
      const { container } = setup({ layout });
      const list = container.querySelector(".family-list") as HTMLElement;
      load.mockClear();
      drawn.clear();
      // 40 px in 10 ms is fast; "Family 8" stays in view throughout.
      for (const [top, at] of [[0, 1_000], [40, 1_010], [80, 1_020]]) {
        vi.spyOn(performance, "now").mockReturnValue(at);
        list.scrollTop = top;
        fireEvent.scroll(list);
      }
      expect(list.dataset.fast).toBe("true");
      // Faces that arrive meanwhile are held back from the page until the scrolling ends.
      expect([load.mock.calls.length, hold.mock.calls.length, release.mock.calls.length]).toEqual([0, 1, 0]);
      act(() => vi.advanceTimersByTime(FAST_QUIET_MS));
      expect(list.dataset.fast).toBeUndefined();
      expect(release).toHaveBeenCalledTimes(1);
      expect(drawn.get("Family 8")).toBeUndefined();
      const shown = [...container.querySelectorAll("[data-face]")].map((e) => Number(e.getAttribute("data-face")));
      expect(new Set(load.mock.calls.map(([id]) => id))).toEqual(new Set(shown));
    } finally {
      load.mockRestore();
      hold.mockRestore();
      vi.restoreAllMocks();
      vi.useRealTimers();
    }
  });

  it.each(["grid", "list"] as const)("the %s layout is one grid of rows made of cells, numbered as in the whole list", (layout) => {
    setup({ layout, selection: new Set(["Family 1"]) });
    const grid = screen.getByRole("grid", { name: "Families, 500" });
    expect(grid.getAttribute("aria-rowcount")).toBe(layout === "list" ? "501" : "500");
    const rows = screen.getAllByRole("row");
    const items = rows.filter((r) => r.dataset.family !== undefined);
    expect(items.length).toBeGreaterThan(5);
    // The table's head row sits above the scrolling part and belongs to the grid by its id.
    const owned = (grid.getAttribute("aria-owns") ?? "").split(" ").filter(Boolean).map((id) => document.getElementById(id));
    expect(owned.map((r) => r?.className)).toEqual(layout === "list" ? ["table-head"] : []);
    expect(rows.every((r) => (r.closest("[role=grid]") === grid || owned.includes(r)) && r.querySelector("[role=gridcell], [role=columnheader]"))).toBe(true);
    // Every column header has text of its own, the icon columns' for screen readers alone.
    expect(screen.queryAllByRole("columnheader").map((h) => h.textContent)).toEqual(
      layout === "list" ? ["Active", "Name", "Preview", "Styles", "Starred", "Category", "Date Added"] : [],
    );
    const first = layout === "list" ? 2 : 1;
    expect(items.map((r) => r.getAttribute("aria-rowindex")).slice(0, 2)).toEqual([String(first), String(first + 1)]);
    expect(items.filter((r) => r.getAttribute("aria-selected") === "true").map((r) => r.dataset.family)).toEqual(["Family 1"]);
  });

  it.each(["grid", "list"] as const)("a list that arrives has the faces the %s layout will draw loading before it renders", (layout) => {
    const r = setup({ layout });
    const list = r.container.querySelector(".family-list") as HTMLElement;
    vi.spyOn(performance, "now").mockReturnValue(1_000);
    list.scrollTop = 300;
    fireEvent.scroll(list);
    vi.restoreAllMocks();
    const next = fams(500).map((f) => ({ ...f, name: `New ${f.name}`, defaultId: f.defaultId + 1000 }));
    const loader = { load: vi.fn((_id: number) => Promise.resolve()), isLoaded: (id: number) => id === 1010 };
    preloadDrawnFaces(next, loader);
    r.rerender(<FamilyList {...r.props} families={next} />);
    const shown = [...r.container.querySelectorAll("[data-face]")].map((e) => Number(e.getAttribute("data-face")));
    expect(shown.length).toBeGreaterThan(5);
    expect(shown).not.toContain(1001);
    // Every face drawn was asked for, except the one already loaded; nothing else was.
    expect(loader.load.mock.calls.map(([id]) => id).sort()).toEqual(shown.filter((id) => id !== 1010).sort());

    // Not while the list scrolls fast: the rows drawn meanwhile load nothing either.
    for (const [top, at] of [[2_000, 2_000], [6_000, 2_010]]) {
      vi.spyOn(performance, "now").mockReturnValue(at);
      list.scrollTop = top;
      fireEvent.scroll(list);
    }
    vi.restoreAllMocks();
    loader.load.mockClear();
    preloadDrawnFaces(fams(500), loader);
    expect(loader.load).not.toHaveBeenCalled();
  });

  it.each(["grid", "list"] as const)("a new list in the %s layout draws its own families in elements of their own", (layout) => {
    const r = setup({ layout });
    const before = [...r.container.querySelectorAll("[data-family]")];
    // The focus in the list, which keeps its grid for the new count while it holds the focus.
    r.container.querySelector<HTMLElement>(".family-list")!.focus();
    // Another view: other families, and two it shares with the first, one of them changed.
    const next = fams(300).map((f, i) => (i === 1 ? { ...f, active: 4 } : i === 4 ? f : { ...f, name: `Other ${f.name}`, defaultId: f.defaultId + 1000 }));
    r.rerender(<FamilyList {...r.props} families={next} />);
    const after = [...r.container.querySelectorAll<HTMLElement>("[data-family]")];
    expect(after.map((e) => e.dataset.family)).toEqual(next.slice(0, after.length).map((f) => f.name));
    // The unchanged family keeps its element; the changed one is read by its new state, so it is
    // a fresh element.
    expect(after.map((e) => before.includes(e))).toEqual(after.map((e) => e.dataset.family === "Family 4"));
    expect(after[1].getAttribute("aria-label")).toBe("Family 1, 4 of 4 styles active");
    const faces = after.map((e) => Number(e.querySelector<HTMLElement>("[data-face]")!.dataset.face));
    expect(faces).toEqual(next.slice(0, after.length).map((f) => f.defaultId));
    fireEvent.mouseDown(after[3]);
    expect(r.props.onSelect).toHaveBeenCalledWith("Other Family 3", "only");
  });

  // A reader keeps the first name it read of an element: a new count gets the grid a fresh
  // element named with it, where it was scrolled to, but never under the focus.
  it.each(["grid", "list"] as const)("in the %s layout a new count is named by a fresh grid while or once the focus is out of the list", async (layout) => {
    const outside = document.body.appendChild(document.createElement("button"));
    try {
      outside.focus();
      const r = setup({ layout, focus: "Family 3" });
      const grid = () => r.container.querySelector<HTMLElement>(".family-list")!;
      const first = grid();
      first.scrollTop = 100;
      fireEvent.scroll(first);
      // The focus elsewhere (a search, a view switch): at once, scrolled as it was.
      r.rerender(<FamilyList {...r.props} families={fams(400)} />);
      expect(grid()).not.toBe(first);
      expect([grid().getAttribute("aria-label"), grid().scrollTop]).toEqual(["Families, 400", 100]);
      // The focus in the list (a removal there): the grid stays while it holds the focus, and
      // comes anew as the focus leaves.
      const row = r.container.querySelector<HTMLElement>('[data-family="Family 3"]')!;
      row.focus();
      const held = grid();
      r.rerender(<FamilyList {...r.props} families={fams(399)} />);
      expect(grid()).toBe(held);
      expect(document.activeElement).toBe(row);
      // A dialog of the system takes the focus from the window: the row keeps it, the grid stays.
      const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
      fireEvent.focusOut(row, { relatedTarget: null });
      await settle();
      expect(grid()).toBe(held);
      outside.focus();
      await settle();
      expect(grid()).not.toBe(held);
      expect(grid().getAttribute("aria-label")).toBe("Families, 399");
      expect(document.activeElement).toBe(outside);
    } finally {
      outside.remove();
    }
  });

  it("shows the empty state by hint only after loading", () => {
    const r = setup({ families: [], loaded: false });
    expect(r.container.querySelector(".empty-hint")).toBeNull();
    r.rerender(<FamilyList {...r.props} families={[]} loaded emptyHint="library" />);
    expect(screen.getByText("Your font library is empty")).toBeTruthy();
    fireEvent.click(screen.getByText(/Add Fonts/));
    expect(r.props.addFonts).toHaveBeenCalled();
  });

  it("draws the top of the list again after the empty state, wherever the list was scrolled", () => {
    const r = setup({ layout: "list" });
    const list = r.container.querySelector(".family-list") as HTMLElement;
    list.scrollTop = 20_000;
    fireEvent.scroll(list);
    expect(r.container.querySelector('[data-family="Family 0"]')).toBeNull();
    r.rerender(<FamilyList {...r.props} families={[]} />);
    expect(screen.getByText("No Fonts")).toBeTruthy();
    r.rerender(<FamilyList {...r.props} />);
    expect(r.container.querySelector('[data-family="Family 0"]')).not.toBeNull();
  });

  it("a secondary click on an unselected family selects it alone and opens its menu", () => {
    const { props } = setup({ selection: new Set(["Family 1"]) });
    fireEvent.contextMenu(screen.getByText("Family 4 (4)"), { clientX: 5, clientY: 6 });
    expect(props.onSelect).toHaveBeenCalledWith("Family 4", "only");
    expect(props.onContextMenu).toHaveBeenCalledWith("Family 4", 5, 6);
  });

  it("the activation dot toggles without selecting or opening", () => {
    const { props, container } = setup({ layout: "list" });
    const dot = container.querySelector('[data-family="Family 1"] .act-dot') as HTMLElement;
    expect(dot.title).toBe("2 of 4 styles active — click to activate all");
    fireEvent.mouseDown(dot);
    fireEvent.click(dot);
    fireEvent.doubleClick(dot);
    expect(props.onToggleActive).toHaveBeenCalledWith(expect.objectContaining({ name: "Family 1" }));
    expect(props.onSelect).not.toHaveBeenCalled();
    expect(props.onOpen).not.toHaveBeenCalled();
  });

  it.each(["grid", "list"] as const)(
    "in the %s layout the dot is named by its family, and a new count draws a fresh dot with its tooltip",
    (layout) => {
      const { props, container, rerender } = setup({ layout });
      const dot = () => container.querySelector('[data-family="Family 3"] .act-dot') as HTMLElement;
      expect(dot().getAttribute("aria-label")).toBe("Family 3: 0 of 4 styles active — click to Activate");
      expect(dot().title).toBe("0 of 4 styles active — click to Activate");

      // The pointer rests on the dot (it was just clicked). A new count is a fresh element: the
      // old one leaves the layout, so the engine looks again at what lies under the pointer and
      // finds the new title.
      const hovered = dot();
      const active = props.families.map((f) => (f.name === "Family 3" ? { ...f, active: 4 } : { ...f }));
      rerender(<FamilyList {...props} families={active} />);
      expect(hovered.isConnected).toBe(false);
      expect(dot().title).toBe("4 of 4 styles active — click to deactivate");
      expect(dot().getAttribute("aria-label")).toBe("Family 3: 4 of 4 styles active — click to deactivate");
      expect(dot().dataset.state).toBe("all");
      expect(dot().style.display).toBe("");
    },
  );

  it("a drag carries the families as JSON and as text; system families do not drag", () => {
    const { container } = setup();
    const data = new Map<string, string>();
    const dataTransfer = { setData: (t: string, v: string) => data.set(t, v), effectAllowed: "" };
    fireEvent.dragStart(container.querySelector('[data-family="Family 1"]')!, { dataTransfer });
    expect(JSON.parse(data.get(familyDragType)!)).toEqual(["Family 1", "Family 9"]);
    expect(data.get("text/plain")).toBe("Family 1, Family 9");
    expect(container.querySelector('[data-family="Family 2"]')!.getAttribute("draggable")).toBe("false");
  });

  it.each([
    [0, 4, "0 of 4 styles active — click to Activate"],
    [2, 4, "2 of 4 styles active — click to activate all"],
    [4, 4, "4 of 4 styles active — click to deactivate"],
  ])("dot title with %i of %i active", (a, s, t) => {
    expect(activationTitle(a, s)).toBe(t);
  });
});

describe("pressing on a selected family", () => {
  it("keeps the selection for a drag and selects the family alone on the click", () => {
    const { props, container } = setup({ selection: new Set(["Family 1", "Family 4"]) });
    const card = container.querySelector('[data-family="Family 1"]')!;
    fireEvent.mouseDown(card);
    expect(props.onSelect).not.toHaveBeenCalled();
    fireEvent.click(card);
    expect(props.onSelect).toHaveBeenCalledWith("Family 1", "only");
    fireEvent.mouseDown(container.querySelector('[data-family="Family 5"]')!, { shiftKey: true });
    expect(props.onSelect).toHaveBeenLastCalledWith("Family 5", "range");
  });
});

describe("the list in the Tab order", () => {
  // The elements of the list that Tab stops at.
  const stops = (c: HTMLElement) =>
    [...c.querySelectorAll<HTMLElement>(".family-list-frame [tabindex], .family-list-frame button")]
      .filter((e) => e.tabIndex >= 0)
      .map((e) => e.dataset.family ?? e.closest<HTMLElement>("[data-family]")?.dataset.family ?? e.className.split(" ")[0]);

  it.each(["grid", "list"] as const)("the %s layout is one stop, the focused family's element with its own buttons, else the list", (layout) => {
    const r = setup({ layout });
    expect(stops(r.container)).toEqual(["family-list"]);
    // The element, its activation dot and, in the table, its star; far down the list too.
    const own = layout === "list" ? 3 : 2;
    for (const name of ["Family 4", "Family 450"]) {
      r.rerender(<FamilyList {...r.props} focus={name} />);
      expect(stops(r.container)).toEqual(Array(own).fill(name));
    }
  });

  it.each([
    ["grid", 28, "Families, 28"],
    ["list", 1, "Families, 1"],
    ["grid", 50_000, "Families, 50,000"],
  ] as const)("in the %s layout the list's own stop, with %d families and none focused, is a grid named %s", (layout, n, name) => {
    const r = setup({ layout, families: fams(n) });
    const list = r.container.querySelector<HTMLElement>(".family-list")!;
    expect(list.tabIndex).toBe(0);
    expect(list.getAttribute("role")).toBe("grid");
    expect(screen.getByRole("grid", { name })).toBe(list);
  });

  it.each(["grid", "list"] as const)("in the %s layout a focused family whose state changes keeps the focus in a fresh element named by the new state", (layout) => {
    const r = setup({ layout, focus: "Family 3" });
    const old = r.container.querySelector<HTMLElement>('[data-family="Family 3"]')!;
    old.focus();
    const changed = r.props.families.map((f) => (f.name === "Family 3" ? { ...f, active: 4 } : f));
    r.rerender(<FamilyList {...r.props} families={changed} />);
    const now = document.activeElement as HTMLElement;
    expect(now).not.toBe(old);
    expect([now.dataset.family, now.getAttribute("aria-label")]).toEqual(["Family 3", "Family 3, 4 of 4 styles active"]);
    // The dot that had the focus: the fresh element's dot takes it.
    now.querySelector<HTMLElement>(".act-dot")!.focus();
    const again = changed.map((f) => (f.name === "Family 3" ? { ...f, active: 0 } : f));
    r.rerender(<FamilyList {...r.props} families={again} />);
    expect((document.activeElement as HTMLElement).getAttribute("aria-label")).toBe("Family 3: 0 of 4 styles active — click to Activate");
    // A focus that left the list afterwards is not pulled back.
    (document.activeElement as HTMLElement).blur();
    r.rerender(<FamilyList {...r.props} families={again.map((f) => ({ ...f }))} />);
    expect(document.activeElement).toBe(document.body);
  });

  it.each(["grid", "list"] as const)("in the %s layout the keyboard focus follows the focused family, also when scrolling takes its element away", (layout) => {
    const r = setup({ layout, focus: "Family 3" });
    const list = r.container.querySelector<HTMLElement>(".family-list")!;
    const holder = () => (document.activeElement as HTMLElement | null)?.dataset.family ?? (document.activeElement === list ? "list" : "elsewhere");
    // Outside the list the focus stays where it is.
    r.rerender(<FamilyList {...r.props} focus="Family 4" />);
    expect(holder()).toBe("elsewhere");

    r.container.querySelector<HTMLElement>('[data-family="Family 4"]')!.focus();
    for (const name of ["Family 5", "Family 0", "Family 420"]) {
      r.rerender(<FamilyList {...r.props} focus={name} />);
      expect(holder()).toBe(name);
    }
    // Scrolled away, the family's element is gone: the list holds the focus and is the stop;
    // scrolled back, the family's element takes it again.
    const at = list.scrollTop;
    list.scrollTop = 0;
    fireEvent.scroll(list);
    expect(r.container.querySelector('[data-family="Family 420"]')).toBeNull();
    expect(holder()).toBe("list");
    expect(list.tabIndex).toBe(0);
    list.scrollTop = at;
    fireEvent.scroll(list);
    expect(holder()).toBe("Family 420");
    expect(list.tabIndex).toBe(-1);
  });
});

describe("words heard after the focused family's name", () => {
  const WORDS = { id: 1, text: "“Family 3” removed from your library" };
  const item = (c: HTMLElement, name: string) => c.querySelector<HTMLElement>(`[data-family="${name}"]`)!;
  // The words an element is described by, as a screen reader computes them.
  const description = (e: Element) => {
    const ids = (e.getAttribute("aria-describedby") ?? "").split(" ").filter(Boolean);
    return ids.map((id) => document.getElementById(id)?.textContent ?? "").join(" ");
  };
  // A blur is looked at once the focus has arrived where it went.
  const afterBlur = () => act(async () => new Promise((r) => setTimeout(r, 5)));

  // The focus on Family 4's element in the list, then the words of a removal that moved it there.
  async function described(layout: "grid" | "list") {
    const r = setup({ layout, focus: "Family 4" });
    const before = item(r.container, "Family 4");
    before.focus();
    r.rerender(<FamilyList {...r.props} focusWords={WORDS} />);
    const now = item(r.container, "Family 4");
    return { r, before, now, props: { ...r.props, focusWords: WORDS } };
  }

  it.each(["grid", "list"] as const)("in the %s layout a fresh element of the focused family takes the focus, described by the words, and nothing more is shown", async (layout) => {
    const { r, before, now } = await described(layout);
    expect(now).not.toBe(before);
    expect(document.activeElement).toBe(now);
    expect(description(now)).toBe(WORDS.text);
    expect(now.getAttribute("aria-label")).toBe("Family 4, 2 of 4 styles active");
    // The words themselves are hidden: only the description carries them.
    expect(document.getElementById(now.getAttribute("aria-describedby")!)!.hidden).toBe(true);
    expect(r.container.querySelectorAll("[aria-describedby]")).toHaveLength(1);
    // The live region saying the same words leaves them.
    act(() => announce(WORDS.text));
    await afterBlur();
    expect(item(r.container, "Family 4")).toBe(now);
    expect(description(now)).toBe(WORDS.text);
  });

  // What happens next, and where the focus is afterwards ("Family 4" on its fresh element).
  it.each<[string, (c: HTMLElement, rerender: (p: Partial<FamilyListProps>) => void) => void, string]>([
    ["the focus moves on to another family", (c, rerender) => {
      rerender({ focus: "Family 5" });
      item(c, "Family 5").focus();
    }, "Family 5"],
    ["the focus leaves the list", () => {
      const outside = document.body.appendChild(document.createElement("button"));
      outside.focus();
    }, "outside"],
    ["the focus goes to the family's own dot", (c) => item(c, "Family 4").querySelector<HTMLElement>(".act-dot")!.focus(), "dot"],
    ["other words are said", () => announce("“Serif” renamed to “Poster”"), "Family 4"],
    ["the family's state changes", (_c, rerender) => rerender({ families: fams(500).map((f) => (f.name === "Family 4" ? { ...f, active: 0 } : f)) }), "Family 4"],
  ])("the words go when %s, and no element of the family carries them again", async (_what, next, focusOn) => {
    const { r, now, props } = await described("list");
    let current: FamilyListProps = props;
    const rerender = (over: Partial<FamilyListProps>) => {
      current = { ...current, ...over };
      r.rerender(<FamilyList {...current} />);
    };
    act(() => next(r.container, rerender));
    await afterBlur();
    const fresh = item(r.container, "Family 4");
    expect(fresh).not.toBe(now);
    expect(r.container.querySelectorAll("[aria-describedby]")).toHaveLength(0);
    expect(r.container.querySelector("[hidden]")).toBeNull();
    const active = document.activeElement as HTMLElement;
    const at = active.classList.contains("act-dot") && active.closest("[data-family]") === fresh
      ? "dot"
      : active.dataset.family ?? (r.container.contains(active) ? "list" : "outside");
    expect(at).toBe(focusOn);
    // A family back in its former state is not described again.
    rerender({ families: fams(500) });
    expect(r.container.querySelectorAll("[aria-describedby]")).toHaveLength(0);
    document.querySelectorAll("body > button").forEach((b) => b.remove());
  });

  it("words that come while the focus is outside the list describe nothing", async () => {
    const r = setup({ layout: "list", focus: "Family 4" });
    const outside = document.body.appendChild(document.createElement("button"));
    outside.focus();
    r.rerender(<FamilyList {...r.props} focusWords={WORDS} />);
    await afterBlur();
    expect(document.activeElement).toBe(outside);
    expect(r.container.querySelectorAll("[aria-describedby]")).toHaveLength(0);
    outside.remove();
  });
});
