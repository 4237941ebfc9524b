// Local preferences: JSON values in the web view's local storage under "gb." + name, shared
// live by every view that uses the same name. A stored value is accepted only when it has the
// shape its preference needs; anything else reads as the default, so a damaged entry can never
// break the page at start.
import { useCallback, useSyncExternalStore } from "react";
import { isRecord } from "../bridge/normalise";
import { previewPresets, type PreviewPreset } from "../constants/tables";

export type Layout = "grid" | "list";

export interface PreferenceTypes {
  sample: string;
  presets: PreviewPreset[];
  size: number;
  layout: Layout;
  sidebar: boolean;
  filters: boolean;
  inspector: boolean;
  "kit.subsets": string[];
  "kit.dest": string;
}

export type PreferenceName = keyof PreferenceTypes;

export const preferenceDefaults: { readonly [K in PreferenceName]: PreferenceTypes[K] } = {
  sample: "",
  presets: previewPresets.filter((p) => p.value !== "").map((p) => ({ ...p })),
  size: 32,
  layout: "grid",
  sidebar: true,
  filters: false,
  inspector: false,
  "kit.subsets": ["latin", "latin-ext"],
  "kit.dest": "",
};

export const MIN_SIZE = 12;
export const MAX_SIZE = 144;

const isTextList = (v: unknown): v is string[] => Array.isArray(v) && v.every((x) => typeof x === "string");

const isPresetList = (v: unknown): v is PreviewPreset[] =>
  Array.isArray(v) &&
  v.every((p) => isRecord(p) && typeof p.label === "string" && typeof p.value === "string");

/** The accepted form of a stored value, or undefined when it does not fit the preference. */
function accept(name: string, value: unknown, fallback: unknown): unknown {
  switch (name) {
    case "presets":
      return isPresetList(value) ? value.map((p) => ({ label: p.label, value: p.value })) : undefined;
    case "kit.subsets":
      return isTextList(value) ? value : undefined;
    case "size":
      return typeof value === "number" && Number.isFinite(value)
        ? Math.min(MAX_SIZE, Math.max(MIN_SIZE, value))
        : undefined;
    case "layout":
      return value === "grid" || value === "list" ? value : undefined;
  }
  // Any other preference: the stored value must have the JSON type of its default.
  if (Array.isArray(fallback)) return Array.isArray(value) ? value : undefined;
  if (fallback === null) return value === null ? value : undefined;
  if (typeof fallback === "object") return isRecord(value) ? value : undefined;
  if (typeof fallback === "number") return typeof value === "number" && Number.isFinite(value) ? value : undefined;
  return typeof value === typeof fallback ? value : undefined;
}

const storageKey = (name: string) => `gb.${name}`;

/** Reads one preference from local storage; the default when missing, unreadable or ill-formed. */
export function readPreference<T>(name: string, fallback: T): T {
  let raw: string | null = null;
  try {
    raw = localStorage.getItem(storageKey(name));
  } catch {
    return fallback;
  }
  if (raw === null) return fallback;
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return fallback;
  }
  const accepted = accept(name, parsed, fallback);
  return accepted === undefined ? fallback : (accepted as T);
}

// Values set during this page's life, so a storage that refuses writes still works until quit.
const current = new Map<string, unknown>();
const subscribers = new Map<string, Set<() => void>>();

function subscribe(name: string, onChange: () => void): () => void {
  let set = subscribers.get(name);
  if (!set) subscribers.set(name, (set = new Set()));
  set.add(onChange);
  return () => set.delete(onChange);
}

function valueOf<T>(name: string, fallback: T): T {
  if (!current.has(name)) current.set(name, readPreference(name, fallback));
  return current.get(name) as T;
}

/** Stores a preference and hands it to every user of the same name. */
export function writePreference<T>(name: string, value: T, fallback: T = value): void {
  const accepted = accept(name, value, fallback);
  const next = (accepted === undefined ? fallback : accepted) as T;
  current.set(name, next);
  try {
    localStorage.setItem(storageKey(name), JSON.stringify(next));
  } catch {
    // A full or refused storage keeps the value for this session only.
  }
  for (const notify of [...(subscribers.get(name) ?? [])]) notify();
}

/** Forgets the values held in memory (tests start each case afresh). */
export function resetPreferenceCache(): void {
  current.clear();
}

type Setter<T> = (value: T | ((previous: T) => T)) => void;

export function usePreference<K extends PreferenceName>(name: K): [PreferenceTypes[K], Setter<PreferenceTypes[K]>];
export function usePreference<T>(name: string, fallback: T): [T, Setter<T>];
export function usePreference(name: string, fallback?: unknown): [unknown, Setter<unknown>] {
  const def = fallback === undefined ? preferenceDefaults[name as PreferenceName] : fallback;
  const value = useSyncExternalStore(
    useCallback((cb: () => void) => subscribe(name, cb), [name]),
    () => valueOf(name, def),
  );
  const set = useCallback<Setter<unknown>>(
    (next) => {
      const prev = valueOf(name, def);
      const resolved = typeof next === "function" ? (next as (p: unknown) => unknown)(prev) : next;
      writePreference(name, resolved, def);
    },
    // The default is fixed per name.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [name],
  );
  return [value, set];
}
