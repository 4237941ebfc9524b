// Where the Document Fonts sheet reads the web catalogues from: the page-wide catalogue store,
// asked anew each time so the `installed` flags follow families just added. A catalogue that
// cannot be loaded reads as empty.
import type { CatalogEntry } from "../bridge/types";
import { webCatalogStore } from "../webfonts/store";

export type ReadCatalog = (provider: "google" | "fontshare") => Promise<CatalogEntry[]>;

export const readCatalog: ReadCatalog = (provider) => webCatalogStore.load(provider, false, true).catch(() => []);
