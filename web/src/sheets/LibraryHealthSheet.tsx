// The Library Health sheet: font files held twice, library fonts that clash with installed ones
// and files gone from disk, with the clean-ups for each.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Check, Copy, FileX, TriangleAlert } from "lucide-react";
import { commandApi } from "../bridge/commands";
import type { HealthFace, HealthReport } from "../bridge/types";
import { Spinner } from "../ui/icons";
import { Sheet } from "../ui/Sheet";
import type { ShowError, ShowToast } from "../ui/toasts";
import { healthCleanup, isCleanReport, plural, sourceLabel } from "./model";
import "./tool-sheets.css";

export interface LibraryHealthSheetProps {
  onClose: () => void;
  showToast: ShowToast;
  showError: ShowError;
}

const api = commandApi;

export function LibraryHealthSheet(props: LibraryHealthSheetProps) {
  const { showToast, showError } = props;
  const [report, setReport] = useState<HealthReport | null>(null);
  const [busy, setBusy] = useState(false);

  const open = useRef(true);
  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);

  const load = useCallback(async () => {
    try {
      const r = await api.libraryHealth();
      if (open.current) setReport(r);
    } catch (e) {
      if (open.current) showError(e);
    }
  }, [showError]);

  useEffect(() => {
    void load();
  }, [load]);

  const { extras } = useMemo(
    () => (report ? healthCleanup(report) : { extras: [] as string[] }),
    [report],
  );

  const remove = async (paths: string[], title: string) => {
    setBusy(true);
    try {
      const count = await api.removeFontFiles(paths);
      if (!open.current) return;
      showToast({ title, body: plural(count, "file removed", "files removed") });
      await load();
    } catch (e) {
      if (open.current) showError(e);
    }
    if (open.current) setBusy(false);
  };

  const clean = report !== null && isCleanReport(report);

  return (
    <Sheet title="Library Health" onClose={props.onClose} className="docs library-health">
      {report === null ? (
        <div className="sheet-spinner">
          <Spinner size={20} className="spin" />
        </div>
      ) : clean ? (
        <div className="license-status open health-clean">
          <Check size={14} /> No duplicates, conflicts or missing files.
        </div>
      ) : (
        <div className="doc-list">
          {report.duplicates.length > 0 && (
            <div className="doc">
              <div className="doc-head">
                <Copy size={14} /> Duplicates{" "}
                <span className="doc-count">{report.duplicates.length} fonts in several files</span>
              </div>
              {report.duplicates.map((g, gi) => (
                <div key={`${gi}:${g.psName}`} className="health-group">
                  <div className="doc-font sub mono">{g.psName}</div>
                  {g.faces.map((f, fi) => (
                    <div className="doc-font health-face" key={`${fi}:${f.id}`} title={f.path}>
                      <span className="health-what">
                        {sourceLabel(f.source)} · v{f.version || "?"}
                        {f.active && " · active"}
                      </span>
                      <HealthPath path={f.path} />
                      <button
                        className="btn"
                        disabled={busy}
                        onClick={() => void remove([f.path], "Duplicate removed")}
                      >
                        Remove
                      </button>
                    </div>
                  ))}
                </div>
              ))}
            </div>
          )}
          {report.conflicts.length > 0 && (
            <div className="doc">
              <div className="doc-head">
                <TriangleAlert size={14} /> Conflicts with installed fonts{" "}
                <span className="doc-count">{report.conflicts.length}</span>
              </div>
              <div className="doc-font sub">
                These library fonts share a PostScript name with an installed system font. Apps pick one at random — keep
                only one active.
              </div>
              {report.conflicts.map((g, gi) => (
                <div className="doc-font" key={`${gi}:${g.psName}`}>
                  <span className="mono">{g.psName}</span>
                  <span className="doc-status">{g.faces.map((f) => sourceLabel(f.source)).join(" + ")}</span>
                </div>
              ))}
            </div>
          )}
          {report.missing.length > 0 && (
            <div className="doc">
              <div className="doc-head">
                <FileX size={14} /> Missing files <span className="doc-count">{report.missing.length}</span>
              </div>
              {report.missing.map((f: HealthFace, i) => (
                <div className="doc-font health-face" key={`${i}:${f.id}`} title={f.path}>
                  <span className="health-what">
                    {f.family} {f.style}
                  </span>
                  <HealthPath path={f.path} />
                </div>
              ))}
            </div>
          )}
        </div>
      )}
      <div className="sheet-foot">
        <span>
          {report !== null && !clean && `${extras.length} extra copies · ${report.missing.length} missing`}
        </span>
        <div className="sheet-buttons">
          {report !== null && report.missing.length > 0 && (
            <button
              className="btn"
              disabled={busy}
              onClick={() => void remove(report.missing.map((f) => f.path), "Missing files cleaned up")}
            >
              Forget Missing
            </button>
          )}
          {extras.length > 0 && (
            <button className="btn primary" disabled={busy} onClick={() => void remove(extras, "Duplicates removed")}>
              Remove {extras.length} Duplicates
            </button>
          )}
          <button className="btn" onClick={props.onClose}>Done</button>
        </div>
      </div>
    </Sheet>
  );
}

// Cut from the left so the file name stays visible; the <bdi> keeps the leading "/" where it is
// under right-to-left direction.
function HealthPath({ path }: { path: string }) {
  return (
    <span className="health-path">
      <bdi>{path}</bdi>
    </span>
  );
}
