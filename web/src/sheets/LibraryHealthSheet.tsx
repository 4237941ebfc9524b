// The Library Health sheet: font files held twice, library fonts that clash with installed ones
// and files gone from disk, with the clean-ups for each.
import { useCallback, useEffect, useMemo, useState, type ReactNode } from "react";
import { Check, Copy, FileX, TriangleAlert } from "lucide-react";
import { commandApi } from "../bridge/commands";
import type { HealthFace, HealthReport } from "../bridge/types";
import { Spinner } from "../ui/icons";
import { useOpenRef } from "../ui/openRef";
import { Sheet } from "../ui/Sheet";
import type { ShowError, ShowToast } from "../ui/toasts";
import { conflictFacesText, duplicateFaceText, healthCleanup, isCleanReport, plural } from "./model";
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

  const open = useOpenRef();

  const load = useCallback(async () => {
    try {
      const r = await api.libraryHealth();
      if (open.current) setReport(r);
    } catch (e) {
      if (open.current) showError(e);
    }
  }, [showError, open]);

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
        <HealthList report={report} busy={busy} remove={(path) => void remove([path], "Duplicate removed")} />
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

// The list's lines, each of a fixed height, so that only the lines in view are drawn: a library
// can hold thousands of duplicate groups.
type Line =
  | { kind: "head"; icon: ReactNode; title: string; count: string }
  | { kind: "note" }
  | { kind: "ps"; psName: string }
  | { kind: "copy"; face: HealthFace }
  | { kind: "conflict"; psName: string; faces: string }
  | { kind: "missing"; face: HealthFace };

const lineHeight: Record<Line["kind"], number> = { head: 32, note: 46, ps: 24, copy: 28, conflict: 26, missing: 26 };
/** The list's height at most (its style sheet's max-height); lines this far beyond are drawn too. */
const VIEW_PX = 420;

function healthLines(r: HealthReport): Line[] {
  const lines: Line[] = [];
  if (r.duplicates.length > 0) {
    lines.push({ kind: "head", icon: <Copy size={14} />, title: " Duplicates ", count: `${r.duplicates.length} fonts in several files` });
    for (const g of r.duplicates) {
      lines.push({ kind: "ps", psName: g.psName });
      for (const face of g.faces) lines.push({ kind: "copy", face });
    }
  }
  if (r.conflicts.length > 0) {
    lines.push({ kind: "head", icon: <TriangleAlert size={14} />, title: " Conflicts with installed fonts ", count: `${r.conflicts.length}` });
    lines.push({ kind: "note" });
    for (const g of r.conflicts) {
      lines.push({ kind: "conflict", psName: g.psName, faces: conflictFacesText(g.faces) });
    }
  }
  if (r.missing.length > 0) {
    lines.push({ kind: "head", icon: <FileX size={14} />, title: " Missing files ", count: `${r.missing.length}` });
    for (const face of r.missing) lines.push({ kind: "missing", face });
  }
  return lines;
}

function HealthList(props: { report: HealthReport; busy: boolean; remove: (path: string) => void }) {
  const lines = useMemo(() => healthLines(props.report), [props.report]);
  const tops = useMemo(() => {
    const out = [0];
    for (const l of lines) out.push(out[out.length - 1] + lineHeight[l.kind]);
    return out;
  }, [lines]);
  const [scrollTop, setScrollTop] = useState(0);
  // First line that ends below the top of the drawn band, then every line that starts above its end.
  const from = Math.max(0, scrollTop - VIEW_PX);
  const to = scrollTop + 2 * VIEW_PX;
  let lo = 0;
  for (let hi = lines.length; lo < hi; ) {
    const mid = (lo + hi) >> 1;
    if (tops[mid + 1] <= from) lo = mid + 1;
    else hi = mid;
  }
  const first = lo;
  let last = first;
  while (last < lines.length && tops[last] < to) last++;
  return (
    // Focusable, so the keyboard scrolls it: most of its lines hold no button.
    <div
      className="doc-list health-list"
      role="region"
      aria-label="Duplicates, conflicts and missing files"
      tabIndex={0}
      onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}
    >
      <div style={{ height: tops[first] }} />
      {lines.slice(first, last).map((l, i) => (
        <HealthLine key={first + i} line={l} busy={props.busy} remove={props.remove} />
      ))}
      <div style={{ height: tops[lines.length] - tops[last] }} />
    </div>
  );
}

function HealthLine({ line, busy, remove }: { line: Line; busy: boolean; remove: (path: string) => void }) {
  const style = { height: lineHeight[line.kind] };
  switch (line.kind) {
    case "head":
      return (
        <div className="doc-head" style={style}>
          {line.icon}
          {line.title}
          <span className="doc-count">{line.count}</span>
        </div>
      );
    case "note":
      return (
        <div className="doc-font sub health-note" style={style}>
          These library fonts share a PostScript name with an installed system font. Apps pick one at random — keep only
          one active.
        </div>
      );
    case "ps":
      return <div className="doc-font sub mono" style={style}>{line.psName}</div>;
    case "copy": {
      const f = line.face;
      return (
        <div className="doc-font health-face" style={style} title={f.path}>
          <HealthWhat text={duplicateFaceText(f)} suffix={f.active ? " · active" : ""} />
          <HealthPath path={f.path} />
          <button className="btn" disabled={busy} onClick={() => remove(f.path)}>
            Remove
          </button>
        </div>
      );
    }
    case "conflict":
      return (
        <div className="doc-font" style={style}>
          <span className="mono">{line.psName}</span>
          <span className="doc-status" title={line.faces}>{line.faces}</span>
        </div>
      );
    case "missing":
      return (
        <div className="doc-font health-face" style={style} title={line.face.path}>
          <HealthWhat text={`${line.face.family} ${line.face.style}`} />
          <HealthPath path={line.face.path} />
        </div>
      );
  }
}

// What the face is, cut at its end when long (a version text can run to 160 characters) so the
// path and the button keep their room; " · active" stays visible after the cut.
function HealthWhat({ text, suffix = "" }: { text: string; suffix?: string }) {
  return (
    <span className="health-what" title={text + suffix}>
      <span className="health-label">{text}</span>
      {suffix && <span className="health-active">{suffix}</span>}
    </span>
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
