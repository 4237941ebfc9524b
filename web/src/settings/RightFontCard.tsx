// The card on the guide's "Your fonts" step that brings in the user's RightFont libraries:
// their fonts browsed in place and their collections recreated.
import { useState } from "react";
import { Check } from "lucide-react";
import { commandApi } from "../bridge/commands";
import type { RightFontLibrary } from "../bridge/types";
import type { ShowError, ShowToast } from "../ui/toasts";

type ImportState = "idle" | "busy" | "done";

const grouped = (n: number) => n.toLocaleString();

export function RightFontCard(p: { libraries: RightFontLibrary[]; showToast: ShowToast; showError: ShowError }) {
  const [chosen, setChosen] = useState<ReadonlySet<string>>(() => new Set(p.libraries.map((l) => l.path)));
  const [state, setState] = useState<ImportState>("idle");

  const toggle = (path: string, on: boolean) =>
    setChosen((c) => {
      const next = new Set(c);
      if (on) next.add(path);
      else next.delete(path);
      return next;
    });

  const add = async () => {
    setState("busy");
    try {
      // In the detected order, whatever order they were checked in.
      const n = await commandApi.importRightfont(p.libraries.map((l) => l.path).filter((x) => chosen.has(x)));
      setState("done");
      p.showToast({
        title: "RightFont libraries added",
        body: n !== 0 ? `Fonts are browsed in place · ${n} collections created` : "Fonts are browsed in place",
      });
    } catch (e) {
      setState("idle");
      p.showError(e);
    }
  };

  return (
    <div className="ob-card ob-migrate">
      <div className="ob-card-head">
        <b>Moving over from RightFont?</b>
        <div>We found your RightFont libraries. Glyphbarn can browse their fonts in place and recreate their collections.</div>
      </div>
      {p.libraries.map((l) => (
        <label key={l.path} className="ob-check">
          <input
            type="checkbox"
            checked={chosen.has(l.path)}
            disabled={state !== "idle"}
            onChange={(e) => toggle(l.path, e.target.checked)}
          />
          <span>{l.name}</span>
          <span className="dim">
            {grouped(l.fonts)} fonts · {grouped(l.collections)} collections
          </span>
        </label>
      ))}
      <button className="btn primary" disabled={state !== "idle" || chosen.size === 0} onClick={() => void add()}>
        {state === "idle" ? "Add RightFont Libraries" : state === "busy" ? "Adding…" : (
          <>
            <Check size={13} /> Added
          </>
        )}
      </button>
    </div>
  );
}
