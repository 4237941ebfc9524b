import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import type { GroupSummary } from "../bridge/types";
import { emptyCounts } from "../bridge/normalise";
import { familyDragType } from "../constants/tables";
import { initialView } from "../library/view";
import { onAnnounce } from "../ui/announce";
import { renamedText, Sidebar, type SidebarProps } from "./Sidebar";

vi.mock("../bridge/commands", () => ({ commandApi: {} }));

const group = (id: number, name: string): GroupSummary => ({ id, name, color: "#28c840", count: 3 });

function setup(over: Partial<SidebarProps> = {}) {
  const renameApi = vi.fn().mockResolvedValue(undefined);
  const actions = { link: vi.fn(), createGroup: vi.fn() } as unknown as SidebarProps["actions"];
  const props: SidebarProps = {
    view: initialView, selectView: vi.fn(), counts: { ...emptyCounts, all: 1234, faces: 5678 }, collections: [group(1, "Picks")],
    tags: [group(2, "Web")], smartFilters: [], folders: [], shared: [], families: [], actions, webSources: ["google"],
    dropTarget: null, pendingRename: null, pendingRenameTaken: vi.fn(), openSettings: vi.fn(), openMenu: vi.fn(), newSmartFilter: vi.fn(), editSmartFilter: vi.fn(),
    addFolder: vi.fn(), addShared: vi.fn(), addFonts: vi.fn(), hideSidebar: vi.fn(), showToast: vi.fn(), showError: vi.fn(), ...over,
  };
  const r = render(<Sidebar {...props} renameApi={renameApi} />);
  return { props, renameApi, ...r };
}

describe("sidebar", () => {
  it.each([
    ["spaces only", "   ", "Web", null],
    ["its own name", " Web ", "Web", null],
    ["a new name", "  Fonts  ", "Web", "Fonts"],
  ])("rename to %s", (_n, text, old, sent) => {
    expect(renamedText(text, old)).toBe(sent);
  });

  it("renames a tag in place: Enter sends the trimmed name, Escape sends nothing", async () => {
    const heard = vi.fn();
    const stop = onAnnounce(heard);
    const { renameApi } = setup();
    fireEvent.doubleClick(screen.getByText("Web", { selector: ".side-name" }));
    let field = screen.getByLabelText("Name") as HTMLInputElement;
    fireEvent.change(field, { target: { value: " Screen " } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(renameApi).toHaveBeenCalledWith("tag", 2, "Screen");
    // The item taking the focus back shows the new name before the groups reload; once saved,
    // the rename is read out.
    expect(document.activeElement!.textContent).toContain("Screen");
    await act(async () => undefined);
    expect(heard).toHaveBeenCalledWith("“Web” renamed to “Screen”");
    stop();
    fireEvent.doubleClick(screen.getByText("Screen", { selector: ".side-name" }));
    field = screen.getByLabelText("Name") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "Other" } });
    fireEvent.keyDown(field, { key: "Escape" });
    expect(renameApi).toHaveBeenCalledTimes(1);
    expect(screen.queryByLabelText("Name")).toBeNull();
  });

  it("until the groups reload, a renamed item's menu and its next rename start from the new name", async () => {
    const { props } = setup();
    fireEvent.doubleClick(screen.getByText("Picks", { selector: ".side-name" }));
    const field = screen.getByLabelText("Name") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "Favourites" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await act(async () => undefined);
    fireEvent.contextMenu(screen.getByText("Favourites", { selector: ".side-name" }));
    expect(props.openMenu).toHaveBeenCalledWith(expect.objectContaining({ kind: "group", group: expect.objectContaining({ id: 1, name: "Favourites" }) }));
    fireEvent.doubleClick(screen.getByText("Favourites", { selector: ".side-name" }));
    expect((screen.getByLabelText("Name") as HTMLInputElement).value).toBe("Favourites");
  });

  it("a renamed group deleted before a reload carried its name leaves no name for a new group under its id", async () => {
    const { props, rerender, renameApi } = setup();
    fireEvent.doubleClick(screen.getByText("Picks", { selector: ".side-name" }));
    const field = screen.getByLabelText("Name") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "Favourites" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await act(async () => undefined);
    // The group is deleted, and a new one takes its id, in one reload.
    rerender(<Sidebar {...props} renameApi={renameApi} collections={[group(1, "New Collection")]} />);
    expect(screen.getByText("New Collection", { selector: ".side-name" })).toBeTruthy();
    expect(screen.queryByText("Favourites")).toBeNull();
  });

  it("a rename that fails shows the old name again", async () => {
    const { renameApi } = setup();
    renameApi.mockRejectedValueOnce("A tag named “Print” already exists.");
    fireEvent.doubleClick(screen.getByText("Web", { selector: ".side-name" }));
    const field = screen.getByLabelText("Name") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "Print" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(screen.getByText("Print", { selector: ".side-name" })).toBeTruthy();
    await act(async () => undefined);
    expect(screen.getByText("Web", { selector: ".side-name" })).toBeTruthy();
  });

  it.each([
    ["smart filter", "Bold Sans"],
    ["collection", "Picks"],
    ["tag", "Web"],
  ])("a %s renamed in place holds its field outside any button, and Enter or Escape gives the focus back to it", (_kind, name) => {
    const { renameApi } = setup({ smartFilters: [{ id: 5, name: "Bold Sans", rules: { match: "all", conditions: [] } }] });
    const item = () => screen.getByText(name, { selector: ".side-name" }).closest(".side-item") as HTMLElement;
    for (const key of ["Enter", "Escape"]) {
      fireEvent.doubleClick(screen.getByText(name, { selector: ".side-name" }));
      const field = screen.getByLabelText("Name") as HTMLInputElement;
      expect(field.closest("button"), key).toBeNull();
      expect(field.closest(".side-item")!.tagName).toBe("DIV");
      expect(document.activeElement).toBe(field);
      fireEvent.keyDown(field, { key });
      expect(item().tagName).toBe("BUTTON");
      expect(document.activeElement, key).toBe(item());
    }
    // Leaving the field for another control keeps the focus there.
    fireEvent.doubleClick(screen.getByText(name, { selector: ".side-name" }));
    const settings = screen.getByLabelText("Settings");
    act(() => settings.focus());
    expect(screen.queryByLabelText("Name")).toBeNull();
    expect(document.activeElement).toBe(settings);
    expect(renameApi).not.toHaveBeenCalled();
  });

  it("a rename field keeps the engine's editing menu, and stays open while that menu holds the window's focus", () => {
    const { props, renameApi } = setup();
    fireEvent.doubleClick(screen.getByText("Picks", { selector: ".side-name" }));
    const field = screen.getByLabelText("Name") as HTMLInputElement;
    // A secondary click: no group menu, and the default (the engine's menu) is kept.
    expect(fireEvent.contextMenu(field)).toBe(true);
    expect(props.openMenu).not.toHaveBeenCalled();
    // The menu takes the window's focus: the field is blurred but stays the page's focus.
    fireEvent.blur(field);
    expect(screen.getByLabelText("Name")).toBe(field);
    expect(renameApi).not.toHaveBeenCalled();
  });

  it("a new collection opens for renaming once it appears after the reload", async () => {
    const { props, rerender } = setup();
    await act(async () => fireEvent.click(screen.getByTitle("New Collection")));
    expect(props.actions.createGroup).toHaveBeenCalledWith("collection");
    rerender(<Sidebar {...props} pendingRename={{ kind: "collection", id: 9 }} />);
    expect(screen.queryByLabelText("Name")).toBeNull();
    expect(props.pendingRenameTaken).not.toHaveBeenCalled();
    rerender(<Sidebar {...props} pendingRename={{ kind: "collection", id: 9 }} collections={[group(1, "Picks"), group(9, "New Collection 2")]} />);
    const field = screen.getByLabelText("Name") as HTMLInputElement;
    expect(field.value).toBe("New Collection 2");
    expect(document.activeElement).toBe(field);
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, field.value.length]);
    expect(props.pendingRenameTaken).toHaveBeenCalledTimes(1);
  });

  it("families dropped on a collection are linked to it", () => {
    const { props, container } = setup();
    const item = container.querySelector('[data-collection="1"]')!;
    const dataTransfer = { types: [familyDragType], getData: (t: string) => (t === familyDragType ? '["A","B"]' : ""), dropEffect: "" };
    fireEvent.dragOver(item, { dataTransfer });
    expect(item.className).toContain("drop");
    fireEvent.drop(item, { dataTransfer });
    expect(props.actions.link).toHaveBeenCalledWith("collection", 1, ["A", "B"], true);
  });

  it("hides Web Fonts when no source is enabled, and shows counts only on the selected entry", () => {
    setup({ webSources: [], view: { ...initialView, view: "all" } });
    expect(screen.queryByText("Web Fonts")).toBeNull();
    expect(screen.getByText("All Fonts").parentElement!.textContent).toContain((1234).toLocaleString());
    expect(screen.getByText("System Fonts").parentElement!.querySelector(".pill-count")).toBeNull();
  });
});
