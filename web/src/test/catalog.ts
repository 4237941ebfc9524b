// Catalogue entries for the page's tests.
import type { CatalogEntry } from "../bridge/types";

export function catalogEntry(over: Partial<CatalogEntry> = {}): CatalogEntry {
  return {
    provider: "google", id: "inter", family: "Inter", category: "Sans Serif", variants: ["400"], styles: 1, axes: [],
    designers: "", subsets: ["latin"], popularity: 1, added: "2020-01-01", license: "OFL", installed: false, ...over,
  };
}
