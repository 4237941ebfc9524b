import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setMockBridge, type CommandArgs } from "../bridge/transport";
import type { FaceInfo, FamilySummary, GroupSummary } from "../bridge/types";
import type { FamilyActions } from "../library/familyActions";
import { InspectorPanel } from "./InspectorPanel";
import type { InspectorProps } from "./props";
import { PlatformContext, platformText } from "../text/platform";

// The native side, answering each call only when the test says so (or at once for the
// commands given `auto` answers), so answers can arrive in any order.
interface Pending {
  cmd: string;
  args: CommandArgs;
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}

function deferredNative(auto: Record<string, (args: CommandArgs) => unknown> = {}) {
  const pending: Pending[] = [];
  const calls: Array<{ cmd: string; args: CommandArgs }> = [];
  setMockBridge((cmd, args) => {
    calls.push({ cmd, args });
    if (auto[cmd]) return Promise.resolve(auto[cmd](args));
    return new Promise((resolve, reject) => pending.push({ cmd, args, resolve, reject }));
  });
  const take = (cmd: string, match: (a: CommandArgs) => boolean = () => true) => {
    const i = pending.findIndex((p) => p.cmd === cmd && match(p.args));
    if (i < 0) throw new Error(`no pending ${cmd} (pending: ${pending.map((p) => p.cmd).join(", ")})`);
    return pending.splice(i, 1)[0];
  };
  const answer = async (cmd: string, value: unknown, match?: (a: CommandArgs) => boolean) => {
    const p = take(cmd, match);
    await act(async () => p.resolve(value));
  };
  const fail = async (cmd: string, error: unknown, match?: (a: CommandArgs) => boolean) => {
    const p = take(cmd, match);
    await act(async () => p.reject(error));
  };
  return { pending, calls, answer, fail };
}

const summary = (name: string, over: Partial<FamilySummary> = {}): FamilySummary => ({
  name, styles: 2, active: 0, starred: false, variable: false, system: false, classification: "Serif",
  foundry: "", defaultId: 1, added: 1, ...over,
});

const face = (id: number, over: Partial<FaceInfo> = {}): FaceInfo => ({
  id, family: "Nimbus Roman", style: `Style ${id}`, fullName: "", psName: `PS-${id}`, version: "", designer: "",
  foundry: "", license: "", licenseUrl: "", copyright: "", description: "", format: "otf", source: "import",
  weight: 400, width: 100, italic: false, variable: false, color: false, glyphs: 1200, codepoints: 0,
  classification: "Serif", scripts: null, axes: null, features: null, active: false, starred: false, path: `/f/${id}.otf`,
  ...over,
});

function fakeActions(): FamilyActions & { log: unknown[][] } {
  const log: unknown[][] = [];
  const rec = (name: string) => (...args: unknown[]) => {
    log.push([name, ...args]);
    return Promise.resolve(undefined);
  };
  return {
    log,
    setActive: rec("setActive"), star: rec("star"), link: rec("link"), remove: rec("remove") as never, reveal: rec("reveal"),
    exportKit: rec("exportKit") as never, specimen: rec("specimen") as never, apply: rec("apply"), copy: rec("copy"),
    createGroup: rec("createGroup") as never,
  };
}

function props(over: Partial<InspectorProps> = {}): InspectorProps {
  return {
    focus: summary("Nimbus Roman"), selected: [], pickFamily: vi.fn(), sample: "", collections: [], tags: [],
    actions: fakeActions(), showError: vi.fn(), ...over,
  };
}

const tabButton = (label: string) => within(document.querySelector<HTMLElement>(".inspector .tabs")!).getByRole("button", { name: label });
const tab = (label: string) => fireEvent.click(tabButton(label));
const body = () => document.querySelector(".insp-body")!;

/** Renders the panel for a family and answers its faces and memberships. */
async function shown(native: ReturnType<typeof deferredNative>, p: InspectorProps, faces: FaceInfo[], memberships = {}) {
  const view = render(<InspectorPanel {...p} />);
  await native.answer("family_faces", faces);
  await native.answer("family_memberships", { collections: [], tags: [], ...memberships });
  return view;
}

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

describe("inspector panel", () => {
  it("shows the hint without a focus, and the comparison of the first 40 of 41 selected families", () => {
    deferredNative();
    const { rerender } = render(<InspectorPanel {...props({ focus: null })} />);
    expect(screen.getByText("Select a font to see its styles, sizes, glyphs and details.")).toBeTruthy();
    const many = Array.from({ length: 41 }, (_, i) => summary(`Family ${i}`));
    rerender(<InspectorPanel {...props({ selected: many })} />);
    expect(screen.getByText("41 families selected")).toBeTruthy();
    expect(document.querySelectorAll(".compare-row")).toHaveLength(40);
    expect(screen.getByText("Showing the first 40.")).toBeTruthy();
    expect(screen.getByLabelText("Sample text")).toBe(screen.getByDisplayValue("Handgloves & Hamburgefonstiv"));
  });

  it.each([
    ["none active", summary("A", { active: 0, styles: 2 }), ["Activate", "Star", "Remove from Library"], "Activate", true],
    ["some active", summary("A", { active: 1, styles: 2 }), ["Activate All"], "Activate All", true],
    ["all active", summary("A", { active: 2, styles: 2, starred: true }), ["Deactivate", "Unstar"], "Deactivate", false],
    ["system", summary("A", { system: true }), ["Installed system font"], null, false],
  ])("header of a family with %s", async (_kind, family, present, button, primary) => {
    const native = deferredNative();
    const p = props({ focus: family });
    await shown(native, p, [face(1), face(2)]);
    for (const label of present) expect(screen.queryByText(label) ?? screen.queryByLabelText(label)).toBeTruthy();
    const head = document.querySelector(".insp-actions")!;
    if (button === null) {
      expect(head.querySelector(".btn")).toBeNull();
      expect(screen.queryByLabelText("Remove from Library")).toBeNull();
      expect(screen.queryByRole("button", { name: "License" })).toBeNull();
    } else {
      const b = screen.getByText(button);
      expect(b.classList.contains("primary")).toBe(primary);
      fireEvent.click(b);
      expect((p.actions as ReturnType<typeof fakeActions>).log).toContainEqual(["setActive", ["A"], family.active < family.styles]);
    }
    expect(screen.getByLabelText("Show in Files")).toBeTruthy();
    expect(screen.getByText(`2 styles · Serif`)).toBeTruthy();
  });

  it.each([
    ["linux", false],
    ["macos", true],
  ])("on %s the Apply Font control shows: %s", async (platform, offered) => {
    const native = deferredNative();
    const p = props();
    render(
      <PlatformContext value={platformText(platform)}>
        <InspectorPanel {...p} />
      </PlatformContext>,
    );
    await native.answer("family_faces", [face(1)]);
    await native.answer("family_memberships", { collections: [], tags: [] });
    expect(!!screen.queryByLabelText(/to the selected text in another app/)).toBe(offered);
    expect(!!document.querySelector(".apply-menu")).toBe(offered);
  });

  it("drops faces and memberships of a family that lost the focus, and keeps a selected face that is still there", async () => {
    const native = deferredNative();
    const p = props();
    const { rerender } = render(<InspectorPanel {...p} />);
    rerender(<InspectorPanel {...p} focus={summary("Other", { defaultId: 9 })} />);
    await native.answer("family_faces", [face(1, { style: "Stale" })], (a) => a.family === "Nimbus Roman");
    await native.answer("family_memberships", { collections: [], tags: [] }, (a) => a.family === "Nimbus Roman");
    await native.answer("family_faces", [face(9, { style: "Fresh" }), face(10, { style: "Second" })], (a) => a.family === "Other");
    expect(screen.queryByText("Fresh")).toBeNull(); // memberships not answered yet
    await native.answer("family_memberships", { collections: [], tags: [] }, (a) => a.family === "Other");
    expect(screen.queryByText("Stale")).toBeNull();
    expect(screen.getByText("Fresh").closest(".style-row")!.classList.contains("selected")).toBe(true);

    // The second face chosen, then a new face imported (styles 3): the choice stays.
    fireEvent.click(screen.getByText("Second"));
    rerender(<InspectorPanel {...p} focus={summary("Other", { defaultId: 9, styles: 3 })} />);
    await native.answer("family_faces", [face(9, { style: "Fresh" }), face(10, { style: "Second" }), face(11, { style: "Third" })]);
    await native.answer("family_memberships", { collections: [], tags: [] });
    expect(screen.getByText("Third")).toBeTruthy();
    expect(screen.getByText("Second").closest(".style-row")!.classList.contains("selected")).toBe(true);
    expect(screen.getByText("3 styles · Serif")).toBeTruthy();
  });

  it("keeps the open tab across focus changes; License open on a system family highlights nothing and shows nothing", async () => {
    const native = deferredNative({ license_info: () => ({ status: "unknown", record: null, embedded: "" }) });
    const p = props();
    const { rerender } = await shown(native, p, [face(1)]);
    tab("License");
    expect(await screen.findByText("No license on record.")).toBeTruthy();
    // Buttons pressed to show a part, not tabs: a tab's keys would be the arrows, which move the list.
    expect(document.querySelector(".inspector [role=tab], .inspector [role=tablist], .inspector [role=tabpanel]")).toBeNull();
    expect([tabButton("Styles"), tabButton("License")].map((b) => b.getAttribute("aria-pressed"))).toEqual(["false", "true"]);
    expect(screen.getByRole("group", { name: "License" }).dataset.tab).toBe("license");
    rerender(<InspectorPanel {...p} focus={summary("DejaVu Sans", { system: true })} />);
    expect(document.querySelector(".tabs [aria-pressed=true]")).toBeNull();
    expect(body().textContent).toBe("");
    rerender(<InspectorPanel {...p} focus={summary("C059")} />);
    expect(tabButton("License").getAttribute("aria-pressed")).toBe("true");
  });

  it("copies the CSS of the shown face", async () => {
    const native = deferredNative();
    const p = props();
    await shown(native, p, [face(1, { weight: 700, italic: true })]);
    fireEvent.click(screen.getByLabelText("Copy CSS font-family"));
    expect((p.actions as ReturnType<typeof fakeActions>).log).toContainEqual([
      "copy", 'font-family: "Nimbus Roman"; font-weight: 700; font-style: italic;',
    ]);
  });

  it("offers the face picker on Sizes and Info only with two faces or more", async () => {
    const native = deferredNative();
    const { unmount } = await shown(native, props(), [face(1)]);
    tab("Sizes");
    expect(screen.queryByLabelText("Style")).toBeNull();
    expect(document.querySelectorAll(".wf-row")).toHaveLength(11);
    unmount();
    await shown(native, props(), [face(1), face(2, { style: "Bold", weight: 700, psName: "NimbusRoman-Bold" })]);
    tab("Info");
    fireEvent.change(screen.getByLabelText("Style"), { target: { value: "2" } });
    expect(screen.getByText("NimbusRoman-Bold")).toBeTruthy();
    expect(screen.getByText("Bold · 700")).toBeTruthy();
    expect(screen.queryByText("Languages")).toBeNull(); // scripts null: row left out
  });
});

describe("tester", () => {
  const variable = face(1, {
    axes: [{ tag: "wght", min: 100, default: 400, max: 900 }, { tag: "opsz", min: 14, default: 14, max: 14 }],
    features: ["kern", "tnum", "smcp", "liga"],
  });

  it("sets axes and features on the text area and resets them for another face", async () => {
    const native = deferredNative();
    const p = props();
    const { rerender } = await shown(native, p, [variable, face(2, { features: ["kern", "liga"] })]);
    tab("Tester");
    const area = () => document.querySelector("textarea.tester") as HTMLTextAreaElement;
    expect(area().value).toBe("Typography is the craft of endowing human language with a durable visual form.");
    const wght = screen.getByLabelText("wght") as HTMLInputElement;
    expect(wght.step).toBe("4");
    expect((screen.getByLabelText("opsz") as HTMLInputElement).step).toBe("1");
    fireEvent.change(wght, { target: { value: "700" } });
    fireEvent.click(screen.getByTitle("Tabular figures"));
    expect(area().style.fontVariationSettings).toBe('"wght" 700, "opsz" 14');
    expect(area().style.fontFeatureSettings).toBe('"tnum" 1');
    expect(screen.queryByText("kern")).toBeNull();

    fireEvent.change(area(), { target: { value: "Kept text" } });
    tab("Styles");
    fireEvent.click(screen.getByText("Style 2"));
    tab("Tester");
    // Only hidden features: no heading; no axes: no variation settings.
    expect(screen.queryByText("OpenType features")).toBeNull();
    expect(area().style.fontVariationSettings).toBe("");
    tab("Styles");
    fireEvent.click(screen.getByText("Style 1"));
    tab("Tester");
    expect(area().style.fontVariationSettings).toBe('"wght" 400, "opsz" 14');
    expect(area().style.fontFeatureSettings).toBe("");
    rerender(<InspectorPanel {...p} />);
  });
});

describe("glyphs", () => {
  it("pages 1,250 code points by 600 and labels the current one", async () => {
    const native = deferredNative();
    await shown(native, props(), [face(1)]);
    tab("Glyphs");
    await native.answer("face_chars", Array.from({ length: 1250 }, (_, i) => 0x1f600 + i), (a) => a.id === 1);
    const cells = () => document.querySelectorAll(".glyph").length;
    expect(cells()).toBe(600);
    expect(screen.getByText("U+1F600")).toBeTruthy();
    expect(screen.getByText("1,250 characters · 1,200 glyphs")).toBeTruthy();
    fireEvent.click(screen.getByText("Show more (650 left)"));
    expect(cells()).toBe(1200);
    fireEvent.click(screen.getByText("Show more (50 left)"));
    expect(cells()).toBe(1250);
    expect(screen.queryByText(/Show more/)).toBeNull();
    fireEvent.click(screen.getByTitle("U+1F601"));
    expect(document.querySelector(".glyph-code")!.textContent).toBe("U+1F601");
  }, 60_000); // 1,250 cells in jsdom take seconds on a loaded machine

  it("drops the code points of a face no longer shown", async () => {
    const native = deferredNative();
    await shown(native, props(), [face(1), face(2)]);
    tab("Glyphs");
    tab("Styles");
    fireEvent.click(screen.getByText("Style 2"));
    tab("Glyphs");
    await native.answer("face_chars", [0x41], (a) => a.id === 2);
    await native.answer("face_chars", [0x42, 0x43], (a) => a.id === 1);
    expect(screen.getByText("U+0041")).toBeTruthy();
    expect(document.querySelectorAll(".glyph")).toHaveLength(1);
  });
});

describe("similar and pairings", () => {
  it("lists scores, picks a family, drops answers for an earlier family and keeps the spinner of a failed list", async () => {
    const native = deferredNative();
    const p = props();
    const { rerender } = await shown(native, p, [face(1)]);
    tab("Similar & Pairings");
    rerender(<InspectorPanel {...p} focus={summary("C059", { defaultId: 5 })} />);
    await native.answer("family_faces", [face(5)]);
    await native.answer("family_memberships", { collections: [], tags: [] });
    await native.answer("similar_fonts", [{ name: "Stale", defaultId: 3, system: false, score: 0.5 }], (a) => a.family === "Nimbus Roman");
    await native.answer("similar_fonts", [
      { name: "P052", defaultId: 3, system: false, score: 0.914 },
      { name: "DejaVu Serif", defaultId: 4, system: true, score: 0.5 },
    ], (a) => a.family === "C059");
    await native.fail("font_pairings", "no vectors", (a) => a.family === "C059");
    expect(screen.queryByText("Stale")).toBeNull();
    expect(screen.getByText("91%")).toBeTruthy();
    expect(screen.getByText("System · 50%")).toBeTruthy();
    fireEvent.click(screen.getAllByTitle("Show this family")[1]);
    expect(p.pickFamily).toHaveBeenCalledWith("DejaVu Serif", true);
    expect(document.querySelectorAll(".discover .spin")).toHaveLength(1);
    expect(screen.getByText(/computed on this computer\.$/)).toBeTruthy();
  });

  it("says when nothing is comparable", async () => {
    const native = deferredNative({ similar_fonts: () => [], font_pairings: () => [] });
    await shown(native, props(), [face(1)]);
    tab("Similar & Pairings");
    expect(await screen.findByText("Nothing comparable (symbol or icon font).")).toBeTruthy();
  });
});

describe("info groups", () => {
  it("links a collection the family is not in and unlinks a tag it has", async () => {
    const native = deferredNative();
    const collections: GroupSummary[] = [{ id: 3, name: "Body", color: null, count: 0 }];
    const tags: GroupSummary[] = [{ id: 7, name: "Warm", color: "#ff0000", count: 1 }];
    const p = props({ collections, tags });
    await shown(native, p, [face(1)], { tags: [7] });
    tab("Info");
    fireEvent.click(screen.getByText("Body"));
    fireEvent.click(screen.getByText("Warm"));
    expect((p.actions as ReturnType<typeof fakeActions>).log).toEqual([
      ["link", "collection", 3, ["Nimbus Roman"], true],
      ["link", "tag", 7, ["Nimbus Roman"], false],
    ]);
  });
});

describe("licence", () => {
  const stored = {
    kind: "Desktop", desktop: true, web: false, app: false, seats: 5, vendor: "URW", url: "", invoice: "",
    purchased: "2024-01-02", expires: "", notes: "",
  };

  async function licenceTab(native: ReturnType<typeof deferredNative>, p = props()) {
    await shown(native, p, [face(1)]);
    tab("License");
    return p;
  }

  it.each([
    ["-3", 0],
    ["", 0],
    ["2.5", 2],
    ["4294967296", 4294967295],
  ])("Seats typed as %j are saved as %d, then the record on file is read again", async (typed, seats) => {
    const native = deferredNative({ set_license: () => null });
    await licenceTab(native);
    await native.answer("license_info", { status: "unknown", record: null, embedded: "" });
    fireEvent.click(screen.getByText("Add License Details"));
    fireEvent.change(document.querySelector("input[name=seats]")!, { target: { value: typed } });
    fireEvent.click(screen.getByText("Save"));
    await act(async () => undefined);
    const sent = native.calls.find((c) => c.cmd === "set_license")!.args;
    expect(sent).toEqual({
      family: "Nimbus Roman",
      license: { kind: "", desktop: true, web: false, app: false, seats, vendor: "", url: "", invoice: "", purchased: "", expires: "", notes: "" },
    });
    await native.answer("license_info", { status: "licensed", record: { ...stored, seats }, embedded: "" });
    expect((document.querySelector("input[name=seats]") as HTMLInputElement).value).toBe(String(seats));
    expect(screen.getByText("Remove")).toBeTruthy();
  });

  it("Cancel on a new form sends nothing; Remove sends null", async () => {
    const native = deferredNative({ set_license: () => null });
    await licenceTab(native);
    await native.answer("license_info", { status: "open", record: null, embedded: "SIL Open Font License" });
    expect(screen.getByText("SIL Open Font License")).toBeTruthy();
    fireEvent.click(screen.getByText("Add License Details"));
    fireEvent.click(screen.getByText("Cancel"));
    expect(screen.getByText("Open-source license — free for print, web and apps.")).toBeTruthy();
    expect(native.calls.some((c) => c.cmd === "set_license")).toBe(false);

    fireEvent.click(screen.getByText("Add License Details"));
    fireEvent.click(screen.getByText("Save"));
    await act(async () => undefined);
    await native.answer("license_info", { status: "licensed", record: stored, embedded: "" });
    fireEvent.click(screen.getByText("Remove"));
    await act(async () => undefined);
    expect(native.calls.filter((c) => c.cmd === "set_license").at(-1)!.args).toEqual({ family: "Nimbus Roman", license: null });
    await native.answer("license_info", { status: "unknown", record: null, embedded: "" });
    expect(screen.getByText("No license on record.")).toBeTruthy();
  });

  it("shows empty dates as a dim \"Not set\" and accepts only YYYY-MM-DD dates, else an inline error and no Save", async () => {
    const native = deferredNative({ set_license: () => null });
    await licenceTab(native);
    await native.answer("license_info", { status: "licensed", record: stored, embedded: "" });
    const field = (name: string) => document.querySelector(`input[name=${name}]`) as HTMLInputElement;
    const save = () => screen.getByText("Save") as HTMLButtonElement;
    // Text fields: an empty one holds no date of its own, only the placeholder.
    expect([field("purchased").type, field("expires").type]).toEqual(["text", "text"]);
    expect([field("purchased").value, field("expires").value]).toEqual(["2024-01-02", ""]);
    expect(field("expires").placeholder).toBe("Not set");

    for (const [name, typed] of [["expires", "2027-02-30"], ["purchased", "2024/01/02"]] as const) {
      fireEvent.change(field(name), { target: { value: typed } });
      expect(field(name).getAttribute("aria-invalid")).toBe("true");
      expect(screen.getByText("Enter a date as YYYY-MM-DD, or leave it empty.")).toBeTruthy();
      expect(save().disabled).toBe(true);
      fireEvent.submit(save().closest("form")!);
      expect(native.calls.some((c) => c.cmd === "set_license")).toBe(false);
      fireEvent.change(field(name), { target: { value: name === "expires" ? "" : "2024-01-03" } });
      expect(screen.queryByText("Enter a date as YYYY-MM-DD, or leave it empty.")).toBeNull();
      expect(save().disabled).toBe(false);
    }
    // What is typed stays as typed, blanks included; the value is read without them.
    fireEvent.change(field("expires"), { target: { value: "next year" } });
    expect(field("expires").value).toBe("next year");
    expect(screen.getByText("Enter a date as YYYY-MM-DD, or leave it empty.")).toBeTruthy();
    fireEvent.change(field("expires"), { target: { value: " 2030-12-31 " } });
    expect(field("expires").value).toBe(" 2030-12-31 ");
    expect(save().disabled).toBe(false);
    fireEvent.click(save());
    await act(async () => undefined);
    expect(native.calls.find((c) => c.cmd === "set_license")!.args).toMatchObject({
      license: { purchased: "2024-01-03", expires: "2030-12-31" },
    });
  });

  it("shows the error of a refused save and keeps what was typed", async () => {
    const native = deferredNative();
    const p = await licenceTab(native);
    await native.answer("license_info", { status: "licensed", record: stored, embedded: "" });
    fireEvent.change(document.querySelector("textarea[name=notes]")!, { target: { value: "x".repeat(20001) } });
    fireEvent.change(document.querySelector("input[name=vendor]")!, { target: { value: "Reseller" } });
    fireEvent.click(screen.getByText("Save"));
    await native.fail("set_license", "License fields are too long.");
    expect(p.showError).toHaveBeenCalledWith("License fields are too long.");
    expect((document.querySelector("input[name=vendor]") as HTMLInputElement).value).toBe("Reseller");
    expect((document.querySelector("textarea[name=notes]") as HTMLTextAreaElement).value).toHaveLength(20001);
    expect(native.pending.some((c) => c.cmd === "license_info")).toBe(false);
  });

  it("shows the expiry box for a date before today only, and drops the record of a family that lost the focus", async () => {
    const native = deferredNative();
    const p = props();
    const today = new Date().toISOString().slice(0, 10);
    const yesterday = new Date(Date.now() - 86_400_000).toISOString().slice(0, 10);
    const { rerender } = await shown(native, p, [face(1)]);
    tab("License");
    await native.answer("license_info", { status: "licensed", record: { ...stored, expires: today }, embedded: "" });
    expect(screen.getByText("Remove")).toBeTruthy();
    // Not expired: the banner's place is kept, empty to the eye and to the reader.
    const banner = () => document.querySelector(".license-form .license-status")!;
    expect(banner().classList.contains("reserved")).toBe(true);
    expect(banner().getAttribute("aria-hidden")).toBe("true");
    rerender(<InspectorPanel {...p} focus={summary("C059")} />);
    rerender(<InspectorPanel {...p} focus={summary("P052")} />);
    await native.answer("license_info", { status: "licensed", record: { ...stored, vendor: "Late" }, embedded: "" }, (a) => a.family === "C059");
    expect(document.querySelector("input[name=vendor]")).toBeNull();
    await native.answer("license_info", { status: "licensed", record: { ...stored, expires: yesterday }, embedded: "" }, (a) => a.family === "P052");
    expect((document.querySelector("input[name=vendor]") as HTMLInputElement).value).toBe("URW");
    expect(screen.getByText(`This license expired on ${yesterday}.`)).toBeTruthy();
    expect(banner().classList.contains("reserved")).toBe(false);
  });
});
