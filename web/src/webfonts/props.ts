// What the root hands the catalogue view and the web-font inspector.
import type { CatalogEntry } from "../bridge/types";
import type { Layout } from "../prefs/usePreference";
import type { ShowError, ShowToast } from "../ui/toasts";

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
