// The License tab: the family's licence record, edited whole, or its status when none is kept.
import { useEffect, useState } from "react";
import { FolderOpen, ShieldAlert, ShieldCheck } from "lucide-react";
import { commandApi } from "../bridge/commands";
import { openDialog } from "../bridge/dialogs";
import type { LicenseInfo } from "../bridge/types";
import { usePlatformText } from "../text/platform";
import type { ShowError } from "../ui/toasts";
import {
  dateProblem, isExpired, LICENSE_KINDS, licenseForm, licenseRecord, newLicenseForm, todayUtc, type LicenseForm,
} from "./model";

interface LicenseProps {
  family: string;
  showError: ShowError;
}

interface State {
  family: string;
  info: LicenseInfo | null;
  form: LicenseForm | null;
}

export function LicenseEditor({ family, showError }: LicenseProps) {
  const platform = usePlatformText();
  const [state, setState] = useState<State>({ family, info: null, form: null });

  useEffect(() => {
    let current = true;
    setState({ family, info: null, form: null });
    commandApi.licenseInfo(family).then(
      (info) => {
        if (current) setState({ family, info, form: info.record ? licenseForm(info.record) : null });
      },
      (e: unknown) => console.error("license_info", e),
    );
    return () => {
      current = false;
    };
  }, [family]);

  if (state.family !== family || state.info === null) return null;
  const { info, form } = state;

  // Saves or removes the record, then shows what is on file now. A failed save keeps the form
  // as typed, so nothing is lost and the user can mend it.
  const send = async (record: LicenseForm | null) => {
    try {
      await commandApi.setLicense(family, record ? licenseRecord(record) : null);
    } catch (e) {
      showError(e);
      return;
    }
    try {
      const fresh = await commandApi.licenseInfo(family);
      setState((s) => (s.family === family ? { family, info: fresh, form: fresh.record ? licenseForm(fresh.record) : null } : s));
    } catch (e) {
      console.error("license_info", e);
    }
  };

  if (form === null) {
    const open = info.status === "open";
    return (
      <div className="license">
        <div className={`license-status ${open ? "open" : "unknown"}`}>
          {open ? <ShieldCheck size={16} /> : <ShieldAlert size={16} />}
          <span>{open ? "Open-source license — free for print, web and apps." : "No license on record."}</span>
        </div>
        {info.embedded !== "" && <p className="embedded sub" tabIndex={0}>{info.embedded}</p>}
        <button type="button" className="btn primary" onClick={() => setState({ ...state, form: newLicenseForm() })}>
          Add License Details
        </button>
      </div>
    );
  }

  const set = (patch: Partial<LicenseForm>) => setState((s) => (s.form ? { ...s, form: { ...s.form, ...patch } } : s));
  const expired = isExpired(form.expires, todayUtc());
  const problems = { purchased: dateProblem(form.purchased), expires: dateProblem(form.expires) };
  const valid = problems.purchased === null && problems.expires === null;
  // Dates are typed as the record stores them: an empty field shows a dim "Not set", never a date.
  const dateField = (key: "purchased" | "expires", label: string) => (
    <label>
      <span>{label}</span>
      <input
        className="field date"
        name={key}
        placeholder="Not set"
        inputMode="numeric"
        autoComplete="off"
        spellCheck={false}
        aria-invalid={problems[key] !== null}
        aria-describedby={problems[key] !== null ? `license-${key}-problem` : undefined}
        value={form[key]}
        onChange={(e) => set({ [key]: e.target.value })}
      />
      {problems[key] !== null && (
        <span className="field-problem" id={`license-${key}-problem`}>{problems[key]}</span>
      )}
    </label>
  );

  return (
    // No browser validation: Seats below 0 or with a fraction are saved as the whole number
    // they stand for rather than blocking the save.
    <form
      className="license-form"
      noValidate
      onSubmit={(e) => {
        e.preventDefault();
        if (valid) void send(form);
      }}
    >
      {/* The banner's place is kept while the form is open, so typing a past date moves nothing
          below it (the next click still lands where it was aimed). */}
      {expired ? (
        <div className="license-status unknown">This license expired on {form.expires.trim()}.</div>
      ) : (
        <div className="license-status unknown reserved" aria-hidden="true">
          This license expired on 0000-00-00.
        </div>
      )}
      <label>
        <span>Type</span>
        <select className="field" value={form.kind} onChange={(e) => set({ kind: e.target.value })}>
          <option value="">—</option>
          {LICENSE_KINDS.map((k) => (
            <option key={k} value={k}>{k}</option>
          ))}
          {form.kind !== "" && !(LICENSE_KINDS as readonly string[]).includes(form.kind) && (
            <option value={form.kind}>{form.kind}</option>
          )}
        </select>
      </label>
      <div className="uses">
        <label><input type="checkbox" checked={form.desktop} onChange={(e) => set({ desktop: e.target.checked })} /> Desktop</label>
        <label><input type="checkbox" checked={form.web} onChange={(e) => set({ web: e.target.checked })} /> Web</label>
        <label><input type="checkbox" checked={form.app} onChange={(e) => set({ app: e.target.checked })} /> Apps</label>
      </div>
      <label>
        <span>Seats / users</span>
        <input
          className="field"
          type="number"
          min={0}
          step={1}
          name="seats"
          value={form.seats}
          onChange={(e) => set({ seats: e.target.value })}
        />
      </label>
      <label>
        <span>Vendor</span>
        <input className="field" name="vendor" placeholder="Foundry or reseller" value={form.vendor} onChange={(e) => set({ vendor: e.target.value })} />
      </label>
      <label>
        <span>License URL</span>
        <input className="field" name="url" placeholder="https://" value={form.url} onChange={(e) => set({ url: e.target.value })} />
      </label>
      <div className="two">
        {dateField("purchased", "Purchased")}
        {dateField("expires", "Expires")}
      </div>
      <label>
        <span>Invoice / license file</span>
        <span className="invoice">
          <input className="field" readOnly name="invoice" placeholder="None" value={form.invoice} />
          <button
            type="button"
            className="btn"
            onClick={() =>
              void openDialog({ title: "Choose the invoice or license file", multiple: false }).then(
                (paths) => {
                  if (paths.length > 0) set({ invoice: paths[0] });
                },
                showError,
              )
            }
          >
            Choose…
          </button>
          {form.invoice !== "" && (
            <button
              type="button"
              className="square"
              title={platform.reveal}
              aria-label={platform.reveal}
              onClick={() => void commandApi.revealPath(form.invoice).catch(showError)}
            >
              <FolderOpen size={14} />
            </button>
          )}
        </span>
      </label>
      <label>
        <span>Notes</span>
        <textarea className="field" name="notes" rows={3} value={form.notes} onChange={(e) => set({ notes: e.target.value })} />
      </label>
      <div className="license-buttons">
        {info.record ? (
          <button type="button" className="btn danger" onClick={() => void send(null)}>Remove</button>
        ) : (
          <button type="button" className="btn danger" onClick={() => setState({ ...state, form: null })}>Cancel</button>
        )}
        <button type="submit" className="btn primary" disabled={!valid}>Save</button>
      </div>
    </form>
  );
}
