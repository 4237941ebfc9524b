// The Glyphs tab: the shown face's code points, 600 cells at a time, and the current one large.
import { useEffect, useState } from "react";
import { commandApi } from "../bridge/commands";
import type { FaceInfo } from "../bridge/types";
import { useFaceStyle } from "./FaceText";
import { charOf, codePointLabel, GLYPH_PAGE, grouped } from "./model";

interface GlyphsProps {
  face: FaceInfo;
  copy: (text: string) => void;
}

interface Chars {
  faceId: number;
  list: number[];
}

export function GlyphsTab({ face, copy }: GlyphsProps) {
  const [chars, setChars] = useState<Chars>({ faceId: face.id, list: [] });
  const [visible, setVisible] = useState(GLYPH_PAGE);
  const [selected, setSelected] = useState<number | null>(null);
  const font = useFaceStyle(face.id);

  useEffect(() => {
    let current = true;
    setChars({ faceId: face.id, list: [] });
    setVisible(GLYPH_PAGE);
    setSelected(null);
    commandApi.faceChars(face.id).then(
      (list) => {
        if (current) setChars({ faceId: face.id, list });
      },
      (e: unknown) => {
        if (current) console.error("face_chars", e);
      },
    );
    return () => {
      current = false;
    };
  }, [face.id]);

  // Until the effect above has run for a new face, the old face's list is not shown.
  const list = chars.faceId === face.id ? chars.list : [];
  const currentCp = selected ?? (list.length > 0 ? list[0] : null);
  const shown = list.slice(0, visible);
  const left = list.length - shown.length;

  return (
    <div className="glyphs-tab">
      {currentCp !== null && (
        <div className="glyph-big">
          <div className="glyph-char" style={{ ...font.style, fontSize: 64 }} {...font.attrs}>{charOf(currentCp)}</div>
          <div className="glyph-meta">
            <div className="mono glyph-code">{codePointLabel(currentCp)}</div>
            <div className="sub glyph-counts">
              {grouped(list.length)} characters · {grouped(face.glyphs)} glyphs
            </div>
            <button type="button" className="btn" onClick={() => copy(charOf(currentCp))}>Copy</button>
          </div>
        </div>
      )}
      <div className="glyphs" data-count={list.length}>
        {shown.map((cp) => (
          <button
            type="button"
            key={cp}
            className={`glyph${cp === currentCp ? " on" : ""}`}
            title={codePointLabel(cp)}
            style={font.style}
            onClick={() => setSelected(cp)}
            onDoubleClick={() => copy(charOf(cp))}
          >
            {charOf(cp)}
          </button>
        ))}
      </div>
      {left > 0 && (
        <button type="button" className="btn show-more" onClick={() => setVisible((v) => v + GLYPH_PAGE)}>
          Show more ({grouped(left)} left)
        </button>
      )}
    </div>
  );
}
