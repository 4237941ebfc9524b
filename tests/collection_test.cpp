// Cutting one face out of a font collection.
#include "fontfile/collection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fontfile/face_reader.h"
#include "fontfile/sfnt.h"
#include "support/files.h"
#include "support/test_app.h"

namespace {

using glyphbarn_lib::kit::extract_collection_face;
namespace sfnt = glyphbarn_lib::library::sfnt;

// Appends the value big-endian; char(v) keeps only the low byte.
void put16(std::string& s, std::uint16_t v) {
  s += char(v >> 8);
  s += char(v);
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, std::uint16_t(v >> 16));
  put16(s, std::uint16_t(v));
}
// Reads a big-endian value. The uint8_t casts stop a negative char from sign-extending into the
// high bits.
std::uint16_t get16(const std::string& s, std::size_t at) {
  return std::uint16_t((std::uint8_t(s[at]) << 8) | std::uint8_t(s[at + 1]));
}
std::uint32_t get32(const std::string& s, std::size_t at) {
  return (std::uint32_t(get16(s, at)) << 16) | get16(s, at + 2);
}

// `tag` must be four characters, since it is written raw into the 16-byte table record.
struct Table {
  std::string tag;
  std::string data;
};

// A one-member collection whose face holds `tables`; `extra_length` is added to the last
// table's recorded length.
std::string collection(const std::vector<Table>& tables, std::int64_t extra_length = 0) {
  // Collection header: tag, version 1.0, one member, and that member's offset table at 16, right
  // after this 16-byte header.
  std::string s = "ttcf";
  put32(s, 0x00010000);
  put32(s, 1);
  put32(s, 16);  // the member's offset table
  // Member offset table: sfnt version 1.0, the table count, then zeros for searchRange,
  // entrySelector and rangeShift. The extractor must compute these itself (see
  // HeaderFieldsFollowTheTableCount).
  put32(s, 0x00010000);
  put16(s, std::uint16_t(tables.size()));
  put16(s, 0);
  put16(s, 0);
  put16(s, 0);
  // Table data starts after the 16-byte collection header, the 12-byte offset table and 16 bytes
  // per record; two tables give 60.
  std::uint32_t at = std::uint32_t(16 + 12 + 16 * tables.size());
  for (std::size_t i = 0; i < tables.size(); ++i) {
    s += tables[i].tag;
    // A distinct made-up checksum per table, so a test can see it copied unchanged.
    put32(s, 0xC0FFEE00u + std::uint32_t(i));
    put32(s, at);
    put32(s, std::uint32_t(tables[i].data.size() + (i + 1 == tables.size() ? extra_length : 0)));
    // Data is packed with no padding, and `at` ignores `extra_length`, so only the recorded length
    // overruns.
    at += std::uint32_t(tables[i].data.size());
  }
  for (const auto& t : tables) s += t.data;
  return s;
}

TEST(ExtractCollectionFace, HeaderFieldsFollowTheTableCount) {
  struct Case {
    std::size_t tables;
    std::uint16_t search_range, entry_selector, range_shift;
  };
  // searchRange is 16 times the largest power of two not above the count, entrySelector is its
  // log2, and rangeShift is count*16 minus searchRange. For 5: 4*16=64, log2 4=2, 80-64=16. For 0,
  // searchRange is 16 and rangeShift wraps in 16 bits to 0xFFF0.
  const Case cases[] = {{0, 16, 0, 0xFFF0}, {1, 16, 0, 0}, {2, 32, 1, 0}, {5, 64, 2, 16}, {16, 256, 4, 0}};
  for (const auto& c : cases) {
    std::vector<Table> tables;
    for (std::size_t i = 0; i < c.tables; ++i) tables.push_back({"T" + std::string(3, char('a' + i)), "abcd"});
    auto out = extract_collection_face(collection(tables), 0);
    ASSERT_TRUE(out.has_value()) << c.tables;
    EXPECT_EQ(get32(*out, 0), 0x00010000u);
    EXPECT_EQ(get16(*out, 4), c.tables);
    EXPECT_EQ(get16(*out, 6), c.search_range) << c.tables;
    EXPECT_EQ(get16(*out, 8), c.entry_selector) << c.tables;
    EXPECT_EQ(get16(*out, 10), c.range_shift) << c.tables;
  }
}

TEST(ExtractCollectionFace, TablesArePaddedToFourBytes) {
  auto out = extract_collection_face(collection({{"AAAA", "12345"}, {"BBBB", "wxyz"}}), 0);
  ASSERT_TRUE(out.has_value());
  // The output is 12 header bytes plus two 16-byte records (44), the first table padded from 5 to
  // 8 bytes, then the second table's 4.
  ASSERT_EQ(out->size(), 44u + 8 + 4);
  EXPECT_EQ(out->substr(12, 4), "AAAA");
  EXPECT_EQ(get32(*out, 16), 0xC0FFEE00u);  // checksum copied unchanged
  // The offset is recomputed for the new file, while the length stays at the unpadded 5.
  EXPECT_EQ(get32(*out, 20), 44u);
  EXPECT_EQ(get32(*out, 24), 5u);
  EXPECT_EQ(get32(*out, 36), 52u);  // 8 bytes further
  EXPECT_EQ(out->substr(44, 8), std::string("12345\0\0\0", 8));
  EXPECT_EQ(out->substr(52), "wxyz");
}

TEST(ExtractCollectionFace, RecordsPastTheEnd) {
  // Ending exactly at the end of the file is accepted; one byte more returns nothing.
  EXPECT_TRUE(extract_collection_face(collection({{"AAAA", "12345"}}, 0), 0).has_value());
  EXPECT_FALSE(extract_collection_face(collection({{"AAAA", "12345"}}, 1), 0).has_value());
  // A record list that does not fit leaves the face without tables.
  std::string cut = collection({{"AAAA", "1234"}, {"BBBB", "5678"}}).substr(0, 16 + 12 + 20);
  auto out = extract_collection_face(cut, 0);
  ASSERT_TRUE(out.has_value());
  // Only the 12-byte offset table remains, with a table count of 0.
  EXPECT_EQ(out->size(), 12u);
  EXPECT_EQ(get16(*out, 4), 0);
}

TEST(ExtractCollectionFace, IndexAndContainerChecks) {
  std::string two = gbtest::read_bytes(gbtest::fixture("fonts/ttc_two_shared.ttc"));
  // Index 2 of a two-member collection is out of range.
  EXPECT_FALSE(extract_collection_face(two, 2).has_value());
  EXPECT_FALSE(extract_collection_face(gbtest::read_bytes(gbtest::fixture("fonts/random_11_bytes.bin")), 0));
  EXPECT_FALSE(extract_collection_face(gbtest::read_bytes(gbtest::fixture("fonts/ttc_count0.ttc")), 0));
  // The damaged middle member cannot be opened.
  EXPECT_FALSE(extract_collection_face(gbtest::read_bytes(gbtest::fixture("fonts/ttc_damaged_middle.ttc")), 1));
  // A single font counts as one face.
  std::string single = gbtest::read_bytes(gbtest::fixture("fonts/outline_rect_I.ttf"));
  auto same = extract_collection_face(single, 0);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(glyphbarn_lib::library::read_faces(*same)->front().family, "Fixture");
  EXPECT_FALSE(extract_collection_face(single, 1).has_value());
}

// Tables that both members share in the collection are written into each extracted face,
// byte-equal to the member's view, at 4-byte-aligned offsets.
TEST(ExtractCollectionFace, EachFaceGetsItsOwnCopyOfSharedTables) {
  std::string data = gbtest::read_bytes(gbtest::fixture("fonts/ttc_two_shared.ttc"));
  auto faces = sfnt::open_faces(sfnt::as_bytes(data));
  ASSERT_TRUE(faces.has_value());
  const char* families[] = {"Shared One", "Shared Two"};
  for (std::uint32_t i = 0; i < 2; ++i) {
    auto out = extract_collection_face(data, i);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(get32(*out, 0), 0x00010000u);
    auto read = glyphbarn_lib::library::read_faces(*out);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->front().family, families[i]);
    auto cut = sfnt::FontFace::open(sfnt::as_bytes(*out), 0, 0);
    ASSERT_TRUE(cut.has_value());
    ASSERT_EQ(cut->records().size(), faces->at(i).records().size());
    for (const auto& rec : faces->at(i).records()) {
      auto original = faces->at(i).table(rec.tag);
      auto copy = cut->table(rec.tag);
      ASSERT_TRUE(copy.has_value()) << sfnt::tag_text(rec.tag);
      EXPECT_TRUE(std::equal(original->begin(), original->end(), copy->begin(), copy->end()))
          << sfnt::tag_text(rec.tag);
      // &rec minus the array start gives the record's index, so this expects the copy to keep the
      // member's record order.
      EXPECT_EQ(cut->records()[&rec - faces->at(i).records().data()].offset % 4, 0u);
    }
  }
}

// Runs only where the system Noto CJK collection is installed. Each member is cut out and read
// back as a single face.
TEST(ExtractCollectionFace, NotoSansCjkMembers) {
  std::filesystem::path p = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
  if (!std::filesystem::exists(p)) GTEST_SKIP() << "fonts-noto-cjk is not installed";
  std::string data = gbtest::read_bytes(p);
  auto members = glyphbarn_lib::library::read_faces(data);
  ASSERT_TRUE(members.has_value());
  for (std::uint32_t i = 0; i < members->size(); ++i) {
    auto out = extract_collection_face(data, i);
    ASSERT_TRUE(out.has_value()) << i;
    auto faces = glyphbarn_lib::library::read_faces(*out);
    ASSERT_TRUE(faces.has_value()) << i;
    ASSERT_EQ(faces->size(), 1u);
    auto expected = members->at(i);
    expected.face_index = 0;
    const auto& got = faces->front();
    // The standalone copy must read the same names, features, codepoints and classification as the
    // member did inside the collection.
    EXPECT_EQ(got.family, expected.family);
    EXPECT_EQ(got.ps_name, expected.ps_name);
    EXPECT_EQ(got.features, expected.features);
    EXPECT_EQ(got.codepoints, expected.codepoints);
    EXPECT_EQ(got.classification, expected.classification);
  }
}

}  // namespace
