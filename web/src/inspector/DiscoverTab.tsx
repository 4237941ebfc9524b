// Similar & Pairings: families of the library and the system that look like the inspected one,
// and families that pair well with it. Both lists come from this computer's own analysis.
import { useEffect, useState } from "react";
import { commandApi } from "../bridge/commands";
import type { FamilySummary, SimilarFamily } from "../bridge/types";
import { usePlatformText } from "../text/platform";
import { Spinner } from "../ui/icons";
import { FaceText } from "./FaceText";
import { percent } from "./model";

interface DiscoverProps {
  family: FamilySummary;
  pickFamily: (name: string, system: boolean) => void;
}

interface Lists {
  family: string;
  similar: SimilarFamily[] | null;
  pairings: SimilarFamily[] | null;
}

export function DiscoverTab({ family, pickFamily }: DiscoverProps) {
  const platform = usePlatformText();
  const name = family.name;
  const [lists, setLists] = useState<Lists>({ family: name, similar: null, pairings: null });

  useEffect(() => {
    let current = true;
    setLists({ family: name, similar: null, pairings: null });
    commandApi.similarFonts(name).then(
      (similar) => {
        if (current) setLists((l) => (l.family === name ? { ...l, similar } : l));
      },
      (e: unknown) => console.error("similar_fonts", e),
    );
    commandApi.fontPairings(name).then(
      (pairings) => {
        if (current) setLists((l) => (l.family === name ? { ...l, pairings } : l));
      },
      (e: unknown) => console.error("font_pairings", e),
    );
    return () => {
      current = false;
    };
  }, [name]);

  const similar = lists.family === name ? lists.similar : null;
  const pairings = lists.family === name ? lists.pairings : null;

  return (
    <div className="discover">
      <h3>Looks similar</h3>
      {similar === null ? (
        <Spinner className="spin" size={16} aria-label="Loading" />
      ) : similar.length === 0 ? (
        <div className="sub">Nothing comparable (symbol or icon font).</div>
      ) : (
        similar.map((s) => (
          <button
            type="button"
            key={`${s.system ? "s" : "l"}:${s.name}`}
            className="style-row similar-row"
            title="Show this family"
            data-family={s.name}
            onClick={() => pickFamily(s.name, s.system)}
          >
            <div className="meta">
              <span>{s.name}</span>
              <span>{s.system ? "System · " : ""}{percent(s.score)}</span>
            </div>
            <FaceText id={s.defaultId} className="text">{s.name}</FaceText>
          </button>
        ))
      )}
      <h3>Pairs well with</h3>
      {pairings === null ? (
        <Spinner className="spin" size={16} aria-label="Loading" />
      ) : (
        pairings.map((s) => (
          <button
            type="button"
            key={`${s.system ? "s" : "l"}:${s.name}`}
            className="pair"
            title="Show this family"
            data-family={s.name}
            onClick={() => pickFamily(s.name, s.system)}
          >
            <FaceText id={family.defaultId} className="pair-head">{name}</FaceText>
            <FaceText id={s.defaultId} className="pair-body" pendingOpacity={0.3}>
              Good typography makes reading effortless. This paragraph is set in {s.name}.
            </FaceText>
            <div className="meta">
              <span>{s.name}</span>
              <span>{s.reason}</span>
            </div>
          </button>
        ))
      )}
      <p className="sub footnote">
        Based on x-height, proportions, weight, serifs and slant of your library and system fonts — computed on{" "}
        {platform.thisComputer}.
      </p>
    </div>
  );
}
