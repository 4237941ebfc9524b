// The bound on the names one document yields: the first 10,000 distinct names in reading order,
// listed in byte order, and the report's error when the document names more.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "db/db.h"
#include "docscan/archive_fonts.h"
#include "docscan/document_check.h"
#include "support/files.h"
#include "support/library_rows.h"
#include "support/test_app.h"
#include "support/zip_writer.h"

namespace fs = std::filesystem;
using namespace glyphbarn_lib;
using docscan::kMaxDocumentNames;

namespace {

// `count` distinct names, the later ones first in byte order, so that the first found are not the
// first in byte order.
std::vector<std::string> bound_names(std::size_t count) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Bound-%06zu", count - i);
    names.emplace_back(name);
  }
  return names;
}

std::string deflated(const std::string& in) {
  uLongf size = compressBound(static_cast<uLong>(in.size()));
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(in.data()),
           static_cast<uLong>(in.size()));
  out.resize(size);
  return out;
}

// Half the names in the file's own bytes (read first), the rest in a zlib stream; a standard
// font, which takes no place under the bound, before them.
std::string pdf_of(const std::vector<std::string>& names) {
  std::string raw = "%PDF-1.4\n<< /BaseFont /Helvetica >>\n", packed;
  for (std::size_t i = 0; i < names.size(); ++i)
    (i < names.size() / 2 ? raw : packed) += "<< /BaseFont /" + names[i] + " >>\n";
  return raw + "<< /Filter /FlateDecode >>\nstream\n" + deflated(packed) + "\nendstream\n";
}

std::string json_of(const std::vector<std::string>& names, std::size_t from, std::size_t to) {
  std::string json = "[";
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) json += ",";
    // Both rules of the walker, and every name twice.
    json += i % 2 ? R"({"_class":"fontDescriptor","attributes":{"name":")" + names[i] + R"("}})"
                  : R"({"postscriptName":")" + names[i] + R"("})";
    json += R"(,{"postscriptName":")" + names[i] + R"("})";
  }
  return json + "]";
}

// Three pages, each name also repeated on the next page.
std::string sketch_of(const std::vector<std::string>& names) {
  std::vector<gbtest::ZipEntry> entries = {{.name = "document.json", .data = "{}"}};
  const std::size_t n = names.size();
  for (std::size_t p = 0; p < 3; ++p)
    entries.push_back({.name = "pages/" + std::to_string(p) + ".json",
                       .data = json_of(names, p * n / 3, std::min(n, (p + 1) * n / 3 + 50))});
  return gbtest::make_zip(entries);
}

std::string xd_of(const std::vector<std::string>& names) {
  return gbtest::make_zip({{.name = "artwork/graphicContent.agc", .data = json_of(names, 0, names.size())}});
}

std::string idml_of(const std::vector<std::string>& names) {
  std::string xml = "<idPkg:Fonts>\n";
  for (const auto& name : names)
    xml += R"(<Font Self="f" PostScriptName=")" + name +
           R"(" Name="R" />)"
           "\n";
  return gbtest::make_zip({{.name = "Resources/Fonts.xml", .data = xml + "</idPkg:Fonts>\n"}});
}

}  // namespace

TEST(DocumentNameBound, AtTheBoundAndJustOver) {
  gbtest::TempDir dir;
  auto db = gbtest::open_test_db(dir.path().string());
  struct Kind {
    const char* extension;
    std::string (*make)(const std::vector<std::string>&);
  };
  const Kind kinds[] = {{"pdf", pdf_of}, {"sketch", sketch_of}, {"xd", xd_of}, {"idml", idml_of}};
  for (const auto& kind : kinds) {
    for (std::size_t count : {kMaxDocumentNames, kMaxDocumentNames + 1, kMaxDocumentNames + 700}) {
      SCOPED_TRACE(std::string(kind.extension) + " naming " + std::to_string(count));
      const auto names = bound_names(count);
      const fs::path path = dir.path() / ("doc." + std::string(kind.extension));
      gbtest::write_bytes(path, kind.make(names));
      const auto report = docscan::scan_document_files(*db, path.string());
      // The first found, in byte order.
      std::vector<std::string> expected(names.begin(), names.begin() + kMaxDocumentNames);
      std::ranges::sort(expected);
      std::vector<std::string> listed;
      for (const auto& font : report.fonts) listed.push_back(font.name);
      EXPECT_EQ(listed, expected);
      if (count == kMaxDocumentNames)
        EXPECT_EQ(report.error, std::nullopt);
      else
        EXPECT_EQ(report.error, docscan::kTooManyFonts);
    }
  }
}

// An entry that does not parse adds nothing, also past the bound; one that does is read whole.
TEST(DocumentNameBound, AnEntryCountsOnlyWhenItParses) {
  const auto names = bound_names(kMaxDocumentNames + 1);
  docscan::NameSet set;
  std::string damaged = json_of(names, 0, names.size());
  damaged.pop_back();
  docscan::collect_json_fonts(damaged, set);
  EXPECT_TRUE(set.empty());
  EXPECT_FALSE(set.over());
  // A name repeated after the bound is reached still counts once; a new one makes it over.
  docscan::collect_json_fonts(json_of(names, 0, kMaxDocumentNames) + " ", set);
  EXPECT_EQ(set.size(), kMaxDocumentNames);
  EXPECT_FALSE(set.over());
  docscan::collect_json_fonts(json_of(names, 5, 9), set);
  EXPECT_FALSE(set.over());
  docscan::collect_json_fonts(json_of(names, kMaxDocumentNames, kMaxDocumentNames + 1), set);
  EXPECT_TRUE(set.over());
  EXPECT_EQ(set.size(), kMaxDocumentNames);
}

// Once the set is over, no further entry of the archive is read.
TEST(DocumentNameBound, ArchiveReadingStopsWhenDone) {
  gbtest::TempDir dir;
  const fs::path path = dir.path() / "pages.sketch";
  gbtest::write_bytes(path, gbtest::make_zip({{.name = "a.json", .data = "{}"},
                                              {.name = "b.json", .data = "{}"},
                                              {.name = "c.json", .data = "{}"}}));
  int read = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(docscan::read_archive_entries(
      fd, docscan::ArchiveKind::Sketch, [&](std::string_view) { ++read; }, {}, [&] { return read == 2; }));
  EXPECT_EQ(read, 2);
}

namespace {

// One object of `members` members, each `"<key>":{"postscriptName":"<name>"}`: key and name
// numbered, or the same key every time (the later members replace the earlier).
std::string named_members(std::size_t members, bool same_key) {
  std::string json = "{";
  for (std::size_t i = 0; i < members; ++i) {
    if (i > 0) json += ",";
    const std::string n = std::to_string(i);
    json += "\"" + (same_key ? std::string("k") : "k" + n) + R"(":{"postscriptName":"N)" + n + "\"}";
  }
  return json + "}";
}

}  // namespace

// A crafted entry costs what an ordinary one of its size does: past the bounds of one object's
// members and of replaced members, the walk reads on without collecting names, says so, and
// keeps the names found before; the JSON is still checked to its end.
TEST(JsonWalkBounds, PastTheBoundsTheRestIsReadWithoutLooking) {
  using docscan::kMaxObjectMembers;
  using docscan::kMaxReplacedMembers;
  const std::string after = R"(,{"postscriptName":"After"}])";
  struct Case {
    const char* what;
    std::string json;
    bool partly;
    std::vector<std::string> some_found;  // among the names found
    std::vector<std::string> not_found;
  };
  const Case cases[] = {
      {"members at the bound",
       "[" + named_members(kMaxObjectMembers, false) + after,
       false,
       {"N0", "N" + std::to_string(kMaxObjectMembers - 1), "After"},
       {}},
      {"one member past it",
       "[" + named_members(kMaxObjectMembers + 1, false) + after,
       true,
       {"N0", "N" + std::to_string(kMaxObjectMembers - 1), "After"},
       {"N" + std::to_string(kMaxObjectMembers)}},
      {"replaced members at the bound",
       "[" + named_members(kMaxReplacedMembers + 1, true) + after,
       false,
       {"N" + std::to_string(kMaxReplacedMembers), "After"},
       {"N0"}},
      {"one more replaced: the rest of the entry is not looked at",
       "[" + named_members(kMaxReplacedMembers + 2, true) + after,
       true,
       {"N" + std::to_string(kMaxReplacedMembers)},
       {"N" + std::to_string(kMaxReplacedMembers + 1), "After"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> names;
    bool partly = false;
    ASSERT_TRUE(docscan::walk_json_fonts(c.json, names, &partly));
    EXPECT_EQ(partly, c.partly);
    for (const auto& name : c.some_found) EXPECT_NE(std::ranges::find(names, name), names.end()) << name;
    for (const auto& name : c.not_found) EXPECT_EQ(std::ranges::find(names, name), names.end()) << name;
    // Past the bound the parser still checks the text: a damaged end fails the entry.
    std::string damaged = c.json;
    damaged.pop_back();
    EXPECT_FALSE(docscan::walk_json_fonts(damaged, names));
  }
}

// The document's error says what was left unread, beside the fonts found elsewhere.
TEST(JsonWalkBounds, TheReportSaysPartOfTheDocumentWasNotChecked) {
  gbtest::TempDir dir;
  auto db = gbtest::open_test_db(dir.path().string());
  const fs::path path = dir.path() / "crafted.xd";
  gbtest::write_bytes(
      path,
      gbtest::make_zip({{.name = "artwork/a.agc", .data = R"({"postscriptName":"Before"})"},
                        {.name = "artwork/b.agc", .data = named_members(docscan::kMaxReplacedMembers + 2, true)}}));
  const auto report = docscan::scan_document_files(*db, path.string());
  EXPECT_EQ(report.error, docscan::kPartlyRead);
  std::vector<std::string> listed;
  for (const auto& font : report.fonts) listed.push_back(font.name);
  EXPECT_EQ(listed, (std::vector<std::string>{"Before", "N" + std::to_string(docscan::kMaxReplacedMembers)}));
}

// Entries without the name rules' texts are not walked: one that spells them with escapes is.
TEST(JsonWalkBounds, NamesSpelledWithEscapesStillCount) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {R"({"postscript\u004eame":"Escaped-Key"})", {"Escaped-Key"}},
      {R"({"_class":"font\u0044escriptor","attributes":{"name":"Escaped-Class"}})", {"Escaped-Class"}},
      {R"({"_class":"text","name":"Not-A-Font"})", {}},
  };
  for (const auto& [json, expected] : cases) {
    docscan::NameSet set;
    docscan::collect_json_fonts(json, set);
    EXPECT_EQ(std::vector<std::string>(set.begin(), set.end()), expected) << json;
  }
}
