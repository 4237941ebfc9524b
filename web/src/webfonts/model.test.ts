import { describe, expect, it } from "vitest";
import { catalogEntry } from "../test/catalog";
import {
  arrowTarget, builtRange, catalogFailureText, catalogGeometry, defaultVariant, embedCode, itemPosition, presentCategories, scrollToShow,
  shownEntries, variantLabel, type CatalogFilter,
} from "./model";

const entry = catalogEntry;

describe("style names and the default style", () => {
  it.each([
    ["700i", "Bold Italic"],
    ["400i", "Italic"],
    ["400", "Regular"],
    ["300", "Light"],
    ["950", "950"],
    ["950i", "950 Italic"],
    ["Lato-BoldItalic.otf", "Bold Italic"],
    ["Lato.ttf", "Regular"],
    ["Lato-.TTF", "Regular"],
    ["Open_Sans-SemiBold_Condensed.ttf", "Sans Semi Bold Condensed"],
    ["Foo-Regular.woff", "Foo-Regular.woff"],
  ])("%s reads %s", (variant, label) => expect(variantLabel(variant)).toBe(label));

  it.each([
    [["300", "700", "400"], "400"],
    [["300", "700"], "300"],
    [["Lato-Bold.ttf", "Lato-BOOK.ttf", "Lato-Regular.ttf"], "Lato-BOOK.ttf"],
    [["X-Heavy.otf", "X-Normal.otf"], "X-Normal.otf"],
    [[], "400"],
  ])("variants %j are previewed in %s", (variants, chosen) => expect(defaultVariant({ variants })).toBe(chosen));
});

describe("embed code", () => {
  const google = entry({ family: "Open Sans", id: "Open Sans", category: "Sans Serif", variants: ["400", "700i"] });
  it.each([
    [
      google, "google",
      '<link href="https://fonts.googleapis.com/css2?family=Open+Sans&display=swap" rel="stylesheet">\nfont-family: "Open Sans", sans-serif;',
    ],
    [
      google, "bunny",
      '<link href="https://fonts.bunny.net/css?family=open-sans:400,700i&display=swap" rel="stylesheet">\nfont-family: "Open Sans", sans-serif;',
    ],
    [
      entry({ provider: "fontshare", id: "satoshi", family: "Satoshi", category: "Serif", variants: ["300", "300i", "700"] }), "fontshare",
      '<link href="https://api.fontshare.com/v2/css?f[]=satoshi@300,700&display=swap" rel="stylesheet">\nfont-family: "Satoshi", serif;',
    ],
    [
      entry({ provider: "fontshare", id: "slanted", family: "Slanted", category: "Slab Serif", variants: ["400i", "700i"] }), "fontshare",
      '<link href="https://api.fontshare.com/v2/css?f[]=slanted@400&display=swap" rel="stylesheet">\nfont-family: "Slanted", serif;',
    ],
    [
      entry({ family: "Fira Code", category: "Monospace" }), "google",
      '<link href="https://fonts.googleapis.com/css2?family=Fira+Code&display=swap" rel="stylesheet">\nfont-family: "Fira Code", monospace;',
    ],
  ] as const)("%#: %s form", (e, form, code) => expect(embedCode(e, form)).toBe(code));

  it("gives none for a Font Squirrel family, and escapes what a name could break", () => {
    expect(embedCode(entry({ provider: "fontsquirrel" }), "google")).toBeNull();
    const odd = embedCode(entry({ family: 'A"&B' }), "google")!;
    expect(odd.split("\n")[0]).toBe('<link href="https://fonts.googleapis.com/css2?family=A%22%26B&display=swap" rel="stylesheet">');
    expect(odd.split("\n")[1]).toBe('font-family: "A\\"&B", sans-serif;');
  });
});

describe("the shown list", () => {
  const list = [
    entry({ id: "a", family: "Alpha", category: "Display", added: "2023-12-31", designers: "Ann Lee" }),
    entry({ id: "b", family: "beta", category: "Serif", added: "2024-05-01", installed: true }),
    entry({ id: "c", family: "Gamma", category: "Sans Serif", added: "2021-02-02", designers: "Bo; Ann Lee" }),
    entry({ id: "d", family: "Delta", category: "Icon", added: "2022-01-01" }),
  ];
  const all: CatalogFilter = { category: null, addedOnly: false, query: "", sort: "popular" };
  it.each([
    ["the catalogue's order", all, ["a", "b", "c", "d"]],
    ["newest first", { ...all, sort: "newest" }, ["b", "a", "d", "c"]],
    ["by name in the locale", { ...all, sort: "name" }, ["a", "b", "d", "c"]],
    ["a designer search", { ...all, query: "  ann LEE " }, ["a", "c"]],
    ["a family search", { ...all, query: "ET" }, ["b"]],
    ["one category", { ...all, category: "Serif" }, ["b"]],
    ["added only", { ...all, addedOnly: true }, ["b"]],
  ] as const)("%s", (_, f, ids) => expect(shownEntries(list, f).map((e) => e.id)).toEqual(ids));

  it("offers chips only for present categories, in the chips' own order", () => {
    expect(presentCategories(list)).toEqual(["Sans Serif", "Serif", "Display"]);
    expect(presentCategories([])).toEqual([]);
  });
});

describe("layout", () => {
  it.each([
    [800, 3],
    [215, 1],
    [100, 1],
    [622, 3],
    [621, 2],
  ])("a grid %i px wide has %i columns", (width, columns) => expect(catalogGeometry(true, width, 40, 10).columns).toBe(columns));

  it("places cards and rows, and builds two rows beyond the visible ones", () => {
    const g = catalogGeometry(true, 800, 40, 100); // card height 94, pitch 107
    expect([g.itemHeight, g.pitch, g.rows, g.height]).toEqual([94, 107, 34, 34 * 107 + 13]);
    expect(itemPosition(4, g)).toEqual({ top: 13 + 107, left: 13 + (g.itemWidth + 13) });
    expect(builtRange(0, 800, g, 100)).toEqual([0, 3 * 11]);
    expect(builtRange(1070, 800, g, 100)).toEqual([3 * 8, 3 * 21]);
    expect(builtRange(1e6, 800, g, 100)).toEqual([0, 0]);
    const l = catalogGeometry(false, 800, 40, 5); // row height 96
    expect([l.columns, l.itemHeight, l.height]).toEqual([1, 96, 480]);
    expect(itemPosition(2, l)).toEqual({ top: 192, left: 0 });
    expect(builtRange(0, 100, l, 5)).toEqual([0, 5]);
  });

  it("scrolls a selection into sight only when it is out of sight", () => {
    const l = catalogGeometry(false, 800, 40, 50); // rows of 96
    expect(scrollToShow(3, l, 0, 500)).toBeNull();
    expect(scrollToShow(10, l, 0, 500)).toBe(960 + 96 - 500 + 13);
    expect(scrollToShow(2, l, 400, 500)).toBe(192 - 13);
  });

  it.each([
    ["ArrowDown", -1, 0],
    ["ArrowUp", -1, 0],
    ["ArrowDown", 1, 4],
    ["ArrowDown", 8, 9],
    ["ArrowUp", 2, 0],
    ["ArrowRight", 9, 9],
    ["ArrowLeft", 3, 2],
  ])("%s from %i in 10 entries of 3 columns goes to %i", (key, from, to) => expect(arrowTarget(key, from, 3, 10)).toBe(to));
});

describe("a failed catalogue load in words", () => {
  const words = (host: string) => `Couldn't reach ${host}. Check your connection, then Try Again.`;
  it.each<[string, unknown, string]>([
    [
      "Google Fonts offline",
      "Couldn't load Google Fonts: error sending request for url (https://fonts.google.com/metadata/fonts): Could not resolve host: fonts.google.com",
      words("fonts.google.com"),
    ],
    [
      "Fontshare offline, as an Error",
      new Error("Couldn't load the catalog: error sending request for url (https://api.fontshare.com/v2/fonts?limit=500): Couldn't connect to server"),
      words("api.fontshare.com"),
    ],
    [
      "a time-out",
      "Couldn't load the catalog: error sending request for url (https://www.fontsquirrel.com/api/fontlist/all): Timeout was reached",
      words("www.fontsquirrel.com"),
    ],
    ["an answer that is no catalogue", "Couldn't load the catalog: unexpected response", "Couldn't load the catalog: unexpected response"],
    [
      "a server error, which is an answer",
      "Couldn't load the catalog: HTTP status server error (503 Service Unavailable) for url (https://api.fontshare.com/v2/fonts?limit=500)",
      "Couldn't load the catalog: HTTP status server error (503 Service Unavailable) for url (https://api.fontshare.com/v2/fonts?limit=500)",
    ],
    ["an address that does not read", "error sending request for url (nowhere): refused", "error sending request for url (nowhere): refused"],
    ["an unknown source", "unknown font source Google", "unknown font source Google"],
  ])("%s", (_what, error, shown) => expect(catalogFailureText(error)).toBe(shown));
});
