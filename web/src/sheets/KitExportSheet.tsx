// The Export Web Font Kit sheet: families turned into subset WOFF2 files with their style sheet
// and a specimen page, in a folder the user chooses once.
import { useEffect, useId, useLayoutEffect, useRef, useState } from "react";
import { Folder } from "lucide-react";
import { commandApi } from "../bridge/commands";
import { openDialog as defaultOpenDialog, type OpenOptions } from "../bridge/dialogs";
import { onEvent } from "../bridge/events";
import type { KitProgress, KitResult } from "../bridge/types";
import { usePreference } from "../prefs/usePreference";
import { usePlatformText } from "../text/platform";
import { announce } from "../ui/announce";
import { Spinner } from "../ui/icons";
import { useOpenRef } from "../ui/openRef";
import { Sheet } from "../ui/Sheet";
import type { ShowError } from "../ui/toasts";
import { formatBytes, kitSubsets, plural, toggleSubset } from "./model";
import "./tool-sheets.css";

export interface KitExportSheetProps {
  families: string[];
  onClose: () => void;
  showError: ShowError;
  openDialog?: (options: OpenOptions) => Promise<string[]>;
}

const api = commandApi;
export const KIT_DEST_DIALOG_TITLE = "Choose where to save the web font kit";

/** The result as the sheet shows it, in one text for the live region. */
export function kitResultText(r: KitResult): string {
  const parts = [`${plural(r.files, "font", "fonts")} exported as WOFF2 — ${formatBytes(r.bytesIn)} → ${formatBytes(r.bytesOut)}.`];
  if (r.warnings.length > 0) {
    parts.push(`No web license on record for ${r.warnings.join(", ")}. Check the license before publishing these files.`);
  }
  if (r.skipped.length > 0) parts.push(`Skipped: ${r.skipped.join("; ")}`);
  return parts.join(" ");
}

export function KitExportSheet(props: KitExportSheetProps) {
  const { families, showError } = props;
  const openDialog = props.openDialog ?? defaultOpenDialog;
  const { reveal } = usePlatformText();
  const [subsets, setSubsets] = usePreference("kit.subsets");
  const [dest, setDest] = usePreference("kit.dest");
  const [extraChars, setExtraChars] = useState("");
  const [progress, setProgress] = useState<KitProgress | null>(null);
  const [result, setResult] = useState<KitResult | null>(null);

  const open = useOpenRef();
  const exporting = useRef(false);
  // The Export button that had the focus is gone with the form: the result's first control
  // takes it, and the result is read out.
  const firstResultControl = useRef<HTMLButtonElement | null>(null);
  // That control is described by the result as shown: a screen reader that does not follow the
  // live region still speaks a focused control's description after its name.
  const resultId = useId();
  const resultParts = (r: KitResult) =>
    [`${resultId}-sum`, r.warnings.length > 0 && `${resultId}-warn`, r.skipped.length > 0 && `${resultId}-skip`].filter(Boolean).join(" ");
  useLayoutEffect(() => {
    if (!result) return;
    firstResultControl.current?.focus();
    announce(kitResultText(result));
  }, [result]);
  useEffect(
    () =>
      onEvent("kit://progress", (p) => {
        if (exporting.current) setProgress(p);
      }),
    [],
  );

  const chooseDest = async (): Promise<string | undefined> => {
    try {
      const [folder] = await openDialog({ title: KIT_DEST_DIALOG_TITLE, directory: true, multiple: false });
      if (folder !== undefined) setDest(folder);
      return folder;
    } catch (e) {
      showError(e);
      return undefined;
    }
  };

  const exportKit = async () => {
    const to = dest || (await chooseDest());
    if (!to || !open.current) return;
    exporting.current = true;
    setProgress([0, 1]);
    try {
      const r = await api.exportKit({ families, subsets, extraChars, dest: to });
      if (open.current) setResult(r);
    } catch (e) {
      if (open.current) showError(e);
    } finally {
      exporting.current = false;
      if (open.current) setProgress(null);
    }
  };

  const running = progress !== null;
  const all = subsets.includes("all");
  // While it exports the sheet stays, whatever asks it to close (Escape, the backdrop), as
  // Cancel is off: only an open sheet shows the result and the licence warning.
  const close = () => {
    if (!exporting.current) props.onClose();
  };

  if (result) {
    return (
      <Sheet title="Export Web Font Kit" width={480} onClose={props.onClose} className="kit-sheet">
        <p className="kit-summary" id={`${resultId}-sum`}>
          {plural(result.files, "font", "fonts")} exported as WOFF2 — {formatBytes(result.bytesIn)} →{" "}
          <b>{formatBytes(result.bytesOut)}</b>.
        </p>
        <p className="s-hint">
          The folder contains <span className="mono">fonts.css</span>, the <span className="mono">fonts/</span> folder
          and a specimen page (<span className="mono">index.html</span>).
        </p>
        {result.warnings.length > 0 && (
          <p className="kit-warning" id={`${resultId}-warn`}>
            No web license on record for {result.warnings.join(", ")}. Check the license before publishing these files.
          </p>
        )}
        {result.skipped.length > 0 && (
          <div className="kit-skipped" id={`${resultId}-skip`}>
            <div className="kit-skipped-head">Skipped</div>
            {result.skipped.map((s, i) => (
              <div key={i}>{s}</div>
            ))}
          </div>
        )}
        <div className="sheet-foot">
          <span />
          <div className="sheet-buttons">
            <button ref={firstResultControl} aria-describedby={resultParts(result)} className="btn" onClick={() => void api.revealPath(result.dir).catch(showError)}>
              <Folder size={13} /> {reveal}
            </button>
            <button className="btn primary" onClick={props.onClose}>Done</button>
          </div>
        </div>
      </Sheet>
    );
  }

  return (
    <Sheet title="Export Web Font Kit" width={480} onClose={close} className="kit-sheet">
      <p className="s-hint">
        {families.length === 1 ? families[0] : `${families.length} families`} — every style, subset and compressed
        for self-hosting.
      </p>
      <h3>Characters</h3>
      <div className="pills">
        {kitSubsets.map(([id, label]) => (
          <button
            key={id}
            className={`pill${subsets.includes(id) ? " on" : ""}`}
            aria-pressed={subsets.includes(id)}
            onClick={() => setSubsets((s) => toggleSubset(s, id))}
          >
            {label}
          </button>
        ))}
      </div>
      <input
        className="tester kit-extra"
        placeholder="Extra characters to keep, e.g. → ✓ ½"
        value={extraChars}
        disabled={all}
        onChange={(e) => setExtraChars(e.target.value)}
      />
      <h3>Save to</h3>
      <div className="kit-dest">
        <span className="mono kit-dest-path" title={dest || undefined}>{dest || "Not chosen yet"}</span>
        <button className="btn" onClick={() => void chooseDest()}>Choose…</button>
      </div>
      <div className="sheet-foot">
        <span>{progress ? `${progress[0]} of ${progress[1]} styles` : "Fonts whose license forbids web embedding are skipped."}</span>
        <div className="sheet-buttons">
          <button className="btn" disabled={running} onClick={props.onClose}>Cancel</button>
          {/* Off while it exports, yet still holding the focus: a disabled button would drop it
              to the page, where a screen reader is left on nothing. */}
          <button
            className="btn primary"
            disabled={!running && subsets.length === 0}
            aria-disabled={running || undefined}
            onClick={() => {
              if (!exporting.current) void exportKit();
            }}
          >
            {running && <Spinner size={13} className="spin" />} Export
          </button>
        </div>
      </div>
    </Sheet>
  );
}
