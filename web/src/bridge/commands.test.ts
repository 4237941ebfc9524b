import { afterEach, describe, expect, it } from "vitest";
import { commandApi } from "./commands";
import { setMockBridge, type CommandArgs } from "./transport";

function capture(answer: unknown = null) {
  const calls: Array<{ cmd: string; args: CommandArgs }> = [];
  setMockBridge((cmd, args) => {
    calls.push({ cmd, args });
    return answer;
  });
  return calls;
}

afterEach(() => setMockBridge(() => {
  throw "no bridge";
}));

describe("commandApi argument objects", () => {
  const rules = { match: "all" as const, conditions: [] };
  const license = {
    kind: "Desktop", desktop: true, web: false, app: false, seats: 2, vendor: "", url: "",
    invoice: "", purchased: "", expires: "", notes: "",
  };
  it.each([
    ["list_families leaves out absent view fields", () => commandApi.listFamilies({ query: "", view: "all", variableOnly: false }),
      "list_families", { filter: { query: "", view: "all", variableOnly: false } }],
    ["list_families sends the fields that are set", () => commandApi.listFamilies({ query: "a", view: "collection", id: 3, classification: "Serif", script: "Greek", variableOnly: true }),
      "list_families", { filter: { query: "a", view: "collection", id: 3, classification: "Serif", script: "Greek", variableOnly: true } }],
    ["the smart-filter count", () => commandApi.countSmartFilter(rules),
      "list_families", { filter: { query: "", view: "all", rules } }],
    ["create_group of a collection has no color key", () => commandApi.createGroup("collection", "New Collection"),
      "create_group", { kind: "collection", name: "New Collection" }],
    ["create_group of a tag", () => commandApi.createGroup("tag", "New Tag", "#ff5f57"),
      "create_group", { kind: "tag", name: "New Tag", color: "#ff5f57" }],
    ["save_smart_filter sends id null for a new filter", () => commandApi.saveSmartFilter(null, "Bold", rules),
      "save_smart_filter", { id: null, name: "Bold", rules }],
    ["save_smart_filter of an existing filter", () => commandApi.saveSmartFilter(7, "Bold", rules),
      "save_smart_filter", { id: 7, name: "Bold", rules }],
    ["set_license sends license null to clear", () => commandApi.setLicense("Inter", null),
      "set_license", { family: "Inter", license: null }],
    ["set_license with a record", () => commandApi.setLicense("Inter", license),
      "set_license", { family: "Inter", license }],
    ["family_faces asks for library faces by default", () => commandApi.familyFaces("Inter"),
      "family_faces", { family: "Inter", system: false }],
    ["webfont_catalog without refresh", () => commandApi.webfontCatalog("google"),
      "webfont_catalog", { provider: "google", refresh: false }],
    ["apply_font uses bundleId", () => commandApi.applyFont(4, "com.adobe.InDesign"),
      "apply_font", { id: 4, bundleId: "com.adobe.InDesign" }],
    ["export_kit sends the request whole", () => commandApi.exportKit({ families: ["A"], subsets: ["latin"], extraChars: "", dest: "/tmp" }),
      "export_kit", { req: { families: ["A"], subsets: ["latin"], extraChars: "", dest: "/tmp" } }],
    ["counts sends an empty object", () => commandApi.counts(), "counts", {}],
  ])("%s", async (_name, run, cmd, args) => {
    const calls = capture([]);
    await run();
    expect(calls).toEqual([{ cmd, args }]);
    // Absent arguments are not keys holding undefined either.
    expect(JSON.stringify(calls[0].args)).toBe(JSON.stringify(args));
  });

  it("rejects with the command's plain error text", async () => {
    setMockBridge(() => {
      throw "That folder doesn't exist.";
    });
    await expect(commandApi.addFolder("/nope")).rejects.toBe("That folder doesn't exist.");
  });

  it("gives answers of the wrong shape their empty values", async () => {
    capture([{ name: "Inter", styles: "9" }, 42, null, { styles: 1 }]);
    const list = await commandApi.listFamilies({ view: "all" });
    expect(list).toEqual([
      { name: "Inter", styles: 0, active: 0, starred: false, variable: false, system: false,
        classification: "", foundry: "", defaultId: 0, added: 0 },
    ]);
    capture(null);
    expect(await commandApi.checkForUpdate()).toBeNull();
    expect(await commandApi.counts()).toMatchObject({ all: 0, icons: 0 });
  });
});
