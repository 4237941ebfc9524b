// The face reader over the committed fixture fonts (one per rule) and the Debian fonts installed
// by scripts/install-deps.
#include "fontfile/face_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fontfile/glyph_outline.h"
#include "fontfile/sfnt_cmap.h"
#include "support/files.h"
#include "support/test_app.h"

namespace {

using namespace glyphbarn_lib::library;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Returns the whole fixture file as a string; tests that open a FontFace keep this string in a
// local variable so the bytes stay alive while the face is used.
std::string font_bytes(const std::string& name) { return gbtest::read_bytes(gbtest::fixture("fonts/" + name)); }

// Reads a fixture that should hold exactly one face. It uses non-fatal EXPECT checks because
// ASSERT cannot be used in a function that returns a value. When the read fails it returns a
// default ParsedFace, so the caller's own checks fail by mismatch.
ParsedFace only_face(const std::string& name) {
  auto faces = read_faces(font_bytes(name));
  // The ternary reads faces.error() only when there is no value, since the error exists only on
  // the failure path.
  EXPECT_TRUE(faces.has_value()) << name << ": " << (faces ? "" : faces.error());
  if (!faces) return {};
  EXPECT_EQ(faces->size(), 1u) << name;
  return faces->front();
}

// Root for the installed-font tests. They join relative paths onto it and either fail or skip when
// a file is absent.
const std::filesystem::path kSystemFonts = "/usr/share/fonts";

// --- Container errors ------------------------------------------------------------------------

struct ErrorCase {
  const char* fixture;
  const char* error;
};

// Each instance reads one fixture and compares the exact error text, so rewording a message breaks
// these cases.
class ContainerErrors : public ::testing::TestWithParam<ErrorCase> {};

// A container error rejects the file outright: no faces come back. A collection with one bad
// member behaves differently and keeps its readable members.
TEST_P(ContainerErrors, FailTheWholeFile) {
  auto faces = read_faces(font_bytes(GetParam().fixture));
  ASSERT_FALSE(faces.has_value());
  EXPECT_EQ(faces.error(), GetParam().error);
}

// The three collection fixtures all share one message. The error text alone therefore cannot tell
// them apart. The signature error reports the leading four bytes as a hexadecimal number.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, ContainerErrors,
    ::testing::Values(ErrorCase{"random_11_bytes.bin",
                                "not a font: the data is shorter than the 12-byte header (11 bytes)"},
                      ErrorCase{"outline_rect_I.woff2", "not a font: unknown signature 0x774F4632"},
                      ErrorCase{"ttc_count0.ttc", "empty font collection"},
                      ErrorCase{"ttc_count_past_table.ttc", "empty font collection"},
                      ErrorCase{"ttc_no_member_opens.ttc", "empty font collection"}));

// The byte count in the message is the real input length, so an empty view reports 0 bytes.
TEST(ReadFaces, EmptyAndTwelveByteInputs) {
  EXPECT_EQ(read_faces(std::string_view()).error(),
            "not a font: the data is shorter than the 12-byte header (0 bytes)");
  // Exactly 12 bytes passes the length check, so the signature check is what rejects this input.
  EXPECT_EQ(read_faces(std::string_view("wOFFxxxxxxxx")).error(), "not a font: unknown signature 0x774F4646");
  // A bare header with no tables is still a font: every field takes its default.
  auto faces = read_faces(std::string("OTTO\0\0\0\0\0\0\0\0", 12));
  ASSERT_TRUE(faces.has_value());
  // With no name table, the family falls back to "Untitled". With no cmap, classification falls to
  // "Symbol", matching the no_cmap.ttf classification case.
  EXPECT_EQ(faces->at(0).family, "Untitled");
  EXPECT_EQ(faces->at(0).classification, "Symbol");
}

// face_index is the member's position in the collection, not in the result. A skipped member
// therefore leaves a gap: indices 0 then 2.
TEST(ReadFaces, CollectionSkipsADamagedMember) {
  auto faces = read_faces(font_bytes("ttc_damaged_middle.ttc"));
  ASSERT_TRUE(faces.has_value());
  ASSERT_EQ(faces->size(), 2u);
  EXPECT_EQ(faces->at(0).face_index, 0u);
  EXPECT_EQ(faces->at(0).family, "Member A");
  EXPECT_EQ(faces->at(1).face_index, 2u);
  EXPECT_EQ(faces->at(1).family, "Member C");

  // The intact three-member file shows that the same middle member reads as index 1 when it is
  // undamaged.
  auto all = read_faces(font_bytes("ttc_three.ttc"));
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ(all->at(1).family, "Member B");
  EXPECT_EQ(all->at(1).face_index, 1u);
}

TEST(ReadFaces, TableRunningPastTheFileIsAbsent) {
  std::string data = font_bytes("os2_weight1200_width4.ttf");
  // Find the OS/2 record and make its length run one byte past the end of the file.
  auto face = sfnt::FontFace::open(sfnt::as_bytes(data), 0, 0);
  ASSERT_TRUE(face.has_value());
  // rec becomes the byte position of the OS/2 record: a 12-byte header, then 16-byte records.
  // Position 0 can never be a record, so it also means "not found".
  std::size_t rec = 0;
  for (std::size_t i = 0; i < face->records().size(); ++i)
    if (face->records()[i].tag == sfnt::make_tag('O', 'S', '/', '2')) rec = 12 + 16 * i;
  ASSERT_NE(rec, 0u);
  std::uint32_t offset = face->records()[rec / 16].offset;  // (12 + 16 i) / 16 == i
  // This length makes offset + length equal the file size plus one, exactly one byte past the end.
  std::uint32_t length = std::uint32_t(data.size() - offset + 1);
  // The length field is the last four bytes of the 16-byte record (tag, checksum, offset, length).
  // It is written big-endian, most significant byte first.
  for (int k = 0; k < 4; ++k) data[rec + 12 + k] = char(length >> (24 - 8 * k));
  auto faces = read_faces(data);
  ASSERT_TRUE(faces.has_value());
  EXPECT_EQ(faces->at(0).weight, 400);  // from head, not a truncated OS/2
  // Width also falls back to 100 once the over-long OS/2 table is treated as absent.
  EXPECT_EQ(faces->at(0).width, 100);
}

TEST(ReadFaces, CollectionMembersPastTheLimitAreNotRead) {
  // 70,000 members, all pointing at one empty font header after the offset table.
  const std::uint32_t members = 70000;
  std::string data = "ttcf";
  // The collection version field, 1.0, in four bytes.
  data += std::string("\0\1\0\0", 4);
  // The member count, written big-endian.
  for (int shift = 24; shift >= 0; shift -= 8) data += char(members >> shift);
  // Member data starts after the 12-byte collection header and one 4-byte offset per member. For
  // 70000 members that is 12 + 280000 = 280012.
  const std::uint32_t header_at = 12 + 4 * members;
  for (std::uint32_t i = 0; i < members; ++i)
    for (int shift = 24; shift >= 0; shift -= 8) data += char(header_at >> shift);
  // This 12-byte empty font reads as a valid face on its own, as the EmptyAndTwelveByteInputs test
  // shows.
  data += std::string("OTTO\0\0\0\0\0\0\0\0", 12);
  auto faces = read_faces(data);
  ASSERT_TRUE(faces.has_value());
  // Members past the limit are dropped rather than failing the file. The last face index is the
  // limit minus one, so the kept members are the first ones, in order.
  EXPECT_EQ(faces->size(), sfnt::kMaxCollectionMembers);
  EXPECT_EQ(faces->back().face_index, sfnt::kMaxCollectionMembers - 1);
}

// --- Names -----------------------------------------------------------------------------------

struct NameCase {
  std::uint16_t id;
  const char* expected;
  const char* why;
};

TEST(FontLocalizedString, RecordChoiceAndDecoding) {
  // Each name ID in this fixture exercises one record-choice or decoding rule, as its why text
  // describes.
  std::string data = font_bytes("name_choice.ttf");
  auto face = sfnt::FontFace::open(sfnt::as_bytes(data), 0, 0);
  ASSERT_TRUE(face.has_value());
  const NameCase cases[] = {
      {256, "en-US", "en-US is taken even after other languages"},
      {257, "mac-en", "without en-US, the first en (Macintosh English)"},
      {258, "unicode-platform", "without English, the first unidentified language"},
      {259, "fr", "nothing better: the first record"},
      {260, "Caf\u00e9 \u2022", "Mac Roman"},
      {261, "\uFFFDA\uFFFD", "unpaired surrogates"},
      {262, "Name", "Unicode White_Space trimmed"},
      {263, "", "an encoding that is not decoded"},
      {265, "tagged en", "format-1 language-tag records"},
      {266, "", "a string past the end of the table"},
      {999, "", "no record"},
  };
  for (const auto& c : cases) {
    // Each lookup here passes a one-ID list. Lists with more than one ID are checked below.
    EXPECT_EQ(font_localized_string(*face, {c.id}), c.expected) << c.id << ": " << c.why;
  }
  // The first ID with any record wins, even when its text is empty.
  EXPECT_EQ(font_localized_string(*face, {263, 264}), "");
  // ID 999 has no record at all, so the lookup moves on to 264 and returns its text.
  EXPECT_EQ(font_localized_string(*face, {999, 264}), "next id");
}

TEST(ReadFaces, NameDefaults) {
  // ID 16 holds only spaces: "Untitled" (ID 1 is not consulted); no style, no PostScript name.
  auto f = only_face("name_choice.ttf");
  EXPECT_EQ(f.family, "Untitled");
  EXPECT_EQ(f.style, "Regular");
  EXPECT_EQ(f.ps_name, "-");
  EXPECT_EQ(f.version, "3");  // "Version " twice, then 3
  // A missing full name stays empty; unlike family and style, it gets no default.
  EXPECT_EQ(f.full_name, "");

  auto g = only_face("name_no_family.ttf");
  EXPECT_EQ(g.family, "Untitled");
  EXPECT_EQ(g.designer, "Only a designer");
  // The "-" placeholder is used even though the family defaulted to "Untitled", so the PostScript
  // name is not built from that default.
  EXPECT_EQ(g.ps_name, "-");

  auto h = only_face("outline_rect_I.ttf");
  EXPECT_EQ(h.family, "Fixture");
  // Removing the spaces matters because the joined name contains none.
  EXPECT_EQ(h.ps_name, "Fixture-Regular");  // joined from ID 1 and 2, spaces removed
}

// Only whole "Version " prefixes at the very start are stripped, and the match is case-sensitive.
// Stripping repeats while the prefix recurs. Nothing is trimmed afterwards: "Version  2" keeps "
// 2", and a prefix later in the text stays.
TEST(VersionText, LeadingPrefixesOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"Version 1.000", "1.000"}, {"Version Version 3", "3"},         {"version 1.0", "version 1.0"},
      {"Version ", ""},           {"1.0 Version 2", "1.0 Version 2"}, {"Version  2", " 2"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(version_text(in), out) << in;
}

// --- Style attributes, counts, features, axes -------------------------------------------------

struct StyleCase {
  const char* fixture;
  std::uint16_t weight, width;
  bool italic;
  float x_height;
};

class StyleAttributes : public ::testing::TestWithParam<StyleCase> {};

// x_height is a fraction of the em, for example 512 / 1024 = 0.5. It is 0 when no x-height is
// available.
TEST_P(StyleAttributes, FromOs2OrHead) {
  const auto& c = GetParam();
  auto f = only_face(c.fixture);
  EXPECT_EQ(f.weight, c.weight);
  EXPECT_EQ(f.width, c.width);
  EXPECT_EQ(f.italic, c.italic);
  EXPECT_FLOAT_EQ(f.x_height, c.x_height);
}

// The expected values show the mapping rules. A weight class of 0 reads as 1 and 1200 as 1000.
// Width classes map to percentages: 2 gives 63, 4 gives 88, 9 gives 200. A head-only bold face
// gets 700.
INSTANTIATE_TEST_SUITE_P(Fixtures, StyleAttributes,
                         ::testing::Values(StyleCase{"os2_weight0_width2.ttf", 1, 63, false, 0.5f},
                                           StyleCase{"os2_weight1200_width4.ttf", 1000, 88, false, 0.5f},
                                           StyleCase{"os2_oblique_width9.ttf", 400, 200, true, 0.5f},
                                           StyleCase{"os2_version1.ttf", 400, 100, false, 0.0f},
                                           StyleCase{"os2_xheight_italic.ttf", 400, 100, true, 0.5f},  // 512 / 1024
                                           StyleCase{"head_bold_italic.ttf", 700, 100, true, 0.0f},
                                           StyleCase{"os2_short.ttf", 700, 100, false, 0.0f}));

TEST(ReadFaces, FeatureTagsSortedWithoutRepeats) {
  std::string data = font_bytes("features.ttf");
  auto face = sfnt::FontFace::open(sfnt::as_bytes(data), 0, 0);
  ASSERT_TRUE(face.has_value());
  // The raw collection keeps table order and repeats. A non-printable tag byte is shown as a
  // {0x..} escape.
  EXPECT_THAT(collect_feature_tags(*face), ElementsAre("liga", "kern", "liga", "ss{0x01}x", "kern", "mark"));
  // ParsedFace::features is the same set, sorted and without repeats.
  EXPECT_THAT(only_face("features.ttf").features, ElementsAre("kern", "liga", "mark", "ss{0x01}x"));
  // A GSUB feature list whose records do not fit contributes nothing; GPOS still does.
  EXPECT_THAT(only_face("features_gsub_cut.ttf").features, ElementsAre("kern"));
}

TEST(ReadFaces, AxesSkipUnreadableRecords) {
  auto f = only_face("fvar_damaged.ttf");
  // Unreadable axis records are skipped and reading continues with the next one. Fractional values
  // such as 75.5 and -10.5 come through unrounded, and a control byte in a tag is escaped.
  EXPECT_THAT(f.axes, ElementsAre(AxisInfo{"wght", 100, 400, 900}, AxisInfo{"wd{0x7F}h", 75.5f, 100, 125},
                                  AxisInfo{"slnt", -10.5f, 0, 0}));
  EXPECT_THAT(only_face("outline_rect_I.ttf").axes, IsEmpty());
}

TEST(ReadFaces, ColourAndCounts) {
  EXPECT_TRUE(only_face("color_svg.ttf").color);
  EXPECT_FALSE(only_face("outline_rect_I.ttf").color);
  auto f = only_face("cmap_prefer_3_10.ttf");
  EXPECT_EQ(f.glyphs, 4u);
  // Code points that map to glyph 0 are not counted.
  EXPECT_EQ(f.codepoints, 3u);  // the (3,10) table: a, I, U+1F600; U+0062 maps to glyph 0
  EXPECT_EQ(only_face("no_cmap.ttf").codepoints, 0u);
}

TEST(CharMap, HostileOverlappingGroupsCountEachCodePointOnce) {
  auto f = only_face("cmap_format12_overlap.ttf");
  // Overlapping groups are counted once each, and the count stops at the 0x110000 code points of
  // Unicode even though the groups run past U+10FFFF.
  EXPECT_EQ(f.codepoints, 0x110000u);  // 1000 groups over U+0000..U+10FFFF (and beyond)
  EXPECT_EQ(f.scripts.size(), 12u);
}

TEST(CharMap, PreferenceAndSymbolRetry) {
  std::string data = font_bytes("symbol_pua_only.ttf");
  auto face = sfnt::FontFace::open(sfnt::as_bytes(data), 0, 0);
  auto map = sfnt::CharMap::read(*face);
  ASSERT_TRUE(map.has_value());
  // In a symbol map a plain lookup of 'a' finds nothing (glyph 0). The retry variant still finds a
  // glyph.
  EXPECT_TRUE(map->symbol());
  EXPECT_EQ(map->glyph(U'a'), 0u);
  EXPECT_NE(map->glyph_with_symbol_retry(U'a'), 0u);

  std::string mac = font_bytes("cmap_mac_only.ttf");
  auto mac_face = sfnt::FontFace::open(sfnt::as_bytes(mac), 0, 0);
  // A font whose only map is Macintosh yields no CharMap at all, not an empty one.
  EXPECT_FALSE(sfnt::CharMap::read(*mac_face).has_value());  // Macintosh maps are never used

  std::string pref = font_bytes("cmap_prefer_3_10.ttf");
  auto pref_face = sfnt::FontFace::open(sfnt::as_bytes(pref), 0, 0);
  auto pref_map = sfnt::CharMap::read(*pref_face);
  ASSERT_TRUE(pref_map.has_value());
  // When several maps are present, the (3,10) format-12 map is the one chosen.
  EXPECT_EQ(pref_map->platform_id(), 3);
  EXPECT_EQ(pref_map->encoding_id(), 10);
  EXPECT_EQ(pref_map->format(), 12);
}

// --- Classification --------------------------------------------------------------------------

struct ClassCase {
  const char* fixture;
  const char* classification;
};

class Classification : public ::testing::TestWithParam<ClassCase> {};

// Rules run in a fixed order and the first match decides. For example, a fixed-pitch face whose
// class says script still comes out as Monospace. The icon pair brackets the icon threshold at 20
// of 40.
TEST_P(Classification, FirstRuleThatApplies) {
  EXPECT_EQ(only_face(GetParam().fixture).classification, GetParam().classification);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, Classification,
    ::testing::Values(ClassCase{"icon_20_of_40.ttf", "Icon"}, ClassCase{"icon_19_of_40.ttf", "Sans Serif"},
                      ClassCase{"symbol_pua_only.ttf", "Icon"}, ClassCase{"symbol_retry_sans.ttf", "Sans Serif"},
                      ClassCase{"no_cmap.ttf", "Symbol"}, ClassCase{"cmap_mac_only.ttf", "Symbol"},
                      ClassCase{"no_a.ttf", "Symbol"}, ClassCase{"fixed_pitch_script_class.ttf", "Monospace"},
                      ClassCase{"panose_mono.ttf", "Monospace"}, ClassCase{"class10_script.ttf", "Script"},
                      ClassCase{"panose_kind3_script.ttf", "Script"}, ClassCase{"class12_symbol.ttf", "Symbol"},
                      ClassCase{"panose_kind5_symbol.ttf", "Symbol"}, ClassCase{"class9_display.ttf", "Display"},
                      ClassCase{"panose_kind4_display.ttf", "Display"}, ClassCase{"class5_slab.ttf", "Slab Serif"},
                      ClassCase{"class8_sans.ttf", "Sans Serif"}, ClassCase{"class3_serif.ttf", "Serif"},
                      ClassCase{"panose_serif6_slab.ttf", "Slab Serif"}, ClassCase{"panose_serif2_serif.ttf", "Serif"},
                      ClassCase{"panose_serif11_sans.ttf", "Sans Serif"},
                      ClassCase{"panose_serif1_probe.ttf", "Serif"},  // falls through to the outline probe
                      ClassCase{"outline_rect_I.ttf", "Sans Serif"}, ClassCase{"outline_serif_I.ttf", "Serif"},
                      ClassCase{"outline_rect_I_cff.otf", "Sans Serif"}, ClassCase{"outline_serif_I_cff.otf", "Serif"},
                      ClassCase{"outline_empty_I.ttf", "Display"}, ClassCase{"bitmap_only.ttf", "Display"}));

TEST(ReadFaces, Scripts) {
  // A symbol map covering U+F020..U+F0FF gets Latin through the U+F061 retry.
  EXPECT_THAT(only_face("symbol_pua_only.ttf").scripts, ElementsAre("Latin"));
  // Without a usable map, or without 'a', no scripts are reported.
  EXPECT_THAT(only_face("no_cmap.ttf").scripts, IsEmpty());
  EXPECT_THAT(only_face("no_a.ttf").scripts, IsEmpty());
}

// --- Outline counts --------------------------------------------------------------------------

struct OutlineCase {
  const char* path;  // fixture name, or an absolute path of an installed font
  char32_t c;
  // nullopt means no outline was found: the character is unmapped, the glyph is empty, or the font
  // has only bitmaps.
  std::optional<std::uint32_t> segments;
};

TEST(CountGlyphPoints, SegmentsIncludingTheClosingOne) {
  const OutlineCase cases[] = {
      {"outline_rect_I.ttf", U'I', 4},
      {"outline_rect_I_cff.otf", U'I', 4},
      {"outline_serif_I.ttf", U'I', 12},
      {"outline_empty_I.ttf", U'I', std::nullopt},
      {"bitmap_only.ttf", U'I', std::nullopt},
      {"outline_rect_I.ttf", U'Z', std::nullopt},  // not mapped
      {"no_cmap.ttf", U'I', std::nullopt},
      {"symbol_pua_only.ttf", U'a', 4},  // through the 0xF000 retry
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", U'I', 4},
      {"/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", U'I', 12},
  };
  for (const auto& c : cases) {
    // A leading '/' marks an installed font; any other path is a fixture name.
    std::filesystem::path p =
        c.path[0] == '/' ? std::filesystem::path(c.path) : gbtest::fixture(std::string("fonts/") + c.path);
    // A missing installed font is a failure here, not a skip, and the loop moves on to the next
    // case.
    if (!std::filesystem::exists(p)) {
      ADD_FAILURE() << p << " is missing: run scripts/install-deps";
      continue;
    }
    std::string data = gbtest::read_bytes(p);
    auto face = sfnt::FontFace::open(sfnt::as_bytes(data), 0, 0);
    ASSERT_TRUE(face.has_value()) << p;
    // The character is printed in hex so the failure message shows its code point.
    EXPECT_EQ(count_glyph_points(*face, c.c), c.segments) << p << " U+" << std::hex << unsigned(c.c);
  }
}

// --- Installed Debian fonts ------------------------------------------------------------------

struct RealCase {
  const char* path;
  const char* family;
  const char* style;
  const char* classification;
  std::uint16_t weight, width;
  bool italic, color;
};

TEST(ReadFaces, InstalledFonts) {
  const RealCase cases[] = {
      {"truetype/dejavu/DejaVuSans.ttf", "DejaVu Sans", "Book", "Sans Serif", 400, 100, false, false},
      {"truetype/dejavu/DejaVuSerif.ttf", "DejaVu Serif", "Book", "Slab Serif", 400, 100, false, false},
      {"truetype/dejavu/DejaVuSansMono.ttf", "DejaVu Sans Mono", "Book", "Monospace", 400, 100, false, false},
      {"truetype/dejavu/DejaVuSansCondensed-BoldOblique.ttf", "DejaVu Sans", "Condensed Bold Oblique", "Sans Serif",
       700, 88, true, false},
      {"opentype/cantarell/Cantarell-Regular.otf", "Cantarell", "Regular", "Sans Serif", 400, 100, false, false},
      {"truetype/noto/NotoColorEmoji.ttf", "Noto Color Emoji", "Regular", "Icon", 400, 100, false, true},
      {"truetype/noto/NotoMusic-Regular.ttf", "Noto Music", "Regular", "Symbol", 400, 100, false, false},
      {"truetype/inter-vf/Inter.var.ttf", "Inter", "Regular", "Sans Serif", 400, 100, false, false},
  };
  for (const auto& c : cases) {
    auto p = kSystemFonts / c.path;
    if (!std::filesystem::exists(p)) {
      ADD_FAILURE() << p << " is missing: run scripts/install-deps";
      continue;
    }
    auto faces = read_faces(gbtest::read_bytes(p));
    ASSERT_TRUE(faces.has_value()) << p;
    const auto& f = faces->front();
    EXPECT_EQ(f.family, c.family) << p;
    EXPECT_EQ(f.style, c.style) << p;
    EXPECT_EQ(f.classification, c.classification) << p;
    EXPECT_EQ(f.weight, c.weight) << p;
    EXPECT_EQ(f.width, c.width) << p;
    EXPECT_EQ(f.italic, c.italic) << p;
    EXPECT_EQ(f.color, c.color) << p;
  }
}

TEST(ReadFaces, CantarellIsSansThroughTheOutlineProbe) {
  auto p = kSystemFonts / "opentype/cantarell/Cantarell-Regular.otf";
  if (!std::filesystem::exists(p)) GTEST_SKIP() << "fonts-cantarell is not installed";
  std::string data = gbtest::read_bytes(p);
  // Opened without a has_value check, because os2 is asserted right after.
  auto face = sfnt::FontFace::open(sfnt::as_bytes(data), 0, 0);
  // No family class, no Latin-text PANOSE kind: the 'I' outline decides.
  auto os2 = face->table(sfnt::make_tag('O', 'S', '/', '2'));
  ASSERT_TRUE(os2.has_value());
  // Offset 30 of OS/2 is the class byte of sFamilyClass, and offset 32 is the PANOSE family kind,
  // where 2 means Latin text.
  EXPECT_EQ((*os2)[30], 0);
  EXPECT_NE((*os2)[32], 2);
  auto segments = count_glyph_points(*face, U'I');
  ASSERT_TRUE(segments.has_value());
  // Fewer than 9 segments is the sans side. The rectangle I, with 4 segments, is sans; the serifed
  // I, with 12, is serif.
  EXPECT_LT(*segments, 9u);
}

TEST(ReadFaces, InterAxes) {
  auto p = kSystemFonts / "truetype/inter-vf/Inter.var.ttf";
  if (!std::filesystem::exists(p)) GTEST_SKIP() << "fonts-inter-variable is not installed";
  auto faces = read_faces(gbtest::read_bytes(p));
  ASSERT_TRUE(faces.has_value());
  // Inter's slant axis runs from -10 to 0, with a default of 0.
  EXPECT_THAT(faces->front().axes, ElementsAre(AxisInfo{"wght", 100, 400, 900}, AxisInfo{"slnt", -10, 0, 0}));
}

TEST(ReadFaces, NotoSansCjkCollection) {
  auto p = kSystemFonts / "opentype/noto/NotoSansCJK-Regular.ttc";
  if (!std::filesystem::exists(p)) GTEST_SKIP() << "fonts-noto-cjk is not installed";
  auto faces = read_faces(gbtest::read_bytes(p));
  ASSERT_TRUE(faces.has_value());
  ASSERT_EQ(faces->size(), 10u);
  // Face indices must run from 0 to 9 without gaps, so no member of this collection is skipped.
  for (std::uint32_t i = 0; i < faces->size(); ++i) EXPECT_EQ(faces->at(i).face_index, i);
  EXPECT_EQ(faces->at(0).family, "Noto Sans CJK JP");
  EXPECT_EQ(faces->at(9).family, "Noto Sans Mono CJK HK");
  EXPECT_THAT(faces->at(0).scripts, ::testing::IsSupersetOf({"Chinese", "Japanese", "Korean"}));
}

}  // namespace

namespace {

// Every fixture, and every input a fuzz run ever found (tests/fixtures/fonts/crashes/), is read
// and cut out without a fault; the sanitizer build turns any bad access into a failure.
TEST(ReadFaces, EveryFixtureAndKeptFuzzFinding) {
  // Counting files guards against a wrong fixture path, which would make the loop check nothing
  // and pass anyway.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(gbtest::fixture("fonts"))) {
    // Directories inside the tree, such as crashes/, are walked into but are not themselves read.
    if (!entry.is_regular_file()) continue;
    std::string data = gbtest::read_bytes(entry.path());
    auto faces = read_faces(data);
    // A failed read is acceptable here. Only faces that do come back must carry a classification.
    if (faces) {
      for (const auto& face : *faces) EXPECT_FALSE(face.classification.empty()) << entry.path();
    }
    ++files;
  }
  EXPECT_GT(files, 40u);
}

}  // namespace
