// The actions on families that the root hands to the list, the context menus and the inspector.
import type { CommandApi } from "../bridge/commands";
import type { ConfirmOptions } from "../bridge/dialogs";
import type { GroupKind, GroupSummary } from "../bridge/types";
import { newGroupName, newTagColour } from "./groups";
import { ERROR_TOAST_MS, type ShowError, type ShowToast } from "../ui/toasts";

export interface FamilyActions {
  setActive(families: string[], on: boolean): Promise<void>;
  star(families: string[], on: boolean): Promise<void>;
  link(kind: GroupKind, id: number, families: string[], on: boolean): Promise<void>;
  /** Asks first; answers whether the families were removed. */
  remove(families: string[]): Promise<boolean>;
  reveal(faceId: number): Promise<void>;
  exportKit(families: string[]): void;
  specimen(families: string[]): void;
  apply(faceId: number, bundleId: string, appName: string): Promise<void>;
  copy(text: string): Promise<void>;
  createGroup(kind: GroupKind, families?: string[]): Promise<number | undefined>;
}

export interface FamilyActionDeps {
  api: Pick<CommandApi, "setActive" | "star" | "linkGroup" | "removeFamilies" | "reveal" | "applyFont" | "createGroup">;
  confirm: (message: string, options: ConfirmOptions) => Promise<boolean>;
  writeClipboard: (text: string) => Promise<void>;
  showToast: ShowToast;
  showError: ShowError;
  /** The groups of a kind as last loaded. */
  groups: (kind: GroupKind) => readonly GroupSummary[];
  /** The families were removed: the focus moves on from them. */
  removed: (families: string[]) => void;
  /** The families were added to a group (or taken out of it). */
  linked?: (kind: GroupKind, id: number, families: string[], on: boolean) => void;
  openKit: (families: string[]) => void;
  openSpecimen: (families: string[]) => void;
  /** A group was created (the sidebar then opens its name for editing). */
  created?: (kind: GroupKind, id: number) => void;
}

export const SPECIMEN_LIMIT = 50;

/** The toast for font files that `set_active` could not switch (shown for ERROR_TOAST_MS). */
export const activationFailedToast = (failed: number, on: boolean) => ({
  title: `${failed} font file${failed > 1 ? "s" : ""} couldn't be ${on ? "activated" : "deactivated"}`,
  body: "The file may be damaged or unreadable, or another font with the same PostScript name may already be active.",
});

export function removeMessage(families: string[]): string {
  const subject = families.length === 1 ? `“${families[0]}”` : `${families.length} families`;
  return `Remove ${subject} from your library? Fonts are deactivated; files Glyphbarn manages are deleted, files in your folders are kept.`;
}

/** What a screen reader is told once families are removed. */
export function removedText(families: string[]): string {
  return families.length === 1 ? `“${families[0]}” removed from your library` : `${families.length} families removed from your library`;
}

/** What a screen reader is told once families are added to a collection or tag, or taken out. */
export function linkedText(families: string[], group: string, on: boolean): string {
  const subject = families.length === 1 ? `“${families[0]}”` : `${families.length} families`;
  return `${subject} ${on ? "added to" : "removed from"} “${group}”`;
}

export function createFamilyActions(d: FamilyActionDeps): FamilyActions {
  const guarded = async (work: () => Promise<unknown>) => {
    try {
      await work();
    } catch (e) {
      d.showError(e);
    }
  };
  return {
    setActive: (families, on) =>
      guarded(async () => {
        const failed = await d.api.setActive(families, on);
        if (failed > 0) d.showToast(activationFailedToast(failed, on), ERROR_TOAST_MS);
      }),
    star: (families, on) => guarded(() => d.api.star(families, on)),
    link: (kind, id, families, on) =>
      guarded(async () => {
        await d.api.linkGroup(kind, id, families, on);
        d.linked?.(kind, id, families, on);
      }),
    remove: async (families) => {
      if (families.length === 0) return false;
      let confirmed = false;
      try {
        confirmed = await d.confirm(removeMessage(families), { title: "Remove Fonts", kind: "warning", okLabel: "Remove" });
      } catch (e) {
        d.showError(e);
        return false;
      }
      if (!confirmed) return false;
      let removed = false;
      await guarded(async () => {
        await d.api.removeFamilies(families);
        removed = true;
        d.removed(families);
      });
      return removed;
    },
    reveal: (faceId) => guarded(() => d.api.reveal(faceId)),
    exportKit: (families) => d.openKit(families),
    specimen: (families) => d.openSpecimen(families.slice(0, SPECIMEN_LIMIT)),
    apply: (faceId, bundleId, appName) =>
      guarded(async () => {
        await d.api.applyFont(faceId, bundleId);
        d.showToast({ title: `Font applied in ${appName}` }, 2500);
      }),
    copy: async (text) => {
      try {
        await d.writeClipboard(text);
      } catch (e) {
        d.showError(e);
        return;
      }
      d.showToast({ title: "Copied", body: text }, 2000);
    },
    createGroup: async (kind, families) => {
      try {
        const existing = d.groups(kind);
        const name = newGroupName(kind, existing);
        const colour = kind === "tag" ? newTagColour(existing.length) : undefined;
        const id = await d.api.createGroup(kind, name, colour);
        if (families && families.length > 0) await d.api.linkGroup(kind, id, families, true);
        d.created?.(kind, id);
        return id;
      } catch (e) {
        d.showError(e);
        return undefined;
      }
    },
  };
}
