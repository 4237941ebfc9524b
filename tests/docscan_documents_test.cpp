// The document readers over real design documents made by other programs, checked against
// independent readers: pdffonts and qpdf for PDF, Python's zipfile, json and xml.etree for
// IDML, Sketch and XD. Skipped when the documents folder is absent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "docscan/archive_fonts.h"
#include "docscan/document_check.h"
#include "docscan/pdf_fonts.h"
#include "support/files.h"
#include "support/library_app.h"
#include "support/test_app.h"
#include "util/files.h"
#include "util/json.h"
#include "util/process.h"
#include "util/unicode.h"

namespace fs = std::filesystem;
using namespace glyphbarn_lib;
using docscan::NameSet;

namespace {

// Set by the build through GB_TEST_DOCUMENTS; the folder counts as present only when it holds
// SHA256SUMS, which every test checks first.
const fs::path kDocuments = GB_TEST_DOCUMENTS;

// Expands to a bare if statement, so it must stand alone at the top of a test body; GTEST_SKIP
// returns from the body, so nothing after it runs without the documents.
#define SKIP_WITHOUT_DOCUMENTS() \
  if (!fs::exists(kDocuments / "SHA256SUMS")) GTEST_SKIP() << "no documents at " << kDocuments

// Lists only the folder's top level, with an exact, case-sensitive extension match, then sorts,
// since directory_iterator gives no fixed order and the command test compares reports against this
// order.
std::vector<fs::path> documents(std::string_view ext) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(kDocuments))
    if (e.path().extension() == ext) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// A process that cannot be started records a failure but still yields a result with exit code -1
// and empty output, so the parsers below give empty sets and the loop goes on to the next file.
util::ProcessResult run(const std::vector<std::string>& argv) {
  auto r = util::run_process(argv, {.timeout = std::chrono::minutes(2)});
  EXPECT_TRUE(r.has_value()) << argv[0];
  return r ? *r : util::ProcessResult{.exit_code = -1};
}

// The standard fourteen PDF fonts: pdffonts lists them, but they are dropped from the expectation,
// as the reader itself gives no names for them (a direct /BaseFont/Helvetica yields nothing).
const std::set<std::string> kStandard = {"Times-Roman", "Times-Bold",     "Times-Italic",      "Times-BoldItalic",
                                         "Helvetica",   "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
                                         "Courier",     "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique",
                                         "Symbol",      "ZapfDingbats"};

// Strips a subset tag of six capitals and '+', so "ABCDEF+Minion" becomes "Minion"; the name must
// be eight bytes or more, so a bare "ABCDEF+" (seven bytes) keeps its tag, as the reader does.
std::string untagged(std::string name) {
  static const std::regex tag("^[A-Z]{6}\\+");
  if (name.size() >= 8) name = std::regex_replace(name, tag, "", std::regex_constants::format_first_only);
  return name;
}

// Names pdffonts lists, cut at the width of the header's first dash group.
std::set<std::string> pdffonts_names(const fs::path& file) {
  auto r = run({"pdffonts", file.string()});
  std::set<std::string> out;
  std::istringstream lines(r.out);
  std::string line;
  std::size_t width = 0;
  for (int n = 0; std::getline(lines, line); ++n) {
    if (n == 0) continue;
    if (n == 1) {
      width = line.find(' ');
      continue;
    }
    std::string name = line.substr(0, std::min(width, line.size()));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    // Unnamed fonts show as "[none]" and are skipped.
    if (name.empty() || name == "[none]") continue;
    // Invalid bytes become U+FFFD so the names compare equal to the reader's, which decodes #FF in
    // a name the same way.
    name = util::unicode::to_valid_utf8(untagged(name));
    if (!kStandard.contains(name)) out.insert(name);
  }
  return out;
}

// Fonts whose /BaseFont is an indirect reference: the name in the object it points to.
std::set<std::string> indirect_base_fonts(const fs::path& file, const fs::path& tmp) {
  // --qdf with object streams off writes every object in the clear, each opening with an "N 0 obj"
  // line, so the text search below can find the object a reference points to.
  const fs::path qdf = tmp / "qdf.pdf";
  run({"qpdf", "--qdf", "--object-streams=disable", file.string(), qdf.string()});
  const std::string text = gbtest::read_bytes(qdf);
  std::set<std::string> out;
  static const std::regex ref("/BaseFont (\\d+) 0 R");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), ref); it != std::sregex_iterator(); ++it) {
    // For "/BaseFont 12 0 R" this looks for "\n12 0 obj\n"; when that object is not found, the
    // reference is left out.
    auto at = text.find("\n" + (*it)[1].str() + " 0 obj\n");
    if (at == std::string::npos) continue;
    NameSet names;
    // The name is taken from up to 200 bytes after the object's header line and prefixed with
    // "/BaseFont ", so it is decoded by the same rules as a direct name.
    docscan::parse_pdf_name("/BaseFont " + text.substr(text.find('\n', at + 1) + 1, 200), names);
    out.insert(names.begin(), names.end());
  }
  return out;
}

}  // namespace

TEST(RealDocuments, PdfAgainstPdffontsAndRewrites) {
  SKIP_WITHOUT_DOCUMENTS();
  gbtest::TempDir tmp;
  int compared = 0;
  for (const auto& file : documents(".pdf")) {
    SCOPED_TRACE(file.filename().string());
    const std::string bytes = gbtest::read_bytes(file);
    const NameSet ours = docscan::scan_pdf_fonts(bytes);
    // qpdf exits 0 for an encrypted file; such files are left out of the comparison and of the
    // count.
    if (run({"qpdf", "--is-encrypted", file.string()}).exit_code == 0) continue;
    const auto indirect = indirect_base_fonts(file, tmp.path());
    for (const auto& name : pdffonts_names(file)) {
      // The reader does not follow references (a direct "/BaseFont 12 0 R" gives no name), so
      // names that pdffonts found only through one are not required.
      if (indirect.contains(name)) continue;
      // Only containment is checked: the reader may find more names than pdffonts lists.
      EXPECT_TRUE(ours.contains(name)) << name;
    }
    const fs::path generated = tmp.path() / "generated.pdf", plain = tmp.path() / "plain.pdf";
    // Rewrites the same file twice, once packing objects into compressed object streams and once
    // with all streams uncompressed and no object streams; the reader must give the same set for
    // both layouts.
    run({"qpdf", "--object-streams=generate", file.string(), generated.string()});
    run({"qpdf", "--stream-data=uncompress", "--object-streams=disable", file.string(), plain.string()});
    EXPECT_EQ(docscan::scan_pdf_fonts(gbtest::read_bytes(generated)),
              docscan::scan_pdf_fonts(gbtest::read_bytes(plain)));
    ++compared;
  }
  // Guards against passing when every file was skipped as encrypted.
  EXPECT_GT(compared, 0);
}

TEST(RealDocuments, ArchivesAgainstPython) {
  SKIP_WITHOUT_DOCUMENTS();
  // The script's output maps each archive's file name either to a list of names in the expected
  // order or to an object holding the expected error.
  auto r = run(
      {"/usr/bin/python3", std::string(GB_SOURCE_DIR) + "/tests/tools/document_fonts_oracle.py", kDocuments.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto expected = util::json::parse_strict(r.out);
  ASSERT_TRUE(expected.has_value());
  gbtest::TempDir dir;
  auto db = *db::Db::open(dir.path() / "library.db");
  // The lookup statement needs the squash function registered on the connection; without it, a
  // lookup gives "missing".
  ASSERT_TRUE(db->register_squash());
  for (const auto& [name, want] : expected->items()) {
    SCOPED_TRACE(name);
    auto report = docscan::scan_document_files(*db, (kDocuments / name).string());
    if (want.is_object()) {
      EXPECT_EQ(report.error, want["error"].get<std::string>());
      continue;
    }
    EXPECT_EQ(report.error, std::nullopt);
    std::vector<std::string> ours;
    for (const auto& f : report.fonts) ours.push_back(f.name);
    // Compared as a vector, so the report's font order must match the script's as well.
    EXPECT_EQ(ours, want.get<std::vector<std::string>>());
  }
  // The 2016 Sketch format is an SQLite file, no archive.
  EXPECT_EQ(docscan::scan_document_files(*db, (kDocuments / "octicons-2016-sqlite.sketch").string()).error,
            "not a valid document archive");
}

TEST(RealDocuments, CommandAnswersEveryDocumentInOrder) {
  SKIP_WITHOUT_DOCUMENTS();
  gbtest::LibraryApp lib;
  ASSERT_TRUE(lib.db->register_squash());
  std::vector<std::string> paths;
  // Paths go in groups by extension, each group sorted, followed by a path that does not exist;
  // the reply must keep this order, one report per path, with the missing file included and
  // carrying its error.
  for (const auto* ext : {".pdf", ".idml", ".sketch", ".xd"})
    for (const auto& p : documents(ext)) paths.push_back(p.string());
  paths.push_back((kDocuments / "not-there.idml").string());
  auto r = lib.call("scan_documents", {{"paths", paths}});
  ASSERT_TRUE(r.has_value());
  auto reports = *util::json::parse_strict(*r);
  ASSERT_EQ(reports.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(reports[i]["path"], paths[i]);
  EXPECT_EQ(reports.back()["error"], "No such file or directory (os error 2)");
}
