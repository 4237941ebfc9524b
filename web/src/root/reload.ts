// Reloading the root's lists: when to reload, and dropping answers that a later reload overtook.
import type { CommandApi } from "../bridge/commands";
import type { FamilySummary, FolderInfo, GroupSummary, LibraryCounts, SmartFilterInfo } from "../bridge/types";
import { viewFilter, showsWebView, type LibraryView } from "../library/view";

export const SEARCH_DELAY_MS = 120;
export const CHANGE_DELAY_MS = 80;

/**
 * Decides when the lists reload: at once when the view changes with an empty search text,
 * 120 ms after a change while the search text is not empty, 80 ms after the last library
 * change. Any newer request replaces a pending one, so a burst ends in one reload.
 */
export class ReloadScheduler {
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly run: () => void) {}

  viewChanged(query: string): void {
    if (query !== "") this.later(SEARCH_DELAY_MS);
    else {
      this.cancel();
      this.run();
    }
  }

  libraryChanged(): void {
    this.later(CHANGE_DELAY_MS);
  }

  cancel(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
  }

  private later(ms: number): void {
    this.cancel();
    this.timer = setTimeout(() => {
      this.timer = undefined;
      this.run();
    }, ms);
  }
}

export interface Lists {
  families: FamilySummary[];
  counts: LibraryCounts;
  collections: GroupSummary[];
  tags: GroupSummary[];
  smartFilters: SmartFilterInfo[];
  folders: FolderInfo[];
  shared: FolderInfo[];
}

type ListApi = Pick<CommandApi, "listFamilies" | "counts" | "groups" | "smartFilters" | "folders" | "sharedLibraries">;
type SideLists = Omit<Lists, "families">;

async function readSideLists(api: ListApi): Promise<SideLists> {
  const [counts, collections, tags, smartFilters, folders, shared] = await Promise.all([
    api.counts(),
    api.groups("collection"),
    api.groups("tag"),
    api.smartFilters(),
    api.folders(),
    api.sharedLibraries(),
  ]);
  return { counts, collections, tags, smartFilters, folders, shared };
}

/** A reload of the lists for a view, and the notice that the library changed. */
export interface ListLoader {
  (view: LibraryView): Promise<void>;
  libraryChanged(): void;
}

/**
 * The list reload: requests the lists together and hands them over only when no later reload
 * has started meanwhile. A failure of an outdated reload is dropped too.
 *
 * A view or its search text changes only the family list, so the six side lists (counts,
 * collections, tags, smart filters, folders, shared libraries) are read again only by the first
 * reload after a change of the library (and by the very first one); until then a reload hands
 * over the ones it last handed over. Side lists whose reload was overtaken or failed are still
 * owed, so the next reload reads them.
 *
 * The family list is what the user waits for, so it is handed to `onFamilies` as soon as it
 * arrives (when the reload is still the latest); the whole set follows through `onLists` once
 * every list has answered. When any of them fails, `onError` gets the error; the lists the
 * reload would have replaced stay, so the owner takes an early family list back there.
 */
export function createListLoader(
  api: ListApi,
  onLists: (lists: Lists) => void,
  onError: (error: unknown) => void,
  onFamilies: (families: FamilySummary[]) => void = () => {},
): ListLoader {
  let latest = 0;
  // Library changes noticed, and the last of them that the handed-over side lists include.
  let changes = 1;
  let sidesOf = 0;
  let sides: SideLists | null = null;
  const load = async (view: LibraryView) => {
    const mine = ++latest;
    const families = showsWebView(view) ? Promise.resolve([]) : api.listFamilies(viewFilter(view));
    const early = families.then(
      (list) => {
        if (mine === latest) onFamilies(list);
      },
      () => {},
    );
    const stamp = changes;
    const kept = sidesOf < stamp ? null : sides;
    try {
      const [list, side] = await Promise.all([families, kept ?? readSideLists(api)]);
      await early;
      if (mine !== latest) return;
      if (kept === null) {
        sides = side;
        sidesOf = stamp;
      }
      onLists({ families: list, ...side });
    } catch (e) {
      await early;
      if (mine === latest) onError(e);
    }
  };
  return Object.assign(load, {
    libraryChanged: () => {
      changes++;
    },
  });
}
