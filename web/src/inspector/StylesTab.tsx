// The Styles list, the face picker and the Sizes waterfall.
import type { FaceInfo, FamilySummary } from "../bridge/types";
import { FaceText, useFaceStyle } from "./FaceText";
import { SIZES_TEXT, WATERFALL_SIZES } from "./model";

interface StylesProps {
  family: FamilySummary;
  faces: FaceInfo[];
  shown: FaceInfo | null;
  sample: string;
  select: (id: number) => void;
}

export function StylesTab({ family, faces, shown, sample, select }: StylesProps) {
  const text = sample !== "" ? sample : family.name;
  return (
    <div className="styles-list">
      {faces.map((f) => (
        <button
          type="button"
          key={f.id}
          className={`style-row${shown?.id === f.id ? " selected" : ""}`}
          data-face-id={f.id}
          onClick={() => select(f.id)}
        >
          <div className="meta">
            <span>{f.style}</span>
            <span>{f.weight}{f.active ? " · active" : ""}</span>
          </div>
          <FaceText id={f.id} className="text">{text}</FaceText>
        </button>
      ))}
    </div>
  );
}

interface PickerProps {
  faces: FaceInfo[];
  shown: FaceInfo | null;
  select: (id: number) => void;
}

/** Chooses the shown face; only for a family of two faces or more. */
export function FacePicker({ faces, shown, select }: PickerProps) {
  if (faces.length < 2) return null;
  return (
    <select
      className="field face-picker"
      aria-label="Style"
      value={shown?.id ?? ""}
      onChange={(e) => select(Number(e.target.value))}
    >
      {faces.map((f) => (
        <option key={f.id} value={f.id}>{f.style}</option>
      ))}
    </select>
  );
}

interface SizesProps extends PickerProps {
  sample: string;
}

export function SizesTab({ faces, shown, sample, select }: SizesProps) {
  const font = useFaceStyle(shown?.id);
  const text = sample !== "" ? sample : SIZES_TEXT;
  return (
    <div>
      <FacePicker faces={faces} shown={shown} select={select} />
      <div className="waterfall">
        {WATERFALL_SIZES.map((size) => (
          // A new preview text starts the lines afresh (React never edits text the user changed).
          <div className="wf-row" key={`${size}:${text}`}>
            <span className="wf-size">{size}</span>
            {/* Each line is the user's to edit; another face keeps what was typed. */}
            <div
              className="wf-text"
              contentEditable
              suppressContentEditableWarning
              spellCheck={false}
              style={{ ...font.style, fontSize: size }}
              {...font.attrs}
            >
              {text}
            </div>
          </div>
        ))}
      </div>
    </div>
  );
}
