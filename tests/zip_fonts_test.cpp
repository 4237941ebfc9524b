// Font files out of a family archive held in memory: which entries are taken, how names are
// read, and the limits per entry and per archive. Archives are built in the test.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "support/test_app.h"
#include "support/zip_writer.h"
#include "util/process.h"
#include "webfonts/zip_fonts.h"

using namespace glyphbarn_lib;
using gbtest::make_zip;
using gbtest::ZipEntry;

namespace {

using Strings = std::vector<std::string>;

Strings names_of(const std::vector<webfonts::DownloadedFile>& files) {
  Strings out;
  for (const auto& f : files) out.push_back(f.name);
  return out;
}

ZipEntry entry(std::string name, std::string data, int method = 8) {
  ZipEntry e;
  e.name = std::move(name);
  e.data = std::move(data);
  e.method = method;
  return e;
}

TEST(ZipFonts, TakesFontFilesSortedByName) {
  auto files = webfonts::extract_zip_fonts(make_zip({
      entry("Family/Family-Regular.ttf", "regular"),
      entry("Family/Family-Bold.OTF", "bold", 0),
      entry("Family/._Family-Regular.ttf", "junk"),
      entry("Family/", ""),
      entry("OFL.txt", "licence"),
      entry("Collection.TTC", "ttc"),
      entry("x/y/z.otc", "otc"),
      entry("Family-Bold.otf.zip", "no"),
      entry(".hidden.ttf", "no"),
  }));
  EXPECT_EQ(names_of(files), (Strings{"Collection.TTC", "Family-Bold.OTF", "Family-Regular.ttf", "z.otc"}));
  EXPECT_EQ(files[1].data, "bold");
  EXPECT_EQ(files[2].data, "regular");
  EXPECT_EQ(webfonts::zip_font_names(make_zip({entry("a/B.ttf", "1"), entry("A.ttf", "2"), entry("b/B.ttf", "3")})),
            (Strings{"A.ttf", "B.ttf", "B.ttf"}));
  // Same names from different folders: all kept, in archive order.
  auto twins = webfonts::extract_zip_fonts(make_zip({entry("a/Same.ttf", "first"), entry("b/Same.ttf", "second")}));
  ASSERT_EQ(twins.size(), 2u);
  EXPECT_EQ(twins[0].data, "first");
  EXPECT_EQ(twins[1].data, "second");
}

TEST(ZipFonts, UnsafePathsAreLeftOut) {
  auto files = webfonts::extract_zip_fonts(make_zip({
      entry("../Escape.ttf", "x"),
      entry("/abs/Absolute.ttf", "x"),
      entry("a/../../Climb.ttf", "x"),
      entry("a/../Inside.ttf", "ok"),
      entry("./Dot.ttf", "ok"),
      entry("a/..", "x"),
      entry(std::string("Nul\0Name.ttf", 12), "x"),
  }));
  EXPECT_EQ(names_of(files), (Strings{"Dot.ttf", "Inside.ttf"}));
}

// CP437 0x82 is "é" unless the entry is flagged UTF-8. A flagged name that is not UTF-8 has its
// invalid sequences replaced, and the archive's other entries are still read.
TEST(ZipFonts, NamesByTheirFlag) {
  ZipEntry cp437 = entry("Caf\x82.ttf", "a");
  ZipEntry utf8 = entry("Grotesk-\xC3\xA9.ttf", "c");
  utf8.flags = 0x800;
  ZipEntry unflagged = entry("Grotesk-\xC3\xA9.otf", "d");
  EXPECT_EQ(names_of(webfonts::extract_zip_fonts(make_zip({cp437, utf8, unflagged}))),
            (Strings{"Caf\xC3\xA9.ttf", "Grotesk-\xC3\xA9.ttf", "Grotesk-\xE2\x94\x9C\xE2\x8C\x90.otf"}));
  ZipEntry flagged = entry("Sans\x82.ttf", "b");
  flagged.flags = 0x800;
  EXPECT_EQ(names_of(webfonts::extract_zip_fonts(make_zip({cp437, flagged}))),
            (Strings{"Caf\xC3\xA9.ttf", "Sans\xEF\xBF\xBD.ttf"}));
}

TEST(ZipFonts, DamagedEntriesAreLeftOut) {
  ZipEntry bad_crc = entry("BadCrc.ttf", "font bytes");
  bad_crc.crc = 0xDEADBEEF;
  ZipEntry bzip2 = entry("Bzip2.ttf", "BZh9", 12);
  ZipEntry longer = entry("Longer.ttf", std::string(100, 'x'));
  longer.size = 10;  // inflates past what it records
  ZipEntry shorter = entry("Shorter.ttf", std::string(10, 'x'));
  shorter.size = 100;
  ZipEntry small_record = entry("SmallRecord.ttf", std::string(4000, 'y'));
  small_record.size = 20;  // far more than a buffer sized for the record
  const std::string archive =
      make_zip({entry("A.ttf", "a"), bad_crc, bzip2, longer, shorter, small_record, entry("Z.ttf", "z", 0)});
  EXPECT_EQ(names_of(webfonts::extract_zip_fonts(archive)), (Strings{"A.ttf", "Z.ttf"}));

  // Python's own check names the same entry as bad.
  gbtest::TempDir dir;
  const auto path = dir.path() / "crc.zip";
  std::ofstream(path, std::ios::binary) << make_zip({entry("A.ttf", "a"), bad_crc, entry("Z.ttf", "z")});
  auto py = util::run_process(
      {"/usr/bin/python3", "-c", "import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).testzip())", path.string()});
  ASSERT_TRUE(py) << py.error().text;
  EXPECT_EQ(py->out, "BadCrc.ttf\n");
  EXPECT_EQ(names_of(webfonts::extract_zip_fonts(make_zip({entry("A.ttf", "a"), bad_crc, entry("Z.ttf", "z")}))),
            (Strings{"A.ttf", "Z.ttf"}));
}

TEST(ZipFonts, NotAnArchive) {
  std::mt19937 random(7);
  std::string noise(4096, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  for (const std::string& bytes : {noise, std::string(), std::string("PK\x05\x06"), std::string("<!DOCTYPE html>")}) {
    EXPECT_TRUE(webfonts::extract_zip_fonts(bytes).empty());
    EXPECT_FALSE(webfonts::opens_as_zip(bytes));
  }
  EXPECT_TRUE(webfonts::opens_as_zip(make_zip({entry("README.txt", "x")})));
  // The central directory cut off.
  std::string cut = make_zip({entry("A.ttf", "a")});
  cut.resize(cut.size() - 30);
  EXPECT_TRUE(webfonts::extract_zip_fonts(cut).empty());
}

// The limits by recorded size per entry (64 MiB passes, one byte more does not) and by bytes
// per archive (256 MiB in all: the entry that would pass it and every later one are left out),
// with the bodies compressed once and shared, as a crafted archive would.
TEST(ZipFonts, LimitsPerEntryAndPerArchive) {
  const std::uint32_t limit = 67'108'864;
  const std::string zeros(limit, '\0');
  const std::string body = gbtest::deflate_raw(zeros, 1);
  const std::uint32_t crc = gbtest::crc_of(zeros);

  // The entry recording one byte more is left out by its record alone, before any reading.
  auto per_entry = webfonts::zip_font_names(make_zip({gbtest::deflated_entry("Exact.ttf", body, crc, limit),
                                                      gbtest::deflated_entry("Over.ttf", body, crc, limit + 1)}));
  EXPECT_EQ(per_entry, Strings{"Exact.ttf"});

  std::vector<ZipEntry> many;
  for (const char* name : {"A.ttf", "B.ttf", "C.ttf", "D.ttf"})
    many.push_back(gbtest::deflated_entry(name, body, crc, limit));
  many.push_back(entry("E.ttf", "e"));  // one byte past 256 MiB
  many.push_back(entry("F.ttf", ""));   // would fit, but comes after
  EXPECT_EQ(webfonts::zip_font_names(make_zip(many)), (Strings{"A.ttf", "B.ttf", "C.ttf", "D.ttf"}));
}

}  // namespace
