// The view of the library that every view shares: the filter state of the window.
import { isWebView } from "../constants/tables";
import type { Filter } from "../bridge/types";

/** The view of the library: the root's filter state, and the argument of `list_families`. */
export interface LibraryView {
  query: string;
  view: string;
  id?: number;
  classification?: string;
  script?: string;
  variableOnly: boolean;
}

export const initialView: LibraryView = { query: "", view: "all", variableOnly: false };

export const viewFilter = (v: LibraryView): Filter => ({
  query: v.query,
  view: v.view,
  id: v.id,
  classification: v.classification,
  script: v.script,
  variableOnly: v.variableOnly,
});

/** A text that changes whenever any field of the view changes. */
export const viewKey = (v: LibraryView): string =>
  JSON.stringify([v.query, v.view, v.id ?? null, v.classification ?? null, v.script ?? null, v.variableOnly]);

export const showsWebView = (v: LibraryView) => isWebView(v.view);
