// Stand-ins for the views that plug into the root as they land.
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

export function WebCatalogView(p: WebViewProps) {
  return <div className="web-view" data-provider={p.provider} />;
}

export function WebInspector(_p: WebViewProps) {
  return <aside className="inspector" />;
}
