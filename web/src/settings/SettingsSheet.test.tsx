import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Settings } from "../bridge/types";
import { readPreference, resetPreferenceCache, writePreference } from "../prefs/usePreference";
import { SettingsSheet, type SettingsSheetProps } from "./SettingsSheet";
import { answerCommands, settle, type Answer, type Call } from "../test/native";

const stored: Settings = {
  autoActivate: true, autoUpdate: true, mcp: false, keepActiveOnQuit: true, foldersInPlace: false,
  webSources: ["google", "fontshare", "fontsquirrel"], onboarded: true, launchAtLogin: false,
};

function mock(over: Record<string, Answer> = {}, platform = "linux", cli: string | null = "/opt/glyphbarn/glyphbarn") {
  const answers: Record<string, Answer> = {
    get_settings: () => structuredClone(stored),
    set_settings: () => null,
    app_info: () => ({ platform, version: "1.0.1", library: "/home/u/.local/share/glyphbarn/library", cli }),
    cache_info: () => 3 * 1_048_576 + 1,
    ...over,
  };
  return answerCommands(answers);
}

async function open(over: Partial<SettingsSheetProps> = {}) {
  const props: SettingsSheetProps = {
    onClose: vi.fn(), showError: vi.fn(), showToast: vi.fn(), onUpdate: vi.fn(), onSaved: vi.fn(),
    openGuide: vi.fn(), openHealth: vi.fn(), refreshCatalogs: vi.fn().mockResolvedValue([]), ...over,
  };
  render(<SettingsSheet {...props} />);
  await settle();
  return props;
}

const section = (title: string) => fireEvent.click(screen.getByRole("button", { name: title }));
const saved = (calls: Call[]) =>
  calls.filter((c) => c.cmd === "set_settings").map((c) => c.args.settings as Settings);

beforeEach(() => {
  vi.useFakeTimers();
  resetPreferenceCache();
});
afterEach(() => vi.useRealTimers());

describe("Settings sheet", () => {
  it("sends the whole record per change without waiting, and hands each stored record to the root", async () => {
    const calls = mock();
    const p = await open();
    section("Web Fonts");
    fireEvent.click(screen.getByRole("switch", { name: "Google Fonts" }));
    fireEvent.click(screen.getByRole("switch", { name: "Google Fonts" }));
    await settle();
    const sent = saved(calls);
    expect(sent.map((s) => s.webSources)).toEqual([
      ["fontshare", "fontsquirrel"],
      ["fontshare", "fontsquirrel", "google"], // on again: last
    ]);
    expect(sent[1]).toEqual({ ...stored, webSources: ["fontshare", "fontsquirrel", "google"] });
    expect(p.onSaved).toHaveBeenLastCalledWith(sent[1]);
  });

  it("after a failed save reports it and returns to the stored values", async () => {
    const calls = mock({ set_settings: () => { throw "Couldn't change the login item: denied"; } });
    const p = await open();
    const login = screen.getByRole("switch", { name: "Open at login" }) as HTMLInputElement;
    fireEvent.click(login);
    expect(login.checked).toBe(true);
    await settle();
    expect(p.showError).toHaveBeenCalledWith("Couldn't change the login item: denied");
    expect(calls.filter((c) => c.cmd === "get_settings")).toHaveLength(2);
    expect((screen.getByRole("switch", { name: "Open at login" }) as HTMLInputElement).checked).toBe(false);
    expect(p.onSaved).not.toHaveBeenCalled();
  });

  it("shows no control and sends nothing until the record has loaded; a failed read shows titles and foot only", async () => {
    const calls = mock({ get_settings: () => { throw "settings.json: unreadable"; } });
    const p = await open();
    expect(p.showError).toHaveBeenCalledWith("settings.json: unreadable");
    expect(screen.queryByRole("switch")).toBeNull();
    expect(screen.getByRole("heading", { name: "General" })).toBeTruthy();
    expect(screen.getByText("Glyphbarn 1.0.1")).toBeTruthy();
    expect(saved(calls)).toEqual([]);
  });

  it("'Preview text' follows the preview text: a preset, or the custom entry while no preset matches", async () => {
    mock();
    await open();
    const select = () => screen.getByLabelText("Preview text") as HTMLSelectElement;
    expect(select().selectedOptions[0].textContent).toBe("Font name");
    act(() => writePreference("sample", "Handgloves and a quick zephyr"));
    expect(select().selectedOptions[0].textContent).toBe("Custom: Handgloves and a quick z");
    fireEvent.change(select(), { target: { value: "The quick brown fox jumps over the lazy dog" } });
    expect(readPreference("sample", "")).toBe("The quick brown fox jumps over the lazy dog");
    expect([...select().options].map((o) => o.textContent)).not.toContain("Custom: Handgloves and a quick z");
  });

  it("refreshes only the catalogues listed in webSources, and tells when all have loaded", async () => {
    mock({ get_settings: () => ({ ...stored, webSources: ["fontsquirrel", "google"] }) });
    const p = await open();
    section("Web Fonts");
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await settle();
    expect(p.refreshCatalogs).toHaveBeenCalledWith(["fontsquirrel", "google"]);
    expect(p.showToast).toHaveBeenCalledWith({ title: "Catalogs refreshed" });
  });

  it("a failed catalogue refresh is an error toast, not 'Catalogs refreshed'", async () => {
    mock();
    const p = await open({ refreshCatalogs: vi.fn().mockRejectedValue("fontshare: offline") });
    section("Web Fonts");
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await settle();
    expect(p.showError).toHaveBeenCalledWith("fontshare: offline");
    expect(p.showToast).not.toHaveBeenCalled();
  });

  it("Clear empties the cache: the row reads 0 KB and the toast the bytes freed", async () => {
    mock({ clear_cache: () => 2048 });
    const p = await open();
    section("Web Fonts");
    expect(screen.getByText("3.0 MB of catalogs and previews")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Clear" }));
    await settle();
    expect(screen.getByText("0 KB of catalogs and previews")).toBeTruthy();
    expect(p.showToast).toHaveBeenCalledWith({ title: "Cache cleared", body: "2 KB freed" });
  });

  it("a cache size that cannot be read shows no size", async () => {
    mock({ cache_info: () => { throw "no cache"; } });
    const p = await open();
    section("Web Fonts");
    expect(screen.queryByText(/of catalogs and previews/)).toBeNull();
    expect(p.showError).not.toHaveBeenCalled();
  });

  it.each([
    ["linux", false, true],
    ["macos", true, true],
    ["windows", false, false],
  ])("on %s: macOS-only rows %s, agent rows %s", async (platform, macRows, agentRows) => {
    mock({}, platform);
    await open();
    section("Activation");
    expect(!!screen.queryByText("Auto-activate missing fonts")).toBe(macRows);
    // macOS, auto-activation on, login off: the tip.
    expect(!!screen.queryByText(/Tip: turn on/)).toBe(macRows);
    section("Integrations");
    expect(!!screen.queryByText("Apply Font")).toBe(macRows);
    expect(!!screen.queryByText("Allow AI agents (MCP)")).toBe(agentRows);
    expect(!!screen.queryByText("Command line")).toBe(agentRows);
  });

  it("on macOS the tip goes once 'Open at login' is on", async () => {
    mock({}, "macos");
    await open();
    fireEvent.click(screen.getByRole("switch", { name: "Open at login" }));
    section("Activation");
    expect(screen.queryByText(/Tip: turn on/)).toBeNull();
  });

  it.each([
    ["/opt/glyphbarn/glyphbarn", "claude mcp add glyphbarn -- /opt/glyphbarn/glyphbarn --mcp", null],
    [null, null, "The glyphbarn command-line program was not found next to the application."],
  ])("with the client %j the agent command reads %j, else the note %j", async (cli, command, note) => {
    mock({}, "linux", cli);
    await open();
    section("Integrations");
    expect(document.querySelector(".pref-code")?.textContent ?? null).toBe(command);
    expect(!!(note && screen.queryByText(note))).toBe(note !== null);
    // The command line's row names a program that is there, like the agent command.
    expect(!!screen.queryByText("Command line")).toBe(cli !== null);
  });

  it("library actions: Show reveals the library folder, Rescan tells it started, failures are error toasts", async () => {
    const calls = mock({ reindex: () => null, reveal_path: () => { throw "no file manager"; } });
    const p = await open();
    section("Library");
    fireEvent.click(screen.getByRole("button", { name: "Show" }));
    fireEvent.click(screen.getByRole("button", { name: "Rescan" }));
    fireEvent.click(screen.getByRole("button", { name: "In place" }));
    await settle();
    expect(calls.find((c) => c.cmd === "reveal_path")!.args).toEqual({ path: "/home/u/.local/share/glyphbarn/library" });
    expect(p.showError).toHaveBeenCalledWith("no file manager");
    expect(p.showToast).toHaveBeenCalledWith({ title: "Rescanning fonts…" });
    expect(saved(calls).at(-1)!.foldersInPlace).toBe(true);
  });

  it("Check Now: disabled while it runs, an update goes to the root, none reads 'up to date'", async () => {
    let answer: unknown = { version: "2.0.0", current: "1.0.1", notes: null, date: null };
    let release = () => {};
    mock({ check_for_update: () => new Promise((r) => (release = () => r(answer))) });
    const p = await open();
    section("Updates");
    fireEvent.click(screen.getByRole("button", { name: "Check Now" }));
    expect((screen.getByRole("button", { name: "Checking…" }) as HTMLButtonElement).disabled).toBe(true);
    release();
    await settle();
    expect(p.onUpdate).toHaveBeenCalledWith(answer);
    answer = null;
    fireEvent.click(screen.getByRole("button", { name: "Check Now" }));
    release();
    await settle();
    expect(p.showToast).toHaveBeenCalledWith({ title: "Glyphbarn is up to date" });
  });

  it("a press on the backdrop or Done closes; the section starts at General", async () => {
    mock();
    const p = await open();
    expect(within(document.querySelector(".prefs-side")!).getByRole("button", { name: "General" }).getAttribute("aria-current")).toBe("page");
    fireEvent.mouseDown(document.querySelector(".sheet-backdrop")!);
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    expect(p.onClose).toHaveBeenCalledTimes(2);
  });
});
