// The web catalogues: ids and categories, the three readers, downloads, the cache and its
// fallbacks (against the local HTTPS test server; nothing reaches the network).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>

#include "google/google_catalog.h"
#include "platform/clock.h"
#include "sources/catalog.h"
#include "support/files.h"
#include "support/test_app.h"
#include "support/web_fixture.h"
#include "util/files.h"
#include "webfonts/catalog_cache.h"
#include "webfonts/catalog_text.h"
#include "webfonts/fontshare.h"
#include "webfonts/fontsquirrel.h"
#include "webfonts/variant_key.h"
#include "webfonts/web_client.h"

using namespace glyphbarn_lib;
using webfonts::CatalogEntry;
namespace fs = std::filesystem;

namespace {

using Strings = std::vector<std::string>;

// Collects family names in catalogue order, so a single comparison checks both which families were
// loaded and in what order.
std::vector<std::string> families(const std::vector<CatalogEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.family);
  return out;
}

// Letters, digits, hyphen and underscore pass. 120 characters is the longest id accepted, since
// 121 fails. Spaces, slashes, dots, non-ASCII bytes and control characters are each refused.
TEST(WebFonts, FontIds) {
  for (const std::string& id : Strings{"open-sans", "A_b-9", std::string(120, 'x')})
    EXPECT_TRUE(webfonts::validate_font_id(id)) << id;
  for (const std::string& id :
       Strings{"", std::string(121, 'x'), "open sans", "a/b", "a.b", "..", "caf\xC3\xA9", "a\nb"}) {
    auto r = webfonts::validate_font_id(id);
    ASSERT_FALSE(r) << id;
    // Every refusal gives the same text, whichever rule the id broke, so a caller cannot tell the
    // causes apart.
    EXPECT_EQ(r.error(), "invalid font id");
  }
}

// By these rows, the name's opening word decides the category: "Serif Display" maps to Serif but
// "Display Serif" maps to Display, and "Monoline Script" maps to Monospace. Matching ignores case
// ("SYMBOLS", "sans-serif"). An empty name, or one beginning with an unlisted word, falls back to
// Display.
TEST(WebFonts, Categories) {
  std::pair<const char*, const char*> cases[] = {
      {"Sans Serif", "Sans Serif"}, {"sans-serif", "Sans Serif"},
      {"Serif", "Serif"},           {"Slab Serif", "Slab Serif"},
      {"Handwritten", "Script"},    {"Monoline Script", "Monospace"},
      {"Blackletter", "Display"},   {"", "Display"},
      {"Monospaced", "Monospace"},  {"Handdrawn", "Script"},
      {"Dingbat", "Symbol"},        {"Programming", "Monospace"},
      {"Calligraphic", "Script"},   {"SYMBOLS", "Symbol"},
      {"Typewriter", "Monospace"},  {"Serif Display", "Serif"},
      {"Display Serif", "Display"}, {"\xC4\xB0talic Sans", "Display"},
  };
  // Streams the input into the failure message, so a failing row names itself.
  for (auto [in, out] : cases) EXPECT_EQ(webfonts::map_category(in), out) << in;
}

// A key is digits optionally followed by "i". A lone "i" is italic 400. The words "regular" and
// "italic" give upright 400, so "italic" is not read as slant. A leading "+" is accepted and a
// doubled "ii" still means italic. Values past the 32-bit range or with a minus sign fall back to
// weight 400, while 4294967295 itself is kept.
TEST(WebFonts, VariantKeys) {
  struct Case {
    const char* key;
    bool italic;
    std::uint32_t weight;
  } cases[] = {{"400", false, 400},    {"700i", true, 700},
               {"i", true, 400},       {"regular", false, 400},
               {"italic", false, 400}, {"+300", false, 300},
               {"100ii", true, 100},   {"4294967296", false, 400},
               {"-100", false, 400},   {"4294967295i", true, 4294967295u}};
  for (const auto& c : cases) {
    // parse_variant_key returns a value rather than an expected, so every key yields some weight
    // and slant, even a malformed one.
    auto v = webfonts::parse_variant_key(c.key);
    EXPECT_EQ(v.italic, c.italic) << c.key;
    EXPECT_EQ(v.weight, c.weight) << c.key;
  }
}

// ---- Google ----

std::string google_text(const std::string& families_json) {
  // Prefixes the JSON with the guard line the metadata text starts with. The parser skips to the
  // first "{", which is why "no brace here" fails as an unexpected format.
  return ")]}'\n{\"familyMetadataList\": [" + families_json + "], \"promotedScript\": null}\n";
}

// Builds the smallest family the reader accepts, with the required "fonts" member. A non-empty
// `extra` is spliced in as further members, so cases can add duplicates or bad values.
std::string google_family(const std::string& name, const std::string& extra) {
  return R"({"family": ")" + name + R"(", "displayName": null, "category": "Sans Serif", "fonts": {"400": {}})" +
         (extra.empty() ? "" : ", " + extra) + "}";
}

// Family Alpha traces the derivation. Its font keys 700, 100i, 400, 100, 400i and a repeated 400
// collapse to five variants, sorted upright before italic and by weight within each; their values
// (null, 1, []) are ignored. The lowercase "menu" subset is dropped but "Menu" is kept. A null
// displayName falls back to the family name. Designers are joined with ", ".
TEST(GoogleCatalog, EntriesFromTheMetadata) {
  auto entries = google::parse_google_catalog(google_text(
      R"({"family": "Alpha", "displayName": null, "category": "Handwriting", "designers": ["A", "B"],)"
      R"( "popularity": 5, "dateAdded": "2020-01-02", "subsets": ["latin", "menu", "latin-ext", "Menu"],)"
      R"( "fonts": {"700": {}, "100i": {}, "400": {"thickness": 4}, "100": null, "400i": 1, "400": []},)"
      R"( "axes": [{"tag": "wght", "min": 100, "max": 900, "defaultValue": 400}, {"tag": "wdth"}]},)"
      R"({"family": "Beta", "category": "handwriting", "fonts": {}, "popularity": 5},)"
      R"({"family": "Gamma", "category": "Serif", "fonts": {"i": {}, "regular": {}, "italic": {}, "300": {}}})"));
  // Streams the reader's error text on failure, so a broken fixture is visible at once.
  ASSERT_TRUE(entries) << entries.error();
  // Gamma has no popularity, so it sorts first. Alpha and Beta tie at 5 and keep their input
  // order.
  ASSERT_EQ(families(*entries), (Strings{"Gamma", "Alpha", "Beta"})) << "popularity ascending, none first, ties kept";
  // Alpha sits second after sorting, which is why it is read from index 1.
  const CatalogEntry& a = (*entries)[1];
  EXPECT_EQ(a, (CatalogEntry{"google",
                             "Alpha",
                             "Alpha",
                             "Script",
                             {"100", "400", "700", "100i", "400i"},
                             5,
                             {"wght", "wdth"},
                             "A, B",
                             {"latin", "latin-ext", "Menu"},
                             5,
                             "2020-01-02",
                             "Open source (OFL / Apache)",
                             false}));
  // Only the exact-case "Handwriting" maps to Script; Beta's lowercase category passes through
  // unchanged.
  EXPECT_EQ((*entries)[2].category, "handwriting");
  // An empty fonts object gives zero styles and no variants. Absent designers become an empty
  // string, not an error.
  EXPECT_EQ((*entries)[2].styles, 0u);
  EXPECT_TRUE((*entries)[2].variants.empty());
  EXPECT_EQ((*entries)[2].designers, "");
  // Keys of equal weight and slant keep byte order: "italic" < "regular" (both upright 400).
  EXPECT_EQ((*entries)[0].variants, (Strings{"300", "italic", "regular", "i"}));
}

// Each error names the catalogue, then the type and member path, and most end with a position.
// Popularity must be a whole number from 0 to 4294967295, so -1, 1.0 and 2^32 fail. A null
// designers list is an error, although an absent one is allowed. Text after the JSON is refused,
// as is a null family list.
TEST(GoogleCatalog, WhatMakesTheCatalogueUnreadable) {
  struct Case {
    std::string text;
    // Compared as a prefix because most messages go on to a line and column that the cases do not
    // pin down.
    std::string error;  // prefix of the error
  } cases[] = {
      {"no brace here", "unexpected catalog format"},
      {google_text(google_family("A", "\"family\": \"B\"")),
       "couldn't read the Google Fonts catalog: RawFamily: duplicate member `family` at line 1 column "},
      {google_text(R"({"family": "A", "category": "Serif"})"),
       "couldn't read the Google Fonts catalog: RawFamily: missing member `fonts` at line 1 column "},
      {google_text(google_family("A", R"("popularity": -1)")),
       "couldn't read the Google Fonts catalog: RawFamily.popularity: invalid value: number `-1`"},
      {google_text(google_family("A", R"("popularity": 1.0)")),
       "couldn't read the Google Fonts catalog: RawFamily.popularity: invalid value: number `1.0`"},
      {google_text(google_family("A", R"("popularity": 4294967296)")),
       "couldn't read the Google Fonts catalog: RawFamily.popularity: invalid value"},
      {google_text(google_family("A", R"("designers": null)")),
       "couldn't read the Google Fonts catalog: RawFamily.designers: invalid type: null, expected a list"},
      {google_text(google_family("A", R"("axes": [{"min": 1}])")),
       "couldn't read the Google Fonts catalog: RawAxis: missing member `tag`"},
      {google_text(R"({"family": 3, "category": "Serif", "fonts": {}})"),
       "couldn't read the Google Fonts catalog: RawFamily.family: invalid type: number `3`, expected a string"},
      {google_text(google_family("A", "")) + "x", "couldn't read the Google Fonts catalog: trailing characters"},
      {")]}'\n{\"familyMetadataList\": null}",
       "couldn't read the Google Fonts catalog: Raw.familyMetadataList: invalid type: null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // SCOPED_TRACE on the line above attaches the case text to any failure inside this iteration.
    auto r = google::parse_google_catalog(c.text);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
  }
  // Undeclared members may repeat; lines and columns count from the first "{".
  EXPECT_TRUE(google::parse_google_catalog(google_text(google_family("A", R"("size": 1, "size": 2)"))));
  // Positions count from the first "{", so the blank line before it adds nothing. The second line
  // is `  {"family": null}`: two spaces, then 11 characters up to and including the space after
  // the colon, put the "n" of null at column 14.
  auto located = google::parse_google_catalog(")]}'\n\n{\"familyMetadataList\": [\n  {\"family\": null}]}");
  ASSERT_FALSE(located);
  EXPECT_EQ(located.error(),
            "couldn't read the Google Fonts catalog: RawFamily.family: invalid type: null, expected a string at line 2 "
            "column 14");
}

// ---- Fontshare ----

std::string fs_style(const std::string& file, int weight, bool italic, bool variable) {
  // Builds one Fontshare style. Its weight is an object whose "weight" member holds the number;
  // label and number are filler. The file is a scheme-less address.
  return R"({"file": ")" + file + R"(", "weight": {"label": "x", "number": 1, "weight": )" + std::to_string(weight) +
         R"(}, "is_italic": )" + (italic ? "true" : "false") + R"(, "is_variable": )" + (variable ? "true" : "false") +
         R"(, "properties": {}})";
}

// Wraps the fonts in the catalogue object. A parse failure marks the test failed without stopping
// it, and the empty list returned then makes the caller's size assertion halt that case.
std::vector<webfonts::FsFont> fs_fonts(const std::string& fonts_json) {
  auto r = webfonts::parse_fontshare_catalog(R"({"count": 1, "fonts": [)" + fonts_json + "]}\n");
  EXPECT_TRUE(r) << r.error();
  return r ? *r : std::vector<webfonts::FsFont>{};
}

// What each case yields: a static and a variable upright 400 give one key. Two variable styles
// alone give both keys. Four statics sort upright by weight, then italic. A static from another
// host beside an on-host variable gives nothing. A full "https:" address, or a host that merely
// starts with the CDN name, is refused.
TEST(FontshareCatalog, DownloadableStyles) {
  const std::string host = "//cdn.fontshare.com/wf/";
  struct Case {
    std::vector<std::string> styles;
    Strings keys;
  } cases[] = {
      {{fs_style(host + "V", 400, false, true), fs_style(host + "S", 400, false, false)}, {"400"}},
      {{fs_style(host + "V1", 300, false, true), fs_style(host + "V2", 700, true, true)}, {"300", "700i"}},
      {{fs_style(host + "a", 700, false, false), fs_style(host + "b", 400, true, false),
        fs_style(host + "c", 400, false, false), fs_style(host + "d", 300, false, false)},
       {"300", "400", "700", "400i"}},
      {{fs_style("//elsewhere.example/wf/S", 400, false, false), fs_style(host + "V", 400, false, true)}, {}},
      {{fs_style("https://cdn.fontshare.com/wf/S", 400, false, false)}, {}},
      {{fs_style("//cdn.fontshare.com.evil.example/wf/S", 400, false, false)}, {}},
  };
  for (const auto& c : cases) {
    std::string list;
    // Joins the style objects with commas into a JSON array body.
    for (const auto& s : c.styles) list += (list.empty() ? "" : ",") + s;
    auto fonts = fs_fonts(R"({"name": "N", "slug": "n", "category": "Sans", "styles": [)" + list + "]}");
    ASSERT_EQ(fonts.size(), 1u);
    Strings keys;
    // Only the keys are compared here. The addresses they map to are checked for the duplicate
    // case below.
    for (const auto& [key, url] : webfonts::fontshare_variants(fonts[0].styles)) keys.push_back(key);
    EXPECT_EQ(keys, c.keys) << list;
  }
  // Two upright 400s: the first listed stays, with its address.
  auto fonts =
      fs_fonts(R"({"name": "N", "slug": "n", "category": "Sans", "styles": [)" +
               fs_style(host + "FIRST", 400, false, false) + "," + fs_style(host + "SECOND", 400, false, false) + "]}");
  auto pairs = webfonts::fontshare_variants(fonts[0].styles);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0], (webfonts::StylePair{"400", "https://cdn.fontshare.com/wf/FIRST.ttf"}));
}

TEST(FontshareCatalog, Entries) {
  const std::string style = fs_style("//cdn.fontshare.com/wf/S", 400, false, false);
  // The three fonts cover the mapping. Slug becomes the id and name the family. Views become
  // popularity. inserted_at is cut to its first ten characters, giving "2021-05-05". The single
  // script string becomes the subsets list. Font C has no styles member at all and still reads.
  auto fonts = fs_fonts(
      R"({"name": "Clash Display", "slug": "clash-display", "category": "Display", "script": "latin",)"
      R"( "views": 7, "inserted_at": "2021-05-05T10:00:00Z", "license_type": "itf_ffl", "publisher": {"name": "P"},)"
      R"( "designers": [{"name": "A", "bio": null}, {"name": "B"}], "axes": [{"property": "wght", "name": "W"}],)"
      R"( "styles": [)" +
      style +
      R"(]},)"
      R"({"name": "B", "slug": "b", "category": "Slab", "axes": null, "license_type": "sil_ofl", "inserted_at": "2021", "styles": []},)"
      R"({"name": "C", "slug": "c", "category": "", "license_type": "ofl", "inserted_at": "", "script": ""})");
  ASSERT_EQ(fonts.size(), 3u);
  EXPECT_EQ(webfonts::fontshare_entry(fonts[0]), (CatalogEntry{"fontshare",
                                                               "clash-display",
                                                               "Clash Display",
                                                               "Display",
                                                               {"400"},
                                                               1,
                                                               {"wght"},
                                                               "A, B",
                                                               {"latin"},
                                                               7,
                                                               "2021-05-05",
                                                               "ITF Free Font License (free for commercial use)",
                                                               false}));
  auto b = webfonts::fontshare_entry(fonts[1]);
  // "Slab" maps to "Slab Serif". A null axes list reads as empty, unlike a null styles list, which
  // the next test refuses. A date shorter than ten characters is kept whole.
  EXPECT_EQ(b.category, "Slab Serif");
  EXPECT_TRUE(b.axes.empty());
  EXPECT_EQ(b.added, "2021");
  // "sil_ofl" and "itf_ffl" map to licence texts; an unlisted type such as "ofl" passes through as
  // given.
  EXPECT_EQ(b.license, "SIL Open Font License");
  auto c = webfonts::fontshare_entry(fonts[2]);
  EXPECT_EQ(c.license, "ofl");
  EXPECT_EQ(c.added, "");
  // An empty script gives no subsets, and missing views give popularity 0.
  EXPECT_TRUE(c.subsets.empty());
  EXPECT_EQ(c.popularity, 0u);
  // Ten characters, not bytes.
  auto d = fs_fonts(
      R"({"name": "D", "slug": "d", "category": "", "inserted_at": "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"})");
  // Each expected character is two bytes, so ten characters are twenty bytes. A cut at ten bytes
  // would keep only five characters.
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += "\xC3\xA9";
  EXPECT_EQ(webfonts::fontshare_entry(d[0]).added, ten);
}

// Each case breaks one rule: an axis without "property", null styles, negative views, a repeated
// declared member, a weight given as a bare number rather than an object, or a missing slug. The
// message always starts with the Fontshare prefix followed by the type path.
TEST(FontshareCatalog, WhatMakesTheListUnreadable) {
  const char* base = R"({"name": "N", "slug": "n", "category": "Sans")";
  struct Case {
    std::string font;
    std::string error;
  } cases[] = {
      {std::string(base) + R"(, "axes": [{"name": "W"}]})", "FsAxis: missing member `property`"},
      {std::string(base) + R"(, "styles": null})", "FsFont.styles: invalid type: null, expected a list"},
      {std::string(base) + R"(, "views": -3})", "FsFont.views: invalid value: number `-3`"},
      {std::string(base) + R"(, "name": "again"})", "FsFont: duplicate member `name`"},
      {std::string(base) +
           R"(, "styles": [{"file": "//cdn.fontshare.com/x", "weight": 400, "is_italic": false, "is_variable": false}]})",
       "FsStyle.weight: invalid type: number `400`, expected an object (FsWeight)"},
      {R"({"name": "N", "category": "Sans"})", "FsFont: missing member `slug`"},
  };
  for (const auto& c : cases) {
    // The catalogue is wrapped without a "count" member, so count is optional.
    auto r = webfonts::parse_fontshare_catalog(R"({"fonts": [)" + c.font + "]}");
    ASSERT_FALSE(r) << c.font;
    EXPECT_TRUE(r.error().starts_with("couldn't read the Fontshare catalog: " + c.error)) << r.error();
  }
  // Undeclared members may repeat.
  EXPECT_TRUE(webfonts::parse_fontshare_catalog(R"({"count": 1, "count": 2, "fonts": []})"));
}

// ---- Font Squirrel ----

TEST(FontsquirrelCatalog, Entries) {
  // The list is a bare JSON array. Every value here is a string, including the count. The repeated
  // "id" is not a declared member, so it does not make the record unreadable.
  auto records = webfonts::parse_fontsquirrel_catalog(R"([
    {"id": "1", "family_name": "Open Sans", "family_urlname": "open-sans", "foundry_name": "Ascender",
     "classification": "Sans Serif", "font_filename": "OpenSans-Regular.ttf", "family_count": "12", "id": "dup"},
    {"family_name": "No File", "family_urlname": "no-file"}
  ])");
  ASSERT_TRUE(records) << records.error();
  // The filename becomes the only variant, the count becomes styles and the foundry becomes
  // designers. Axes, subsets, popularity and date are left empty. The licence is a fixed text.
  EXPECT_EQ(webfonts::fontsquirrel_entry((*records)[0]),
            (CatalogEntry{"fontsquirrel",
                          "open-sans",
                          "Open Sans",
                          "Sans Serif",
                          {"OpenSans-Regular.ttf"},
                          12,
                          {},
                          "Ascender",
                          {},
                          0,
                          "",
                          "Font Squirrel: free for commercial use (check the family's license)",
                          false}));
  // A record with only its two names gets one empty variant, not an empty list, and falls back to
  // the Display category.
  auto bare = webfonts::fontsquirrel_entry((*records)[1]);
  EXPECT_EQ(bare.variants, Strings{""});
  EXPECT_EQ(bare.category, "Display");
  // Digits with an optional leading "+" are read. "0" stays 0. Empty, non-numeric, a lone sign,
  // negative and out-of-range counts all become 1.
  std::pair<const char*, std::uint32_t> counts[] = {{"12", 12}, {"0", 0},  {"", 1},           {"n/a", 1},
                                                    {"+", 1},   {"-1", 1}, {"4294967296", 1}, {"+7", 7}};
  for (auto [text, styles] : counts) {
    // The sixth field feeds the style count and, in the loop below, the fourth feeds the category.
    webfonts::FsqFont f{"F", "f", "", "", "", text};
    EXPECT_EQ(webfonts::fontsquirrel_entry(f).styles, styles) << text;
  }
  // These classifications map the same way as in map_category above.
  std::pair<const char*, const char*> categories[] = {{"Sans Serif", "Sans Serif"},
                                                      {"Monospaced", "Monospace"},
                                                      {"Handdrawn", "Script"},
                                                      {"Dingbat", "Symbol"},
                                                      {"Blackletter", "Display"}};
  for (auto [in, out] : categories) {
    webfonts::FsqFont f{"F", "f", "", in, "", ""};
    EXPECT_EQ(webfonts::fontsquirrel_entry(f).category, out);
  }
}

// The check refuses a missing or null family_urlname, a numeric family_count, a repeated declared
// member, an object at the top level, a second value after the array, and text that is not JSON at
// all.
TEST(FontsquirrelCatalog, WhatMakesTheListUnreadable) {
  for (const char* text :
       {R"([{"family_name": "A"}])", R"([{"family_name": "A", "family_urlname": "a", "family_count": 3}])",
        R"([{"family_name": "A", "family_urlname": null}])",
        R"([{"family_name": "A", "family_urlname": "a", "family_name": "B"}])", R"({"fonts": []})", "[] []",
        "<!DOCTYPE html>"}) {
    EXPECT_FALSE(webfonts::check_fontsquirrel_catalog(text)) << text;
  }
  // An empty array followed by a newline is accepted.
  EXPECT_TRUE(webfonts::check_fontsquirrel_catalog("[]\n"));
}

// ---- freshness ----

TEST(CatalogCache, Freshness) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  // The 250 ms fraction checks that age is measured below whole seconds. Fresh means an age from 0
  // up to, but not including, 604,800 s (seven days), so 604,799.9 s still counts as fresh. A time
  // 1 µs in the future, a forced refresh or a missing time each count as stale.
  const webfonts::TimePoint now = webfonts::TimePoint(seconds(1'800'000'000)) + milliseconds(250);
  struct Case {
    std::optional<webfonts::TimePoint> modified;
    bool refresh;
    bool fresh;
  } cases[] = {
      {now, false, true},
      {now - seconds(604'799), false, true},
      {now - seconds(604'799) - milliseconds(900), false, true},
      {now - seconds(604'800), false, false},
      {now - seconds(10'000'000), false, false},
      {now + std::chrono::nanoseconds(1000), false, false},
      {now, true, false},
      {std::nullopt, false, false},
  };
  // Streams the case index into failure messages, since the rows have no names.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(webfonts::cache_is_fresh(cases[i].modified, now, cases[i].refresh), cases[i].fresh) << i;
}

// A settable clock for load_catalog. Both readings come from the same `at`, and the seconds
// reading truncates toward zero.
struct CatalogueClock : platform::Clock {
  webfonts::TimePoint at;
  std::int64_t now_unix_seconds() const override {
    return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
  }
  webfonts::TimePoint now() const override { return at; }
};

// Sets both the access and modification times from one time point, split into whole seconds and
// the remaining nanoseconds, so ages can be set exactly to the boundary.
void set_age(const fs::path& file, webfonts::TimePoint when) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// Reads a fixture from the source tree. After a successful fetch, the cache file must equal these
// bytes.
std::string fixture_text(const std::string& name) {
  return gbtest::read_bytes(fs::path(GB_SOURCE_DIR) / "tests/webfixture" / name);
}

// A file aged on disk: 604,799 s old is used without a request, 604,800 s old is fetched again.
TEST(CatalogCache, AgeOfTheFileOnDisk) {
  // Uses the fixed clock, so the file's age is exact: one second under the limit, then exactly at
  // it.
  auto& web = gbtest::WebFixture::get();
  gbtest::TempDir dir;
  CatalogueClock clock;
  clock.at = webfonts::TimePoint(std::chrono::seconds(1'900'000'000));
  const fs::path file = dir.path() / "fontsquirrel.json";
  gbtest::write_bytes(file, R"([{"family_name": "Cached", "family_urlname": "cached"}])");
  set_age(file, clock.at - std::chrono::seconds(604'799));
  // Passing false means no forced refresh, so only the file's age decides whether the network is
  // used.
  auto fresh = sources::load_catalog(dir.path(), "fontsquirrel", false, clock);
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(families(*fresh), Strings{"Cached"});
  // An empty request log shows the fresh file answered without any request being made.
  EXPECT_TRUE(web.requests().empty());
  set_age(file, clock.at - std::chrono::seconds(604'800));
  auto stale = sources::load_catalog(dir.path(), "fontsquirrel", false, clock);
  ASSERT_TRUE(stale) << stale.error();
  // The stale file triggers a fetch, and the served catalogue replaces the cached one in the
  // answer.
  EXPECT_EQ(families(*stale), (Strings{"DejaVu Sans", "Cantarell", "No Fonts"}));
  EXPECT_EQ(web.requests().size(), 1u);
  // The fetched text is stored verbatim as the new cache.
  EXPECT_EQ(gbtest::read_bytes(file), fixture_text("fontsquirrel.json"));
}

// ---- downloads ----

TEST(DownloadBytes, AnswersAndTheirTexts) {
  // A 200 answer passes, and each other 2xx or 3xx code here fails with its own "the server
  // answered" text. 4xx and 5xx errors carry the address instead. An empty body fails. Exactly
  // 67,108,864 bytes (64 MiB) is accepted; one byte more is refused. A redirect to https is
  // followed.
  auto& web = gbtest::WebFixture::get();
  struct Case {
    std::string path;
    std::string error;  // "" for success
  } cases[] = {
      {"/bytes/5", ""},
      {"/status/204", "the server answered 204 No Content"},
      {"/status/304", "the server answered 304 Not Modified"},
      {"/status/201", "the server answered 201 Created"},
      {"/status/600", "the server answered 600 <unknown status code>"},
      {"/status/404", "HTTP status client error (404 Not Found) for url (https://cdn.fontshare.com/status/404)"},
      {"/status/500",
       "HTTP status server error (500 Internal Server Error) for url (https://cdn.fontshare.com/status/500)"},
      {"/empty", "the server sent an empty response"},
      {"/bytes/67108864", ""},
      {"/bytes/67108865", "download unexpectedly large"},
      {"/redirect/https", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = webfonts::download_bytes("https://cdn.fontshare.com" + c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      // Only the boundary case checks its length, to prove the whole 64 MiB arrived rather than a
      // truncated body.
      if (c.path == "/bytes/67108864") {
        EXPECT_EQ(r->size(), 67'108'864u);
      }
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
  // A redirect to plain http is refused and reported as a failure to send the request.
  auto plain = webfonts::download_bytes("https://cdn.fontshare.com/redirect/http");
  ASSERT_FALSE(plain);
  EXPECT_TRUE(plain.error().starts_with("error sending request for url (https://cdn.fontshare.com/redirect/http): "));
  // Every request logged so far must carry the same agent string.
  for (const auto& r : web.requests())
    EXPECT_EQ(r.ua, "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) Glyphbarn/1.0.1");
  web.down();
  // With the server down, the error is a send failure, not a status.
  auto down = webfonts::download_bytes("https://cdn.fontshare.com/bytes/5");
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().starts_with("error sending request for url (https://cdn.fontshare.com/bytes/5): "))
      << down.error();
}

TEST(DownloadBytes, StallEndsAtTheTimeLimit) {
  auto& web = gbtest::WebFixture::get();
  // Routes requests to the local server, trusting its CA file, with an 800 ms time limit.
  platform::http::use_test_route({web.port(), web.ca_file().native(), std::chrono::milliseconds(800)});
  auto r = webfonts::download_bytes("https://cdn.fontshare.com/stall");
  // Called before any assertion, so a failing assertion cannot skip restoring the route.
  web.route();
  ASSERT_FALSE(r);
  // The error names the body read, so the limit also ends a stall that happens after the request
  // was sent.
  EXPECT_TRUE(r.error().starts_with("error reading the response body from url (https://cdn.fontshare.com/stall): "))
      << r.error();
}

// ---- the fallback matrix ----

enum class Cache { Fresh, Stale, Missing, Unreadable };
enum class Answer { Ok, NotFound, Html, Down };

// One catalogue source: its id, cache file name, and the host, path and agent its request must
// use.
struct Provider {
  std::string id, file, host, path, ua;
  std::string cached_text;  // a readable cache file with one family, "Cached"
  Strings served;           // families of the server's catalogue, in the loaded order
};

// Google's request uses a shorter agent than the other two. Each cached text holds a single
// family, "Cached". Google's served list includes a non-ASCII name, checking text round-trips
// unchanged.
std::vector<Provider> providers() {
  const std::string mozilla = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) Glyphbarn/1.0.1";
  return {
      {"google",
       "google-fonts.json",
       "fonts.google.com",
       "/metadata/fonts",
       "Glyphbarn/1.0.1",
       google_text(R"({"family": "Cached", "category": "Serif", "fonts": {"400": {}}})"),
       {"Roboto", "Open Sans", "Caveat", "Fira Code",
        "\xC3\x89"
        "b\xC3\xA8"
        "ne Display"}},
      {"fontshare",
       "fontshare.json",
       "api.fontshare.com",
       "/v2/fonts",
       mozilla,
       R"({"fonts": [{"name": "Cached", "slug": "cached", "category": "Sans", "styles": [)" +
           fs_style("//cdn.fontshare.com/wf/C", 400, false, false) + "]}]}",
       {"Clash Display", "Satoshi"}},
      {"fontsquirrel",
       "fontsquirrel.json",
       "www.fontsquirrel.com",
       "/api/fontlist/all",
       mozilla,
       R"([{"family_name": "Cached", "family_urlname": "cached"}])",
       {"DejaVu Sans", "Cantarell", "No Fonts"}},
  };
}

// Covers 3 providers × 4 cache states × 4 answers × 2 refresh settings, 96 runs in all. Each run
// gets a reset server log and a fresh temporary directory.
TEST(CatalogCache, FallbackMatrix) {
  auto& web = gbtest::WebFixture::get();
  platform::SystemClock clock;
  const char* cache_names[] = {"fresh", "stale", "missing", "unreadable"};
  const char* answer_names[] = {"ok", "404", "html", "down"};
  for (const auto& p : providers()) {
    for (int cache = 0; cache < 4; ++cache) {
      for (int answer = 0; answer < 4; ++answer) {
        for (bool refresh : {false, true}) {
          SCOPED_TRACE(p.id + " cache " + cache_names[cache] + ", answer " + answer_names[answer] +
                       (refresh ? ", refresh" : ""));
          web.reset();
          gbtest::TempDir dir;
          const fs::path file = dir.path() / p.file;
          const Cache c = static_cast<Cache>(cache);
          const Answer a = static_cast<Answer>(answer);
          std::string before;
          if (c != Cache::Missing) {
            // The unreadable cache is JSON cut off before its closing brace.
            before = c == Cache::Unreadable ? std::string("{\"not\": \"a catalogue\"") : p.cached_text;
            gbtest::write_bytes(file, before);
            // Eight days old, one day past the seven-day limit.
            if (c == Cache::Stale) set_age(file, std::chrono::system_clock::now() - std::chrono::hours(24 * 8));
          }
          if (a == Answer::NotFound) web.override_path(p.path, {{"status", 404}});
          if (a == Answer::Html) web.override_path(p.path, {{"html", true}});
          if (a == Answer::Down) web.down();

          auto result = sources::load_catalog(dir.path(), p.id, refresh, clock);
          // Restored right after loading, so an assertion that stops the run cannot leave the
          // override or outage in place.
          web.route();

          // Only a fresh cache without a forced refresh answers alone. A stale cache, or a forced
          // refresh, always tries the server first.
          const bool from_cache_first = c == Cache::Fresh && !refresh;
          const bool readable_cache = c == Cache::Fresh || c == Cache::Stale;
          // The request log: one request with the provider's agent, unless the cache answered
          // first or the server was down.
          auto log = web.requests();
          // A down server logs nothing, so a failed connection counts as no request.
          ASSERT_EQ(log.size(), (from_cache_first || a == Answer::Down) ? 0u : 1u);
          if (!log.empty()) {
            EXPECT_EQ(log[0].host, p.host);
            EXPECT_EQ(log[0].path, p.path);
            // Only Fontshare sends a query, asking for up to 500 fonts.
            EXPECT_EQ(log[0].query, p.id == "fontshare" ? "limit=500" : "");
            EXPECT_EQ(log[0].ua, p.ua);
          }
          if (from_cache_first) {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(families(*result), Strings{"Cached"});
            // Answering from cache leaves the file byte for byte as written.
            EXPECT_EQ(gbtest::read_bytes(file), before);
            continue;
          }
          if (a == Answer::Ok) {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(families(*result), p.served);
            // Google's cached bytes are compared against a fixture named differently from its
            // cache file.
            EXPECT_EQ(gbtest::read_bytes(file), fixture_text(p.id == "google" ? "google-metadata.txt" : p.file));
            continue;
          }
          // The fetch failed or did not read; the file is never rewritten then.
          if (c == Cache::Missing) {
            // A failed fetch never creates a cache file that was missing.
            EXPECT_FALSE(fs::exists(file));
          } else {
            EXPECT_EQ(gbtest::read_bytes(file), before);
          }
          // For Google, fetched HTML that fails to read is itself the answer, even over a readable
          // cache. For the other two sources, such an answer falls back to the cache.
          if (p.id == "google" && a == Answer::Html) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), "unexpected catalog format") << "a fetched text that does not read is the answer";
            continue;
          }
          // A readable cache (fresh with a forced refresh, or stale) rescues every remaining
          // failure.
          if (readable_cache) {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(families(*result), Strings{"Cached"});
            continue;
          }
          ASSERT_FALSE(result);
          // With no usable cache, the error names the cause. A 404 carries the full address,
          // including Fontshare's query. HTML from a non-Google source reads as an unexpected
          // response. A down server gives a send failure.
          std::string cause = a == Answer::Html ? "unexpected response"
                              : a == Answer::NotFound
                                  ? "HTTP status client error (404 Not Found) for url (https://" + p.host + p.path +
                                        (p.id == "fontshare" ? "?limit=500" : "") + ")"
                                  : "error sending request for url (";
          // Google's failures use their own prefix; the other sources share one.
          std::string prefix = p.id == "google" ? "Couldn't load Google Fonts: " : "Couldn't load the catalog: ";
          EXPECT_TRUE(result.error().starts_with(prefix + cause)) << result.error();
        }
      }
    }
  }
}

TEST(CatalogCache, UnknownSources) {
  platform::SystemClock clock;
  gbtest::TempDir dir;
  // Ids match exactly: case, surrounding spaces and unlisted names are all refused, and the empty
  // id's message ends in a bare space.
  for (const char* id : {"Google", " google", "google ", "", "adobe"}) {
    auto r = sources::load_catalog(dir.path(), id, false, clock);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string("unknown font source ") + id);
  }
}

// A write that fails midway (the file-size limit) leaves no temporary file and the old file
// whole; the fetched catalogue is still the answer.
TEST(CatalogCache, FailedWriteKeepsTheOldFile) {
  auto& web = gbtest::WebFixture::get();
  platform::SystemClock clock;
  for (const auto& p : providers()) {
    SCOPED_TRACE(p.id);
    gbtest::TempDir dir;
    const fs::path file = dir.path() / p.file;
    gbtest::write_bytes(file, p.cached_text);
    // Thirty days old, so every provider fetches.
    set_age(file, std::chrono::system_clock::now() - std::chrono::hours(24 * 30));
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Ignoring SIGXFSZ makes a write past the size limit fail with an error instead of ending the
    // process.
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // A 64-byte limit makes writing the fetched catalogue fail partway.
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit and the handler are restored on the next lines, before any assertion can return
    // early.
    auto result = sources::load_catalog(dir.path(), p.id, false, clock);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_handler);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(families(*result), p.served);
    // The old cache survives byte for byte, while the answer is still the fetched catalogue.
    EXPECT_EQ(gbtest::read_bytes(file), p.cached_text);
    // The directory holds only the cache file, so the partial write left no temporary file behind.
    EXPECT_EQ(gbtest::tree(dir.path()), Strings{p.file});
  }
  // One fetch per provider, three in all.
  EXPECT_EQ(web.requests().size(), 3u);
}

}  // namespace
