// Fixed tables shared by every view.

export interface WebProvider {
  id: "google" | "fontshare" | "fontsquirrel";
  name: string;
  icon: string;
}

export const webProviders: readonly WebProvider[] = [
  { id: "google", name: "Google Fonts", icon: "/providers/google.svg" },
  { id: "fontshare", name: "Fontshare", icon: "/providers/fontshare.png" },
  { id: "fontsquirrel", name: "Font Squirrel", icon: "/providers/fontsquirrel.png" },
];

export const webProviderIds: readonly string[] = webProviders.map((p) => p.id);

/** A view is a web catalogue view exactly when it names a provider. */
export const isWebView = (view: string): boolean => webProviderIds.includes(view);

export const classificationNames = [
  "Sans Serif", "Serif", "Slab Serif", "Monospace", "Script", "Display", "Symbol", "Icon",
] as const;

export const scriptNames = [
  "Latin", "Latin Extended", "Greek", "Cyrillic", "Arabic", "Hebrew", "Devanagari", "Thai",
  "Chinese", "Japanese", "Korean", "Vietnamese",
] as const;

export const documentExtensions = ["idml", "sketch", "xd", "pdf"] as const;

/** Extensions the page treats as fonts (archives included). */
export const fontExtensions = ["ttf", "otf", "ttc", "otc", "zip"] as const;

/** Drag type of families dragged inside the page; its data is the JSON array of names. */
export const familyDragType = "application/x-glyphbarn-families";

export interface PreviewPreset {
  label: string;
  value: string;
}

export const previewPresets: readonly PreviewPreset[] = [
  { label: "Font name", value: "" },
  { label: "Pangram", value: "The quick brown fox jumps over the lazy dog" },
  { label: "Alphabet", value: "ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz" },
  { label: "Numerals", value: "0123456789 $€£¥ %‰ +−×÷= ½ ¾" },
  { label: "Headline", value: "Sphinx of black quartz, judge my vow" },
  { label: "German", value: "Victor jagt zwölf Boxkämpfer quer über den großen Sylter Deich" },
];

/** Colours given to new tags, in turn. */
export const tagColours = ["#ff5f57", "#febc2e", "#28c840", "#0a84ff", "#bf5af2"] as const;

/** Puts family names on a drag inside the page. */
export function setFamilyDragData(data: DataTransfer, names: string[]): void {
  data.setData(familyDragType, JSON.stringify(names));
  data.setData("text/plain", names.join(", "));
}

/** Reads the family names of a drag inside the page, or none. */
export function familyDragNames(data: DataTransfer): string[] {
  const raw = data.getData(familyDragType);
  if (!raw) return [];
  try {
    const v: unknown = JSON.parse(raw);
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
  } catch {
    return [];
  }
}
