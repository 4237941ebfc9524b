import type { LibraryView } from "../library/view";

export type EmptyHint = "library" | "system" | "folder" | "filter";

const hasFilter = (v: LibraryView) =>
  v.query !== "" || v.classification !== undefined || v.script !== undefined || v.variableOnly;

/** Which hint the family list shows when it is empty. */
export function emptyHint(v: LibraryView, allCount: number): EmptyHint {
  if (v.view === "system") return "system";
  if (v.view === "folder" && !hasFilter(v)) return "folder";
  if (v.view === "all" && allCount === 0 && !hasFilter(v)) return "library";
  return "filter";
}
