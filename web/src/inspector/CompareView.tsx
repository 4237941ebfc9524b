// Several families side by side in one text, each in its default face.
import { useState } from "react";
import type { FamilySummary } from "../bridge/types";
import { FaceText } from "./FaceText";
import { COMPARE_LIMIT, COMPARE_TEXT } from "./model";

interface CompareProps {
  families: FamilySummary[];
  sample: string;
}

export function CompareView({ families, sample }: CompareProps) {
  const [text, setText] = useState(sample !== "" ? sample : COMPARE_TEXT);
  return (
    <aside className="inspector compare" aria-label="Inspector">
      <div className="insp-head">
        <h2 className="title">Compare</h2>
        <div className="sub-line">{families.length} families selected</div>
        <input className="field compare-text" aria-label="Sample text" spellCheck={false} value={text} onChange={(e) => setText(e.target.value)} />
      </div>
      {/* A Tab stop, so the keyboard can scroll the comparison (it holds no control). */}
      <div className="insp-body" role="region" aria-label="Comparison" tabIndex={0}>
        {families.slice(0, COMPARE_LIMIT).map((f) => (
          <div className="style-row compare-row" key={f.name} data-family={f.name}>
            <div className="meta">
              <span>{f.name}</span>
              <span>{f.classification}</span>
            </div>
            <FaceText id={f.defaultId} className="text" style={{ fontSize: 28 }}>{text}</FaceText>
          </div>
        ))}
        {families.length > COMPARE_LIMIT && <p className="sub">Showing the first {COMPARE_LIMIT}.</p>}
      </div>
    </aside>
  );
}
