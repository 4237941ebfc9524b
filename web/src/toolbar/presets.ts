import type { PreviewPreset } from "../constants/tables";

/** Whether the preview text can be saved as a new preset. */
export const canSavePreset = (sample: string, presets: readonly PreviewPreset[]): boolean =>
  sample.trim() !== "" && !presets.some((x) => x.value === sample);

/** The presets with the preview text appended, named by its first 24 characters. */
export const withPreset = (sample: string, presets: readonly PreviewPreset[]): PreviewPreset[] => [
  ...presets,
  { label: [...sample].slice(0, 24).join(""), value: sample },
];

/** The number of filters set among classification, script and variable-only. */
export const setFilterCount = (v: { classification?: string; script?: string; variableOnly: boolean }): number =>
  (v.classification !== undefined ? 1 : 0) + (v.script !== undefined ? 1 : 0) + (v.variableOnly ? 1 : 0);
