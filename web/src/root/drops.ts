// Files dropped on the window: documents go to the font check, fonts and folders into the library.
import type { CommandApi } from "../bridge/commands";
import type { GroupSummary, ImportProgress } from "../bridge/types";
import { documentExtensions, fontExtensions } from "../constants/tables";
import type { ShowError, ShowToast } from "../ui/toasts";

/** The text after the last "." of the whole path, lower-cased; empty without a ".". */
export function pathExtension(path: string): string {
  const dot = path.lastIndexOf(".");
  return dot < 0 ? "" : path.slice(dot + 1).toLowerCase();
}

const isDocument = (p: string) => (documentExtensions as readonly string[]).includes(pathExtension(p));
const isFontLike = (p: string) => (fontExtensions as readonly string[]).includes(pathExtension(p));

export interface DropDeps {
  api: Pick<CommandApi, "addFolder" | "linkGroup">;
  importFiles: (paths: string[]) => Promise<ImportProgress | undefined>;
  openDocuments: (paths: string[]) => void;
  foldersInPlace: () => boolean;
  collections: () => readonly GroupSummary[];
  showToast: ShowToast;
  showError: ShowError;
}

/** The drop target named by an element's `data-drop`, or none. */
export function dropTargetOf(el: Element | null): string | null {
  const holder = el?.closest("[data-drop]");
  return holder ? holder.getAttribute("data-drop") : null;
}

/** The element under a pointer position given in physical screen units. */
export function elementAtScreenPoint(x: number, y: number, doc: Document = document): Element | null {
  const scale = doc.defaultView?.devicePixelRatio || 1;
  return typeof doc.elementFromPoint === "function" ? doc.elementFromPoint(x / scale, y / scale) : null;
}

export function collectionIdOf(target: string | null): number | null {
  const m = target ? /^collection:(-?\d+)$/.exec(target) : null;
  return m ? Number(m[1]) : null;
}

export async function handleDroppedPaths(paths: string[], target: string | null, d: DropDeps): Promise<void> {
  const documents = paths.filter(isDocument);
  const rest = paths.filter((p) => !isDocument(p));
  if (documents.length > 0) d.openDocuments(documents);

  const browseFolders = async (withToast: boolean) => {
    const folders = rest.filter((p) => !isFontLike(p));
    const files = rest.filter(isFontLike);
    for (const folder of folders) {
      try {
        await d.api.addFolder(folder);
      } catch (e) {
        d.showError(e);
      }
    }
    if (withToast && folders.length > 0) {
      d.showToast({
        title: folders.length === 1 ? "Folder added" : `${folders.length} folders added`,
        body: "Fonts are browsed in place and stay in sync.",
      });
    }
    await d.importFiles(files);
  };

  if (target === "folders") return browseFolders(true);
  if (target === null && d.foldersInPlace()) return browseFolders(false);

  const answer = await d.importFiles(rest);
  const collectionId = collectionIdOf(target);
  if (collectionId === null || !answer || answer.families.length === 0) return;
  try {
    await d.api.linkGroup("collection", collectionId, answer.families, true);
    const name = d.collections().find((c) => c.id === collectionId)?.name ?? "collection";
    d.showToast({ title: `Added to “${name}”`, body: answer.families.join(", ") });
  } catch (e) {
    d.showError(e);
  }
}

/** The text of the drop overlay for a target. */
export function dropOverlayText(target: string | null, collections: readonly GroupSummary[]): string {
  if (target === "folders") return "Drop folders to browse them in place";
  const id = collectionIdOf(target);
  if (id !== null) {
    const name = collections.find((c) => c.id === id)?.name ?? "collection";
    return `Add fonts to “${name}”`;
  }
  return "Drop fonts, folders or .zip files to add them — or a document (IDML, Sketch, XD, PDF) to check its fonts";
}
