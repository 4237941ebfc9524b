import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState, type ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { confirmDialog, keepingFocus } from "../bridge/dialogs";
import { ShortcutsSheet } from "./ShortcutsSheet";
import { SettingsSheet } from "../settings/SettingsSheet";
import { WelcomeGuide } from "../settings/WelcomeGuide";
import { DocumentFontsSheet } from "../sheets/DocumentFontsSheet";
import { KitExportSheet } from "../sheets/KitExportSheet";
import { LibraryHealthSheet } from "../sheets/LibraryHealthSheet";
import { SmartFilterEditor } from "../smartfilter/SmartFilterEditor";
import { SpecimenSheet } from "../specimen/SpecimenSheet";
import { answerCommands, settle } from "../test/native";
import { tabbables } from "../ui/modal";

beforeEach(() => {
  vi.useFakeTimers();
  answerCommands({
    get_settings: () => ({
      autoActivate: true, autoUpdate: true, mcp: false, keepActiveOnQuit: true, foldersInPlace: false,
      webSources: ["google"], onboarded: true, launchAtLogin: false,
    }),
    app_info: () => ({ platform: "linux", version: "1.0.1", library: "/l", cli: null }),
    cache_info: () => 0,
    detect_rightfont: () => [],
    scan_documents: () => [{ path: "/d/a.pdf", name: "a.pdf", fonts: [{ name: "X", status: "missing", family: null, faceId: null }], error: null }],
    library_health: () => ({ duplicates: [], conflicts: [], missing: [] }),
    count_smart_filter: () => [],
    list_families: () => [],
  });
});
afterEach(() => vi.useRealTimers());

const none = () => undefined;
const specimenApi = { familyFaces: () => Promise.resolve([]), printWindow: () => Promise.resolve() } as never;

// Each sheet as the root opens it, given its way to close.
const sheets: [string, (close: () => void) => ReactNode][] = [
  ["Settings", (close) => (
    <SettingsSheet onClose={close} showError={none} showToast={none} onUpdate={none} onSaved={none} openGuide={none}
      openHealth={none} refreshCatalogs={() => Promise.resolve([])} />
  )],
  ["Keyboard Shortcuts", (close) => <ShortcutsSheet onClose={close} />],
  ["Library Health", (close) => <LibraryHealthSheet onClose={close} showError={none} showToast={none} />],
  ["Document Fonts", (close) => (
    <DocumentFontsSheet paths={["/d/a.pdf"]} onClose={close} showError={none} showToast={none} readCatalog={() => Promise.resolve([])} />
  )],
  ["Export Web Font Kit", (close) => <KitExportSheet families={["Lora"]} onClose={close} showError={none} />],
  ["Smart Filter", (close) => <SmartFilterEditor initial={null} onClose={close} onSaved={none} showError={none} />],
  ["Welcome to Glyphbarn", (close) => (
    <WelcomeGuide counts={{ all: 1, system: 1 }} platform="linux" cli={null} addFonts={none} addFolder={none} addShared={none}
      onSaved={none} showError={none} showToast={none} onFinish={close} />
  )],
  ["Specimen", (close) => <SpecimenSheet families={["Lora"]} sample="" onClose={close} api={specimenApi} />],
];

/** The window behind: a button that opens the sheet and another control. */
function Window(p: { sheet: (close: () => void) => ReactNode; also?: (close: () => void) => ReactNode }) {
  const [open, setOpen] = useState(0);
  return (
    <>
      <button onClick={() => setOpen(1)}>Open</button>
      <input aria-label="Search" />
      {open >= 1 && p.sheet(() => setOpen(0))}
      {open >= 1 && p.also && <button onClick={() => setOpen(2)}>Open another</button>}
      {open >= 2 && p.also?.(() => setOpen(1))}
    </>
  );
}

// Shift+Tab as WebKitGTK reports it: the key of its ISO_Left_Tab is "Unidentified".
const tab = (back = false) =>
  fireEvent.keyDown(document.activeElement ?? document.body, { key: back ? "Unidentified" : "Tab", code: "Tab", shiftKey: back });
const active = () => document.activeElement as HTMLElement;

async function openFrom(opener: HTMLElement) {
  opener.focus();
  fireEvent.click(opener);
  await settle();
}

describe("sheets hold the focus", () => {
  it.each(sheets)("%s: a modal dialog that takes the focus, keeps Tab inside and gives the focus back", async (name, sheet) => {
    let close: () => void = none;
    render(<Window sheet={(c) => ((close = c), sheet(c))} />);
    const opener = screen.getByRole("button", { name: "Open" });
    await openFrom(opener);

    const dialog = screen.getByRole("dialog");
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect(dialog.getAttribute("aria-label") ?? document.getElementById(dialog.getAttribute("aria-labelledby")!)?.textContent).toMatch(name);
    expect(dialog.contains(active()), `${name}: focus inside on open`).toBe(true);

    // Round the sheet's stops both ways: every stop is reached and the focus never leaves.
    const stops = tabbables(dialog);
    expect(stops.length).toBeGreaterThan(0);
    for (const back of [false, true]) {
      const seen = new Set<Element>();
      for (let i = 0; i < stops.length + 2; i++) {
        tab(back);
        expect(dialog.contains(active()), `${name}: Tab ${i}`).toBe(true);
        seen.add(active());
      }
      expect(seen.size).toBe(stops.length);
    }
    // A stray focus (a press on the backdrop puts it on the page) comes back with the next Tab.
    act(() => active().blur());
    tab();
    expect(active()).toBe(stops[0]);
    tab(true);
    expect(active()).toBe(stops.at(-1));

    act(() => close());
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(active()).toBe(opener);
  });

  it("Tab goes round from the last stop to the first and back", async () => {
    render(<Window sheet={(c) => <ShortcutsSheet onClose={c} />} />);
    await openFrom(screen.getByRole("button", { name: "Open" }));
    const done = screen.getByRole("button", { name: "Done" });
    expect(active()).toBe(done); // the sheet's only control
    tab();
    expect(active()).toBe(done);
  });

  it("a sheet opened over another holds Tab, and closing it gives the focus back to the one below", async () => {
    let closeTop: () => void = none;
    render(
      <Window
        sheet={(c) => <ShortcutsSheet onClose={c} />}
        also={(c) => ((closeTop = c), <LibraryHealthSheet onClose={c} showError={none} showToast={none} />)}
      />,
    );
    await openFrom(screen.getByRole("button", { name: "Open" }));
    const lower = screen.getByRole("dialog", { name: "Keyboard Shortcuts" });
    // The second sheet is opened from a control the test puts beside the first.
    const another = screen.getByRole("button", { name: "Open another" });
    await openFrom(another);
    const top = screen.getByRole("dialog", { name: "Library Health" });
    expect(top.contains(active())).toBe(true);
    for (let i = 0; i < 4; i++) {
      tab();
      expect(top.contains(active())).toBe(true);
    }
    act(() => closeTop());
    // The control it was opened from lies outside the sheet below, now on top: the focus goes
    // back into that sheet instead.
    expect(lower.contains(active())).toBe(true);
    lower.querySelector<HTMLElement>("button")!.focus();
    tab();
    expect(lower.contains(active())).toBe(true);
  });

  it("the welcome guide's primary button keeps the focus it takes on each step", async () => {
    render(<Window sheet={(c) => sheets[6][1](c)} />);
    await openFrom(screen.getByRole("button", { name: "Open" }));
    expect(active().textContent).toMatch("Continue");
    fireEvent.click(active());
    await settle();
    expect(active().textContent).toMatch("Continue");
  });

  it("the specimen gives the focus to its pages, from where Tab reaches Close", async () => {
    render(<Window sheet={(c) => sheets[7][1](c)} />);
    await openFrom(screen.getByRole("button", { name: "Open" }));
    expect(active().className).toBe("specimen-canvas");
    tab();
    expect(active().textContent).toMatch(/Print|Close/);
  });
});

describe("the shell's dialogs", () => {
  it("give the focus back to the element that had it", async () => {
    render(<button>Remove</button>);
    const button = screen.getByRole("button");
    button.focus();
    // The window loses the focus to the dialog; the engine may not put it back on the element.
    answerCommands({ "plugin:dialog|message": () => (button.blur(), true) });
    await expect(act(() => confirmDialog("Remove?"))).resolves.toBe(true);
    expect(active()).toBe(button);
  });

  it("leave the focus alone when it was put elsewhere meanwhile or its element has gone", async () => {
    const [first, second] = ["First", "Second"].map((text) => document.body.appendChild(Object.assign(document.createElement("button"), { textContent: text })));
    first.focus();
    await keepingFocus(async () => second.focus());
    expect(active()).toBe(second);
    await keepingFocus(async () => second.remove());
    expect(active()).toBe(document.body);
    first.focus();
    await expect(keepingFocus(async () => (first.blur(), Promise.reject(new Error("no"))))).rejects.toThrow("no");
    expect(active()).toBe(first);
    first.remove();
  });
});

describe("one stack of modals", () => {
  // Two modals opened one after the other, each closed by its own way out.
  function Pair(p: { first: (close: () => void) => ReactNode; second: (close: () => void) => ReactNode }) {
    const [open, setOpen] = useState({ first: false, second: false });
    return (
      <>
        <button onClick={() => setOpen((o) => ({ ...o, first: true }))}>Open first</button>
        <button onClick={() => setOpen((o) => ({ ...o, second: true }))}>Open second</button>
        {open.first && p.first(() => setOpen((o) => ({ ...o, first: false })))}
        {open.second && p.second(() => setOpen((o) => ({ ...o, second: false })))}
      </>
    );
  }
  const byName = (name: string) => sheets.find(([n]) => n === name)![1];
  // The z-index a modal is drawn at: its own element's or its backdrop's.
  const zOf = (dialog: HTMLElement) => Number((dialog.style.zIndex || dialog.parentElement!.style.zIndex) ?? 0);
  const press = (name: string) => act(() => fireEvent.click(screen.getByRole("button", { name })));

  it.each([
    // The guide stays on top of a sheet opened after it, and keeps the focus and Tab.
    ["Welcome to Glyphbarn", "Keyboard Shortcuts", "Welcome to Glyphbarn"],
    // Over the specimen the last one opened is on top.
    ["Specimen", "Keyboard Shortcuts", "Keyboard Shortcuts"],
    ["Specimen", "Export Web Font Kit", "Export Web Font Kit"],
    ["Keyboard Shortcuts", "Welcome to Glyphbarn", "Welcome to Glyphbarn"],
  ])("%s, then %s: %s is drawn on top and alone holds the focus", async (first, second, top) => {
    render(<Pair first={byName(first)} second={byName(second)} />);
    press("Open first");
    await settle();
    press("Open second");
    await settle();
    // The specimen's name carries its count of families.
    const dialog = (name: string) => screen.getByRole("dialog", { name: name === "Specimen" ? /^Specimen/ : name });
    const upper = dialog(top);
    const lower = dialog(top === first ? second : first);
    expect(zOf(upper)).toBeGreaterThan(zOf(lower));
    expect(upper.contains(active())).toBe(true);
    for (let i = 0; i < 3; i++) {
      tab();
      expect(upper.contains(active())).toBe(true);
    }
    // A focus that strays onto the one below (or the window) comes back to the top one.
    act(() => tabbables(lower)[0]?.focus());
    expect(upper.contains(active())).toBe(true);
    act(() => screen.getByRole("button", { name: "Open first" }).focus());
    expect(upper.contains(active())).toBe(true);
  });

  it("Escape closes the top modal only, and the one below takes the focus back", async () => {
    render(<Pair first={byName("Specimen")} second={byName("Keyboard Shortcuts")} />);
    press("Open first");
    await settle();
    press("Open second");
    await settle();
    fireEvent.keyDown(active(), { key: "Escape" });
    await settle();
    expect(screen.queryByRole("dialog", { name: "Keyboard Shortcuts" })).toBeNull();
    expect(screen.getByRole("dialog", { name: /Specimen/ }).contains(active())).toBe(true);
  });
});
