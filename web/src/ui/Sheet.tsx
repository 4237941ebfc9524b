import { useRef, type ReactNode } from "react";
import { useModal } from "./modal";

/** The sheet frame: a dimmed cover of the window holding its sheet at the top centre. */
export function Sheet(props: {
  title?: string;
  /** The dialog's name for assistive technology when it shows no title of its own. */
  label?: string;
  width?: number;
  onClose: () => void;
  className?: string;
  children: ReactNode;
}) {
  // A sheet opened over another draws above it and holds the focus while it is on top.
  const frame = useRef<HTMLDivElement | null>(null);
  const place = useModal(frame, props.onClose);
  return (
    <div
      className="sheet-backdrop"
      data-sheet-level={place.level}
      style={place.style}
      onMouseDown={(e) => {
        if (e.target !== e.currentTarget) return;
        // The press takes no focus: a sheet that stays (the kit while it exports) keeps it.
        e.preventDefault();
        props.onClose();
      }}
    >
      <div
        ref={frame}
        className={`sheet ${props.className ?? ""}`}
        role="dialog"
        aria-modal="true"
        tabIndex={-1}
        aria-label={props.title ?? props.label}
        style={props.width ? { width: props.width } : undefined}
      >
        {props.title !== undefined && <h2 className="sheet-title">{props.title}</h2>}
        {props.children}
      </div>
    </div>
  );
}
