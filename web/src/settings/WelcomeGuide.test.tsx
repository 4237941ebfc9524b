import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Settings } from "../bridge/types";
import { PlatformContext, platformText } from "../text/platform";
import { WelcomeGuide, guideSteps, type WelcomeGuideProps } from "./WelcomeGuide";
import { answerCommands, settle, type Answer, type Call } from "../test/native";

const stored: Settings = {
  autoActivate: true, autoUpdate: true, mcp: false, keepActiveOnQuit: true, foldersInPlace: false,
  webSources: ["google", "fontshare", "fontsquirrel"], onboarded: false, launchAtLogin: false,
};
const library = (name: string, collections: number) => ({ name, path: `/home/u/RightFont/Libraries/${name}.rightfontlibrary`, fonts: 12345, collections });

function mock(over: Record<string, Answer> = {}) {
  const answers: Record<string, Answer> = {
    get_settings: () => structuredClone(stored),
    set_settings: () => null,
    detect_rightfont: () => [],
    ...over,
  };
  return answerCommands(answers);
}

async function open(over: Partial<WelcomeGuideProps> = {}) {
  const props: WelcomeGuideProps = {
    counts: { all: 1234, system: 56 }, platform: "linux", cli: "/opt/glyphbarn/glyphbarn", addFonts: vi.fn(), addFolder: vi.fn(), addShared: vi.fn(),
    onSaved: vi.fn(), showError: vi.fn(), showToast: vi.fn(), onFinish: vi.fn(), ...over,
  };
  // The root puts the words of the platform `app_info` named around the guide.
  render(
    <PlatformContext value={platformText(props.platform)}>
      <WelcomeGuide {...props} />
    </PlatformContext>,
  );
  await settle();
  return props;
}

const saved = (calls: Call[]) =>
  calls.filter((c) => c.cmd === "set_settings").map((c) => c.args.settings as Settings);
const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;
const goTo = (name: string) => fireEvent.click(button(new RegExp(`^(\\d|✓) ${name}$`)));

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("welcome guide", () => {
  it("Skip on the first step saves onboarded true and closes", async () => {
    const calls = mock();
    const p = await open();
    fireEvent.click(button("Skip"));
    await settle();
    expect(saved(calls)).toEqual([{ ...stored, onboarded: true }]);
    expect(p.onFinish).toHaveBeenCalled();
    expect(p.onSaved).toHaveBeenCalledWith({ ...stored, onboarded: true });
  });

  it("without a record it still closes, saving nothing; a press on the backdrop does nothing", async () => {
    const calls = mock({ get_settings: () => { throw "unreadable"; } });
    const p = await open();
    expect(p.showError).toHaveBeenCalledWith("unreadable");
    fireEvent.mouseDown(document.querySelector(".ob-backdrop")!);
    fireEvent.click(document.querySelector(".ob-backdrop")!);
    expect(p.onFinish).not.toHaveBeenCalled();
    goTo("Activation");
    expect(screen.queryByRole("switch")).toBeNull();
    fireEvent.click(button("Skip"));
    expect(p.onFinish).toHaveBeenCalled();
    expect(saved(calls)).toEqual([]);
  });

  it("walks the eight steps by Continue: badges tick earlier steps, Back returns, the last step hides Skip in place", async () => {
    const calls = mock();
    const p = await open();
    for (let i = 0; i < guideSteps.length - 1; i++) {
      expect(document.querySelector(".ob")!.getAttribute("data-step")).toBe(guideSteps[i].key);
      expect(document.activeElement?.textContent).toContain("Continue");
      fireEvent.click(button(/Continue/));
    }
    const badges = [...document.querySelectorAll(".ob-steps .n")].map((n) => n.textContent);
    expect(badges).toEqual(["✓", "✓", "✓", "✓", "✓", "✓", "✓", "8"]);
    // Kept in place, out of sight and out of reach.
    expect(screen.getByText("Skip").style.visibility).toBe("hidden");
    expect(screen.queryByRole("button", { name: "Skip" })).toBeNull();
    fireEvent.click(button(/Back/));
    expect(document.querySelector(".ob")!.getAttribute("data-step")).toBe("power");
    expect(button("Skip").style.visibility).toBe("");
    fireEvent.click(button(/Continue/));
    fireEvent.click(button("Start Using Glyphbarn"));
    await settle();
    expect(saved(calls).at(-1)!.onboarded).toBe(true);
    expect(p.onFinish).toHaveBeenCalled();
  });

  it("a failed save keeps the new value shown", async () => {
    mock({ set_settings: () => { throw "Couldn't change the login item: denied"; } });
    const p = await open();
    goTo("Activation");
    fireEvent.click(screen.getByRole("switch", { name: "Open at login" }));
    await settle();
    expect(p.showError).toHaveBeenCalledWith("Couldn't change the login item: denied");
    expect((screen.getByRole("switch", { name: "Open at login" }) as HTMLInputElement).checked).toBe(true);
  });

  it("turning a web source off and on moves it to the end", async () => {
    const calls = mock();
    await open();
    goTo("Web fonts");
    fireEvent.click(screen.getByRole("switch", { name: "Google Fonts" }));
    fireEvent.click(screen.getByRole("switch", { name: "Google Fonts" }));
    await settle();
    expect(saved(calls).at(-1)!.webSources).toEqual(["fontshare", "fontsquirrel", "google"]);
  });

  it.each([
    ["linux", false, true],
    ["macos", true, true],
    ["windows", false, false],
  ])("on %s: auto-activation and the automation note %s, the agent toggle %s", async (platform, mac, agents) => {
    mock();
    await open({ platform });
    goTo("Activation");
    expect(!!screen.queryByRole("switch", { name: "Auto-activate missing fonts" })).toBe(mac);
    // Without Apply Font the step list names the step after what it holds: the documents.
    goTo(platform === "linux" ? "Documents" : "Design apps");
    expect(!!screen.queryByText(/macOS asks whether/)).toBe(mac);
    goTo("Power tools");
    expect(!!screen.queryByRole("switch", { name: "Allow AI agents (MCP)" })).toBe(agents);
  });

  it.each([
    ["linux", false],
    ["macos", true],
  ])("on %s promises auto-activation on request, Apply Font and iCloud Drive: %s", async (platform, promised) => {
    mock();
    await open({ platform });
    const shownText = () => document.querySelector(".ob-page")!.textContent!;
    expect(shownText().includes("automatically when an app asks")).toBe(promised);
    goTo("Activation");
    expect(shownText().includes("auto-activation")).toBe(promised);
    if (!promised) expect(shownText()).toContain("Start Glyphbarn quietly when you log in.");
    goTo(promised ? "Design apps" : "Documents");
    expect(shownText().includes("Apply Font")).toBe(promised);
    expect(screen.getByText("Missing fonts")).toBeTruthy();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe(
      promised ? "Works with your design apps" : "Find the fonts your documents need",
    );
    goTo("Organize & share");
    expect(shownText().includes("iCloud Drive")).toBe(promised);
    if (!promised) expect(shownText()).toContain("Put a shared library on Dropbox, a NAS or another synced or network folder.");
  });

  it.each([
    ["/opt/glyphbarn/glyphbarn", "Off by default. Add Glyphbarn to an agent with: claude mcp add glyphbarn -- /opt/glyphbarn/glyphbarn --mcp"],
    [null, "Off by default. The glyphbarn command-line program was not found next to the application."],
  ])("with the client %j the agent toggle reads %j", async (cli, note) => {
    mock();
    await open({ cli });
    goTo("Power tools");
    expect(screen.getByText(note)).toBeTruthy();
    // The agents card offers the glyphbarn command only when it is there.
    expect(screen.getByText(/over MCP/).textContent).toBe(
      cli === null
        ? "Let Claude Code or Cursor search, activate and check fonts over MCP."
        : "Let Claude Code or Cursor search, activate and check fonts over MCP, or use the glyphbarn command.",
    );
  });

  it("the Your fonts step shows the counts with digit grouping and runs the root's actions", async () => {
    mock();
    const p = await open();
    goTo("Your fonts");
    expect(document.querySelector(".ob-status")!.textContent).toBe("1,234 families in your library · 56 system fonts found");
    expect(document.querySelector(".ob-migrate")).toBeNull();
    fireEvent.click(button("Add Fonts…"));
    fireEvent.click(button("Add Folder…"));
    goTo("Organize & share");
    fireEvent.click(button(/Set Up a Shared Library…/));
    expect([p.addFonts, p.addFolder, p.addShared].map((f) => (f as ReturnType<typeof vi.fn>).mock.calls.length)).toEqual([1, 1, 1]);
  });
});

describe("RightFont card", () => {
  it.each([
    [3, "Fonts are browsed in place · 3 collections created"],
    [0, "Fonts are browsed in place"],
  ])("imports the chosen libraries (%i collections) and locks itself", async (created, body) => {
    const calls = mock({ detect_rightfont: () => [library("Work", 4), library("Home", 0)], import_rightfont: () => created });
    const p = await open();
    goTo("Your fonts");
    expect(document.querySelector(".ob-check")!.textContent).toBe("Work12,345 fonts · 4 collections");
    fireEvent.click(screen.getByRole("checkbox", { name: /Home/ }));
    fireEvent.click(button("Add RightFont Libraries"));
    expect(button("Adding…").disabled).toBe(true);
    await settle();
    expect(calls.find((c) => c.cmd === "import_rightfont")!.args).toEqual({ paths: [library("Work", 4).path] });
    expect(p.showToast).toHaveBeenCalledWith({ title: "RightFont libraries added", body });
    expect(button(/Added/).disabled).toBe(true);
    expect((screen.getByRole("checkbox", { name: /Work/ }) as HTMLInputElement).disabled).toBe(true);
  });

  it("unchecking every library disables the button; a failed import is an error and allows another try", async () => {
    mock({ detect_rightfont: () => [library("Work", 4)], import_rightfont: () => { throw "library.db: locked"; } });
    const p = await open();
    goTo("Your fonts");
    fireEvent.click(screen.getByRole("checkbox", { name: /Work/ }));
    expect(button("Add RightFont Libraries").disabled).toBe(true);
    fireEvent.click(screen.getByRole("checkbox", { name: /Work/ }));
    fireEvent.click(button("Add RightFont Libraries"));
    await settle();
    expect(p.showError).toHaveBeenCalledWith("library.db: locked");
    expect(button("Add RightFont Libraries").disabled).toBe(false);
  });

  it("a failed detection shows no card and no error", async () => {
    mock({ detect_rightfont: () => { throw "no home"; } });
    const p = await open();
    goTo("Your fonts");
    expect(document.querySelector(".ob-migrate")).toBeNull();
    expect(p.showError).not.toHaveBeenCalled();
  });
});
