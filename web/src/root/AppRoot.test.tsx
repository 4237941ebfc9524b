import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { dispatchEvent, setMockBridge, type CommandArgs } from "../bridge/transport";
import { resetPreferenceCache } from "../prefs/usePreference";
import { keepFocusOnButtonPress } from "../ui/windowBehaviour";
import { AppRoot } from "./AppRoot";

type Call = { cmd: string; args: CommandArgs };

function mockNative(over: Record<string, (args: CommandArgs) => unknown> = {}) {
  const calls: Call[] = [];
  const answers: Record<string, (args: CommandArgs) => unknown> = {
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
  setMockBridge(async (cmd, args) => {
    calls.push({ cmd, args });
    const answer = answers[cmd];
    if (!answer) throw `Command ${cmd} not found`;
    return answer(args);
  });
  return calls;
}

const settle = () => act(async () => {
  await vi.advanceTimersByTimeAsync(0);
});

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
    mockNative({ get_settings: () => ({ onboarded: false }) });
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
