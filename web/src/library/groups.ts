import { tagColours } from "../constants/tables";
import type { GroupKind, GroupSummary } from "../bridge/types";

/** "New Collection" / "New Tag", or the first of " 2", " 3", … not yet taken. */
export function newGroupName(kind: GroupKind, existing: readonly GroupSummary[]): string {
  const base = kind === "collection" ? "New Collection" : "New Tag";
  const taken = new Set(existing.map((g) => g.name));
  if (!taken.has(base)) return base;
  for (let i = 2; ; i++) if (!taken.has(`${base} ${i}`)) return `${base} ${i}`;
}

/** The colour of a new tag, by the number of tags that exist. */
export const newTagColour = (tagCount: number): string => tagColours[tagCount % tagColours.length];
