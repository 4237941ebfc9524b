// The Settings sheet: the native settings record, the page's display preferences and the
// maintenance actions, in six sections.
import "./settings.css";
import { useEffect, useState, type ReactNode } from "react";
import { Bot, Download, FolderOpen, Globe, Library, Power, RefreshCw, Settings as Gear, Sparkles, Trash2 } from "lucide-react";
import { commandApi } from "../bridge/commands";
import type { AppInfo, Settings, UpdateInfo } from "../bridge/types";
import { previewPresets, webProviders } from "../constants/tables";
import { MAX_SIZE, MIN_SIZE, usePreference } from "../prefs/usePreference";
import { Sheet } from "../ui/Sheet";
import type { ShowError, ShowToast } from "../ui/toasts";
import { byteText, CLI_MISSING, CUSTOM_PRESET, mcpCommand, presetChoice, rowShown, withSource, type PlatformMark } from "./model";
import { Switch } from "./Switch";
import { useSettingsCopy } from "./useSettingsCopy";

export const settingsSections = [
  { key: "general", title: "General", icon: Gear },
  { key: "activation", title: "Activation", icon: Power },
  { key: "library", title: "Library", icon: Library },
  { key: "web", title: "Web Fonts", icon: Globe },
  { key: "integrations", title: "Integrations", icon: Bot },
  { key: "updates", title: "Updates", icon: Download },
] as const;

export type SettingsSection = (typeof settingsSections)[number]["key"];

export interface SettingsSheetProps {
  onClose: () => void;
  showError: ShowError;
  showToast: ShowToast;
  /** An update was found: the root offers it. */
  onUpdate: (update: UpdateInfo) => void;
  /** A record was stored: the root's copy. */
  onSaved: (settings: Settings) => void;
  /** Each closes the sheet first. */
  openGuide: () => void;
  openHealth: () => void;
  /** Loads the catalogues of the providers afresh; rejects with the first failure. */
  refreshCatalogs: (ids: string[]) => Promise<unknown>;
}

function Row(p: { title: string; note?: ReactNode; children?: ReactNode }) {
  return (
    <div className="pref-row">
      <div className="pref-text">
        <b>{p.title}</b>
        {p.note !== undefined && p.note !== null && <div>{p.note}</div>}
      </div>
      {p.children !== undefined && <div className="pref-control">{p.children}</div>}
    </div>
  );
}

export function SettingsSheet(p: SettingsSheetProps) {
  const [section, setSection] = useState<SettingsSection>("general");
  const { settings: s, save } = useSettingsCopy({ onSaved: p.onSaved, showError: p.showError, rereadOnFailure: true });
  const [info, setInfo] = useState<AppInfo | null>(null);
  const [cacheBytes, setCacheBytes] = useState<number | null>(null);
  const [checking, setChecking] = useState(false);
  const [sample, setSample] = usePreference("sample");
  const [size, setSize] = usePreference("size");
  const [layout, setLayout] = usePreference("layout");

  useEffect(() => {
    let live = true;
    commandApi.appInfo().then((i) => live && setInfo(i), p.showError);
    commandApi.cacheInfo().then((n) => live && setCacheBytes(n), () => undefined);
    return () => {
      live = false;
    };
    // Read once when the sheet opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const platform = info?.platform ?? "";
  const shown = (mark: PlatformMark) => rowShown(mark, platform);
  const run = (act: () => Promise<unknown>) => void act().catch(p.showError);
  const choice = presetChoice(sample);
  const agentCommand = info ? mcpCommand(platform, info.cli) : null;

  const rows = (): ReactNode => {
    if (!s) return null;
    switch (section) {
      case "general":
        return (
          <>
            <Row title="Open at login" note="Start Glyphbarn quietly when you log in.">
              <Switch label="Open at login" on={s.launchAtLogin} onChange={(v) => save({ launchAtLogin: v })} />
            </Row>
            <Row title="Default layout">
              <div className="segmented">
                {(["grid", "list"] as const).map((l) => (
                  <button key={l} className={layout === l ? "on" : ""} style={{ width: 54 }} onClick={() => setLayout(l)}>
                    {l === "grid" ? "Grid" : "List"}
                  </button>
                ))}
              </div>
            </Row>
            <Row title="Preview text" note="Shown on every card. Empty shows each font's name.">
              <select
                aria-label="Preview text"
                value={choice.value}
                onChange={(e) => {
                  if (e.target.value !== CUSTOM_PRESET) setSample(e.target.value);
                }}
              >
                {previewPresets.map((x) => (
                  <option key={x.label} value={x.value}>
                    {x.label}
                  </option>
                ))}
                {choice.custom !== null && <option value={CUSTOM_PRESET}>{choice.custom}</option>}
              </select>
            </Row>
            <Row title="Preview size" note={`${size} pt`}>
              <input
                type="range"
                aria-label="Preview size"
                min={MIN_SIZE}
                max={MAX_SIZE}
                value={size}
                onChange={(e) => setSize(Number(e.target.value))}
              />
            </Row>
            <Row title="Welcome guide" note="Walk through Glyphbarn's features again.">
              <button className="btn" onClick={p.openGuide}>Show Guide</button>
            </Row>
          </>
        );
      case "activation":
        return (
          <>
            {shown("macos") && (
              <Row
                title="Auto-activate missing fonts"
                note="When an app needs a library font that isn't active, activate it for this session."
              >
                <Switch label="Auto-activate missing fonts" on={s.autoActivate} onChange={(v) => save({ autoActivate: v })} />
              </Row>
            )}
            <Row title="Keep fonts active after quitting" note="Off: Glyphbarn deactivates all its fonts when you quit.">
              <Switch label="Keep fonts active after quitting" on={s.keepActiveOnQuit} onChange={(v) => save({ keepActiveOnQuit: v })} />
            </Row>
            {platform === "macos" && !s.launchAtLogin && s.autoActivate && (
              <div className="pref-note">
                <Sparkles size={13} /> Tip: turn on “Open at login” (General) so auto-activation also works right after a restart.
              </div>
            )}
          </>
        );
      case "library":
        return (
          <>
            <Row
              title="Dropped folders"
              note="Browse folders in place (fonts stay where they are) or copy their fonts into the library."
            >
              <div className="segmented">
                {([false, true] as const).map((inPlace) => (
                  <button
                    key={String(inPlace)}
                    className={s.foldersInPlace === inPlace ? "on" : ""}
                    style={{ width: 70 }}
                    onClick={() => save({ foldersInPlace: inPlace })}
                  >
                    {inPlace ? "In place" : "Copy"}
                  </button>
                ))}
              </div>
            </Row>
            <Row title="Library folder" note={info?.library}>
              <button className="btn" disabled={!info} onClick={() => info && run(() => commandApi.revealPath(info.library))}>
                <FolderOpen size={13} /> Show
              </button>
            </Row>
            <Row title="Rescan all fonts" note="Picks up changes made outside Glyphbarn in every folder and source.">
              <button
                className="btn"
                onClick={() => run(() => commandApi.reindex().then(() => p.showToast({ title: "Rescanning fonts…" })))}
              >
                <RefreshCw size={13} /> Rescan
              </button>
            </Row>
            <Row title="Library health" note="Find duplicates, conflicts with installed fonts and missing files.">
              <button className="btn" onClick={p.openHealth}>Check…</button>
            </Row>
          </>
        );
      case "web":
        return (
          <>
            {webProviders.map((w) => (
              <Row key={w.id} title={w.name} note="Show in the sidebar">
                <Switch
                  label={w.name}
                  on={s.webSources.includes(w.id)}
                  onChange={(v) => save({ webSources: withSource(s.webSources, w.id, v) })}
                />
              </Row>
            ))}
            <Row title="Catalogs" note="Refreshed weekly; fetch the newest lists now.">
              <button
                className="btn"
                onClick={() => run(() => p.refreshCatalogs([...s.webSources]).then(() => p.showToast({ title: "Catalogs refreshed" })))}
              >
                <RefreshCw size={13} /> Refresh
              </button>
            </Row>
            <Row
              title="Preview cache"
              note={cacheBytes === null ? undefined : `${byteText(cacheBytes)} of catalogs and previews`}
            >
              <button
                className="btn"
                onClick={() =>
                  run(() =>
                    commandApi.clearCache().then((freed) => {
                      setCacheBytes(0);
                      p.showToast({ title: "Cache cleared", body: `${byteText(freed)} freed` });
                    }),
                  )
                }
              >
                <Trash2 size={13} /> Clear
              </button>
            </Row>
          </>
        );
      case "integrations":
        return (
          <>
            {shown("macos") && (
              <Row
                title="Apply Font"
                note="Photoshop, Illustrator, InDesign, InCopy and Word. Allow Glyphbarn under System Settings → Privacy & Security → Automation."
              />
            )}
            {shown("not-windows") && (
              <>
                <Row title="Allow AI agents (MCP)" note="Claude Code, Cursor and other agents can search, activate and check fonts.">
                  <Switch label="Allow AI agents (MCP)" on={s.mcp} onChange={(v) => save({ mcp: v })} />
                </Row>
                {agentCommand !== null ? (
                  <>
                    <pre className="pref-code">{agentCommand}</pre>
                    <Row
                      title="Command line"
                      note="glyphbarn search · activate · deactivate · check · similar (needs agent access on)."
                    />
                  </>
                ) : (
                  info && <div className="pref-note">{CLI_MISSING}</div>
                )}
              </>
            )}
          </>
        );
      case "updates":
        return (
          <>
            <Row title="Check for updates automatically" note="Every few hours. Installing always asks first.">
              <Switch label="Check for updates automatically" on={s.autoUpdate} onChange={(v) => save({ autoUpdate: v })} />
            </Row>
            <Row title={`Glyphbarn ${info?.version ?? ""}`.trim()}>
              <button
                className="btn"
                disabled={checking}
                onClick={() => {
                  setChecking(true);
                  commandApi
                    .checkForUpdate()
                    .then((u) => {
                      if (u) p.onUpdate(u);
                      else p.showToast({ title: "Glyphbarn is up to date" });
                    }, p.showError)
                    .finally(() => setChecking(false));
                }}
              >
                {checking ? "Checking…" : "Check Now"}
              </button>
            </Row>
          </>
        );
    }
  };

  const current = settingsSections.find((x) => x.key === section)!;
  return (
    <Sheet label="Settings" className="prefs" onClose={p.onClose}>
      <div data-sheet="settings" data-section={section} className="prefs-frame">
        <nav className="prefs-side" aria-label="Settings sections">
          {settingsSections.map((x) => (
            <button
              key={x.key}
              className={`side-item${x.key === section ? " selected" : ""}`}
              aria-current={x.key === section ? "page" : undefined}
              onClick={() => setSection(x.key)}
            >
              <x.icon size={15} /> {x.title}
            </button>
          ))}
        </nav>
        <div className="prefs-body">
          <h2 className="sheet-title">{current.title}</h2>
          <div className="prefs-rows">{rows()}</div>
          <div className="sheet-foot">
            <span>{`Glyphbarn ${info?.version ?? ""}`.trim()}</span>
            <button className="btn primary" onClick={p.onClose}>Done</button>
          </div>
        </div>
      </div>
    </Sheet>
  );
}
