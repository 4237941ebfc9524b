// The Tester: a text area in the shown face with its size, variation axes and features.
import { useState } from "react";
import type { FaceInfo } from "../bridge/types";
import { useFaceStyle } from "./FaceText";
import {
  axisStep, featureName, featureSettings, offeredAxes, offeredFeatures, TESTER_TEXT, variationSettings,
} from "./model";

interface TesterProps {
  face: FaceInfo;
  sample: string;
}

interface FaceSettings {
  faceId: number;
  axes: Record<string, number>;
  features: string[];
}

const fresh = (faceId: number): FaceSettings => ({ faceId, axes: {}, features: [] });

export function TesterTab({ face, sample }: TesterProps) {
  const [text, setText] = useState(sample !== "" ? sample : TESTER_TEXT);
  const [size, setSize] = useState(32);
  const [stored, setStored] = useState<FaceSettings>(() => fresh(face.id));
  // Another face starts from its defaults: every axis at its default, every feature off.
  const settings = stored.faceId === face.id ? stored : fresh(face.id);
  const update = (patch: Partial<FaceSettings>) => setStored({ ...settings, ...patch });

  const axes = offeredAxes(face.axes);
  const features = offeredFeatures(face.features);
  const font = useFaceStyle(face.id);
  const variation = variationSettings(axes, settings.axes);
  const featuresOn = features.filter((t) => settings.features.includes(t));
  const feature = featureSettings(featuresOn);

  return (
    <div className="tester-tab">
      <textarea
        className="tester"
        aria-label="Sample text"
        spellCheck={false}
        value={text}
        onChange={(e) => setText(e.target.value)}
        style={{
          ...font.style,
          fontSize: size,
          fontVariationSettings: variation === "" ? undefined : variation,
          fontFeatureSettings: feature === "" ? undefined : feature,
        }}
        {...font.attrs}
      />
      <label className="axis">
        <span>Size</span>
        <input type="range" min={8} max={160} step={1} value={size} onChange={(e) => setSize(Number(e.target.value))} />
        <span className="mono">{size}</span>
      </label>
      {axes.length > 0 && (
        <>
          <h3>Variable axes</h3>
          {axes.map((a) => {
            const v = settings.axes[a.tag] ?? a.default;
            return (
              <label className="axis" key={a.tag} data-axis={a.tag}>
                <span className="mono">{a.tag}</span>
                <input
                  type="range"
                  aria-label={a.tag}
                  min={a.min}
                  max={a.max}
                  step={axisStep(a)}
                  value={v}
                  onChange={(e) => update({ axes: { ...settings.axes, [a.tag]: Number(e.target.value) } })}
                />
                <span className="mono">{Math.round(v)}</span>
              </label>
            );
          })}
        </>
      )}
      {features.length > 0 && (
        <>
          <h3>OpenType features</h3>
          <div className="feats">
            {features.map((t) => {
              const on = settings.features.includes(t);
              return (
                <button
                  type="button"
                  key={t}
                  className={on ? "on" : undefined}
                  aria-pressed={on}
                  title={featureName(t)}
                  onClick={() =>
                    update({ features: on ? settings.features.filter((x) => x !== t) : [...settings.features, t] })
                  }
                >
                  {t}
                </button>
              );
            })}
          </div>
        </>
      )}
    </div>
  );
}
