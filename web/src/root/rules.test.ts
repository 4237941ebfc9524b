import { describe, expect, it, vi, type Mock } from "vitest";
import * as n from "../bridge/normalise";
import type { GroupSummary, ImportProgress } from "../bridge/types";
import { handleDroppedPaths, pathExtension, type DropDeps } from "./drops";
import { createFamilyActions, removeMessage } from "../library/familyActions";
import { newGroupName, newTagColour } from "../library/groups";
import { enterActivation } from "./keyboard";
import { initialView } from "../library/view";
import { emptyHint } from "../list/emptyHint";

const group = (id: number, name: string): GroupSummary => ({ id, name, color: null, count: 0 });
const answer = (families: string[], added = families.length): ImportProgress => ({
  ...n.importProgress({}), families, added, finished: true,
});

function dropDeps(over: Partial<DropDeps> = {}) {
  const d = {
    api: { addFolder: vi.fn(async (_path: string) => 1), linkGroup: vi.fn(async (..._a: unknown[]) => undefined) },
    importFiles: vi.fn(async (_p: string[]) => answer([])),
    openDocuments: vi.fn(),
    foldersInPlace: () => false,
    collections: () => [group(5, "Brand")],
    showToast: vi.fn(),
    showError: vi.fn(),
    ...over,
  };
  return d;
}

describe("dropped files", () => {
  const dropped = ["/in/Font.TTF", "/in/Brief.pdf", "/in/folder.d/sub"];

  it("opens documents and imports fonts and folders", async () => {
    const d = dropDeps();
    await handleDroppedPaths(dropped, null, d as unknown as DropDeps);
    expect(d.openDocuments).toHaveBeenCalledWith(["/in/Brief.pdf"]);
    expect(d.importFiles).toHaveBeenCalledWith(["/in/Font.TTF", "/in/folder.d/sub"]);
    expect(d.api.addFolder).not.toHaveBeenCalled();
  });

  it("browses folders in place when the setting says so, without a folder toast", async () => {
    const d = dropDeps({ foldersInPlace: () => true });
    await handleDroppedPaths(dropped, null, d as unknown as DropDeps);
    expect(d.api.addFolder).toHaveBeenCalledWith("/in/folder.d/sub");
    expect(d.importFiles).toHaveBeenCalledWith(["/in/Font.TTF"]);
    expect(d.showToast).not.toHaveBeenCalled();
  });

  it("adds folders dropped on the Folders section and counts them in the toast", async () => {
    const d = dropDeps();
    (d.api.addFolder as Mock).mockRejectedValueOnce("That folder doesn't exist.");
    await handleDroppedPaths(["/a", "/b"], "folders", d as unknown as DropDeps);
    expect(d.api.addFolder).toHaveBeenCalledTimes(2);
    expect(d.showError).toHaveBeenCalledWith("That folder doesn't exist.");
    expect(d.showToast).toHaveBeenCalledWith({ title: "2 folders added", body: "Fonts are browsed in place and stay in sync." });
  });

  it("links fonts dropped on a collection, and nothing when the import adds no family", async () => {
    const d = dropDeps({ importFiles: vi.fn(async () => answer(["Inter", "Lora"])) });
    await handleDroppedPaths(["/x/a.otf"], "collection:5", d as unknown as DropDeps);
    expect(d.api.linkGroup).toHaveBeenCalledWith("collection", 5, ["Inter", "Lora"], true);
    expect(d.showToast).toHaveBeenCalledWith({ title: "Added to “Brand”", body: "Inter, Lora" });

    const none = dropDeps();
    await handleDroppedPaths(["/x/a.otf"], "collection:5", none as unknown as DropDeps);
    expect(none.api.linkGroup).not.toHaveBeenCalled();
  });

  it.each([
    ["/a/b.TTF", "ttf"],
    ["/a.b/c", "b/c"],
    ["/a/b", ""],
  ])("extension of %s is %j", (p, ext) => expect(pathExtension(p)).toBe(ext));
});

describe("new groups", () => {
  it("takes the first free name and cycles the tag colours", () => {
    expect(newGroupName("tag", [group(1, "New Tag"), group(2, "New Tag 2")])).toBe("New Tag 3");
    expect(newGroupName("collection", [group(1, "New Tag")])).toBe("New Collection");
    expect(newTagColour(5)).toBe("#ff5f57");
    expect(newTagColour(3)).toBe("#0a84ff");
  });

  it("creates and links, and answers nothing after a failure", async () => {
    const api = {
      createGroup: vi.fn(async () => 9),
      linkGroup: vi.fn(async () => undefined),
    };
    const showError = vi.fn();
    const actions = createFamilyActions({
      api: api as never,
      confirm: async () => true,
      writeClipboard: async () => undefined,
      showToast: vi.fn(),
      showError,
      groups: () => [group(1, "A"), group(2, "B")],
      removed: vi.fn(),
      openKit: vi.fn(),
      openSpecimen: vi.fn(),
    });
    expect(await actions.createGroup("tag", ["Inter"])).toBe(9);
    expect(api.createGroup).toHaveBeenCalledWith("tag", "New Tag", "#28c840");
    expect(api.linkGroup).toHaveBeenCalledWith("tag", 9, ["Inter"], true);
    api.createGroup.mockRejectedValueOnce("Name must be 1–200 characters");
    expect(await actions.createGroup("collection")).toBeUndefined();
    expect(showError).toHaveBeenCalledWith("Name must be 1–200 characters");
  });
});

describe("family actions", () => {
  function setup(confirmed: boolean, failed = 0) {
    const api = {
      setActive: vi.fn(async () => failed),
      removeFamilies: vi.fn(async () => undefined),
    };
    const deps = {
      api: api as never,
      confirm: vi.fn(async () => confirmed),
      writeClipboard: async () => undefined,
      showToast: vi.fn(),
      showError: vi.fn(),
      groups: () => [],
      removed: vi.fn(),
      openKit: vi.fn(),
      openSpecimen: vi.fn(),
    };
    return { api, deps, actions: createFamilyActions(deps) };
  }

  it("asks before removing and tells what was removed afterwards", async () => {
    const { api, deps, actions } = setup(true);
    await actions.remove(["Inter"]);
    expect(deps.confirm).toHaveBeenCalledWith(removeMessage(["Inter"]), { title: "Remove Fonts", kind: "warning", okLabel: "Remove" });
    expect(removeMessage(["Inter"])).toMatch(/^Remove “Inter” from your library\?/);
    expect(removeMessage(["A", "B"])).toMatch(/^Remove 2 families from/);
    expect(api.removeFamilies).toHaveBeenCalledWith(["Inter"]);
    expect(deps.removed).toHaveBeenCalledWith(["Inter"]);

    const refused = setup(false);
    await refused.actions.remove(["Inter"]);
    expect(refused.api.removeFamilies).not.toHaveBeenCalled();
  });

  it("reports files that could not be activated", async () => {
    const { deps, actions } = setup(true, 3);
    await actions.setActive(["Inter"], true);
    expect(deps.showToast).toHaveBeenCalledWith(
      { title: "3 font files couldn't be activated", body: "The file may be damaged or unreadable, or another font with the same PostScript name may already be active." },
      6000,
    );
  });

  it("says \"Copied\" only when the clipboard took the text, else shows the error", async () => {
    const { deps, actions } = setup(true);
    await actions.copy("font-family: Inter;");
    expect(deps.showToast).toHaveBeenCalledWith({ title: "Copied", body: "font-family: Inter;" }, 2000);
    const refused = setup(true);
    refused.deps.writeClipboard = async () => Promise.reject("Write permission denied.");
    await createFamilyActions(refused.deps).copy("x");
    expect(refused.deps.showToast).not.toHaveBeenCalled();
    expect(refused.deps.showError).toHaveBeenCalledWith("Write permission denied.");
  });

  it("opens the specimen with at most 50 families", () => {
    const { deps, actions } = setup(true);
    actions.specimen(Array.from({ length: 60 }, (_, i) => `F${i}`));
    expect(deps.openSpecimen.mock.calls[0][0]).toHaveLength(50);
  });
});

describe("Enter on the selection", () => {
  const fam = (name: string, active: number, styles = 4, system = false) => ({
    ...n.familySummary({ name })!, active, styles, system,
  });
  it("activates all when one is not fully active, deactivates when all are, skips system families", () => {
    const sel = new Set(["A", "B", "C", "S"]);
    expect(enterActivation([fam("A", 4), fam("B", 0), fam("C", 0), fam("S", 0, 4, true)], sel)).toEqual({ families: ["A", "B", "C"], on: true });
    expect(enterActivation([fam("A", 4), fam("B", 4), fam("C", 4)], sel)).toEqual({ families: ["A", "B", "C"], on: false });
    expect(enterActivation([fam("S", 0, 4, true)], sel)).toBeNull();
  });
});

describe("empty hint", () => {
  it.each([
    [{ view: "system" }, 5, "system"],
    [{ view: "folder", id: 2 }, 5, "folder"],
    [{ view: "folder", id: 2, query: "x" }, 5, "filter"],
    [{ view: "all" }, 0, "library"],
    [{ view: "all", variableOnly: true }, 0, "filter"],
    [{ view: "all" }, 3, "filter"],
  ])("%j with %d families", (v, all, hint) => expect(emptyHint({ ...initialView, ...v }, all)).toBe(hint));
});
