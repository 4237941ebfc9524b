import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import type { FamilySummary, FolderInfo } from "../bridge/types";
import { initialView } from "../library/view";
import { addKeyHandler } from "../ui/keyPath";
import { ContextMenu, placeMenu, type ContextMenuProps } from "./ContextMenu";

vi.mock("../bridge/commands", () => ({ commandApi: {} }));

const fam = (name: string, p: Partial<FamilySummary> = {}): FamilySummary => ({
  name, styles: 2, active: 0, starred: false, variable: false, system: false, classification: "", foundry: "", defaultId: 4, added: 0, ...p,
});

async function setup(menu: ContextMenuProps["menu"], over: Partial<ContextMenuProps> = {}) {
  const api = {
    deleteGroup: vi.fn().mockResolvedValue(undefined), rescanFolder: vi.fn().mockResolvedValue(undefined),
    publishShared: vi.fn().mockResolvedValue({ collections: 1, tags: 2, licenses: 3 }), removeFolder: vi.fn().mockResolvedValue(undefined),
    copyToShared: vi.fn().mockRejectedValue("Shared library is not available"), runningDesignApps: vi.fn().mockRejectedValue("no"),
  };
  const actions = { setActive: vi.fn(), star: vi.fn(), link: vi.fn(), createGroup: vi.fn(), copy: vi.fn(), reveal: vi.fn(), specimen: vi.fn(), exportKit: vi.fn(), remove: vi.fn(), apply: vi.fn() };
  const props: ContextMenuProps = {
    menu, onClose: vi.fn(), view: initialView, selectView: vi.fn(), families: [fam("A"), fam("B", { system: true }), fam("S", { system: true })],
    collections: [], tags: [], shared: [], actions: actions as never, editSmartFilter: vi.fn(), showToast: vi.fn(), showError: vi.fn(), api, ...over,
  };
  await act(async () => {
    render(<ContextMenu {...props} />);
  });
  return { props, api, actions };
}

describe("context menu", () => {
  it.each([
    [100, 100, 200, 300, { left: 100, top: 100 }],
    [1000, 700, 200, 300, { left: 1024 - 208, top: 768 - 308 }],
  ])("opened at (%i, %i) stays 8 px inside the window", (x, y, w, h, want) => {
    expect(placeMenu(x, y, w, h, 1024, 768)).toEqual(want);
  });

  it("a system family alone gets the short menu; a mix gets the full one", async () => {
    await setup({ x: 0, y: 0, kind: "family", families: ["S"] });
    expect(screen.getByText("S · system font")).toBeTruthy();
    expect(screen.queryByText("Activate")).toBeNull();
    document.body.innerHTML = "";
    await setup({ x: 0, y: 0, kind: "family", families: ["A", "S"] });
    expect(screen.getByText("2 families")).toBeTruthy();
    expect(screen.getByText("Activate")).toHaveProperty("disabled", false);
    expect(screen.getByText("Deactivate")).toHaveProperty("disabled", true);
  });

  it.each([
    [{ kind: "family", families: ["A"] }, "A"],
    [{ kind: "family", families: ["A", "S"] }, "2 families"],
    [{ kind: "group", groupKind: "collection", group: { id: 1, name: "Posters", color: null, count: 0 } }, "Posters"],
    [{ kind: "folder", group: { id: 3, path: "/f", kind: "user", name: "Fonts", count: 0, missing: false } }, "Fonts"],
  ] as const)("the menu of %j is named %j", async (m, name) => {
    await setup({ x: 0, y: 0, ...m } as ContextMenuProps["menu"]);
    expect(screen.getByRole("menu").getAttribute("aria-label")).toBe(name);
  });

  it("the entries that add to a collection, a tag or a shared library sit in groups named for what they do", async () => {
    const group = (id: number, name: string) => ({ id, name, color: null, count: 0 });
    const shared: FolderInfo[] = [{ id: 3, path: "/s", kind: "shared", name: "Team", count: 0, missing: false }];
    await setup({ x: 0, y: 0, kind: "family", families: ["A"] }, { collections: [group(1, "Posters"), group(2, "Web")], tags: [group(5, "Client")], shared });
    const groups = screen.getAllByRole("group").map((g) => [g.getAttribute("aria-label"), within(g).getAllByRole("menuitem").map((i) => i.textContent)]);
    expect(groups).toEqual([["Add to Collection", ["Posters", "Web"]], ["Tag", ["Client"]], ["Copy to Shared Library", ["Team"]]]);
  });

  it("hides Apply Font in after a failed answer and copy to a shared library shows its failure", async () => {
    const shared: FolderInfo[] = [{ id: 3, path: "/s", kind: "shared", name: "Team", count: 0, missing: false }];
    const { props } = await setup({ x: 0, y: 0, kind: "family", families: ["A"] }, { shared });
    expect(screen.queryByText("Apply Font in")).toBeNull();
    await act(async () => fireEvent.click(screen.getByText("Team")));
    expect(props.onClose).toHaveBeenCalled();
    expect(props.showError).toHaveBeenCalledWith("Shared library is not available");
  });

  it("deleting the smart filter shown leaves the view before asking the native side", async () => {
    const filter = { id: 5, name: "Serifs", rules: { match: "all" as const, conditions: [] } };
    const order: string[] = [];
    const { api, props } = await setup(
      { x: 0, y: 0, kind: "smart", group: filter },
      { view: { ...initialView, view: "smart", id: 5 }, selectView: vi.fn(() => order.push("view")) },
    );
    api.deleteGroup.mockImplementation(async () => void order.push("delete"));
    await act(async () => fireEvent.click(screen.getByText("Delete “Serifs”")));
    expect(order).toEqual(["view", "delete"]);
    expect(props.selectView).toHaveBeenCalledWith("all");
  });

  it("publishes a shared library and reports the counts", async () => {
    const f: FolderInfo = { id: 3, path: "/s", kind: "shared", name: "Team", count: 0, missing: false };
    const { props } = await setup({ x: 0, y: 0, kind: "folder", group: f });
    await act(async () => fireEvent.click(screen.getByText("Publish Collections, Tags & Licenses")));
    expect(props.showToast).toHaveBeenCalledWith({ title: "Published to the shared library", body: "1 collections · 2 tags · 3 licenses" });
  });
});

describe("context menu keys", () => {
  // The menu as the root shows it: drawn until it closes.
  async function opened(menu: ContextMenuProps["menu"], over: Partial<ContextMenuProps> = {}) {
    const opener = document.body.appendChild(document.createElement("button"));
    opener.focus();
    // The window's own keys, after the menu on the key path.
    const windowKeys = vi.fn(() => true);
    const stopWindow = addKeyHandler("window", windowKeys);
    const { props, actions } = await setup(menu, over);
    const focused = () => document.activeElement?.textContent ?? null;
    const key = (k: string) => fireEvent.keyDown(document.activeElement!, { key: k });
    return { props, actions, opener, windowKeys, focused, key, done: () => {
      stopWindow();
      opener.remove();
    } };
  }

  it("takes the focus and moves it through its enabled items with the arrows only, none reaching the window", async () => {
    const m = await opened({ x: 0, y: 0, kind: "family", families: ["A"] });
    // "Deactivate" is disabled for a family without active styles: the arrows pass over it.
    expect(m.focused()).toBe("Activate");
    const seen: (string | null)[] = [];
    for (const k of ["ArrowDown", "ArrowUp", "ArrowUp", "Home", "End", "ArrowDown", "ArrowLeft", "ArrowRight"]) {
      m.key(k);
      seen.push(m.focused());
    }
    expect(seen).toEqual(["Star", "Activate", "Remove from Library…", "Activate", "Remove from Library…", "Activate", "Activate", "Activate"]);
    // Enter and Space press the focused item (the engine's own press) and reach no other handler.
    m.key("Enter");
    m.key(" ");
    expect(m.windowKeys).not.toHaveBeenCalled();
    // Other keys go on: the window's shortcuts still work.
    fireEvent.keyDown(document.activeElement!, { key: ",", ctrlKey: true });
    expect(m.windowKeys).toHaveBeenCalledOnce();
    m.done();
  });

  // Shift+Tab as WebKitGTK reports it: the key of its ISO_Left_Tab is "Unidentified".
  it.each([
    ["Escape", { key: "Escape" }],
    ["Tab", { key: "Tab", code: "Tab" }],
    ["Shift+Tab", { key: "Unidentified", code: "Tab", shiftKey: true }],
  ])("%s closes the menu and nothing else", async (_name, k) => {
    const m = await opened({ x: 0, y: 0, kind: "folder", group: { id: 3, path: "/f", kind: "folder", name: "F", count: 0, missing: true } });
    // A missing folder cannot be rescanned: the focus starts on the first item it can press.
    expect(m.focused()).toBe("Remove from Sidebar");
    fireEvent.keyDown(document.activeElement!, k);
    expect(m.props.onClose).toHaveBeenCalledOnce();
    expect(m.windowKeys).not.toHaveBeenCalled();
    m.done();
  });
});

describe("context menu focus", () => {
  function Root(p: { props: ContextMenuProps }) {
    const [open, setOpen] = useState(true);
    return open ? <ContextMenu {...p.props} onClose={() => setOpen(false)} /> : <p>closed</p>;
  }

  it.each([
    ["Escape", null],
    ["a chosen item", "Print Specimen…"],
  ])("gives the focus back to where it was when it closes by %s", async (_how, item) => {
    const opener = document.body.appendChild(document.createElement("button"));
    opener.focus();
    const actions = { specimen: vi.fn(), setActive: vi.fn(), star: vi.fn() };
    const props = {
      menu: { x: 0, y: 0, kind: "family", families: ["A"] }, onClose: vi.fn(), view: initialView, selectView: vi.fn(),
      families: [fam("A")], collections: [], tags: [], shared: [], actions: actions as never, editSmartFilter: vi.fn(),
      showToast: vi.fn(), showError: vi.fn(), api: { runningDesignApps: vi.fn().mockResolvedValue([]) } as never,
    } satisfies ContextMenuProps;
    await act(async () => {
      render(<Root props={props} />);
    });
    expect(document.activeElement?.getAttribute("role")).toBe("menuitem");
    await act(async () => {
      if (item === null) fireEvent.keyDown(document.activeElement!, { key: "Escape" });
      else fireEvent.click(screen.getByText(item));
    });
    expect(screen.getByText("closed")).toBeTruthy();
    expect(document.activeElement).toBe(opener);
    if (item) expect(actions.specimen).toHaveBeenCalledWith(["A"]);
    opener.remove();
  });
});
