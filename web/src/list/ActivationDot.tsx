import type { FamilySummary } from "../bridge/types";

export function activationTitle(active: number, styles: number): string {
  const what = active === 0 ? "Activate" : active < styles ? "activate all" : "deactivate";
  return `${active} of ${styles} styles active — click to ${what}`;
}

/** A family's activation: hollow, half filled or filled; a grey dot for a system family. */
export function ActivationDot(p: { family: FamilySummary; onToggle: (f: FamilySummary) => void }) {
  const f = p.family;
  if (f.system) return <span className="act-dot system" title="Installed system font" />;
  const state = f.active === 0 ? "none" : f.active < f.styles ? "some" : "all";
  return (
    <button
      type="button"
      className={`act-dot ${state}`}
      data-state={state}
      title={activationTitle(f.active, f.styles)}
      aria-label={activationTitle(f.active, f.styles)}
      onMouseDown={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
      onClick={(e) => {
        e.stopPropagation();
        p.onToggle(f);
      }}
    />
  );
}
