// The welcome guide: eight steps through the program that set the main settings on the way,
// offer to bring in RightFont libraries, and record that the guide has been seen.
import "./settings.css";
import { useEffect, useRef, useState, type ComponentType, type ReactNode } from "react";
import {
  ArrowLeft, ArrowRight, Bot, CircleCheck, Download, FileSearch, FolderOpen, Globe, KeyRound, Layers, Lock,
  Package, Power, Scale, Share2, Sparkles, Tags, Users, Wand2, Zap,
} from "lucide-react";
import { commandApi } from "../bridge/commands";
import type { LibraryCounts, RightFontLibrary, Settings } from "../bridge/types";
import { webProviders } from "../constants/tables";
import { usePlatformText } from "../text/platform";
import { useModal } from "../ui/modal";
import type { ShowError, ShowToast } from "../ui/toasts";
import { CLI_MISSING, mcpCommand, rowShown, withSource, type PlatformMark } from "./model";
import { RightFontCard } from "./RightFontCard";
import { Switch } from "./Switch";
import { useSettingsCopy } from "./useSettingsCopy";

export const guideSteps = [
  { key: "welcome", name: "Welcome" },
  { key: "fonts", name: "Your fonts" },
  { key: "activation", name: "Activation" },
  { key: "web", name: "Web fonts" },
  { key: "apps", name: "Design apps" },
  { key: "organize", name: "Organize & share" },
  { key: "power", name: "Power tools" },
  { key: "done", name: "Ready" },
] as const;

export interface WelcomeGuideProps {
  counts: Pick<LibraryCounts, "all" | "system">;
  platform: string;
  /** The command-line client beside the application (`app_info`), null when there is none. */
  cli: string | null;
  addFonts: () => void;
  addFolder: () => void;
  addShared: () => void;
  /** A record was stored: the root's copy. */
  onSaved: (settings: Settings) => void;
  showError: ShowError;
  showToast: ShowToast;
  /** Closes the guide. */
  onFinish: () => void;
}

const webSourceNotes: Record<string, string> = {
  google: "1,900+ open-source families, also embeddable via Bunny Fonts (EU).",
  fontshare: "Designer favourites from the Indian Type Foundry, free for commercial use.",
  fontsquirrel: "1,000+ hand-picked free fonts for commercial work.",
};

const grouped = (n: number) => n.toLocaleString();

/** Where the step list names the design-apps step: without Apply Font the step is the document check. */
export const appsStepName = (applyFont: boolean): string => (applyFont ? "Design apps" : "Documents");

/** The agents card: the command line is offered only when its program lies beside the app. */
export const agentsCardText = (cli: string | null): string =>
  cli === null
    ? "Let Claude Code or Cursor search, activate and check fonts over MCP."
    : "Let Claude Code or Cursor search, activate and check fonts over MCP, or use the glyphbarn command.";

const agentNote = (command: string | null) =>
  command === null ? `Off by default. ${CLI_MISSING}` : `Off by default. Add Glyphbarn to an agent with: ${command}`;

type Icon = ComponentType<{ size?: number }>;

const createIcon = (I: Icon) => <I size={16} />;

function Card(p: { icon: Icon; title: string; text: string; children?: ReactNode }) {
  return (
    <div className="ob-card">
      <span className="ob-icon">
        <p.icon size={18} />
      </span>
      <b>{p.title}</b>
      <div>{p.text}</div>
      {p.children}
    </div>
  );
}

export function WelcomeGuide(p: WelcomeGuideProps) {
  // Above every sheet, whenever it opened; Escape does not end the guide.
  const frame = useRef<HTMLDivElement | null>(null);
  const place = useModal(frame, () => undefined, { above: true });
  const [step, setStep] = useState(0);
  const [rightFont, setRightFont] = useState<RightFontLibrary[]>([]);
  const { settings: s, save } = useSettingsCopy({ onSaved: p.onSaved, showError: p.showError, rereadOnFailure: false });
  const { keys, thisComputer, applyFont, fontRequests, teamLibraries } = usePlatformText();

  useEffect(() => {
    let live = true;
    commandApi.detectRightfont().then((libs) => live && setRightFont(libs), () => undefined);
    return () => {
      live = false;
    };
  }, []);

  const shown = (mark: PlatformMark) => rowShown(mark, p.platform);
  const last = guideSteps.length - 1;
  const finish = () => {
    if (s) save({ onboarded: true });
    p.onFinish();
  };

  const toggle = (icon: Icon, title: string, text: string, on: boolean, change: (on: boolean) => void) =>
    s && (
      <div className="ob-toggle" key={title}>
        <span className="ob-icon">{createIcon(icon)}</span>
        <div className="ob-text">
          <b>{title}</b>
          <div>{text}</div>
        </div>
        <Switch label={title} on={on} onChange={change} />
      </div>
    );

  const page = (): ReactNode => {
    switch (guideSteps[step].key) {
      case "welcome":
        return (
          <>
            <div className="ob-hero">
              <img className="ob-logo" src="/icon.png" width={88} height={88} alt="" />
              <h1>Welcome to Glyphbarn</h1>
              <p className="ob-lead">
                Your fonts in one fast, calm place — preview, activate, organize and share them, and bring in thousands of free fonts.
              </p>
            </div>
            <div className="ob-grid three">
              <Card icon={Layers} title="One library" text="Imported fonts, folders, system fonts and team libraries side by side." />
              <Card icon={Zap} title="Activate on demand" text={
                  fontRequests
                    ? "Fonts are only installed while you need them — and automatically when an app asks."
                    : "Fonts are only installed while you need them."
                }
              />
              <Card icon={Globe} title="Free web fonts" text="Google Fonts, Fontshare and Font Squirrel, previewed like your own fonts." />
            </div>
          </>
        );
      case "fonts":
        return (
          <>
            <h1>Bring your fonts</h1>
            <p className="ob-lead">Nothing is moved without asking. Drop fonts, folders or .zip files on the window at any time.</p>
            <div className="ob-grid two">
              <Card icon={Download} title="Add font files" text="Copies them into the Glyphbarn library (duplicates are skipped).">
                <button className="btn" onClick={p.addFonts}>Add Fonts…</button>
              </Card>
              <Card icon={FolderOpen} title="Browse a folder in place" text="Fonts stay where they are and stay in sync when the folder changes.">
                <button className="btn" onClick={p.addFolder}>Add Folder…</button>
              </Card>
            </div>
            {rightFont.length > 0 && <RightFontCard libraries={rightFont} showToast={p.showToast} showError={p.showError} />}
            <div className="ob-status">
              {grouped(p.counts.all)} families in your library · {grouped(p.counts.system)} system fonts found
            </div>
          </>
        );
      case "activation":
        return (
          <>
            <h1>Activate the way you work</h1>
            <p className="ob-lead">
              Click the dot on a font card to activate it — green means apps can use it. <kbd className="kbd">Enter</kbd> activates the
              selection, <kbd className="kbd">Space</kbd> opens the inspector.
            </p>
            <div className="ob-demo">
              <span className="act-dot none" /> Inactive <span className="act-dot some" /> Some styles <span className="act-dot all" /> Active{" "}
              <span className="act-dot system" /> System font
            </div>
            <div className="ob-toggles">
              {s && shown("macos") &&
                toggle(Wand2, "Auto-activate missing fonts", "When an app opens a document with a library font that isn't active, Glyphbarn activates it for you.", s.autoActivate, (v) => save({ autoActivate: v }))}
              {s &&
                toggle(
                  Power,
                  "Open at login",
                  fontRequests
                    ? "Recommended for auto-activation: Glyphbarn can only answer apps while it's running."
                    : "Start Glyphbarn quietly when you log in.",
                  s.launchAtLogin,
                  (v) => save({ launchAtLogin: v }),
                )}
              {s && toggle(KeyRound, "Keep fonts active after quitting", "Turn off to deactivate everything when you quit Glyphbarn.", s.keepActiveOnQuit, (v) => save({ keepActiveOnQuit: v }))}
            </div>
          </>
        );
      case "web":
        return (
          <>
            <h1>Thousands of free fonts</h1>
            <p className="ob-lead">
              Browse them like your own fonts. One click downloads a family into your library and activates it. Choose which sources appear in the sidebar:
            </p>
            <div className="ob-toggles">
              {s &&
                webProviders.map((w) =>
                  toggle(Globe, w.name, webSourceNotes[w.id], s.webSources.includes(w.id), (v) =>
                    save({ webSources: withSource(s.webSources, w.id, v) }),
                  ),
                )}
            </div>
          </>
        );
      case "apps":
        return (
          <>
            {/* Without Apply Font the step holds only the document check. */}
            <h1>{applyFont ? "Works with your design apps" : "Find the fonts your documents need"}</h1>
            <div className="ob-grid two">
              {applyFont && (
                <Card icon={Sparkles} title="Apply Font" text="Select text in Photoshop, Illustrator, InDesign or Word, then right-click a font → Apply Font in… It's activated first if needed." />
              )}
              <Card icon={FileSearch} title="Missing fonts" text="Drop an IDML, Sketch, XD or PDF file on Glyphbarn to see which fonts it needs — activate them, or fetch free ones." />
            </div>
            {shown("macos") && (
              <div className="ob-note">
                <Lock size={13} /> The first time you use Apply Font, macOS asks whether Glyphbarn may control that app. You can change it later in System Settings → Privacy &amp; Security → Automation.
              </div>
            )}
          </>
        );
      case "organize":
        return (
          <>
            <h1>Organize &amp; share</h1>
            <div className="ob-grid two">
              <Card icon={Tags} title="Collections & tags" text="Drag fonts onto a collection or tag in the sidebar. Drop new font files on a collection to import them straight into it." />
              <Card icon={Wand2} title="Smart filters" text="Saved searches like “Sans Serif + Cyrillic + activated” that keep themselves up to date." />
              <Card icon={Scale} title="Licenses" text="Record what each font is licensed for, seats and invoices. Glyphbarn warns before you export unlicensed fonts for the web." />
              <Card icon={Users} title="Team libraries" text={teamLibraries} />
            </div>
            <button className="btn" onClick={p.addShared}>
              <Share2 size={13} /> Set Up a Shared Library…
            </button>
          </>
        );
      case "power":
        return (
          <>
            <h1>Power tools</h1>
            <div className="ob-grid two">
              <Card icon={Package} title="Web font kits" text="Export families as subset WOFF2 files with ready-made CSS and a specimen page for self-hosting." />
              <Card icon={Sparkles} title="Discover" text={`The inspector suggests look-alikes and pairings from your own library, computed on ${thisComputer}.`} />
              <Card icon={KeyRound} title="Keyboard first" text={keys("⌘F search · arrows to move · Enter activate · Space inspect · ⌘1/⌘2 grid/list · ⌘/ all shortcuts.")} />
              <Card icon={Bot} title="AI agents & CLI" text={agentsCardText(p.cli)} />
            </div>
            <div className="ob-toggles">
              {s && shown("not-windows") &&
                toggle(Bot, "Allow AI agents (MCP)", agentNote(mcpCommand(p.platform, p.cli)), s.mcp, (v) => save({ mcp: v }))}
            </div>
          </>
        );
      case "done":
        return (
          <>
            <div className="ob-hero">
              <CircleCheck className="ob-done" size={64} />
              <h1>You're all set</h1>
              <p className="ob-lead">
                Your fonts never leave {thisComputer}. Glyphbarn only talks to the internet for web font catalogs, previews you look at, and update checks.
              </p>
            </div>
            <div className="ob-toggles">
              {s && toggle(Download, "Keep Glyphbarn up to date", "Checks for new versions every few hours; installing always asks first.", s.autoUpdate, (v) => save({ autoUpdate: v }))}
            </div>
            <p className="ob-note">You can reopen this guide any time from Help → Welcome Guide.</p>
          </>
        );
    }
  };

  return (
    <div className="ob-backdrop" style={place.style}>
      <div
        ref={frame}
        className="ob"
        role="dialog"
        aria-modal="true"
        tabIndex={-1}
        aria-label="Welcome to Glyphbarn"
        data-sheet="welcome"
        data-step={guideSteps[step].key}
      >
        <nav className="ob-steps" aria-label="Guide steps">
          {guideSteps.map((x, i) => (
            <button
              key={x.key}
              className={i === step ? "on" : i < step ? "done" : ""}
              aria-current={i === step ? "step" : undefined}
              onClick={() => setStep(i)}
            >
              <span className="n">{i < step ? "✓" : i + 1}</span>{" "}
              {x.key === "apps" ? appsStepName(applyFont) : x.name}
            </button>
          ))}
        </nav>
        <div className="ob-page">{page()}</div>
        <div className="ob-foot">
          <button className="btn" style={step === last ? { visibility: "hidden" } : undefined} onClick={finish}>
            Skip
          </button>
          <span className="ob-foot-right">
            {step > 0 && (
              <button className="btn" onClick={() => setStep(step - 1)}>
                <ArrowLeft size={13} /> Back
              </button>
            )}
            <PrimaryButton key={step} last={step === last} onPress={() => (step === last ? finish() : setStep(step + 1))} />
          </span>
        </div>
      </div>
    </div>
  );
}

/** The guide's primary button: it takes the focus on every step, so Enter moves on. */
function PrimaryButton(p: { last: boolean; onPress: () => void }) {
  return (
    <button className="btn primary" autoFocus onClick={p.onPress}>
      {p.last ? (
        "Start Using Glyphbarn"
      ) : (
        <>
          Continue <ArrowRight size={13} />
        </>
      )}
    </button>
  );
}
