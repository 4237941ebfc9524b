// The pieces of a web-font kit: names, escapes, style-sheet blocks, the specimen page, subset
// choices, the request reader and the per-face checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kit/convert.h"
#include "kit/export.h"
#include "kit/kit_text.h"
#include "kit/subsets.h"
#include "library/faces.h"
#include "support/files.h"
#include "support/test_app.h"
#include "util/json.h"

namespace fs = std::filesystem;
using namespace glyphbarn_lib;
using namespace glyphbarn_lib::kit;
using util::json::Json;
using util::json::OJson;

namespace {

OJson axes(const char* text) { return *util::json::parse_strict_ordered(text); }

}  // namespace

// Each row pins one slug rule: letters are lowercased; any run of other characters becomes a
// single dash; dashes at either end are dropped; letters outside ASCII are removed rather than
// replaced. For example "  Acme--Sans!!  " gives "acme-sans", and "A_b.c/..d" gives "a-b-c-d", so
// dots and slashes never reach a file name.
TEST(KitSlug, AsciiLettersAndDigitsBetweenSingleDashes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Acme Sans Pro", "acme-sans-pro"},
      {"  Acme--Sans!!  ", "acme-sans"},
      {"AcmeSans-BoldItalic", "acmesans-bolditalic"},
      {"\xC3\x89migr\xC3\xA9 2", "migr-2"},              // Émigré 2
      {"\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1", ""},  // Ωμέγα: no fallback
      {"", ""},
      {"Acme Serif 4", "acme-serif-4"},
      {"A_b.c/..d", "a-b-c-d"},  // nothing of a path survives
  };
  // The input is streamed into the failure message so a failing row names its own case.
  for (const auto& c : cases) EXPECT_EQ(kit_slug(c.in), c.out) << c.in;
}

// One KitFileNames keeps state across all claims, so the rows depend on their order. Face 2 slugs
// to "acme-regular", which face 1 already holds, so it gets "-2". Face 3's own slug
// "acme-regular-2" now belongs to face 2, so it becomes "acme-regular-2-2". A repeated claim by
// the same id returns its earlier name. An empty PostScript slug falls back to family plus style.
// When every slug is empty the name is "font", then "font-2".
TEST(KitFileNames, SlugThenFallbacksThenNumbered) {
  KitFileNames names;
  struct Claim {
    std::int64_t id;
    const char *ps, *family, *style, *expect;
  } claims[] = {
      {1, "Acme-Regular", "Acme", "Regular", "acme-regular"},
      {2, "Acme_Regular", "Acme", "Bold", "acme-regular-2"},       // same slug, another face
      {3, "Acme-Regular-2", "Acme", "Black", "acme-regular-2-2"},  // its own slug is taken
      {1, "Acme-Regular", "Acme", "Regular", "acme-regular"},      // the same face again
      {4, "\xCE\xA9", "Kit Greek", "Italic", "kit-greek-italic"},  // PostScript slug empty
      {5, "", "\xCE\xA9", "\xCE\xA9", "font"},                     // every slug empty
      {6, "", "\xCE\xA9", "\xCE\x91", "font-2"},
      {2, "Acme_Regular", "Acme", "Bold", "acme-regular-2"},
  };
  // The id goes into the message because several rows share the same names.
  for (const auto& c : claims) EXPECT_EQ(names.claim(c.id, c.ps, c.family, c.style), c.expect) << c.id;
}

// CSS escaping puts a backslash before a quote or backslash and turns each CR, LF or FF into a
// space, so "\r\n" becomes two spaces. HTML escaping rewrites & < > and the double quote, and
// leaves backslashes, apostrophes and line breaks alone. Existing entity text is escaped again, so
// "&lt;" becomes "&amp;lt;".
TEST(KitEscapes, CssStringAndHtml) {
  struct Case {
    const char *in, *css, *html;
  } cases[] = {
      {"A\"B", "A\\\"B", "A&quot;B"},
      {"A\\B", "A\\\\B", "A\\B"},
      {"\\\"", "\\\\\\\"", "\\&quot;"},
      {"a\r\nb\fc", "a  b c", "a\r\nb\fc"},  // every CSS line break ends a string
      {"A&B <C>", "A&B <C>", "A&amp;B &lt;C&gt;"},
      {"&lt;", "&lt;", "&amp;lt;"},
      {"it's", "it's", "it's"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(css_string_escape(c.in), c.css) << c.in;
    EXPECT_EQ(html_escape(c.in), c.html) << c.in;
  }
}

// weight_text uses the first array element that is an object tagged exactly "wght"; the
// non-objects, "WGHT" and the untagged element are all skipped. A missing or non-number min or max
// falls back to 100 or 900, so the string "1" gives 100. When there is no such axis, or the axes
// value is not an array, the weight class is printed alone. Numbers print shortest, with 1e21
// written out in full digits.
TEST(KitWeightText, FirstWghtAxisElseWeightClass) {
  struct Case {
    const char* axes;
    std::uint32_t weight;
    const char* expect;
  } cases[] = {
      {R"([{"tag":"wght","min":100.0,"default":400.0,"max":900.0}])", 400, "100 900"},
      {R"([{"tag":"wght","min":62.5}])", 400, "62.5 900"},
      {R"([{"tag":"wght","max":700}])", 400, "100 700"},
      {R"([{"tag":"wght","min":"1","max":null}])", 400, "100 900"},
      {R"([{"tag":"wdth","min":75.0,"max":100.0}])", 500, "500"},
      {R"([1, "wght", {"tag":"WGHT","min":1}, {"min":2}, {"tag":"wght","min":0.1,"max":1000}, {"tag":"wght","min":5}])",
       400, "0.1 1000"},
      {R"({"tag":"wght","min":1,"max":2})", 300, "300"},
      {"null", 700, "700"},
      {"[]", 0, "0"},
      {R"([{"tag":"wght","min":-0.5,"max":1e21}])", 400, "-0.5 1000000000000000000000"},
  };
  // The failure message shows the axes text, since several rows share a weight.
  for (const auto& c : cases) EXPECT_EQ(weight_text(axes(c.axes), c.weight), c.expect) << c.axes;
}

// The family is CSS-escaped, so the form feed becomes a space. The file name gets a "fonts/"
// prefix. Italic selects "italic" and anything else "normal". font-weight comes from weight_text,
// so null axes yield the class 700 and a wght axis yields "100 900". The unicode-range line
// follows font-display only when a value is passed.
TEST(KitFontFaceBlock, LinesAndOptionalUnicodeRange) {
  library::FaceInfo face;
  face.family = "A \"B\"\f";
  face.weight = 700;
  face.italic = true;
  face.axes = nullptr;
  // With no range given, the block has no unicode-range line at all.
  EXPECT_EQ(font_face_block(face, "a-bold.woff2", std::nullopt),
            "@font-face {\n"
            "  font-family: \"A \\\"B\\\" \";\n"
            "  src: url(\"fonts/a-bold.woff2\") format(\"woff2\");\n"
            "  font-weight: 700;\n"
            "  font-style: italic;\n"
            "  font-display: swap;\n"
            "}\n"
            "\n");
  face.italic = false;
  // Replacing the axes switches font-weight from the class to the axis range.
  face.axes = axes(R"([{"tag":"wght","min":100.0,"default":400.0,"max":900.0}])");
  EXPECT_EQ(font_face_block(face, "v.woff2", "U+0000-00FF, U+0041"),
            "@font-face {\n"
            "  font-family: \"A \\\"B\\\" \";\n"
            "  src: url(\"fonts/v.woff2\") format(\"woff2\");\n"
            "  font-weight: 100 900;\n"
            "  font-style: normal;\n"
            "  font-display: swap;\n"
            "  unicode-range: U+0000-00FF, U+0041;\n"
            "}\n"
            "\n");
  // Subset to nothing but an empty set of extra characters: the line is there, empty.
  EXPECT_NE(font_face_block(face, "v.woff2", "").find("  font-display: swap;\n  unicode-range: ;\n}\n"),
            std::string::npos);
}

// With no entries the page is only the head, so its text is a prefix of every longer page up to
// the closing line.
TEST(KitSpecimen, HeadEntriesAndHeadings) {
  const std::string head = write_specimen_html({});
  const std::string close = "</body></html>\n";
  ASSERT_TRUE(head.ends_with("<h1 style=\"font-size:18px\">Type specimen</h1>\n" + close));
  // Fixing the newline count keeps the head a stable size, which the body slice below relies on.
  EXPECT_EQ(std::count(head.begin(), head.end(), '\n'), 11);  // ten head lines and the closing line
  EXPECT_TRUE(head.starts_with("<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"));

  // A, A, B, A: a heading whenever the family differs from the previous entry's.
  auto page = write_specimen_html({{"A", "Regular", 400, false},
                                   {"A", "Bold", 700, true},
                                   {"B", "Regular", 400, false},
                                   {"A", "Black", 900, false}});
  // Dropping the shared head (everything before the closing line) leaves only the entries' markup
  // to search.
  std::string body = page.substr(head.size() - close.size());
  std::vector<std::string> headings;
  for (std::size_t at = 0; (at = body.find("<h2>", at)) != std::string::npos; ++at)
    headings.push_back(body.substr(at + 4, body.find("</h2>", at) - at - 4));
  // A family reappearing after another gets a second heading, so grouping follows adjacency, not
  // distinct families.
  EXPECT_EQ(headings, (std::vector<std::string>{"A", "B", "A"}));
  // The span shows style, a middle dot and weight; the paragraph's inline style quotes the family
  // as &quot; and carries weight and style.
  EXPECT_NE(body.find("<div class=\"s\"><span>Bold \u00B7 700</span><p style=\"font-family:&quot;A&quot;;"
                      "font-weight:700;font-style:italic\" contenteditable>The quick brown fox jumps over the "
                      "lazy dog</p></div>\n"),
            std::string::npos);

  // Names from fonts stay text: in the heading, the span and the style attribute.
  auto hostile = write_specimen_html({{"X\"</h2><script>\f", "<b>&", 400, false}});
  EXPECT_NE(hostile.find("<h2>X&quot;&lt;/h2&gt;&lt;script&gt;\f</h2>\n"), std::string::npos);
  EXPECT_NE(hostile.find("<span>&lt;b&gt;&amp; \u00B7 400</span>"), std::string::npos);
  // In the style attribute the family is CSS-escaped first (quote to backslash-quote, form feed to
  // space) and then HTML-escaped. In the heading only HTML escaping applies, so the form feed
  // survives there.
  EXPECT_NE(hostile.find("font-family:&quot;X\\&quot;&lt;/h2&gt;&lt;script&gt; &quot;;"), std::string::npos);
  EXPECT_EQ(hostile.find("<script>"), std::string::npos);
}

// An empty list, or any exact "all", gives nullopt, meaning no subsetting. Otherwise the known
// names come back once each, in table order, so "greek, latin" yields latin then greek. Unknown
// names are dropped, which makes a list of only unknown names an empty vector, distinct from
// nullopt. Matching is case-sensitive, so "ALL" is not "all".
TEST(KitSubsets, ChoiceFollowsTheTable) {
  const std::string_view latin = kSubsetTable[0].ranges, latin_ext = kSubsetTable[1].ranges,
                         greek = kSubsetTable[3].ranges;
  using V = std::vector<std::string_view>;
  struct Case {
    std::vector<std::string> names;
    std::optional<V> expect;
  } cases[] = {
      {{}, std::nullopt},
      {{"all"}, std::nullopt},
      {{"latin", "all"}, std::nullopt},
      {{"greek", "latin"}, V{latin, greek}},
      {{"latin", "latin"}, V{latin}},
      {{"latin-ext", "arabic", "latin"}, V{latin, latin_ext}},
      {{"arabic"}, V{}},
      {{"Latin", "ALL"}, V{}},
  };
  // PrintToString lets the message show the whole name list.
  for (const auto& c : cases) EXPECT_EQ(choose_subsets(c.names), c.expect) << ::testing::PrintToString(c.names);
}

// code_point_set sorts and deduplicates and keeps white space (space, no-break space). range_text
// keeps the extra characters' order and repeats, skips white space, and writes each code point as
// U+ with at least four hex digits.
TEST(KitSubsets, CodePointSetAndRangeText) {
  using CP = std::vector<std::uint32_t>;
  // Extra characters alone (a subset list of unknown names): white space counts for the set.
  EXPECT_EQ(code_point_set({}, "AA b"), (CP{0x20, 0x41, 0x62}));
  EXPECT_EQ(range_text({}, "AA b"), "U+0041, U+0041, U+0062");
  EXPECT_EQ(range_text({}, "\t\u00A0\u3000x\U0001F600"), "U+0078, U+1F600");
  EXPECT_EQ(code_point_set({}, "\U0001F600\u00A0"), (CP{0xA0, 0x1F600}));

  const std::vector<std::string_view> latin{kSubsetTable[0].ranges};
  // Extra characters are appended after the subset ranges, separated by ", ".
  EXPECT_EQ(range_text(latin, "AA b"), std::string(kSubsetTable[0].ranges) + ", U+0041, U+0041, U+0062");
  // With no extra characters the table text comes back unchanged, with no trailing separator.
  EXPECT_EQ(range_text(latin, ""), kSubsetTable[0].ranges);
  CP set = code_point_set(latin, "\u4E00");
  EXPECT_TRUE(std::is_sorted(set.begin(), set.end()));
  // No two neighbours are equal, so a code point found both in the ranges and in the extra text is
  // stored once.
  EXPECT_EQ(std::adjacent_find(set.begin(), set.end()), set.end());
  EXPECT_EQ(set.size(), 256u + 1 + 2 + 2 + 1 + 1 + 1 + 1 + 1 + 1 + 0x70 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1);
  for (std::uint32_t c : {0x00u, 0xFFu, 0x131u, 0x2000u, 0x206Fu, 0xFEFFu, 0xFFFDu, 0x4E00u})
    EXPECT_TRUE(std::binary_search(set.begin(), set.end(), c)) << std::hex << c;
  // 0x100 is missing while 0x131 is present, so the set is built range by range, not as one span.
  EXPECT_FALSE(std::binary_search(set.begin(), set.end(), 0x100u));

  // Items that are not "U+..." or do not parse are skipped; a reversed range adds nothing.
  EXPECT_EQ(code_point_set({"U+0041-0043, 0044, U+zz, U+0050-004F,  U+0060 ,U+0070-"}, ""),
            (CP{0x41, 0x42, 0x43, 0x60}));
}

// The object form reads the camelCase key extraChars and ignores unknown keys. The array form is
// positional and needs exactly four elements; the third is the extra text, since a null dest is
// refused.
TEST(KitRequestReader, KeysTypesAndDefaults) {
  auto ok = read_kit_request(
      Json::parse(R"({"families":["A","B"],"subsets":["latin"],"dest":"/tmp/x","other":1,"extraChars":"xy"})"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->families, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(ok->subsets, (std::vector<std::string>{"latin"}));
  EXPECT_EQ(ok->extra_chars, "xy");
  EXPECT_EQ(ok->dest, "/tmp/x");
  // extraChars may be absent or null; both give an empty string.
  for (const char* absent : {R"({"families":[],"subsets":[],"dest":"d"})",
                             R"({"families":[],"subsets":[],"dest":"d","extraChars":null})", R"([[],[],null,"d"])"}) {
    auto r = read_kit_request(Json::parse(absent));
    ASSERT_TRUE(r) << absent << ": " << r.error();
    EXPECT_EQ(r->extra_chars, "") << absent;
  }
  struct Case {
    const char *json, *error;
  } cases[] = {
      {R"({"subsets":[],"dest":"d"})", "missing field `families`"},
      {R"({"families":[],"dest":"d"})", "missing field `subsets`"},
      {R"({"families":[],"subsets":[]})", "missing field `dest`"},
      {R"({"families":"A","subsets":[],"dest":"d"})", "invalid type: string \"A\", expected a list of strings"},
      {R"({"families":[1],"subsets":[],"dest":"d"})", "invalid type: integer `1`, expected a string"},
      {R"({"families":[],"subsets":[],"dest":"d","extraChars":5})", "invalid type: integer `5`, expected a string"},
      {R"({"families":[],"subsets":[],"dest":null})", "invalid type: null, expected a string"},
      {R"("kit")", "invalid type: string \"kit\", expected struct KitRequest"},
      {R"([[],[]])", "invalid length 2, expected struct KitRequest with 4 elements"},
  };
  for (const auto& c : cases) {
    auto r = read_kit_request(Json::parse(c.json));
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error(), c.error) << c.json;
  }
}

// A face index past the data's faces, an OS/2 table that is too short, and unreadable bytes all
// judge the face unrestricted.
TEST(KitFaceChecks, EmbeddingPermission) {
  struct Case {
    const char* fixture;
    std::uint32_t index;
    bool restricted;
  } cases[] = {
      {"fonts/kit/embed_0002.ttf", 0, true},   {"fonts/kit/embed_0102.ttf", 0, true},
      {"fonts/kit/embed_0006.ttf", 0, false},  {"fonts/kit/embed_0008.ttf", 0, false},
      {"fonts/kit/embed_0002.ttf", 1, false},  // no such face: not judged
      {"fonts/os2_short.ttf", 0, false},       // OS/2 shorter than 78 bytes
      {"fonts/random_11_bytes.bin", 0, false}, {"fonts/kit/coll_two.ttc", 1, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(embedding_restricted(gbtest::read_bytes(gbtest::fixture(c.fixture)), c.index), c.restricted) << c.fixture;
}

TEST(KitFaceChecks, SfntHeaderBeforeSubsetting) {
  // Builds a 12-byte header: four version bytes, a big-endian table count, then six zero bytes.
  auto header = [](std::string version, std::uint16_t tables) {
    return version + std::string{char(tables >> 8), char(tables & 0xFF)} + std::string(6, '\0');
  };
  const std::string ttf_version("\0\1\0\0", 4);
  EXPECT_EQ(sfnt_header_fault(header(ttf_version, 0)), std::nullopt);
  // Each table directory entry is 16 bytes, so one table with 16 more bytes passes and with 15
  // fails. "true" passes the version check, as the next case's directory error shows.
  EXPECT_EQ(sfnt_header_fault(header("OTTO", 1) + std::string(16, '\0')), std::nullopt);
  EXPECT_EQ(sfnt_header_fault(header("true", 1) + std::string(15, '\0')),
            "the table directory of 1 tables runs past the end of the data");
  // A collection header is refused here, so collections are not accepted as a single sfnt.
  EXPECT_EQ(sfnt_header_fault(header("ttcf", 0)), "unknown sfnt version 0x74746366");
  EXPECT_EQ(sfnt_header_fault("wOF2"), "the data is shorter than the 12-byte sfnt header (4 bytes)");
  EXPECT_EQ(sfnt_header_fault(header(ttf_version, 0xFFFF)),
            "the table directory of 65535 tables runs past the end of the data");
}

// The second, shorter write leaves only "short", so the file is truncated, not overwritten in
// place. A missing parent folder is not created, and errors carry the system message and errno.
TEST(KitWriteFile, CreatesTruncatesAndReportsTheSystemError) {
  gbtest::TempDir dir;
  const fs::path file = dir.path() / "a.css";
  ASSERT_TRUE(write_file(file, "long first text"));
  ASSERT_TRUE(write_file(file, "short"));
  EXPECT_EQ(gbtest::read_bytes(file), "short");
  auto missing = write_file(dir.path() / "no" / "a.css", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  fs::create_directory(dir.path() / "folder");
  auto folder = write_file(dir.path() / "folder", "x");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
}
