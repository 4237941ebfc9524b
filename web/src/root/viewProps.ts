// What the root hands to each view. Views live in their own feature folders and plug in here.
import type { RefObject } from "react";
import type {
  CatalogEntry, FamilySummary, FolderInfo, GroupSummary, LibraryCounts, SmartFilterInfo,
} from "../bridge/types";
import type { PreviewPreset } from "../constants/tables";
import type { Layout } from "../prefs/usePreference";
import type { FamilyActions } from "./familyActions";
import type { EmptyHint, LibraryView } from "./libraryView";
import type { ShowError, ShowToast } from "./toasts";

export type ViewSetter = (next: Partial<LibraryView>) => void;

/** A smart filter, collection or tag whose name is edited in place in the sidebar. */
export interface RenameTarget {
  kind: "smart" | "collection" | "tag";
  id: number;
}

/** An open context menu: where, and what it is about (its kinds are the sidebar's and list's). */
export interface ContextMenuState {
  x: number;
  y: number;
  kind: string;
  families?: string[];
  group?: GroupSummary | SmartFilterInfo | FolderInfo;
  /** For a group menu: collection or tag. */
  groupKind?: "collection" | "tag";
  /** Starts renaming the item in place (smart filters, collections, tags). */
  rename?: () => void;
}

export interface SidebarProps {
  view: LibraryView;
  /** Changes view and id; the search text and filters stay. */
  selectView: (view: string, id?: number) => void;
  counts: LibraryCounts;
  collections: GroupSummary[];
  tags: GroupSummary[];
  smartFilters: SmartFilterInfo[];
  folders: FolderInfo[];
  shared: FolderInfo[];
  families: FamilySummary[];
  actions: FamilyActions;
  webSources: string[];
  dropTarget: string | null;
  /** A group just created: its name opens for editing as soon as it is listed. */
  pendingRename: RenameTarget | null;
  pendingRenameTaken: () => void;
  openSettings: (section?: string) => void;
  openMenu: (menu: ContextMenuState) => void;
  newSmartFilter: () => void;
  editSmartFilter: (filter: SmartFilterInfo) => void;
  addFolder: () => void;
  addShared: () => void;
  addFonts: () => void;
  hideSidebar: () => void;
  showToast: ShowToast;
  showError: ShowError;
}

export interface ToolbarProps {
  view: LibraryView;
  setView: ViewSetter;
  sample: string;
  setSample: (v: string) => void;
  presets: PreviewPreset[];
  setPresets: (v: PreviewPreset[]) => void;
  size: number;
  setSize: (v: number) => void;
  layout: Layout;
  setLayout: (v: Layout) => void;
  sidebar: boolean;
  setSidebar: (v: boolean) => void;
  filters: boolean;
  setFilters: (v: boolean) => void;
  inspector: boolean;
  setInspector: (v: boolean) => void;
  addFonts: () => void;
  searchRef: RefObject<HTMLInputElement | null>;
  webView: boolean;
}

export interface FamilyListProps {
  families: FamilySummary[];
  loaded: boolean;
  emptyHint: EmptyHint;
  sample: string;
  size: number;
  layout: Layout;
  selection: ReadonlySet<string>;
  focus: string | null;
  onSelect: (name: string, mode: "only" | "toggle" | "range") => void;
  onOpen: (name: string) => void;
  onToggleActive: (family: FamilySummary) => void;
  onStar: (family: FamilySummary) => void;
  onContextMenu: (name: string, x: number, y: number) => void;
  addFonts: () => void;
  /** The names a drag that starts on a family carries. */
  dragNames: (name: string) => string[];
}

export interface InspectorProps {
  focus: FamilySummary | null;
  selected: FamilySummary[];
  pickFamily: (name: string, system: boolean) => void;
  sample: string;
  collections: GroupSummary[];
  tags: GroupSummary[];
  actions: FamilyActions;
}

export interface WebViewProps {
  provider: string;
  query: string;
  sample: string;
  size: number;
  layout: Layout;
  selected: CatalogEntry | null;
  setSelected: (entry: CatalogEntry | null) => void;
  installing: ReadonlySet<string>;
  install: (provider: string, ids: string[]) => Promise<void>;
  showError: ShowError;
  showToast: ShowToast;
  openInspector: () => void;
}
