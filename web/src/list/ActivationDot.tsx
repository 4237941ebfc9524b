import { useLayoutEffect, useRef } from "react";
import type { FamilySummary } from "../bridge/types";
import { refreshTooltip } from "../ui/tooltip";

export function activationTitle(active: number, styles: number): string {
  const what = active === 0 ? "Activate" : active < styles ? "activate all" : "deactivate";
  return `${active} of ${styles} styles active — click to ${what}`;
}

/** A family's activation state in words, as its dot's tooltip begins (a row's name ends with it). */
export const activationState = (f: Pick<FamilySummary, "active" | "styles" | "system">): string =>
  f.system ? "Installed system font" : `${f.active} of ${f.styles} styles active`;

/** A family's activation: hollow, half filled or filled; a grey dot for a system family. */
export function ActivationDot(p: { family: FamilySummary; onToggle: (f: FamilySummary) => void; tabIndex?: number }) {
  const f = p.family;
  const title = activationTitle(f.active, f.styles);
  const ref = useRef<HTMLButtonElement | null>(null);
  const shownTitle = useRef(title);
  // After a click the pointer usually rests on the dot while the family becomes active: its
  // tooltip follows the new state without waiting for the pointer to move.
  useLayoutEffect(() => {
    if (shownTitle.current === title) return;
    shownTitle.current = title;
    if (ref.current) refreshTooltip(ref.current);
  }, [title]);

  if (f.system) return <span className="act-dot system" title="Installed system font" />;
  const state = f.active === 0 ? "none" : f.active < f.styles ? "some" : "all";
  return (
    <button
      ref={ref}
      type="button"
      className={`act-dot ${state}`}
      data-state={state}
      tabIndex={p.tabIndex}
      title={title}
      // The family first, so that a screen reader tells the dots of the list apart.
      aria-label={`${f.name}: ${title}`}
      onMouseDown={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
      onClick={(e) => {
        e.stopPropagation();
        p.onToggle(f);
      }}
    />
  );
}
