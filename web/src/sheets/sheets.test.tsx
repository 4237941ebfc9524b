import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { dispatchEvent } from "../bridge/transport";
import type { CatalogEntry, DocumentFont, HealthFace } from "../bridge/types";
import { resetPreferenceCache, writePreference } from "../prefs/usePreference";
import { PlatformContext, platformText } from "../text/platform";
import { DocumentFontsSheet } from "./DocumentFontsSheet";
import { KitExportSheet, KIT_DEST_DIALOG_TITLE } from "./KitExportSheet";
import { LibraryHealthSheet } from "./LibraryHealthSheet";
import { answerCommands, type Answer } from "../test/native";
import { LiveRegion } from "../ui/announce";

function mockNative(answers: Record<string, Answer>) {
  const calls = answerCommands(answers);
  return { calls, of: (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args) };
}

const settle = () =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
const button = (name: string | RegExp) => screen.getByRole("button", { name });
const foot = () => document.querySelector(".sheet-foot > span")!.textContent;

beforeEach(() => {
  vi.useFakeTimers();
  resetPreferenceCache();
});
afterEach(() => vi.useRealTimers());

const entry = (provider: string, id: string, family: string, installed = false): CatalogEntry =>
  ({ provider, id, family, installed }) as CatalogEntry;
const font = (name: string, status: DocumentFont["status"], family: string | null = null): DocumentFont =>
  ({ name, status, family, faceId: null });

describe("Document Fonts", () => {
  const docFonts = [
    font("DejaVuSans", "active"),
    font("KitTwin-Regular", "available", "Kit Twin"),
    font("Lobster-Regular", "missing"),
    font("Satoshi-Bold", "missing"),
    font("Nowhere-Regular", "missing"),
  ];
  const catalogs = {
    google: [entry("google", "lobster", "Lobster")],
    fontshare: [entry("fontshare", "satoshi", "Satoshi")],
  };

  function open(over: Record<string, Answer> = {}) {
    const native = mockNative({
      scan_documents: () => [
        { path: "/docs/a.pdf", name: "a.pdf", fonts: docFonts, error: null },
        { path: "/docs/b.sketch", name: "b.sketch", fonts: [], error: null },
        { path: "/docs/c.idml", name: "c.idml", fonts: [], error: "not a valid document archive" },
      ],
      webfont_catalog: (a) => catalogs[a.provider as "google" | "fontshare"],
      ...over,
    });
    const showToast = vi.fn();
    const showError = vi.fn();
    render(<DocumentFontsSheet paths={["/docs/a.pdf", "/docs/b.sketch", "/docs/c.idml"]} onClose={() => undefined} showToast={showToast} showError={showError} />);
    return { ...native, showToast, showError };
  }

  it("lists every document's fonts with their state and offers both actions", async () => {
    const { of } = open();
    await settle();
    expect(of("scan_documents")).toEqual([{ paths: ["/docs/a.pdf", "/docs/b.sketch", "/docs/c.idml"] }]);
    expect(of("webfont_catalog")).toEqual([{ provider: "fontshare", refresh: false }, { provider: "google", refresh: false }]);
    const lines = [...document.querySelectorAll(".doc-font")].map((l) => [l.className, l.textContent]);
    expect(lines).toEqual([
      ["doc-font active", "DejaVuSansActive"],
      ["doc-font available", "KitTwin-RegularIn library · Kit Twin"],
      ["doc-font missing", "Lobster-RegularAvailable on Google Fonts"],
      ["doc-font missing", "Satoshi-BoldAvailable on Fontshare"],
      ["doc-font missing", "Nowhere-RegularMissing"],
      ["doc-font sub", "No embedded font references found."],
    ]);
    expect([...document.querySelectorAll(".doc-head")].map((h) => [h.getAttribute("title"), h.textContent])).toEqual([
      ["/docs/a.pdf", "a.pdf5 fonts"],
      ["/docs/b.sketch", "b.sketch0 fonts"],
      ["/docs/c.idml", "c.idmlnot a valid document archive"],
    ]);
    expect(foot()).toBe("1 active · 1 to activate · 3 missing");
    expect(button("Get 2 free")).toBeTruthy();
    expect(button("Activate 1")).toBeTruthy();
  });

  it("a document naming more fonts than are checked shows the error and the fonts checked together", async () => {
    const error = "This document names more than 10,000 fonts; only the first 10,000 were checked.";
    open({
      scan_documents: () => [{ path: "/docs/huge.sketch", name: "huge.sketch", fonts: docFonts.slice(0, 2), error }],
    });
    await settle();
    expect(document.querySelector(".doc-head")!.textContent).toBe("huge.sketch2 fonts");
    const lines = [...document.querySelectorAll(".doc-font")].map((l) => [l.className, l.textContent]);
    expect(lines).toEqual([
      ["doc-font sub doc-error", error],
      ["doc-font active", "DejaVuSansActive"],
      ["doc-font available", "KitTwin-RegularIn library · Kit Twin"],
    ]);
    expect(foot()).toBe("1 active · 1 to activate · 0 missing");
  });

  it("a failing scan leaves the spinner and reports the error; a failing catalogue reads as empty", async () => {
    const { showError } = open({
      scan_documents: () => {
        throw "disk on fire";
      },
      webfont_catalog: () => {
        throw "Couldn't load the catalog: offline";
      },
    });
    await settle();
    expect(showError).toHaveBeenCalledWith("disk on fire");
    expect(document.querySelector(".sheet-spinner")).not.toBeNull();
    expect(foot()).toBe("");
  });

  it("Get free: only a provider with ids is called; a family its answer leaves out is told with its event's reason", async () => {
    let installed = false;
    const { of, showToast, showError } = open({
      webfont_catalog: (a) => (a.provider === "google" ? [entry("google", "gf-lobster", "Lobster"), entry("google", "gf-inter", "Inter")] : []),
      scan_documents: () => [{ path: "/d.pdf", name: "d.pdf", fonts: [font("Lobster-Regular", "missing"), font("Inter-Bold", "missing")], error: null }],
      webfont_install: () => {
        dispatchEvent("webfont://progress", { family: "Inter", done: 1, total: 2, error: "download failed: 404" });
        dispatchEvent("webfont://progress", { family: "Lobster", done: 2, total: 2, error: null });
        installed = true;
        return ["gf-lobster"];
      },
    });
    await settle();
    fireEvent.click(button("Get 2 free"));
    await settle();
    expect(installed).toBe(true);
    expect(of("webfont_install")).toEqual([{ provider: "google", ids: ["gf-lobster", "gf-inter"] }]);
    expect(showError).not.toHaveBeenCalled();
    expect(showToast.mock.calls.map((c) => c[0])).toEqual([
      { title: "Couldn't add Inter", body: "download failed: 404" },
      { title: "Added 1 free family" },
    ]);
    // The library changed: the documents and the catalogues' installed flags are read again.
    expect(of("scan_documents")).toHaveLength(2);
    expect(of("webfont_catalog")).toHaveLength(4);
  });

  it("Get free: a provider that fails does not hide what the other added; nothing added, no success toast", async () => {
    const { showToast, showError } = open({
      webfont_install: (a) => {
        if (a.provider === "fontshare") throw "The source returned no font files.";
        return ["Lobster"];
      },
    });
    await settle();
    fireEvent.click(button("Get 2 free"));
    await settle();
    expect(showError).toHaveBeenCalledWith("The source returned no font files.");
    expect(showToast.mock.calls.map((c) => c[0])).toEqual([{ title: "Added 1 free family" }]);

    showToast.mockClear();
    mockNative({
      scan_documents: () => [{ path: "/d.pdf", name: "d.pdf", fonts: [font("Lobster-Regular", "missing")], error: null }],
      webfont_catalog: (a) => catalogs[a.provider as "google" | "fontshare"],
      webfont_install: () => [],
    });
    fireEvent.click(button("Get 2 free"));
    await settle();
    expect(showToast.mock.calls.map((c) => c[0])).toEqual([{ title: "Couldn't add Lobster" }, { title: "Couldn't add Satoshi" }]);
  });

  it.each([
    [0, { title: "Activated 1 family" }, 4000],
    [2, { title: "2 font files couldn't be activated", body: "The file may be damaged or unreadable, or another font with the same PostScript name may already be active." }, 6000],
  ])("Activate with %d failed files toasts %o, then scans again", async (failed, toast, ms) => {
    const { of, showToast } = open({ set_active: () => failed });
    await settle();
    fireEvent.click(button("Activate 1"));
    await settle();
    expect(of("set_active")).toEqual([{ families: ["Kit Twin"], on: true }]);
    expect(showToast).toHaveBeenCalledTimes(1);
    const [shown, duration] = showToast.mock.calls[0];
    expect(shown).toEqual(toast);
    expect(duration ?? 4000).toBe(ms);
    expect(of("scan_documents")).toHaveLength(2);
  });

  describe("documents opened while the sheet is open", () => {
    // Each document reports one font named after it; Flyer.pdf's is in the library, inactive.
    const report = (path: string) => {
      const name = path.slice(path.lastIndexOf("/") + 1);
      const status = name === "Flyer.pdf" ? "available" : "active";
      return { path, name, fonts: [font(`${name.split(".")[0]}-Regular`, status, status === "available" ? "Flyer Sans" : null)], error: null };
    };
    const shown = () => [...document.querySelectorAll(".doc-head")].map((h) => h.getAttribute("title"));

    function openWith(first: string[], over: Record<string, Answer> = {}) {
      const native = mockNative({
        scan_documents: (a) => (a.paths as string[]).map(report),
        webfont_catalog: () => [],
        set_active: () => 0,
        ...over,
      });
      const props = { onClose: () => undefined, showToast: vi.fn(), showError: vi.fn() };
      const view = render(<DocumentFontsSheet paths={first} {...props} />);
      return { ...native, ...props, replace: (paths: string[]) => view.rerender(<DocumentFontsSheet paths={paths} {...props} />) };
    }

    it("replace its documents, are checked at once and shown; the catalogues are not asked again", async () => {
      const { of, replace } = openWith(["/d/Poster.pdf"]);
      await settle();
      expect(shown()).toEqual(["/d/Poster.pdf"]);
      replace(["/d/Flyer.pdf", "/d/Menu.pdf"]);
      // The former report goes at once: nothing shows it as the new documents' report.
      expect(shown()).toEqual([]);
      expect(document.querySelector(".sheet-spinner")).not.toBeNull();
      await settle();
      expect(of("scan_documents")).toEqual([{ paths: ["/d/Poster.pdf"] }, { paths: ["/d/Flyer.pdf", "/d/Menu.pdf"] }]);
      expect(shown()).toEqual(["/d/Flyer.pdf", "/d/Menu.pdf"]);
      expect(foot()).toBe("1 active · 1 to activate · 0 missing");
      expect(of("webfont_catalog")).toHaveLength(2);
    });

    it("the same document opened again is checked again", async () => {
      const { of, replace } = openWith(["/d/Flyer.pdf"]);
      await settle();
      replace(["/d/Flyer.pdf"]);
      await settle();
      expect(of("scan_documents")).toHaveLength(2);
      expect(shown()).toEqual(["/d/Flyer.pdf"]);
    });

    it("a late answer for the former documents, or its failure, is dropped", async () => {
      let answerFirst: (v: unknown) => void = () => undefined;
      let failFirst: (e: unknown) => void = () => undefined;
      const first = new Promise((resolve, reject) => ((answerFirst = resolve), (failFirst = reject)));
      for (const late of ["answer", "failure"] as const) {
        const { replace, showError } = openWith(["/d/Poster.pdf"], {
          scan_documents: (a) => ((a.paths as string[])[0] === "/d/Poster.pdf" ? first : (a.paths as string[]).map(report)),
        });
        await settle();
        replace(["/d/Flyer.pdf"]);
        await settle();
        if (late === "answer") answerFirst([report("/d/Poster.pdf")]);
        else failFirst("the former document is gone");
        await settle();
        expect(shown(), late).toEqual(["/d/Flyer.pdf"]);
        expect(showError, late).not.toHaveBeenCalled();
        cleanup();
      }
    });

    it("an action after the replacement rescans the documents shown", async () => {
      const { of, replace } = openWith(["/d/Poster.pdf"]);
      await settle();
      replace(["/d/Flyer.pdf"]);
      await settle();
      fireEvent.click(button("Activate 1"));
      await settle();
      expect(of("set_active")).toEqual([{ families: ["Flyer Sans"], on: true }]);
      expect(of("scan_documents").at(-1)).toEqual({ paths: ["/d/Flyer.pdf"] });
    });

    it("the focus on an action of the former documents waits on Done", async () => {
      const { replace } = openWith(["/d/Flyer.pdf"]);
      await settle();
      button("Activate 1").focus();
      replace(["/d/Poster.pdf"]);
      expect(document.activeElement).toBe(button("Done"));
      await settle();
      expect(document.activeElement).toBe(button("Done"));
    });
  });

  it("only Done when every font is active", async () => {
    open({ scan_documents: () => [{ path: "/a.pdf", name: "a.pdf", fonts: [font("A-Regular", "active")], error: null }] });
    await settle();
    expect(foot()).toBe("1 active · 0 to activate · 0 missing");
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Done"]);
  });
});

describe("Export Web Font Kit", () => {
  const result = { dir: "/out/Kit Twin Web Kit", files: 3, bytesIn: 5_000_000, bytesOut: 300, skipped: ["Kit Twin Bold: WOFF2 compression failed"], warnings: ["Kit Twin"] };

  function open(dialog: string[], platform = "linux") {
    const native = mockNative({ export_kit: () => result, reveal_path: () => null });
    const openDialog = vi.fn(async () => dialog);
    const showError = vi.fn();
    render(
      <PlatformContext value={platformText(platform)}>
        <KitExportSheet families={["Kit Twin"]} onClose={() => undefined} showError={showError} openDialog={openDialog} />
        <LiveRegion />
      </PlatformContext>,
    );
    return { ...native, openDialog, showError };
  }

  it("with no destination asks for one first; a cancelled dialog sends nothing", async () => {
    const { of, openDialog } = open([]);
    fireEvent.click(button("Export"));
    await settle();
    expect(openDialog).toHaveBeenCalledWith({ title: KIT_DEST_DIALOG_TITLE, directory: true, multiple: false });
    expect(of("export_kit")).toEqual([]);
    expect(screen.getByText("Not chosen yet")).toBeTruthy();
    expect(button("Export")).toHaveProperty("disabled", false);
  });

  it("sends the whole request, the extra characters kept under Everything, and shows the result", async () => {
    const { of, openDialog } = open(["/out"]);
    const field = screen.getByPlaceholderText("Extra characters to keep, e.g. → ✓ ½");
    fireEvent.change(field, { target: { value: "→✓" } });
    fireEvent.click(button("Everything (no subsetting)"));
    expect(field).toHaveProperty("disabled", true);
    fireEvent.click(button("Export"));
    await settle();
    expect(openDialog).toHaveBeenCalledTimes(1);
    expect(of("export_kit")).toEqual([{ req: { families: ["Kit Twin"], subsets: ["all"], extraChars: "→✓", dest: "/out" } }]);
    expect(localStorage.getItem("gb.kit.dest")).toBe('"/out"');
    expect(localStorage.getItem("gb.kit.subsets")).toBe('["all"]');
    expect(document.querySelector(".kit-summary")!.textContent).toBe("3 fonts exported as WOFF2 — 4.8 MB → 1 KB.");
    expect(screen.getByText(/No web license on record for Kit Twin\./)).toBeTruthy();
    expect(screen.getByText("Kit Twin Bold: WOFF2 compression failed")).toBeTruthy();
    // The Export button is gone: the result's first control has the focus, described by the
    // result as shown, and the result is read out.
    const shown = /^3 fonts exported as WOFF2 — 4\.8 MB → 1 KB ?\. No web license on record for Kit Twin\. Check the license before publishing these files\. Skipped ?Kit Twin Bold: WOFF2 compression failed$/;
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Show in Files", description: shown }));
    // Inside the sheet: a modal dialog hides the rest of the window from screen readers.
    expect(screen.getByRole("dialog").contains(screen.getByRole("status"))).toBe(true);
    expect(screen.getByRole("status").textContent).toBe(
      "3 fonts exported as WOFF2 — 4.8 MB → 1 KB. No web license on record for Kit Twin. Check the license before publishing these files. " +
        "Skipped: Kit Twin Bold: WOFF2 compression failed",
    );
    fireEvent.click(button("Show in Files"));
    await settle();
    expect(of("reveal_path")).toEqual([{ path: "/out/Kit Twin Web Kit" }]);
  });

  it("shows the progress events while exporting and cannot be left until the result is in", async () => {
    writePreference("kit.dest", "/stored");
    writePreference("kit.subsets", ["latin"]);
    let finish: (v: unknown) => void = () => undefined;
    let fail = true;
    const { of } = mockNative({ export_kit: () => (fail ? Promise.reject("Permission denied") : new Promise((r) => (finish = r))) });
    const onClose = vi.fn();
    const showError = vi.fn();
    render(<KitExportSheet families={["A", "B"]} onClose={onClose} showError={showError} openDialog={vi.fn()} />);
    expect(screen.getByText(/^2 families — every style/)).toBeTruthy();
    const exportButton = button("Export") as HTMLButtonElement;
    exportButton.focus();
    // A failed export leaves the form as it was, to be left or exported again.
    fireEvent.click(exportButton);
    await settle();
    expect(showError).toHaveBeenCalledWith("Permission denied");
    expect(exportButton.getAttribute("aria-disabled")).toBeNull();
    fireEvent.mouseDown(document.querySelector(".sheet-backdrop")!);
    expect(onClose).toHaveBeenCalledTimes(1);
    onClose.mockClear();
    fail = false;
    fireEvent.click(exportButton);
    await settle();
    expect(foot()).toBe("0 of 1 styles");
    act(() => dispatchEvent("kit://progress", [2, 5]));
    expect(foot()).toBe("2 of 5 styles");
    expect(button("Cancel")).toHaveProperty("disabled", true);
    // Escape and the backdrop close nothing; Export, off, keeps the focus (a disabled button
    // would drop it) and starts no second export.
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    // The press takes no focus from the sheet either.
    expect(fireEvent.mouseDown(document.querySelector(".sheet-backdrop")!)).toBe(false);
    expect(onClose).not.toHaveBeenCalled();
    expect(exportButton.isConnected && document.activeElement).toBe(exportButton);
    expect([exportButton.disabled, exportButton.getAttribute("aria-disabled")]).toEqual([false, "true"]);
    fireEvent.click(exportButton);
    await settle();
    expect(of("export_kit")).toHaveLength(2);
    await act(async () => finish({ ...result, files: 1 }));
    await settle();
    expect(document.querySelector(".kit-summary")!.textContent).toMatch(/^1 font exported/);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Show in Files", description: /No web license on record for Kit Twin\./ }));
    expect(onClose).not.toHaveBeenCalled();
    // With the result shown, Escape closes as ever.
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("Latin pressed off leaves nothing chosen and Export disabled", () => {
    writePreference("kit.subsets", ["latin"]);
    mockNative({});
    render(<KitExportSheet families={["A"]} onClose={() => undefined} showError={vi.fn()} />);
    fireEvent.click(button("Latin"));
    expect(button("Export")).toHaveProperty("disabled", true);
  });
});

describe("Library Health", () => {
  let id = 0;
  const face = (path: string, source = "library", active = false, version = "1.0", style = "Regular"): HealthFace =>
    ({ id: ++id, family: "Twin", style, version, source, active, path });

  function open(answers: Record<string, Answer>) {
    const native = mockNative(answers);
    const showToast = vi.fn();
    const showError = vi.fn();
    render(<LibraryHealthSheet onClose={() => undefined} showToast={showToast} showError={showError} />);
    return { ...native, showToast, showError };
  }

  const report = {
    duplicates: [
      { psName: "Twin-Regular", faces: [face("/lib/Both.ttc", "folder"), face("/lib/twin.ttf", "library", true, "")] },
      { psName: "Twin-Bold", faces: [face("/lib/Both.ttc", "folder", true), face("/x/bold.ttf", "google")] },
    ],
    conflicts: [{ psName: "DejaVuSans", faces: [face("/usr/share/fonts/DejaVuSans.ttf", "system"), face("/lib/DejaVuSans.ttf")] }],
    missing: [face("/gone/old.otf")],
  };

  it("lists the three parts and removes only copies that leave every face a file", async () => {
    let removed: string[] = [];
    const { of, showToast } = open({
      library_health: () => (removed.length ? { duplicates: [], conflicts: [], missing: [] } : report),
      remove_font_files: (a) => {
        removed = a.paths as string[];
        return removed.length;
      },
    });
    await settle();
    const faces = [...document.querySelectorAll(".health-face")];
    expect(faces.map((f) => f.querySelector(".health-what")!.textContent)).toEqual([
      "Folder · Regular · v1.0", "Library · Regular · v? · active", "Folder · Regular · v1.0 · active",
      "google · Regular · v1.0", "Twin Regular",
    ]);
    expect(faces[0].getAttribute("title")).toBe("/lib/Both.ttc");
    expect(faces[0].querySelector(".health-path bdi")!.textContent).toBe("/lib/Both.ttc");
    expect(screen.getByText("DejaVuSans").parentElement!.textContent).toBe("DejaVuSansSystem Regular + Library Regular");
    expect(foot()).toBe("1 extra copies · 1 missing");
    fireEvent.click(button("Remove 1 Duplicates"));
    await settle();
    expect(of("remove_font_files")).toEqual([{ paths: ["/x/bold.ttf"] }]);
    expect(showToast).toHaveBeenCalledWith({ title: "Duplicates removed", body: "1 file removed" });
    expect(of("library_health")).toHaveLength(2);
    expect(screen.getByText(/No duplicates, conflicts or missing files\./)).toBeTruthy();
    expect(foot()).toBe("");
  });

  it.each([
    ["Forget Missing", ["/gone/old.otf"], "Missing files cleaned up"],
    ["Remove", ["/lib/Both.ttc"], "Duplicate removed"],
  ])("%s removes %j with the toast %j", async (name, paths, title) => {
    const { of, showToast } = open({ library_health: () => report, remove_font_files: () => 2 });
    await settle();
    fireEvent.click(screen.getAllByRole("button", { name })[0]);
    await settle();
    expect(of("remove_font_files")).toEqual([{ paths }]);
    expect(showToast).toHaveBeenCalledWith({ title, body: "2 files removed" });
  });

  it("removes only the true copy of a family whose roman and italic share one PostScript name", async () => {
    const long = "2.000;" + "x".repeat(154);
    const { of } = open({
      library_health: () => ({
        duplicates: [{
          psName: "Inter",
          faces: [
            face("/lib/Inter-Italic.ttf", "library", true, long, "Italic"),
            face("/lib/Inter.ttf", "library", false, "2.000"),
            face("/lib/Inter-old.ttf", "library", false, "1.000", "regular"),
          ],
        }],
        conflicts: [],
        missing: [],
      }),
      remove_font_files: () => 1,
    });
    await settle();
    const [italic, ...romans] = [...document.querySelectorAll(".health-face")];
    expect(romans.map((f) => f.querySelector(".health-what")!.textContent)).toEqual([
      "Library · Regular · v2.000", "Library · regular · v1.000",
    ]);
    // A long version is cut on the page: its own tooltip holds it whole, the line's stays the path,
    // and the line keeps its path and its button.
    const what = italic.querySelector(".health-what")!;
    expect(what.getAttribute("title")).toBe(`Library · Italic · v${long} · active`);
    expect(what.querySelector(".health-label")!.textContent).toBe(`Library · Italic · v${long}`);
    expect(what.querySelector(".health-active")!.textContent).toBe(" · active");
    expect(italic.getAttribute("title")).toBe("/lib/Inter-Italic.ttf");
    expect(italic.querySelector(".health-path bdi")!.textContent).toBe("/lib/Inter-Italic.ttf");
    expect(italic.querySelector("button")!.textContent).toBe("Remove");
    expect(foot()).toBe("1 extra copies · 0 missing");
    fireEvent.click(button("Remove 1 Duplicates"));
    await settle();
    expect(of("remove_font_files")).toEqual([{ paths: ["/lib/Inter-old.ttf"] }]);
  });

  it("draws only the lines near the view of a long report, and the last ones once scrolled there", async () => {
    const many = {
      duplicates: Array.from({ length: 2000 }, (_, i) => ({ psName: `Dup${i}-Regular`, faces: [face(`/a/${i}.ttf`), face(`/b/${i}.ttf`)] })),
      conflicts: [],
      missing: [face("/gone/last.otf")],
    };
    open({ library_health: () => many });
    await settle();
    const list = document.querySelector(".health-list") as HTMLElement;
    const drawn = () => [...list.querySelectorAll(".doc-font.sub.mono")].map((l) => l.textContent);
    expect(drawn()[0]).toBe("Dup0-Regular");
    expect(drawn().length).toBeLessThan(100);
    // Spacers and drawn lines together are as tall as every line.
    const height = () => [...list.children].reduce((sum, el) => sum + parseFloat((el as HTMLElement).style.height), 0);
    const total = 32 + 2000 * (24 + 2 * 28) + 32 + 26;
    expect(height()).toBe(total);
    list.scrollTop = total - 420;
    fireEvent.scroll(list);
    expect(drawn().at(-1)).toBe("Dup1999-Regular");
    expect([...list.querySelectorAll(".health-face")].at(-1)!.getAttribute("title")).toBe("/gone/last.otf");
    expect(height()).toBe(total);
    expect(foot()).toBe("2000 extra copies · 1 missing");
  });

  it("a failed removal reports the error and keeps the last report", async () => {
    const { showError, of } = open({
      library_health: () => report,
      remove_font_files: () => {
        throw "database is locked";
      },
    });
    await settle();
    fireEvent.click(button("Forget Missing"));
    await settle();
    expect(showError).toHaveBeenCalledWith("database is locked");
    expect(of("library_health")).toHaveLength(1);
    expect(button("Forget Missing")).toHaveProperty("disabled", false);
    expect(foot()).toBe("1 extra copies · 1 missing");
  });
});
