// The Document Fonts sheet: the fonts design documents use, which are active, which the library
// holds inactive and which are missing, with the actions that activate or fetch them.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { CircleCheck, CircleDashed, CircleX, Download, FileText } from "lucide-react";
import { commandApi } from "../bridge/commands";
import { onEvent } from "../bridge/events";
import type { CatalogEntry, DocumentFont, DocumentReport } from "../bridge/types";
import { activationFailedToast } from "../library/familyActions";
import { Spinner } from "../ui/icons";
import { useOpenRef } from "../ui/openRef";
import { Sheet } from "../ui/Sheet";
import { ERROR_TOAST_MS, type ShowError, type ShowToast } from "../ui/toasts";
import { readCatalog as defaultReadCatalog, type ReadCatalog } from "./catalogs";
import { catalogMap, fontStatusText, plural, summariseDocuments, type CatalogMap } from "./model";
import "./tool-sheets.css";

export interface DocumentFontsSheetProps {
  paths: string[];
  onClose: () => void;
  showToast: ShowToast;
  showError: ShowError;
  readCatalog?: ReadCatalog;
}

const api = commandApi;
const noCatalog: CatalogMap = new Map();

export function DocumentFontsSheet(props: DocumentFontsSheetProps) {
  const { showToast, showError } = props;
  const readCatalog = props.readCatalog ?? defaultReadCatalog;
  const [reports, setReports] = useState<DocumentReport[] | null>(null);
  const [catalog, setCatalog] = useState<CatalogMap>(noCatalog);
  const [busy, setBusy] = useState(false);

  // Answers that come after the sheet closed are dropped, and so are those for documents the
  // sheet no longer holds: documents opened while it is open replace its own.
  const open = useOpenRef();
  const paths = useRef(props.paths);
  paths.current = props.paths;

  const scan = useCallback(async () => {
    const asked = paths.current;
    const current = () => open.current && asked === paths.current;
    try {
      const r = await api.scanDocuments(asked);
      if (current()) setReports(r);
    } catch (e) {
      if (current()) showError(e);
    }
  }, [showError, open]);
  // Fontshare first, then Google Fonts, so a family both offer is fetched from Google Fonts.
  const loadCatalogs = useCallback(async () => {
    const [fontshare, google] = await Promise.all([
      readCatalog("fontshare").catch((): CatalogEntry[] => []),
      readCatalog("google").catch((): CatalogEntry[] => []),
    ]);
    if (open.current) setCatalog(catalogMap(fontshare, google));
  }, [readCatalog, open]);

  useEffect(() => {
    void loadCatalogs();
  }, [loadCatalogs]);

  // The documents are checked as they arrive: at opening, and whenever others replace them.
  const done = useRef<HTMLButtonElement | null>(null);
  useEffect(() => {
    setReports(null);
    // An action button of the former documents goes away with their report: the focus waits
    // on Done rather than falling out of the sheet.
    const focused = document.activeElement;
    if (focused instanceof HTMLElement && focused !== done.current && focused.closest(".sheet-foot")?.contains(done.current)) {
      done.current?.focus({ preventScroll: true });
    }
    void scan();
  }, [props.paths, scan]);

  const summary = useMemo(() => summariseDocuments(reports ?? [], catalog), [reports, catalog]);

  const getFree = async () => {
    setBusy(true);
    const requests = (["google", "fontshare"] as const)
      .map((provider) => ({ provider, entries: summary.free.filter((e) => e.provider === provider) }))
      .filter((r) => r.entries.length > 0);
    // A family that fails is left out of the answer; its reason comes only by event.
    const reasons = new Map<string, string>();
    const stop = onEvent("webfont://progress", (p) => {
      if (p.error !== null) reasons.set(p.family.toLowerCase(), p.error);
    });
    const results = await Promise.allSettled(
      requests.map((r) => api.webfontInstall(r.provider, r.entries.map((e) => e.id))),
    );
    stop();
    if (!open.current) return;
    let added = 0;
    const notAdded = new Set<string>();
    results.forEach((result, i) => {
      if (result.status === "rejected") {
        showError(result.reason);
        return;
      }
      added += result.value.length;
      // The answer names what was installed, by family name or by catalogue id.
      const answered = new Set(result.value.map((f) => f.toLowerCase()));
      for (const e of requests[i].entries) {
        if (!answered.has(e.family.toLowerCase()) && !answered.has(e.id.toLowerCase())) notAdded.add(e.family);
      }
    });
    for (const family of notAdded) {
      const reason = reasons.get(family.toLowerCase());
      showToast(reason ? { title: `Couldn't add ${family}`, body: reason } : { title: `Couldn't add ${family}` }, ERROR_TOAST_MS);
    }
    if (added > 0) showToast({ title: `Added ${plural(added, "free family", "free families")}` });
    await Promise.all([scan(), loadCatalogs()]);
    if (open.current) setBusy(false);
  };

  const activate = async () => {
    setBusy(true);
    const families = summary.toActivate;
    try {
      const failed = await api.setActive(families, true);
      if (!open.current) return;
      if (failed > 0) showToast(activationFailedToast(failed, true), ERROR_TOAST_MS);
      else showToast({ title: `Activated ${plural(families.length, "family", "families")}` });
      await scan();
    } catch (e) {
      if (open.current) showError(e);
    }
    if (open.current) setBusy(false);
  };

  const active = summary.fonts.filter((f) => f.status === "active").length;
  const toActivate = summary.toActivate.length;
  const free = summary.free.length;

  return (
    <Sheet title="Document Fonts" onClose={props.onClose} className="docs document-fonts">
      {reports === null ? (
        <div className="sheet-spinner">
          <Spinner size={20} className="spin" />
        </div>
      ) : (
        <div className="doc-list">
          {reports.map((r, i) => (
            <div className="doc" key={`${i}:${r.path}`}>
              <div className="doc-head" title={r.path}>
                <FileText size={14} />
                <span className="doc-name">{r.name}</span>
                <span className="doc-count">
                  {r.error !== null && r.fonts.length === 0 ? r.error : plural(r.fonts.length, "font", "fonts")}
                </span>
              </div>
              {r.error === null && r.fonts.length === 0 && (
                <div className="doc-font sub">No embedded font references found.</div>
              )}
              {/* A document naming more fonts than are checked: the note, then the fonts checked. */}
              {r.error !== null && r.fonts.length > 0 && <div className="doc-font sub doc-error">{r.error}</div>}
              {r.fonts.map((f) => (
                <FontLine key={f.name} font={f} catalog={catalog} />
              ))}
            </div>
          ))}
        </div>
      )}
      <div className="sheet-foot">
        <span>{reports !== null && `${active} active · ${toActivate} to activate · ${summary.missing.length} missing`}</span>
        <div className="sheet-buttons">
          {free > 0 && (
            <button className="btn" disabled={busy} onClick={() => void getFree()}>
              <Download size={13} /> Get {free} free
            </button>
          )}
          {toActivate > 0 && (
            <button className="btn primary" disabled={busy} onClick={() => void activate()}>
              {busy && <Spinner size={13} className="spin" />}Activate {toActivate}
            </button>
          )}
          <button className="btn" ref={done} onClick={props.onClose}>Done</button>
        </div>
      </div>
    </Sheet>
  );
}

function FontLine({ font, catalog }: { font: DocumentFont; catalog: CatalogMap }) {
  const Icon = font.status === "active" ? CircleCheck : font.status === "available" ? CircleDashed : CircleX;
  return (
    <div className={`doc-font ${font.status}`}>
      <Icon size={13} className="doc-icon" />
      <span className="mono">{font.name}</span>
      <span className="doc-status">{fontStatusText(font, catalog)}</span>
    </div>
  );
}
