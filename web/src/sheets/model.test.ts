import { describe, expect, it } from "vitest";
import type { CatalogEntry, DocumentFont, DocumentReport, HealthFace, HealthReport } from "../bridge/types";
import {
  catalogKey, catalogMap, fontStatusText, formatBytes, healthCleanup, missingFontKey, summariseDocuments,
  toggleSubset,
} from "./model";

const entry = (provider: string, id: string, family: string, installed = false) =>
  ({ provider, id, family, installed }) as CatalogEntry;
const font = (name: string, status: DocumentFont["status"], family: string | null = null): DocumentFont =>
  ({ name, status, family, faceId: null });
const report = (...fonts: DocumentFont[]): DocumentReport => ({ path: "/d/a.pdf", name: "a.pdf", fonts, error: null });

describe("catalogue keys", () => {
  it.each([
    ["Source Sans Pro", "sourcesanspro"],
    ["IBM Plex Sans 3", "ibmplexsans3"],
    ["Zilla_Slab!", "zillaslab"],
    ["Côte", "cte"],
    ["", ""],
  ])("catalogKey(%j) = %j", (text, key) => expect(catalogKey(text)).toBe(key));

  it.each([
    ["Inter-Bold", "inter"],
    ["SourceSansPro-Regular", "sourcesanspro"],
    ["Lobster", "lobster"],
    ["Satoshi-Bold-Italic", "satoshi"],
    ["-Bold", ""],
  ])("a missing %s is looked up under %j", (name, key) => expect(missingFontKey(name)).toBe(key));
});

describe("document summary", () => {
  const map = catalogMap(
    [entry("fontshare", "satoshi", "Satoshi"), entry("fontshare", "inter-fs", "Inter"), entry("fontshare", "ok", "Done Sans", true)],
    [entry("google", "inter", "Inter"), entry("google", "source-sans-pro", "Source Sans Pro"), entry("google", "lobster", "Lobster", true)],
  );

  it("counts families to activate and free families once each, Google winning a family both offer", () => {
    const s = summariseDocuments(
      [
        report(font("A-Regular", "active"), font("Kit-Regular", "available", "Kit"), font("Inter-Bold", "missing")),
        report(font("Kit-Bold", "available", "Kit"), font("Inter-Regular", "missing"), font("SourceSansPro-Regular", "missing")),
        report(font("Satoshi-Bold", "missing"), font("Lobster-Regular", "missing"), font("Nowhere-Regular", "missing")),
      ],
      map,
    );
    expect(s.fonts).toHaveLength(9);
    expect(s.toActivate).toEqual(["Kit"]);
    expect(s.missing).toHaveLength(6);
    expect(s.free.map((e) => `${e.provider}/${e.id}`)).toEqual(["google/inter", "google/source-sans-pro", "fontshare/satoshi"]);
  });

  it("a document whose fonts are all active has nothing to activate, fetch or report missing", () => {
    const s = summariseDocuments([report(font("A-Regular", "active"), font("B-Bold", "active"))], map);
    expect([s.toActivate, s.missing, s.free]).toEqual([[], [], []]);
  });

  it.each([
    [font("A-Regular", "active"), "Active"],
    [font("Kit-Bold", "available", "Kit"), "In library · Kit"],
    [font("Inter-Bold", "missing"), "Available on Google Fonts"],
    [font("Lobster-Regular", "missing"), "In Google Fonts library"],
    [font("Satoshi-Bold", "missing"), "Available on Fontshare"],
    [font("DoneSans-Bold", "missing"), "In Fontshare library"],
    [font("Nowhere-Regular", "missing"), "Missing"],
  ])("%o reads %j", (f, text) => expect(fontStatusText(f, map)).toBe(text));
});

describe("kit subsets", () => {
  it.each([
    [["latin", "latin-ext"], ["all"], ["all"]],
    [["latin"], ["all", "all"], ["latin"]],
    [["latin"], ["all", "latin"], ["latin"]],
    [["all"], ["greek"], ["greek"]],
    [["latin", "latin-ext"], ["latin"], ["latin-ext"]],
    [["latin-ext"], ["latin"], ["latin-ext", "latin"]],
    [["latin"], ["latin"], []],
  ])("from %j, pressing %j gives %j", (start, presses, end) => {
    expect(presses.reduce<string[]>((c, id) => toggleSubset(c, id), start)).toEqual(end);
  });
});

describe("byte counts", () => {
  it.each([
    [5_000_000, "4.8 MB"],
    [1_048_577, "1.0 MB"],
    [1_048_576, "1024 KB"],
    [300, "1 KB"],
    [0, "1 KB"],
    [1536, "2 KB"],
  ])("%d bytes read %j", (n, text) => expect(formatBytes(n)).toBe(text));
});

describe("duplicate clean-up", () => {
  let id = 0;
  const face = (path: string, active = false, style = "Regular", family = "F"): HealthFace =>
    ({ id: ++id, family, style, version: "1.0", source: "library", active, path });
  const health = (groups: HealthFace[][], missing: HealthFace[] = []): HealthReport => ({
    duplicates: groups.map((faces, i) => ({ psName: `PS${i}`, faces })),
    conflicts: [],
    missing,
  });
  const keeperPaths = (r: HealthReport) => healthCleanup(r).keepers.map((f) => f.path);

  it.each<[string, HealthReport, string[], string[]]>([
    ["the first face when none is active", health([[face("/a.ttf"), face("/b.ttf"), face("/c.ttf")]]), ["/a.ttf"], ["/b.ttf", "/c.ttf"]],
    ["the active second face", health([[face("/a.ttf"), face("/b.ttf", true)]]), ["/b.ttf"], ["/a.ttf"]],
    ["never a face sharing the keeper's path", health([[face("/a.ttf", true), face("/a.ttf"), face("/b.ttf")]]), ["/a.ttf"], ["/b.ttf"]],
    [
      // X is in A.ttc and B.ttf, Y in A.ttc and C.ttf: neither face may lose its last copy.
      "a collection file that keeps one face and would be an extra of another",
      health([[face("/A.ttc"), face("/B.ttf", true)], [face("/A.ttc", true), face("/C.ttf")]]),
      ["/B.ttf", "/A.ttc"],
      ["/C.ttf"],
    ],
    [
      "a collection file holding a face no other group lists",
      health([[face("/lib/Both.TTC"), face("/lib/x.ttf", true)]]),
      ["/lib/x.ttf"],
      [],
    ],
    [
      "a present face over an active one whose file is gone",
      health([[face("/gone.ttf", true), face("/here.ttf")]], [face("/gone.ttf")]),
      ["/here.ttf"],
      ["/gone.ttf"],
    ],
    [
      "the usual rule when every file is gone",
      health([[face("/g1.ttf"), face("/g2.ttf", true)]], [face("/g1.ttf"), face("/g2.ttf")]),
      ["/g2.ttf"],
      ["/g1.ttf"],
    ],
    [
      "each path once across groups",
      health([[face("/k1.otf", true), face("/x.otf")], [face("/k2.otf", true), face("/x.otf")]]),
      ["/k1.otf", "/k2.otf"],
      ["/x.otf"],
    ],
    // Roman and italic files that share one PostScript name are two styles, not two copies.
    [
      "one face of each style",
      health([[face("/r.ttf", false, "Regular"), face("/i.ttf", false, "Italic")]]),
      ["/r.ttf", "/i.ttf"],
      [],
    ],
    [
      "one face of a style written with other case and spaces",
      health([[face("/a.ttf", false, "Bold Italic"), face("/b.ttf", true, " bold italic ")]]),
      ["/b.ttf"],
      ["/a.ttf"],
    ],
    [
      "a keeper per style when both styles have copies",
      health([[face("/r1.ttf"), face("/i1.ttf", false, "Italic"), face("/r2.ttf", true), face("/i2.ttf", false, "Italic")]]),
      ["/r2.ttf", "/i1.ttf"],
      ["/r1.ttf", "/i2.ttf"],
    ],
    [
      "the only file of a style even when it is gone",
      health([[face("/gone.ttf", true), face("/it.ttf", false, "Italic")]], [face("/gone.ttf")]),
      ["/gone.ttf", "/it.ttf"],
      [],
    ],
    // Two families may share a PostScript name too: a copy matches the kept face's family.
    [
      "one face per family and style when another family shares the name",
      health([
        [
          face("/lib/DupProbe-Regular.ttf", true, "Regular", "Dup Probe"),
          face("/lib/DupProbe-Italic.ttf", true, "Italic", "Dup Probe"),
          face("/lib/DupProbe-Condensed.ttf", true, "Regular", "Dup Probe Condensed"),
          face("/folder/DupProbe-Regular.ttf", false, "Regular", "Dup Probe"),
          face("/folder/DupProbe-Italic.ttf", false, "Italic", "Dup Probe"),
        ],
      ]),
      ["/lib/DupProbe-Regular.ttf", "/lib/DupProbe-Italic.ttf", "/lib/DupProbe-Condensed.ttf"],
      ["/folder/DupProbe-Regular.ttf", "/folder/DupProbe-Italic.ttf"],
    ],
    [
      "one face of a family written with other case and spaces",
      health([[face("/a.ttf", false, "Regular", "Dup Probe"), face("/b.ttf", true, "Regular", " dup PROBE ")]]),
      ["/b.ttf"],
      ["/a.ttf"],
    ],
  ])("keeps %s", (_what, r, keepers, extras) => {
    expect(keeperPaths(r)).toEqual(keepers);
    expect(healthCleanup(r).extras).toEqual(extras);
  });
});
