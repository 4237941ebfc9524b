// Stand-ins for the views that plug into the root as they land.
import type { InspectorProps, WebViewProps } from "./viewProps";

export function Inspector(p: InspectorProps) {
  return <aside className="inspector">{p.focus ? <h3>{p.focus.name}</h3> : null}</aside>;
}

export function WebCatalogView(p: WebViewProps) {
  return <div className="web-view" data-provider={p.provider} />;
}

export function WebInspector(_p: WebViewProps) {
  return <aside className="inspector" />;
}
