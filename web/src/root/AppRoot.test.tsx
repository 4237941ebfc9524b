import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { dispatchEvent, receiveNativeEvent } from "../bridge/transport";
import { resetPreferenceCache } from "../prefs/usePreference";
import { keepFocusOnButtonPress } from "../ui/windowBehaviour";
import { AppRoot } from "./AppRoot";
import { answerCommands, settle, type Answer } from "../test/native";

function mockNative(over: Record<string, Answer> = {}) {
  const answers: Record<string, Answer> = {
    list_families: () => [],
    counts: () => ({ all: 0 }),
    groups: () => [],
    smart_filters: () => [],
    folders: () => [],
    shared_libraries: () => [],
    get_settings: () => ({ onboarded: true }),
    app_info: () => ({ platform: "linux", version: "1.0.1", library: "/tmp/lib" }),
    take_pending_documents: () => [],
    ...over,
  };
  return answerCommands(answers);
}

beforeEach(() => {
  vi.useFakeTimers();
  resetPreferenceCache();
});
afterEach(() => vi.useRealTimers());

describe("AppRoot", () => {
  it("starts the list reload and the three start-up calls together, and asks for the welcome guide", async () => {
    const calls = mockNative({ get_settings: () => ({ onboarded: false }) });
    render(<AppRoot />);
    await settle();
    const names = calls.map((c) => c.cmd);
    for (const cmd of ["list_families", "counts", "smart_filters", "folders", "shared_libraries", "get_settings", "app_info", "take_pending_documents"]) {
      expect(names).toContain(cmd);
    }
    expect(calls.filter((c) => c.cmd === "groups").map((c) => c.args.kind).sort()).toEqual(["collection", "tag"]);
    expect(calls.find((c) => c.cmd === "list_families")!.args).toEqual({ filter: { query: "", view: "all", variableOnly: false } });
    expect(document.querySelector("[data-sheet='welcome']")).not.toBeNull();
    expect(screen.queryByText("Something went wrong")).toBeNull();
  });

  it("reloads once with the whole word 120 ms after typing stops, and at once when the search is cleared", async () => {
    const calls = mockNative();
    render(<AppRoot />);
    await settle();
    calls.length = 0;
    const search = screen.getByLabelText("Search");
    for (const word of ["s", "se", "ser", "seri", "serif"]) {
      fireEvent.change(search, { target: { value: word } });
      await act(async () => {
        await vi.advanceTimersByTimeAsync(100);
      });
    }
    expect(calls.filter((c) => c.cmd === "list_families")).toHaveLength(0);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(20);
    });
    const lists = calls.filter((c) => c.cmd === "list_families");
    expect(lists).toHaveLength(1);
    expect((lists[0].args.filter as { query: string }).query).toBe("serif");

    fireEvent.change(search, { target: { value: "" } });
    await settle();
    expect(calls.filter((c) => c.cmd === "list_families")).toHaveLength(2);
  });

  it("reloads 80 ms after the last library change", async () => {
    const calls = mockNative();
    render(<AppRoot />);
    await settle();
    calls.length = 0;
    await act(async () => {
      for (let i = 0; i < 10; i++) {
        dispatchEvent("fonts://changed", null);
        await vi.advanceTimersByTimeAsync(50);
      }
      await vi.advanceTimersByTimeAsync(80);
    });
    expect(calls.filter((c) => c.cmd === "list_families")).toHaveLength(1);
  });

  it("keeps the last four toasts and shows command failures for 6 s", async () => {
    mockNative();
    render(<AppRoot />);
    await settle();
    await act(async () => {
      for (let i = 1; i <= 5; i++) dispatchEvent("auto://activated", { app: "Sketch", psName: `Face-${i}` });
    });
    expect(screen.queryByText("Activated Face-1")).toBeNull();
    expect(screen.getByText("Activated Face-5")).toBeTruthy();
    expect(screen.getAllByText("Requested by Sketch")).toHaveLength(4);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(4000);
    });
    expect(screen.queryByText("Activated Face-5")).toBeNull();
  });

  it("shows the reload notice once, also when the shell sent it before the window was ready, until it is closed", async () => {
    mockNative();
    receiveNativeEvent("shell://reloaded-after-error", '{"reason":"the page\'s process crashed"}');
    render(<AppRoot />);
    await settle();
    expect(screen.getAllByText("The window was reloaded after an error")).toHaveLength(1);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(60_000);
    });
    const toast = screen.getByText("The window was reloaded after an error").closest(".toast")!;
    fireEvent.click(toast.querySelector("button[aria-label='Close']")!);
    expect(screen.queryByText("The window was reloaded after an error")).toBeNull();
    await act(async () => receiveNativeEvent("shell://reloaded-after-error", "{}"));
    expect(screen.getAllByText("The window was reloaded after an error")).toHaveLength(1);
  });

  it("answers the menu's update check with the up-to-date toast", async () => {
    mockNative({ check_for_update: () => null });
    render(<AppRoot />);
    await settle();
    await act(async () => dispatchEvent("menu", "check-updates"));
    await settle();
    expect(screen.getByText("Glyphbarn is up to date")).toBeTruthy();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(4000);
    });
    expect(screen.queryByText("Glyphbarn is up to date")).toBeNull();
  });

  it("imports through the menu and tells what was added", async () => {
    const calls = mockNative({
      "plugin:dialog|open": () => ["/home/u/a.otf", "/home/u/b.zip"],
      import_paths: () => ({ families: ["A"], done: 2, total: 2, added: 3, duplicates: 1, failed: 0, finished: true }),
    });
    render(<AppRoot />);
    await settle();
    await act(async () => dispatchEvent("menu", "import"));
    await settle();
    const dialog = calls.find((c) => c.cmd === "plugin:dialog|open")!;
    expect(dialog.args).toMatchObject({ title: "Add Fonts", multiple: true, filters: [{ name: "Fonts", extensions: ["ttf", "otf", "ttc", "otc", "zip"] }] });
    expect(calls.find((c) => c.cmd === "import_paths")!.args).toEqual({ paths: ["/home/u/a.otf", "/home/u/b.zip"] });
    expect(screen.getByText("Fonts added")).toBeTruthy();
    expect(screen.getByText("3 added · 1 already in library")).toBeTruthy();
  });

  it("opens the shortcuts sheet with this system's key names, and moves to the search from any field", async () => {
    mockNative({ get_settings: () => ({ onboarded: true }) });
    render(<AppRoot />);
    await settle();
    fireEvent.keyDown(window, { key: "/", ctrlKey: true });
    expect(screen.getByRole("dialog", { name: "Keyboard Shortcuts" })).toBeTruthy();
    expect(screen.getByText("Shift+Ctrl+O")).toBeTruthy();
    expect(screen.getByText("Ctrl+Backspace")).toBeTruthy();
    fireEvent.click(screen.getByText("Done"));
    expect(screen.queryByRole("dialog", { name: "Keyboard Shortcuts" })).toBeNull();

    const other = document.createElement("input");
    document.body.appendChild(other);
    other.focus();
    fireEvent.keyDown(other, { key: "f", ctrlKey: true });
    expect(document.activeElement).toBe(screen.getByLabelText("Search"));
    other.remove();
  });
});

describe("progress toasts", () => {
  it("shows an import in progress until its final report", async () => {
    mockNative();
    render(<AppRoot />);
    await settle();
    await act(async () => dispatchEvent("import://progress", { families: [], done: 1, total: 4, added: 1, duplicates: 0, failed: 0, finished: false }));
    expect(screen.getByText("Adding fonts…")).toBeTruthy();
    expect(screen.getByText("1 of 4 files · 1 new")).toBeTruthy();
    await act(async () => dispatchEvent("import://progress", { families: ["A"], done: 4, total: 4, added: 4, duplicates: 0, failed: 0, finished: true }));
    expect(screen.queryByText("Adding fonts…")).toBeNull();
  });

  it("installs an offered update with progress, and brings the buttons back after a failure", async () => {
    let fail!: (e: string) => void;
    mockNative({ install_update: () => new Promise((_r, reject) => (fail = reject)) });
    render(<AppRoot />);
    await settle();
    await act(async () => dispatchEvent("update://available", { version: "1.1.0", current: "1.0.1", notes: "Faster", date: null }));
    expect(screen.getByText("Glyphbarn 1.1.0 is available")).toBeTruthy();
    fireEvent.click(screen.getByText("Install & Restart"));
    await settle();
    expect(screen.getByText("Downloading 0%")).toBeTruthy();
    await act(async () => dispatchEvent("update://progress", { downloaded: 50, total: 200, state: "downloading" }));
    expect(screen.getByText("Downloading 25%")).toBeTruthy();
    await act(async () => dispatchEvent("update://progress", { downloaded: 200, total: 200, state: "installing" }));
    expect(screen.getByText("Installing… Glyphbarn will restart.")).toBeTruthy();
    await act(async () => fail("signature check failed"));
    await settle();
    expect(screen.getByText("Install & Restart")).toBeTruthy();
    expect(screen.getByText("signature check failed")).toBeTruthy();
    fireEvent.click(screen.getByText("Later"));
    expect(screen.queryByText("Glyphbarn 1.1.0 is available")).toBeNull();
  });
});

describe("files dragged onto the window", () => {
  it("shows the overlay while dragging and sorts the dropped paths", async () => {
    const calls = mockNative({
      import_paths: () => ({ families: [], done: 1, total: 1, added: 0, duplicates: 1, failed: 0, finished: true }),
    });
    render(<AppRoot />);
    await settle();
    await act(async () => dispatchEvent("shell://drag-enter", { paths: ["/x/a.otf"], position: { x: 10, y: 10 } }));
    expect(screen.getByText(/^Drop fonts, folders or .zip files to add them/)).toBeTruthy();
    await act(async () => dispatchEvent("shell://drag-leave", null));
    expect(document.querySelector(".drop-overlay")).toBeNull();

    await act(async () =>
      dispatchEvent("shell://drag-drop", { paths: ["/x/a.otf", "/x/Brief.PDF", "/x/folder"], position: { x: 10, y: 10 } }),
    );
    await settle();
    expect(document.querySelector(".drop-overlay")).toBeNull();
    expect(document.querySelector(".app")!.getAttribute("data-open-sheets")).toContain("documents");
    expect(calls.find((c) => c.cmd === "import_paths")!.args).toEqual({ paths: ["/x/a.otf", "/x/folder"] });
    expect(screen.getByText("No new fonts")).toBeTruthy();
    expect(screen.getByText("0 added · 1 already in library")).toBeTruthy();
  });
});

describe("button presses", () => {
  // Markup, the element pressed, and whether the press keeps the focus where it was.
  it.each([
    ["<button>x</button>", "button", true],
    ["<div draggable='true'><button class='act-dot'>x</button></div>", ".act-dot", true],
    ["<button draggable='true'>x</button>", "button", false],
    ["<input>", "input", false],
    ["<div draggable='true'><span>x</span></div>", "span", false],
  ])("%s: pressing %s keeps the focus: %s", (markup, pressed, kept) => {
    const host = document.createElement("div");
    host.innerHTML = markup;
    document.body.appendChild(host);
    const press = new MouseEvent("mousedown", { bubbles: true, cancelable: true });
    host.querySelector(pressed)!.dispatchEvent(press);
    keepFocusOnButtonPress(press);
    expect(press.defaultPrevented).toBe(kept);
    host.remove();
  });
});

const family = (name: string, p: Record<string, unknown> = {}) => ({
  name, styles: 2, active: 0, starred: false, variable: false, system: false, classification: "Serif", foundry: "", defaultId: 7, added: 0, ...p,
});

/** The root on a small library, with `selected` pressed in the list. */
async function library(over: Record<string, Answer> = {}, selected = ["Alpha"]) {
  const calls = mockNative({
    list_families: () => [family("Alpha"), family("Beta", { active: 2 }), family("Sys", { system: true })],
    counts: () => ({ all: 2, faces: 6 }),
    ...over,
  });
  render(<AppRoot />);
  await settle();
  for (const [i, name] of selected.entries()) {
    fireEvent.mouseDown(document.querySelector(`[data-family="${name}"]`)!, { button: 0, ctrlKey: i > 0 });
  }
  return calls;
}

const selectedNames = () => [...document.querySelectorAll("[data-family][aria-selected=true]")].map((e) => (e as HTMLElement).dataset.family);
const openSheets = () => document.querySelector(".app")!.getAttribute("data-open-sheets");
const sheetLevel = (name: string) =>
  screen.getByRole("dialog", { name }).closest(".sheet-backdrop")!.getAttribute("data-sheet-level");

describe("keys while a sheet is open", () => {
  // Each key acts on the list without a sheet; with one open it does nothing to the list.
  it.each([
    ["Enter", { key: "Enter" }],
    ["Space", { key: " " }],
    ["Ctrl+A", { key: "a", ctrlKey: true }],
    ["Ctrl+Backspace", { key: "Backspace", ctrlKey: true }],
    ["Ctrl+Delete", { key: "Delete", ctrlKey: true }],
    ["ArrowDown", { key: "ArrowDown" }],
    ["Shift+ArrowDown", { key: "ArrowDown", shiftKey: true }],
  ])("%s does nothing to the list behind the Keyboard Shortcuts sheet", async (_name, key) => {
    const calls = await library();
    fireEvent.keyDown(window, { key: "/", ctrlKey: true });
    expect(openSheets()).toBe("shortcuts");
    calls.length = 0;
    fireEvent.keyDown(window, key);
    await settle();
    expect(selectedNames()).toEqual(["Alpha"]);
    expect(calls.map((c) => c.cmd)).toEqual([]);
    expect(localStorage.getItem("gb.inspector")).toBeNull();
    expect(openSheets()).toBe("shortcuts");
  });

  it("Escape closes the sheet on top, one at a time, and only then clears the selection", async () => {
    await library();
    fireEvent.keyDown(window, { key: "/", ctrlKey: true });
    fireEvent.keyDown(window, { key: ",", ctrlKey: true });
    // Settings, opened last, lies above the Keyboard Shortcuts although it comes first in the page.
    expect(Number(sheetLevel("Settings"))).toBeGreaterThan(Number(sheetLevel("Keyboard Shortcuts")));

    fireEvent.keyDown(window, { key: "Escape" });
    expect(openSheets()).toBe("shortcuts");
    expect(sheetLevel("Keyboard Shortcuts")).toBe("0");
    expect(selectedNames()).toEqual(["Alpha"]);

    fireEvent.keyDown(window, { key: "Escape" });
    expect(openSheets()).toBe("");
    expect(selectedNames()).toEqual(["Alpha"]);

    fireEvent.keyDown(window, { key: "Escape" });
    expect(selectedNames()).toEqual([]);
  });

  it("Escape in a field of the sheet closes the sheet; the sheet's own Enter still works", async () => {
    const calls = await library({ save_smart_filter: () => 4 });
    await act(async () => dispatchEvent("menu", "smart-filter"));
    const name = screen.getByDisplayValue("New Smart Filter");
    expect(document.activeElement).toBe(name);
    calls.length = 0;
    fireEvent.keyDown(name, { key: "Enter" });
    await settle();
    expect(calls.filter((c) => c.cmd === "set_active")).toEqual([]);
    expect(calls.find((c) => c.cmd === "save_smart_filter")).toBeTruthy();
    expect(openSheets()).toBe("");

    await act(async () => dispatchEvent("menu", "smart-filter"));
    fireEvent.keyDown(screen.getByDisplayValue("New Smart Filter"), { key: "Escape" });
    expect(openSheets()).toBe("");
    expect(selectedNames()).toEqual(["Alpha"]);
  });

  it("a sheet opened by its key takes the focus, and Escape gives it back to the control that had it", async () => {
    await library();
    const grid = screen.getByTitle("Grid view");
    grid.focus();
    for (const [key, name] of [[",", "Settings"], ["/", "Keyboard Shortcuts"]]) {
      fireEvent.keyDown(grid, { key, ctrlKey: true });
      expect(screen.getByRole("dialog", { name }).contains(document.activeElement), name).toBe(true);
      fireEvent.keyDown(document.activeElement!, { key: "Escape" });
      expect(openSheets()).toBe("");
      expect(document.activeElement, name).toBe(grid);
    }
  });

  it("with the sheets closed the same keys reach the list again", async () => {
    const calls = await library();
    fireEvent.keyDown(window, { key: "/", ctrlKey: true });
    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.keyDown(window, { key: "Enter" });
    await settle();
    expect(calls.find((c) => c.cmd === "set_active")!.args).toEqual({ families: ["Alpha"], on: true });
  });
});

describe("where the focus goes when modals close", () => {
  const row = (name: string) => document.querySelector<HTMLElement>(`[data-family="${name}"]`)!;
  const listStop = () => document.querySelector<HTMLElement>(".family-list")!;
  const press = (name: string) => fireEvent.click(screen.getByRole("button", { name }));
  const escape = () => fireEvent.keyDown(document.activeElement ?? window, { key: "Escape" });

  // How the modals were opened and closed, the library's start, and where the focus ends.
  it.each<[string, { guide: boolean; selected: string[]; steps: () => Promise<void>; ends: () => HTMLElement }]>([
    ["Settings → Show Guide → Skip: back on the row that had it before Settings", {
      guide: false, selected: ["Alpha"],
      steps: async () => {
        row("Alpha").focus();
        fireEvent.keyDown(document.activeElement!, { key: ",", ctrlKey: true });
        await settle();
        press("Show Guide");
        await settle();
        press("Skip");
      },
      ends: () => row("Alpha"),
    }],
    ["documents opened under the first start's guide, then Skip and Escape: the list", {
      guide: true, selected: [],
      steps: async () => {
        await act(async () => dispatchEvent("open-documents", ["/d/Flyer.pdf"]));
        await settle();
        press("Skip");
        await settle();
        expect(screen.getByRole("dialog", { name: "Document Fonts" }).contains(document.activeElement)).toBe(true);
        escape();
      },
      ends: listStop,
    }],
    ["Settings from the menu with nothing focused, then Escape: the focused family's row", {
      guide: false, selected: ["Beta"],
      steps: async () => {
        await act(async () => dispatchEvent("menu", "settings"));
        escape();
      },
      ends: () => row("Beta"),
    }],
  ])("%s", async (_name, c) => {
    await library({
      get_settings: () => ({ onboarded: !c.guide }),
      set_settings: () => null,
      detect_rightfont: () => [],
      scan_documents: () => [],
      webfont_catalog: () => [],
    }, c.selected);
    await c.steps();
    await settle();
    expect(openSheets()).toBe("");
    expect(document.activeElement).toBe(c.ends());
  });
});

describe("where the focus goes after a removal", () => {
  // Alpha, Beta and Gamma, removed for real once the confirmation is answered; `selected` chosen.
  async function threeFamilies(selected: string[]) {
    const lib = { names: ["Alpha", "Beta", "Gamma"] };
    await library({
      list_families: () => lib.names.map((n) => family(n)),
      "plugin:dialog|message": () => true,
      remove_families: (a) => {
        lib.names = lib.names.filter((n) => !(a.families as string[]).includes(n));
        return null;
      },
    }, selected);
    return lib;
  }
  const row = (name: string) => document.querySelector<HTMLElement>(`[data-family="${name}"]`);

  // The families selected and focused by the keyboard, those Ctrl+Delete removes, and the family
  // whose row holds the focus afterwards, selected alone, described by the words the live region
  // reads (a screen reader without live regions hears them after the row's name).
  it.each([
    ["the first: the next", ["Alpha"], "Beta", "“Alpha” removed from your library"],
    ["one in the middle: the next", ["Beta"], "Gamma", "“Beta” removed from your library"],
    ["the last: the one before", ["Gamma"], "Beta", "“Gamma” removed from your library"],
    ["two: the one after the focused", ["Alpha", "Beta"], "Gamma", "2 families removed from your library"],
  ])("removing %s", async (_name, removed, next, words) => {
    const lib = await threeFamilies(removed);
    row(removed.at(-1)!)!.focus();
    fireEvent.keyDown(document.activeElement!, { key: "Delete", ctrlKey: true });
    await settle();
    await act(async () => {
      dispatchEvent("fonts://changed", null);
      await vi.advanceTimersByTimeAsync(100);
    });
    await settle();
    expect(lib.names).not.toContain(removed[0]);
    expect(document.activeElement).toBe(row(next));
    expect(selectedNames()).toEqual([next]);
    const described = document.getElementById(row(next)!.getAttribute("aria-describedby") ?? "");
    expect(described?.textContent).toBe(words);
    expect(screen.getByRole("status").textContent).toBe(words);
  });

  it("the words stay with the row only while it holds the focus: its menu opened and closed gives the focus back to the row without them", async () => {
    await threeFamilies(["Alpha"]);
    row("Alpha")!.focus();
    fireEvent.keyDown(document.activeElement!, { key: "Delete", ctrlKey: true });
    await settle();
    // The removed row goes with the focus moving on, ahead of the reload.
    expect(row("Alpha")).toBeNull();
    const described = row("Beta")!;
    expect(document.activeElement).toBe(described);
    expect(described.hasAttribute("aria-describedby")).toBe(true);
    fireEvent.keyDown(described, { key: "F10", shiftKey: true });
    await settle();
    expect(document.querySelector(".context-menu")!.textContent).toMatch(/^Beta/);
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    await settle();
    expect(document.querySelector(".context-menu")).toBeNull();
    expect(document.activeElement).toBe(row("Beta"));
    expect(row("Beta")).not.toBe(described);
    expect(document.querySelectorAll("[aria-describedby]")).toHaveLength(0);
  });

  it("a removal chosen from a family's menu is heard as Ctrl+Delete's", async () => {
    const lib = await threeFamilies(["Beta"]);
    row("Beta")!.focus();
    fireEvent.keyDown(row("Beta")!, { key: "F10", shiftKey: true });
    await settle();
    const item = [...document.querySelectorAll<HTMLElement>(".context-menu [role=menuitem]")].find((e) => e.textContent === "Remove from Library…")!;
    fireEvent.click(item);
    await settle();
    expect(lib.names).toEqual(["Alpha", "Gamma"]);
    expect(document.activeElement).toBe(row("Gamma"));
    expect(document.getElementById(row("Gamma")!.getAttribute("aria-describedby") ?? "")?.textContent).toBe("“Beta” removed from your library");
    expect(screen.getByRole("status").textContent).toBe("“Beta” removed from your library");
  });
});

describe("where the focus goes when the list and the empty state replace each other", () => {
  // A library of `names` in the view `view` (a removal takes them out for real), with `selected`
  // pressed and, when asked, the inspector shown.
  async function libraryOf(names: string[], o: { selected?: string[]; view?: string; inspector?: boolean } = {}) {
    const lib = { names: [...names] };
    await library({
      list_families: (a) => ((a.filter as { view: string }).view === (o.view ?? "all") ? lib.names.map((n) => family(n, { starred: true })) : []),
      counts: () => ({ all: lib.names.length, starred: lib.names.length }),
      "plugin:dialog|message": () => true,
      remove_families: (a) => {
        lib.names = lib.names.filter((n) => !(a.families as string[]).includes(n));
        return null;
      },
      family_faces: () => [],
      family_memberships: () => ({ collections: [], tags: [] }),
    }, []);
    if (o.view) {
      fireEvent.click(document.querySelector(`[data-view=${o.view}]`)!);
      await settle();
    }
    for (const name of o.selected ?? []) fireEvent.mouseDown(row(name)!, { button: 0 });
    if (o.inspector) fireEvent.keyDown(window, { key: "i", ctrlKey: true });
    await settle();
    return lib;
  }
  const row = (name: string) => document.querySelector<HTMLElement>(`[data-family="${name}"]`);
  const description = (e: Element) =>
    (e.getAttribute("aria-describedby") ?? "").split(" ").filter(Boolean).map((id) => document.getElementById(id)?.textContent).join(" ");
  const removeFromInspector = async () => {
    const button = screen.getByRole("button", { name: "Remove from Library" });
    button.focus();
    fireEvent.click(button);
    await settle();
  };
  const reloaded = () =>
    act(async () => {
      dispatchEvent("fonts://changed", null);
      await vi.advanceTimersByTimeAsync(100);
    });

  it("a removal from the inspector moves the focus to the next family's row, described by the removal's words", async () => {
    await libraryOf(["Alpha", "Beta", "Gamma"], { selected: ["Beta"], inspector: true });
    await removeFromInspector();
    await reloaded();
    await settle();
    expect(document.activeElement).toBe(row("Gamma"));
    expect(selectedNames()).toEqual(["Gamma"]);
    expect(description(row("Gamma")!)).toBe("“Beta” removed from your library");
    expect(document.querySelector(".inspector")!.getAttribute("data-family")).toBe("Gamma");
  });

  // How the view's last family goes, the view, and what holds the focus afterwards.
  it.each<[string, { view?: string; inspector: boolean; ends: () => HTMLElement | null }]>([
    ["by Ctrl+Delete in All Fonts: Add Fonts… of the empty library", {
      inspector: false, ends: () => screen.queryByRole("button", { name: "Add Fonts…" }),
    }],
    ["from the inspector in All Fonts: Add Fonts… of the empty library", {
      inspector: true, ends: () => screen.queryByRole("button", { name: "Add Fonts…" }),
    }],
    ["by Ctrl+Delete in Starred: the empty state, read by its heading", {
      view: "starred", inspector: false, ends: () => screen.queryByRole("note", { name: "No Fonts" }),
    }],
  ])("the last family removed %s, described by the removal's words", async (_name, c) => {
    await libraryOf(["Alpha"], { selected: ["Alpha"], view: c.view, inspector: c.inspector });
    if (c.inspector) await removeFromInspector();
    else {
      row("Alpha")!.focus();
      fireEvent.keyDown(document.activeElement!, { key: "Delete", ctrlKey: true });
      await settle();
    }
    const target = c.ends();
    expect(target).not.toBeNull();
    expect(document.activeElement).toBe(target);
    expect(description(target!)).toMatch(/“Alpha” removed from your library$/);
    // The reload changes nothing; once the focus has left, the element is read without the words.
    await reloaded();
    await settle();
    expect(document.activeElement).toBe(target);
    screen.getByRole("searchbox").focus();
    await act(async () => vi.advanceTimersByTimeAsync(5));
    const fresh = c.ends()!;
    expect(fresh).not.toBe(target);
    expect(description(fresh)).not.toMatch(/removed/);
  });

  it("the first import replacing the empty state while Add Fonts… has the focus gives it to the list; a focus elsewhere stays", async () => {
    const lib = await libraryOf([]);
    screen.getByRole("button", { name: "Add Fonts…" }).focus();
    lib.names = ["Alpha", "Beta"];
    await reloaded();
    await settle();
    expect(document.activeElement).toBe(document.querySelector(".family-list"));
    // The search field and a sidebar item keep the focus as the list empties and comes back.
    for (const el of [screen.getByRole("searchbox"), document.querySelector<HTMLElement>("[data-view=starred]")!]) {
      el.focus();
      const names = lib.names;
      lib.names = [];
      await reloaded();
      await settle();
      expect(document.querySelector(".empty-hint")).not.toBeNull();
      lib.names = names;
      await reloaded();
      await settle();
      expect(row("Beta")).not.toBeNull();
      expect(document.activeElement).toBe(el);
    }
  });
});

describe("what a screen reader hears", () => {
  // What the live region reads once the list's reload has come (within two seconds).
  const announced = async () => {
    for (let i = 0; i < 20 && screen.getByRole("status").textContent === ""; i++) {
      await act(async () => {
        await vi.advanceTimersByTimeAsync(100);
      });
    }
    return screen.getByRole("status").textContent;
  };

  it("with the welcome guide shown, Ctrl+, Ctrl+/ and the menu's sheets open nothing and the focus stays in the guide", async () => {
    await library({ get_settings: () => ({ onboarded: false }) });
    const guide = screen.getByRole("dialog", { name: "Welcome to Glyphbarn" });
    expect(guide.contains(document.activeElement)).toBe(true);
    for (const key of [",", "/", "f"]) fireEvent.keyDown(document.activeElement!, { key, ctrlKey: true });
    for (const item of ["settings", "shortcuts", "health", "smart-filter"]) await act(async () => dispatchEvent("menu", item));
    expect(openSheets()).toBe("welcome");
    expect(guide.contains(document.activeElement)).toBe(true);
  });

  it("rows are named by family and state, and Enter's change is read out once the list shows it", async () => {
    let alphaActive = 0;
    await library({ list_families: () => [family("Alpha", { active: alphaActive }), family("Sys", { system: true })], set_active: () => ((alphaActive = 2), 0) });
    const row = document.querySelector<HTMLElement>('[data-family="Alpha"]')!;
    expect(row.getAttribute("aria-label")).toBe("Alpha, 0 of 2 styles active");
    expect(document.querySelector('[data-family="Sys"]')!.getAttribute("aria-label")).toBe("Sys, Installed system font");
    fireEvent.keyDown(window, { key: "Enter" });
    await settle();
    await act(async () => dispatchEvent("fonts://changed", null));
    await settle();
    const text = await announced();
    expect(document.querySelector('[data-family="Alpha"]')!.getAttribute("aria-label")).toBe("Alpha, 2 of 2 styles active");
    expect(text).toBe("Alpha, 2 of 2 styles active");
  });

  it("a collection given from a family's menu is heard on the family's row, which takes the focus back", async () => {
    const calls = await library({
      groups: (a) => (a.kind === "collection" ? [{ id: 5, name: "Posters", color: null, count: 0 }] : []),
      link_group: () => null,
    });
    const row = () => document.querySelector<HTMLElement>('[data-family="Alpha"]')!;
    row().focus();
    fireEvent.keyDown(row(), { key: "F10", shiftKey: true });
    await settle();
    const group = screen.getByRole("group", { name: "Add to Collection" });
    fireEvent.click(group.querySelector("[role=menuitem]")!);
    await settle();
    expect(calls.find((c) => c.cmd === "link_group")!.args).toEqual({ kind: "collection", id: 5, families: ["Alpha"], on: true });
    expect(document.activeElement).toBe(row());
    expect(document.getElementById(row().getAttribute("aria-describedby") ?? "")?.textContent).toBe("“Alpha” added to “Posters”");
    expect(screen.getByRole("status").textContent).toBe("“Alpha” added to “Posters”");
  });

  it("the sidebar marks the current view", async () => {
    await library();
    expect(document.querySelector("[data-view=all]")!.getAttribute("aria-current")).toBe("page");
    fireEvent.click(document.querySelector("[data-view=system]")!);
    await settle();
    expect(document.querySelector("[data-view=all]")!.hasAttribute("aria-current")).toBe(false);
    expect(document.querySelector("[data-view=system]")!.getAttribute("aria-current")).toBe("page");
  });
});

describe("New Collection with Selection", () => {
  async function createFromMenu() {
    let collections: { id: number; name: string; color: null; count: number }[] = [];
    const calls = await library(
      {
        groups: (a) => (a.kind === "collection" ? collections : []),
        create_group: (a) => {
          collections = [{ id: 12, name: a.name as string, color: null, count: 0 }];
          return 12;
        },
        link_group: () => {
          collections[0].count = 2;
        },
        rename_group: () => undefined,
      },
      ["Alpha", "Beta"],
    );
    fireEvent.contextMenu(document.querySelector('[data-family="Beta"]')!, { clientX: 20, clientY: 20 });
    await settle();
    await act(async () => fireEvent.click(screen.getByText("New Collection with Selection")));
    await settle();
    await act(async () => {
      dispatchEvent("fonts://changed", null);
      await vi.advanceTimersByTimeAsync(80);
    });
    await settle();
    return calls;
  }

  it("opens the new collection's name for editing, and Enter ends the rename without touching the list", async () => {
    const calls = await createFromMenu();
    expect(calls.find((c) => c.cmd === "create_group")!.args).toEqual({ kind: "collection", name: "New Collection" });
    expect(calls.find((c) => c.cmd === "link_group")!.args).toEqual({ kind: "collection", id: 12, families: ["Alpha", "Beta"], on: true });
    const field = screen.getByLabelText("Name") as HTMLInputElement;
    expect(field.value).toBe("New Collection");
    expect(document.activeElement).toBe(field);
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, "New Collection".length]);

    calls.length = 0;
    fireEvent.change(field, { target: { value: "Headlines" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await settle();
    expect(screen.queryByLabelText("Name")).toBeNull();
    expect(calls.map((c) => [c.cmd, c.args])).toEqual([["rename_group", { kind: "collection", id: 12, name: "Headlines" }]]);
    expect(selectedNames()).toEqual(["Alpha", "Beta"]);
  });

  it("Escape in the name ends the rename unchanged and keeps the selection", async () => {
    const calls = await createFromMenu();
    calls.length = 0;
    fireEvent.keyDown(screen.getByLabelText("Name"), { key: "Escape" });
    await settle();
    expect(screen.queryByLabelText("Name")).toBeNull();
    expect(calls).toEqual([]);
    expect(selectedNames()).toEqual(["Alpha", "Beta"]);
  });

  it("the window's shortcuts work in the name field; other keys stay in it", async () => {
    const calls = await createFromMenu();
    calls.length = 0;
    const field = () => screen.getByLabelText("Name");
    for (const key of [{ key: "a", ctrlKey: true }, { key: " " }, { key: "ArrowDown" }, { key: "Backspace", ctrlKey: true }]) {
      fireEvent.keyDown(field(), key);
    }
    expect(selectedNames()).toEqual(["Alpha", "Beta"]);
    expect(localStorage.getItem("gb.inspector")).toBeNull();

    fireEvent.keyDown(field(), { key: "2", ctrlKey: true });
    expect(JSON.parse(localStorage.getItem("gb.layout")!)).toBe("list");
    fireEvent.keyDown(field(), { key: "i", ctrlKey: true });
    expect(JSON.parse(localStorage.getItem("gb.inspector")!)).toBe(true);
    // Ctrl+F leaves the field for the search, which ends the rename like leaving it does.
    fireEvent.keyDown(field(), { key: "f", ctrlKey: true });
    expect(document.activeElement).toBe(screen.getByLabelText("Search"));
    await settle();
    expect(screen.queryByLabelText("Name")).toBeNull();
    expect(calls.filter((c) => c.cmd === "set_active" || c.cmd === "rename_group")).toEqual([]);
  });

  it("a collection created while the sidebar is hidden is not edited when the sidebar comes back", async () => {
    localStorage.setItem("gb.sidebar", "false");
    resetPreferenceCache();
    await createFromMenu();
    fireEvent.click(screen.getByTitle("Show Sidebar"));
    await settle();
    expect(screen.getByText("New Collection")).toBeTruthy();
    expect(screen.queryByLabelText("Name")).toBeNull();
  });
});

describe("settings and the welcome guide in the window", () => {
  it("a stored record replaces the root's copy; Check… closes Settings before Library Health opens", async () => {
    const calls = mockNative({
      get_settings: () => ({ onboarded: true, webSources: ["google", "fontshare", "fontsquirrel"] }),
      set_settings: () => null,
    });
    render(<AppRoot />);
    await settle();
    const sidebarHas = (name: string) => [...document.querySelectorAll(".sidebar .side-name")].some((e) => e.textContent === name);
    expect(sidebarHas("Font Squirrel")).toBe(true);
    await act(async () => dispatchEvent("menu", "settings"));
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Web Fonts" }));
    fireEvent.click(screen.getByRole("switch", { name: "Font Squirrel" }));
    await settle();
    expect(calls.filter((c) => c.cmd === "set_settings").at(-1)!.args.settings).toMatchObject({ webSources: ["google", "fontshare"] });
    expect(sidebarHas("Font Squirrel")).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Library" }));
    fireEvent.click(screen.getByRole("button", { name: "Check…" }));
    expect(document.querySelector(".app")!.getAttribute("data-open-sheets")).toBe("health");
  });
});

describe("words of this system", () => {
  /** Every text of the page a user can see or hear: its text, titles, labels and placeholders. */
  const shownText = () =>
    [
      document.body.textContent ?? "",
      ...[...document.querySelectorAll("[title], [aria-label], [placeholder]")].flatMap((e) =>
        ["title", "aria-label", "placeholder"].map((a) => e.getAttribute(a) ?? ""),
      ),
    ].join("\n");
  // "Command line" (the agent settings' row) names no key.
  const macWords = /Finder|⌘|⌥|⇧|⌫|Command(?! line)|Option|\bMac\b/;

  it("on Linux no rendered text names the Finder or a macOS key", async () => {
    await library({
      groups: (a) => (a.kind === "collection" ? [{ id: 1, name: "Picks", color: null, count: 1 }] : [{ id: 2, name: "Web", color: "#28c840", count: 1 }]),
      shared_libraries: () => [{ id: 3, path: "/team", kind: "shared", name: "Team", count: 0, missing: false }],
    });
    const seen: string[] = [shownText()];
    // The menus of a library family and of a system family, with their reveal items.
    for (const name of ["Alpha", "Sys"]) {
      fireEvent.contextMenu(document.querySelector(`[data-family="${name}"]`)!, { clientX: 5, clientY: 5 });
      await settle();
      expect(screen.getByText("Show in Files")).toBeTruthy();
      seen.push(shownText());
      fireEvent.click(document.querySelector(".app")!);
    }
    // The add menus of the sidebar and of the toolbar, and the Keyboard Shortcuts sheet.
    fireEvent.click(screen.getAllByTitle("Add Fonts")[0]);
    expect(screen.getByText("Ctrl+O")).toBeTruthy();
    seen.push(shownText());
    fireEvent.click(screen.getByTitle("Hide Sidebar"));
    fireEvent.click(screen.getByTitle("Add Fonts"));
    expect(screen.getByText("Shift+Ctrl+O")).toBeTruthy();
    seen.push(shownText());
    fireEvent.click(screen.getByTitle("Show Sidebar"));
    fireEvent.keyDown(window, { key: "/", ctrlKey: true });
    seen.push(shownText());
    expect(screen.getByTitle("Settings (Ctrl+,)")).toBeTruthy();
    for (const text of seen) expect(text).not.toMatch(macWords);
  });

  it("on Linux no section of Settings and no step of the welcome guide names a macOS key or the Mac", async () => {
    await library({
      set_settings: () => null,
      library_health: () => ({ duplicates: [], conflicts: [], missing: [] }),
    });
    const seen: string[] = [];
    await act(async () => dispatchEvent("menu", "settings"));
    await settle();
    for (const section of ["General", "Activation", "Library", "Web Fonts", "Integrations", "Updates"]) {
      fireEvent.click(screen.getByRole("button", { name: section }));
      seen.push(shownText());
    }
    fireEvent.click(screen.getByRole("button", { name: "General" }));
    fireEvent.click(screen.getByRole("button", { name: "Show Guide" }));
    await settle();
    expect(document.querySelector(".app")!.getAttribute("data-open-sheets")).toBe("welcome");
    for (let step = 0; step < 8; step++) {
      seen.push(shownText());
      fireEvent.click(screen.getByRole("button", { name: /Continue|Start Using Glyphbarn/ }));
    }
    const guide = seen.slice(-8).join("\n");
    expect(guide).toContain("Ctrl+F search · arrows to move · Enter activate · Space inspect · Ctrl+1/Ctrl+2 grid/list · Ctrl+/ all shortcuts.");
    expect(guide).toContain("computed on this computer.");
    expect(guide).toContain("Your fonts never leave this computer.");
    await act(async () => dispatchEvent("menu", "health"));
    await settle();
    expect(document.querySelector(".app")!.getAttribute("data-open-sheets")).toContain("health");
    seen.push(shownText());
    for (const text of seen) expect(text).not.toMatch(macWords);
    // Nor what Linux cannot do: fonts applied in design apps, fonts other apps ask for, iCloud.
    for (const text of seen) expect(text).not.toMatch(/Apply Font|when an app asks|auto-activation|iCloud/);
  });

  it("on Linux the shared-folder dialog names no iCloud Drive", async () => {
    const calls = await library({ "plugin:dialog|open": () => null });
    fireEvent.click(screen.getByTitle("Add Shared Library…"));
    await settle();
    const asked = calls.find((c) => c.cmd === "plugin:dialog|open");
    expect(asked?.args.title).toBe("Choose or create a shared folder (Dropbox, NAS or another synced or network folder)");
  });

  it("a reveal the native side could not do shows the error toast with its reason", async () => {
    const reason = "No file manager could open /tmp/lib: xdg-open ended with status 3 (xdg-open: no method available for opening '/tmp/lib').";
    await library({ reveal_path: () => { throw reason; } });
    await act(async () => dispatchEvent("menu", "settings"));
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Library" }));
    fireEvent.click(screen.getByRole("button", { name: "Show" }));
    await settle();
    const toast = [...document.querySelectorAll(".toasts .toast")].find((t) => t.querySelector(".toast-title")?.textContent === "Something went wrong");
    expect(toast?.querySelector(".toast-body")?.textContent).toBe(reason);
  });

  it.each([
    ["linux", "Show in Files", "Ctrl+O"],
    ["macos", "Show in Finder", "⌘O"],
  ])("on %s the reveal item reads %s and the key hint %s", async (platform, reveal, hint) => {
    await library({ app_info: () => ({ platform, version: "1.0.1", library: "/tmp/lib" }) });
    expect(document.querySelector(".app")!.getAttribute("data-platform")).toBe(platform);
    fireEvent.contextMenu(document.querySelector('[data-family="Alpha"]')!, { clientX: 5, clientY: 5 });
    await settle();
    expect(screen.getByText(reveal)).toBeTruthy();
    fireEvent.click(document.querySelector(".app")!);
    fireEvent.click(screen.getAllByTitle("Add Fonts")[0]);
    expect(screen.getByText(hint)).toBeTruthy();
  });
});

describe("landmarks", () => {
  const landmarks = "aside, nav, main, [role=region], [role=navigation], [role=complementary]";

  it("each landmark of the window has a name no other landmark of its kind has, and the page one top heading", async () => {
    await library({ collection_families: () => [] });
    await act(async () => dispatchEvent("menu", "settings"));
    await settle();
    const named = [...document.querySelectorAll(landmarks)].map((l) => `${l.tagName.toLowerCase()}:${l.getAttribute("aria-label")}`);
    expect(named).toEqual([...new Set(named)]);
    expect(named.every((n) => n.startsWith("main:") || !n.endsWith(":null"))).toBe(true);
    expect([...document.querySelectorAll("h1")].map((h) => h.textContent)).toEqual(["Glyphbarn"]);
  });

  // Where each context menu is opened, and the landmark that holds it.
  it.each([
    ["a family's", '[data-family="Alpha"]', "main"],
    ["a collection's", '[data-section="Collections"] .side-item', "aside"],
  ])("%s menu, opened on %s, lies inside the %s", async (_name, target, landmark) => {
    await library({ groups: (a) => (a.kind === "collection" ? [{ id: 1, name: "Posters", color: null, count: 0 }] : []) });
    fireEvent.contextMenu(document.querySelector(target)!, { clientX: 5, clientY: 5 });
    await settle();
    expect(document.querySelector(".context-menu")?.closest(landmarks)?.tagName.toLowerCase()).toBe(landmark);
  });
});

describe("context menus from the keyboard", () => {
  const menu = () => document.querySelector<HTMLElement>(".context-menu");
  const focused = () => document.activeElement?.textContent ?? "";

  it.each([
    ["Shift+F10", { key: "F10", shiftKey: true }],
    ["the Menu key", { key: "ContextMenu" }],
  ])("%s opens the menu of the focused family, whose arrows stay in the menu; Escape gives the focus back", async (_name, key) => {
    await library();
    const beta = document.querySelector<HTMLElement>('[data-family="Beta"]')!;
    beta.focus();
    fireEvent.keyDown(beta, key);
    await settle();
    // The focused family's menu, which selected it alone as a secondary click does.
    expect(menu()!.dataset.menu).toBe("family");
    expect(menu()!.textContent).toMatch(/^Beta/);
    expect(selectedNames()).toEqual(["Beta"]);
    // Beta is fully active: Activate is passed over.
    expect(focused()).toBe("Deactivate");
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    expect(focused()).toBe("Star");
    expect(selectedNames()).toEqual(["Beta"]);
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    await settle();
    expect(menu()).toBeNull();
    expect(document.activeElement).toBe(document.querySelector('[data-family="Beta"]'));
    expect(selectedNames()).toEqual(["Beta"]);
  });

  it("with the focus on no item the key opens the menu of the selection", async () => {
    await library({}, ["Alpha", "Beta"]);
    (document.activeElement as HTMLElement | null)?.blur();
    fireEvent.keyDown(window, { key: "ContextMenu" });
    await settle();
    expect(menu()!.textContent).toMatch(/^2 families/);
    expect(selectedNames()).toEqual(["Alpha", "Beta"]);
  });

  it("without a selection, and in a field, the key opens nothing", async () => {
    await library({}, []);
    fireEvent.keyDown(window, { key: "ContextMenu" });
    fireEvent.keyDown(screen.getByLabelText("Search"), { key: "F10", shiftKey: true });
    await settle();
    expect(menu()).toBeNull();
  });

  it("on a sidebar item the key opens that item's menu; Rename takes the focus to the name", async () => {
    const calls = await library({
      groups: (a) => (a.kind === "collection" ? [{ id: 4, name: "Posters", color: null, count: 1 }] : []),
      rename_group: () => undefined,
    });
    const item = document.querySelector<HTMLElement>('[data-collection="4"]')!;
    item.focus();
    fireEvent.keyDown(item, { key: "F10", shiftKey: true });
    await settle();
    expect(menu()!.dataset.menu).toBe("group");
    expect(focused()).toBe("Rename");
    fireEvent.click(document.activeElement!);
    await settle();
    const field = screen.getByLabelText("Name") as HTMLInputElement;
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: "Headlines" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await settle();
    expect(calls.find((c) => c.cmd === "rename_group")!.args).toEqual({ kind: "collection", id: 4, name: "Headlines" });
  });
});
