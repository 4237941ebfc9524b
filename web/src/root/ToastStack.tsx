import { useEffect, useRef, useState } from "react";
import { commandApi } from "../bridge/commands";
import { onEvent } from "../bridge/events";
import type { ImportProgress, UpdateInfo, UpdateProgress } from "../bridge/types";
import { Close, Download, Spinner } from "../ui/icons";
import type { ShowError, Toast } from "../ui/toasts";

const formatNumber = (n: number) => n.toLocaleString();

/** Percentage and text of the update toast for one progress payload. */
export function updateProgressText(p: UpdateProgress): { percent: number; text: string } {
  const percent = p.total === 0 ? 0 : Math.round((p.downloaded * 100) / p.total);
  return {
    percent,
    text: p.state === "installing" ? "Installing… Glyphbarn will restart." : `Downloading ${percent}%`,
  };
}

function UpdateToast(props: { update: UpdateInfo; onLater: () => void; showError: ShowError }) {
  const [progress, setProgress] = useState<{ percent: number; text: string } | null>(null);
  const unlisten = useRef<(() => void) | null>(null);
  useEffect(() => () => unlisten.current?.(), []);

  const install = () => {
    setProgress({ percent: 0, text: "Downloading 0%" });
    unlisten.current?.();
    unlisten.current = onEvent("update://progress", (p) => setProgress(updateProgressText(p)));
    commandApi.installUpdate().catch((e) => {
      unlisten.current?.();
      unlisten.current = null;
      setProgress(null);
      props.showError(e);
    });
  };

  return (
    <div className="toast update-toast">
      <div className="toast-head">
        <Download size={14} />
        <span className="toast-title">Glyphbarn {props.update.version} is available</span>
        <button className="icon-btn" aria-label="Close" onClick={props.onLater}>
          <Close size={12} />
        </button>
      </div>
      {props.update.notes && <div className="toast-notes">{props.update.notes}</div>}
      {progress ? (
        <div className="toast-progress">
          <div className="bar">
            <div style={{ width: `${progress.percent}%` }} />
          </div>
          <div className="toast-body">{progress.text}</div>
        </div>
      ) : (
        <div className="toast-buttons">
          <button className="btn" onClick={props.onLater}>Later</button>
          <button className="btn primary" onClick={install}>Install &amp; Restart</button>
        </div>
      )}
    </div>
  );
}

function ImportToast(props: { progress: ImportProgress; onClose: () => void }) {
  const { done, total, added } = props.progress;
  return (
    <div className="toast import-toast">
      <div className="toast-head">
        <Spinner size={14} className="spin" />
        <span className="toast-title">Adding fonts…</span>
        <button className="icon-btn" aria-label="Close" onClick={props.onClose}>
          <Close size={12} />
        </button>
      </div>
      <div className="bar">
        <div style={{ width: total === 0 ? "0%" : `${Math.min(100, (done / total) * 100)}%` }} />
      </div>
      <div className="toast-body">
        {formatNumber(done)} of {formatNumber(total)} files · {formatNumber(added)} new
      </div>
    </div>
  );
}

/** The toasts at the bottom right: the update offer, the import in progress, then the others. */
export function ToastStack(props: {
  toasts: Toast[];
  onClose: (id: number) => void;
  update: UpdateInfo | null;
  onDismissUpdate: () => void;
  importing: ImportProgress | null;
  onCloseImport: () => void;
  showError: ShowError;
}) {
  return (
    <div className="toasts">
      {props.update && (
        <UpdateToast
          key={props.update.version}
          update={props.update}
          onLater={props.onDismissUpdate}
          showError={props.showError}
        />
      )}
      {props.importing && <ImportToast progress={props.importing} onClose={props.onCloseImport} />}
      {props.toasts.map((t) => (
        <div className="toast" key={t.id}>
          <div className="toast-head">
            <span className="toast-title">{t.title}</span>
            <button className="icon-btn" aria-label="Close" onClick={() => props.onClose(t.id)}>
              <Close size={12} />
            </button>
          </div>
          {t.body !== undefined && t.body !== "" && <div className="toast-body">{t.body}</div>}
        </div>
      ))}
    </div>
  );
}
