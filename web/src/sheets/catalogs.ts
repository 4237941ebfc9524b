// Where the Document Fonts sheet reads the web catalogues from: the one place to point at a
// page-wide catalogue store. A catalogue that cannot be loaded reads as empty.
import { commandApi } from "../bridge/commands";
import type { CatalogEntry } from "../bridge/types";

export type ReadCatalog = (provider: "google" | "fontshare") => Promise<CatalogEntry[]>;

export const readCatalog: ReadCatalog = (provider) =>
  commandApi.webfontCatalog(provider, false).catch(() => []);
