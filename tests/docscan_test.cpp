// The document font check: PDF and archive readers over small crafted inputs, the lookup in the
// library, and the command over paths of every kind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/db.h"
#include "docscan/archive_fonts.h"
#include "docscan/document_check.h"
#include "docscan/pdf_fonts.h"
#include "support/files.h"
#include "support/library_app.h"
#include "support/library_rows.h"
#include "support/test_app.h"
#include "support/zip_writer.h"
#include "util/json.h"

namespace fs = std::filesystem;
using namespace glyphbarn_lib;
using docscan::NameSet;

namespace {

// Compresses with a zlib header and an Adler-32 trailer at level 6; with a preset dictionary, the
// header carries the dictionary flag and the data cannot be inflated without that same dictionary,
// which the "preset dictionary" case relies on.
std::string zlib(const std::string& in, const std::string* dictionary = nullptr) {
  z_stream z{};
  deflateInit(&z, 6);
  if (dictionary)
    deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary->data()), static_cast<uInt>(dictionary->size()));
  // deflateBound plus a margin leaves room for the whole output, so one deflate call with Z_FINISH
  // completes and total_out is the full stream length.
  std::string out(deflateBound(&z, in.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Wraps already compressed data as a FlateDecode stream; eol is what sits between the stream
// keyword and the data, and a newline always precedes endstream.
std::string stream(const std::string& data, const std::string& eol = "\r\n") {
  return "<< /Filter /FlateDecode >>\nstream" + eol + data + "\nendstream\n";
}

NameSet pdf(const std::string& bytes, const docscan::PdfLimits& limits = {}, docscan::PdfScanStats* stats = nullptr) {
  return docscan::scan_pdf_fonts(bytes, limits, stats);
}

// Pads with fill or cuts to exactly size bytes; padded("/BaseFont /Early ", 1000) is 1000 bytes:
// the 17-byte text followed by 983 spaces.
std::string padded(std::string text, std::size_t size, char fill = ' ') {
  text.resize(size, fill);
  return text;
}

}  // namespace

TEST(DocumentPdf, NamesAfterBaseFont) {
  struct Case {
    std::string bytes;
    NameSet names;
  };
  // Boundary pair for the name length rule: a decoded name of 127 bytes is kept, and one of 128 is
  // dropped.
  const std::string n127(127, 'n'), n128(128, 'n');
  // The cases pin down the name rules. #xx escapes decode (#20 to a space, #FF to U+FFFD) and
  // malformed ones stay literal. A subset tag is cut only when six capitals and '+' are followed
  // by more. Standard fonts, strings, references and an empty name give nothing. The key is
  // case-sensitive, and NUL neither counts as white space nor ends a name. Delimiters such as [ (
  // and < end a name, and duplicates collapse.
  const std::vector<Case> cases = {
      {"/BaseFont /ABCDEF+Minion#20Pro", {"Minion Pro"}},
      {"/BaseFont/Helvetica /BaseFont/ZapfDingbats", {}},
      {"/BaseFont/helvetica", {"helvetica"}},
      {"/BaseFont/Helvetica-Light", {"Helvetica-Light"}},
      {"/BaseFont (Helvetica)", {}},
      {"/BaseFont 12 0 R", {}},
      {"/BaseFont/ABCDEF+", {"ABCDEF+"}},
      {"/BaseFont/ABCDEF+X", {"X"}},
      {"/BaseFont/AbCDEF+Gill", {"AbCDEF+Gill"}},
      {"/BaseFont/Foo#2", {"Foo#2"}},
      {"/BaseFont/Foo#zzBar", {"Foo#zzBar"}},
      {"/BaseFont/#41#62c", {"Abc"}},
      {"/BaseFont/A#FFB",
       {"A\xEF\xBF\xBD"
        "B"}},
      {"/BaseFont/" + n127, {n127}},
      {"/BaseFont/" + n128, {}},
      {"/BaseFont\t\r\n\f /Spaced", {"Spaced"}},
      {std::string("/BaseFont\0/Nul", 14), {}},  // NUL is no white space
      {std::string("/BaseFont/Fo\0o ", 15), {std::string("Fo\0o", 4)}},
      {"/BaseFont/A[/BaseFont/B]/BaseFont/C<</BaseFont/D(", {"A", "B", "C", "D"}},
      {"/BaseFont/BaseFont/X", {"BaseFont", "X"}},
      {"/BaseFont/ /BaseFont", {}},
      {"/basefont/Lower", {}},
      {"/BaseFont/Twice /BaseFont/Twice", {"Twice"}},
      {"/BaseFont/Zeta /BaseFont/alpha", {"Zeta", "alpha"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(pdf(c.bytes), c.names);
  }
  // A 127-byte name after decoding counts; the raw name may be longer.
  EXPECT_EQ(pdf("/BaseFont/" + std::string(125, 'a') + "#41#42").size(), 1u);
}

TEST(DocumentPdf, CompressedStreams) {
  const std::string body = "/BaseFont /Inter-Bold";
  const std::string z = zlib(body);
  // The last four bytes of a zlib stream are the Adler-32 of the inflated data, so flipping bits
  // in the last byte leaves the deflate data whole and only the checksum wrong; the stream must
  // still be rejected.
  std::string bad_adler = z;
  bad_adler.back() ^= 0x55;
  // Equal to the body, so deflate can encode the body as references into the dictionary, which a
  // reader without that dictionary cannot resolve.
  const std::string dictionary = "/BaseFont /Inter-Bold";
  struct Case {
    const char* what;
    std::string bytes;
    bool found;
  };
  // Truncated drops six bytes, the checksum and part of the data; raw deflate drops the two-byte
  // zlib header; the end-of-line cases show the data is found whatever separates it from the
  // keywords.
  const std::vector<Case> cases = {
      {"CR LF", stream(z, "\r\n"), true},
      {"LF", stream(z, "\n"), true},
      {"CR", stream(z, "\r"), true},
      {"trailing end-of-line bytes", "stream\n" + z + "\r\n\r\nendstream", true},
      {"no end-of-line", "stream" + z + "endstream", true},
      {"truncated", stream(z.substr(0, z.size() - 6)), false},
      {"bad Adler-32", stream(bad_adler), false},
      {"preset dictionary", stream(zlib(body, &dictionary)), false},
      {"raw deflate, no zlib header", stream(z.substr(2)), false},
      {"no endstream", "stream\n" + z, false},
      {"data under 9 bytes", "stream\n" + zlib("x") + "endstream", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pdf(c.bytes).contains("Inter-Bold"), c.found);
  }
  // A failed stream's output is never searched; the next stream still is.
  std::string failing = zlib("/BaseFont /Ghost " + std::string(1000, 'x'));
  failing.back() ^= 1;
  EXPECT_EQ(pdf(stream(failing) + stream(zlib("/BaseFont /Real"))), (NameSet{"Real"}));
}

TEST(DocumentPdf, BudgetAndWorkCap) {
  // Budget: the first stream fills it up to the middle of its text, the second is not decoded.
  const std::string first = padded("/BaseFont /Early ", 1000) + "/BaseFont /Late ";
  // first is 1016 bytes: 1000 of padded text, then 16 for "/BaseFont /Late ". With a budget of
  // 1000, the search stops inside the padding, so Late is not seen and the second stream is never
  // decoded; the stats show 1000 bytes searched and one stream decoded.
  const std::string file = stream(zlib(first)) + stream(zlib("/BaseFont /Later"));
  docscan::PdfScanStats stats;
  EXPECT_EQ(pdf(file, {.budget = 1000, .work = 1u << 30}, &stats), (NameSet{"Early"}));
  EXPECT_EQ(stats.searched, 1000u);
  EXPECT_EQ(stats.streams_ok, 1u);
  // A budget of 1026 covers the first stream and 10 bytes of the second, "/BaseFont " without its
  // name, so Later needs the full 16 bytes of budget left over, as given on the next line.
  EXPECT_EQ(pdf(file, {.budget = first.size() + 10, .work = 1u << 30}), (NameSet{"Early", "Late"}));
  EXPECT_EQ(pdf(file, {.budget = first.size() + 16, .work = 1u << 30}), (NameSet{"Early", "Late", "Later"}));

  // A failed stream costs no budget, but it costs work. (A stream longer than the budget left is
  // cut there and searched: its failure further on is never reached.)
  std::string failing = zlib(std::string(50'000, 'x'));
  failing.back() ^= 1;
  const std::string good = "/BaseFont /Kept";
  std::string many;
  // The budget below, 50,015, exceeds each failing stream's 50,000 bytes, so each is decoded to
  // its end, fails, and gives its budget back; decoded counts all four plus the good 15 bytes,
  // while searched counts only the 15.
  for (int i = 0; i < 4; ++i) many += stream(failing);
  many += stream(zlib(good));
  stats = {};
  EXPECT_EQ(pdf(many, {.budget = 50'000 + good.size(), .work = 1u << 30}, &stats), (NameSet{"Kept"}));
  EXPECT_EQ(stats.decoded, 4 * 50'000u + good.size());
  EXPECT_EQ(stats.searched, good.size());

  // The work cap ends decoding; what was found before stands.
  const std::string early = stream(zlib("/BaseFont /First"));
  stats = {};
  // With a work cap of 120,000, the 16-byte first stream and two failing streams are decoded in
  // full and the third is cut; decoded reports exactly the cap, and Kept after it is never
  // reached.
  EXPECT_EQ(pdf(early + many, {.budget = 1u << 28, .work = 120'000}, &stats), (NameSet{"First"}));
  EXPECT_EQ(stats.decoded, 120'000u);
  // Names in the file's own bytes are found whatever the caps.
  EXPECT_EQ(pdf("/BaseFont /Plain " + many, {.budget = 1, .work = 1}), (NameSet{"Plain"}));
}

TEST(DocumentArchives, JsonWalk) {
  struct Case {
    const char* json;
    NameSet names;
  };
  // Names come from a postscriptName string at any depth, or from attributes.name of an object
  // whose _class is fontDescriptor; empty or non-string values give nothing. Duplicate keys keep
  // their last value, so an earlier nested name can be replaced, and key order does not matter.
  // Trailing text, truncation or a leading byte order mark reject the whole text.
  const std::vector<Case> cases = {
      {R"({"_class":"fontDescriptor","attributes":{"name":"Inter-Bold"}})", {"Inter-Bold"}},
      {R"({"_class":"text","attributes":{"name":"Inter-Bold"}})", {}},
      {R"({"_class":"fontDescriptor","attributes":{"name":""}})", {}},
      {R"({"_class":"fontDescriptor","attributes":[{"name":"X"}]})", {}},
      {R"({"postscriptName":""})", {}},
      {R"({"postscriptName":7})", {}},
      {R"([{"postscriptName":"A"},[[{"x":{"postscriptName":"B"}}]]])", {"A", "B"}},
      {R"({"postscriptName":"A","postscriptName":"B"})", {"B"}},
      {R"({"x":{"postscriptName":"Gone"},"x":1,"y":{"postscriptName":"Kept"}})", {"Kept"}},
      {R"({"_class":"fontDescriptor","attributes":{"name":"Old"},"attributes":{"name":"New"}})", {"New"}},
      {R"({"_class":"fontDescriptor","_class":"text","attributes":{"name":"N"}})", {}},
      {R"({"attributes":{"name":"Later"},"_class":"fontDescriptor"})", {"Later"}},
      {R"({"postscriptName":"A"} x)", {}},
      {R"({"postscriptName":"A")", {}},
      {"\xEF\xBB\xBF{\"postscriptName\":\"A\"}", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    NameSet names;
    docscan::collect_json_fonts(c.json, names);
    EXPECT_EQ(names, c.names);
  }
  // depth - 1 arrays around the object make depth levels in all: 127 levels yield the name, while
  // 128 reject the text as a whole rather than giving a partial walk.
  auto nested = [](int depth) {
    return std::string(depth - 1, '[') + R"({"postscriptName":"Deep"})" + std::string(depth - 1, ']');
  };
  NameSet names;
  docscan::collect_json_fonts(nested(127), names);
  EXPECT_EQ(names, (NameSet{"Deep"}));
  names.clear();
  docscan::collect_json_fonts(nested(128), names);
  EXPECT_TRUE(names.empty());
}

TEST(DocumentArchives, IdmlFontList) {
  struct Case {
    const char* xml;
    NameSet names;
  };
  // Only an element named exactly Font counts, not FontFamily or font; the value must be
  // double-quoted, with no spaces around '=', and must sit inside the tag. "$ID/" and empty values
  // are skipped, and entities are unescaped. The last case shows that an element left open at the
  // end of the text still yields its name.
  const std::vector<Case> cases = {
      {R"(<Font Self="a" PostScriptName="Minion-Pro" Name="x"/>)", {"Minion-Pro"}},
      {R"(<Font Self="a" PostScriptName="$ID/"/>)", {}},
      {R"(<Font Self="a" PostScriptName=""/>)", {}},
      {R"(<Font Self="a" PostScriptName="Caslon&amp;Co"/>)", {"Caslon&Co"}},
      {R"(<Font PostScriptName="First"/>)", {}},
      {R"(<FontFamily Self="f" PostScriptName="Family"/>)", {}},
      {R"(<font Self="a" PostScriptName="Lower"/>)", {}},
      {R"(<Font Self="a" PostScriptName='Apos'/>)", {}},
      {R"(<Font Self="a" PostScriptName = "Spaced"/>)", {}},
      {R"(<Font Self="a"/><Font Self="b" PostScriptName="B"><Font x="1" PostScriptName="C)", {"B", "C"}},
      {R"(<Font Self="a" Name="x"> PostScriptName="Outside"/>)", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    NameSet names;
    docscan::collect_idml_fonts(c.xml, names);
    EXPECT_EQ(names, c.names);
  }
  // Unescaping is one pass over the five named entities: "&amp;lt;" becomes "&lt;" and stays so,
  // and numeric references such as &#38; are left as written.
  EXPECT_EQ(docscan::xml_unescape("&amp;lt; &quot;&apos;&lt;&gt; &#38; &amp;amp;"), "&lt; \"'<> &#38; &amp;");
}

class DocumentFiles : public ::testing::Test {
 protected:
  fs::path put(const std::string& name, const std::string& bytes) {
    fs::path p = dir.path() / name;
    gbtest::write_bytes(p, bytes);
    return p;
  }
  NameSet names(const fs::path& p, docscan::ArchiveKind kind, const docscan::ArchiveLimits& limits = {},
                std::string* error = nullptr) {
    NameSet out;
    // Feeds each chosen entry's text to the IDML or the JSON collector; error stays empty whenever
    // the reader succeeded, even if entries inside were skipped.
    auto visit = [&](std::string_view text) {
      if (kind == docscan::ArchiveKind::Idml)
        docscan::collect_idml_fonts(text, out);
      else
        docscan::collect_json_fonts(text, out);
    };
    // Chooses the reader by kind; anything other than Sketch and Xd goes to the IDML fonts reader.
    std::expected<void, std::string> r =
        kind == docscan::ArchiveKind::Sketch ? docscan::read_sketch_entries(p, visit, limits)
        : kind == docscan::ArchiveKind::Xd   ? docscan::read_xd_entries(p, visit, limits)
                                             : docscan::read_idml_fonts_xml(p, visit, limits);
    if (error) *error = r ? "" : r.error();
    return out;
  }
  gbtest::TempDir dir;
};

TEST_F(DocumentFiles, ArchiveEntriesFiltersAndFaults) {
  auto ps = [](const std::string& n) { return R"({"postscriptName":")" + n + R"("})"; };
  gbtest::ZipEntry bad_crc{.name = "pages/crc.json", .data = ps("BadCrc")};
  bad_crc.crc = 1234;
  gbtest::ZipEntry false_size{.name = "pages/size.json", .data = ps("FalseSize")};
  false_size.size = 5;
  gbtest::ZipEntry small_record{.name = "pages/small.json", .data = ps("SmallRecord") + std::string(4000, ' ')};
  small_record.size = 20;  // far more than a buffer sized for the record
  gbtest::ZipEntry bzip2{.name = "pages/bzip.json", .data = ps("Bzip2"), .method = 12};
  // Only One and Stored come out. A damaged document.json, an upper-case .JSON, an .agc name, text
  // that is not UTF-8, a wrong CRC, a recorded size smaller than the data and method 12 each lose
  // only their own entry, and none of them sets the error.
  const auto sketch = put("a.sketch", gbtest::make_zip({
                                          {.name = "document.json", .data = "{damaged"},
                                          {.name = "pages/one.json", .data = ps("One")},
                                          {.name = "pages/two.JSON", .data = ps("Upper")},
                                          {.name = "pages/three.agc", .data = ps("Agc")},
                                          {.name = "pages/latin1.json", .data = "{\"postscriptName\":\"Caf\xE9\"}"},
                                          bad_crc,
                                          false_size,
                                          small_record,
                                          bzip2,
                                          {.name = "pages/stored.json", .data = ps("Stored"), .method = 0},
                                      }));
  std::string error;
  EXPECT_EQ(names(sketch, docscan::ArchiveKind::Sketch, {}, &error), (NameSet{"One", "Stored"}));
  EXPECT_EQ(error, "");

  // For XD, .agc and lower-case .json entries are read, while the manifest and a.JSON are not.
  const auto xd = put("a.xd", gbtest::make_zip({
                                  {.name = "manifest", .data = ps("Manifest")},
                                  {.name = "a.JSON", .data = ps("Upper")},
                                  {.name = "artwork/graphicContent.agc", .data = ps("Agc")},
                                  {.name = "resources/graphics/graphicContent.json", .data = ps("Json")},
                              }));
  EXPECT_EQ(names(xd, docscan::ArchiveKind::Xd), (NameSet{"Agc", "Json"}));

  const std::string fonts = R"(<Font Self="a" PostScriptName="Real"/>)";
  // Only the exact Resources/Fonts.xml path is read: Styles.xml adds nothing, though it holds a
  // Font element.
  const auto idml =
      put("a.idml",
          gbtest::make_zip({{.name = "resources/fonts.xml", .data = fonts},
                            {.name = "Resources/Fonts.xml", .data = fonts},
                            {.name = "Resources/Styles.xml", .data = R"(<Font Self="b" PostScriptName="Styles"/>)"}}));
  EXPECT_EQ(names(idml, docscan::ArchiveKind::Idml), (NameSet{"Real"}));
  // An archive with only the lower-case path yields no names and no error: a missing fonts list is
  // not a failure.
  const auto no_fonts = put("b.idml", gbtest::make_zip({{.name = "resources/fonts.xml", .data = fonts}}));
  EXPECT_EQ(names(no_fonts, docscan::ArchiveKind::Idml, {}, &error), NameSet{});
  EXPECT_EQ(error, "");
}

TEST_F(DocumentFiles, ArchiveCaps) {
  // Builds entries of exactly size bytes: the prefix, then x padding, then the two closing
  // characters.
  auto ps = [](const std::string& n, std::size_t size) {
    std::string s = R"({"postscriptName":")" + n + R"(","pad":")";
    s += std::string(size - s.size() - 2, 'x');
    return s + "\"}";
  };
  const auto file = put("caps.sketch", gbtest::make_zip({
                                           {.name = "a.json", .data = ps("A", 1000)},
                                           {.name = "b.json", .data = ps("B", 5000)},
                                           {.name = "c.json", .data = ps("C", 1000)},
                                           {.name = "d.json", .data = ps("D", 1000)},
                                       }));
  // B alone is 5000 bytes, so a per-entry cap of 4999 skips it while the read goes on to C and D;
  // the cap is inclusive, since 5000 admits B.
  EXPECT_EQ(names(file, docscan::ArchiveKind::Sketch, {.max_entry = 4999, .max_total = 1u << 30}),
            (NameSet{"A", "C", "D"}));
  EXPECT_EQ(names(file, docscan::ArchiveKind::Sketch, {.max_entry = 5000, .max_total = 1u << 30}),
            (NameSet{"A", "B", "C", "D"}));
  // The total counts every chosen entry read; once used up nothing more is read.
  EXPECT_EQ(names(file, docscan::ArchiveKind::Sketch, {.max_entry = 1u << 20, .max_total = 7000}),
            (NameSet{"A", "B", "C"}));
  // A and B use 6000 of the total; C would bring it to 7000, which fits a cap of 7000 but not
  // 6999, so with 6999 C is not read, and neither is D after it.
  EXPECT_EQ(names(file, docscan::ArchiveKind::Sketch, {.max_entry = 1u << 20, .max_total = 6999}), (NameSet{"A", "B"}));
}

// An entry above 1 MiB that records more than 100 times its compressed size is skipped unread,
// whatever it holds: a Sketch file of five 500 MiB whitespace entries (2.5 MB on disk), each
// naming a font, answers at once with the names of its other entries.
TEST_F(DocumentFiles, HighlyCompressedEntriesAreSkippedUnread) {
  const std::string mib(1 << 20, ' ');
  auto head = [](const std::string& name) { return R"({"postscriptName":")" + name + "\""; };
  // Whitespace after a name, deflated: `mibs` MiB of it plus `extra` bytes.
  auto padded = [&](const std::string& name, std::uint32_t mibs, std::size_t extra) {
    // tail closes the JSON after extra spaces; for 500 MiB the recorded size is the head plus
    // 524,288,000 bytes plus the tail, and the CRC is taken over that same text.
    const std::string tail = std::string(extra, ' ') + "}";
    std::string h = head(name);
    return gbtest::deflated_entry(name + ".json", gbtest::deflate_repeated(mib, mibs, h, tail),
                                  gbtest::crc_of_repeated(mib, mibs, h, tail),
                                  static_cast<std::uint32_t>(h.size() + (std::size_t{mibs} << 20) + tail.size()));
  };
  std::vector<gbtest::ZipEntry> entries;
  for (int i = 0; i < 5; ++i) entries.push_back(padded("Bomb" + std::to_string(i), 500, 0));
  const std::string one_mib = head("OneMiB");
  // Exactly 1 MiB in all, counting head, spaces and closing brace, so it is not above the
  // threshold and is read.
  entries.push_back({.name = "one.json", .data = one_mib + std::string((1 << 20) - one_mib.size() - 1, ' ') + "}"});
  // One MiB of padding plus the head and brace is just over 1 MiB and far more than 100 times its
  // compressed size, so the entry is skipped.
  entries.push_back(padded("JustOver", 1, 0));
  // Stored, so its recorded size equals its stored size and the ratio test passes although it is
  // over 1 MiB.
  entries.push_back(
      {.name = "stored.json", .data = head("StoredOverOneMiB") + std::string(1 << 20, ' ') + "}", .method = 0});
  const std::string bytes = gbtest::make_zip(entries);
  ASSERT_LT(bytes.size(), 4'000'000u);  // 2.5 MB of it the five large entries
  EXPECT_EQ(names(put("bomb.sketch", bytes), docscan::ArchiveKind::Sketch), (NameSet{"OneMiB", "StoredOverOneMiB"}));
}

// Text and an empty file give the same archive error, while a missing file reports the system's
// message for ENOENT.
TEST_F(DocumentFiles, ArchiveOpenFailures) {
  std::string error;
  names(put("text.sketch", "just some text, long enough to be no archive at all"), docscan::ArchiveKind::Sketch, {},
        &error);
  EXPECT_EQ(error, "not a valid document archive");
  names(put("empty.xd", ""), docscan::ArchiveKind::Xd, {}, &error);
  EXPECT_EQ(error, "not a valid document archive");
  names(dir.path() / "gone.idml", docscan::ArchiveKind::Idml, {}, &error);
  EXPECT_EQ(error, "No such file or directory (os error 2)");
}

namespace {

struct LookupFixture {
  gbtest::TempDir dir;
  // The constructor registers squash on this Db, which the lookup statement needs.
  std::shared_ptr<db::Db> db = gbtest::open_test_db(dir.path().string());
  LookupFixture() { EXPECT_TRUE(db->register_squash()); }
  // Inserts one face row with the given names, source and active flag, and returns its id for
  // comparison against face_id.
  std::int64_t face(std::string family, std::string ps, std::string full, std::string source, bool active) {
    gbtest::FaceRow row;
    row.family = std::move(family);
    row.ps_name = std::move(ps);
    row.full_name = std::move(full);
    row.source = std::move(source);
    row.active = active;
    return gbtest::insert_face(*db, row);
  }
};

}  // namespace

TEST(DocumentLookup, Order) {
  LookupFixture f;
  const auto exact_library = f.face("Inter", "Inter-Bold", "Inter Bold Library", "library", false);
  const auto system_squashed = f.face("Inter Sys", "InterSys-Bold", "Inter-Bold", "system", false);
  f.face(".Hidden Sans", "Hidden-Regular", "Hidden Regular", "system", true);
  const auto inactive = f.face("Lato", "Lato-Regular", "Lato Regular", "library", false);
  const auto active = f.face("Lato Copy", "Lato-Regular", "Lato Regular", "library", true);
  const auto only_library = f.face("Solo", "Solo-Light", "Solo Light", "google", false);
  const auto twin = f.face("Twin A", "Twin-Regular", "Twin Regular", "library", true);
  f.face("Twin B", "Twin-Regular", "Twin Regular", "library", true);

  struct Case {
    const char* name;
    const char* status;
    std::optional<std::string> family;
    std::optional<std::int64_t> id;
  };
  // The cases follow the priority order: an exact PostScript name before a squashed match, system
  // before library source, active before inactive, then the lowest id; a system face reports
  // active although its flag is off.
  const std::vector<Case> cases = {
      {"Inter-Bold", "available", "Inter", exact_library},        // exact PostScript name first
      {"Inter Bold", "active", "Inter Sys", system_squashed},     // squashed: system before library
      {"Lato-Regular", "active", "Lato Copy", active},            // active before inactive
      {"Hidden-Regular", "missing", std::nullopt, std::nullopt},  // a '.' family never matches
      {"Solo Light", "available", "Solo", only_library},          // full name, squashed
      {"Nowhere", "missing", std::nullopt, std::nullopt},
      {"Twin-Regular", "active", "Twin A", twin},  // equal on every term: the lowest id
  };
  (void)inactive;
  // The index is read once, and every case is checked against both it and the direct statement,
  // which must agree field by field.
  const auto index = docscan::LibraryNames::read(*f.db);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& font : {docscan::lookup_document_font(*f.db, c.name), index.find(c.name)}) {
      EXPECT_EQ(font.name, c.name);
      EXPECT_EQ(font.status, c.status);
      EXPECT_EQ(font.family, c.family);
      EXPECT_EQ(font.face_id, c.id);
    }
  }
}

// The check's index against the lookup statement over a generated library whose faces tie on
// PostScript names, squashed names, sources and active flags.
TEST(DocumentLookup, IndexAnswersAsTheStatement) {
  LookupFixture f;
  const char* sources[] = {"library", "system", "google", "folder"};
  // One transaction around the 600 inserts, so they commit once rather than one by one.
  f.db->with([](db::Connection& c) { (void)c.execute_batch("BEGIN"); });
  // i % 37 and i % 5 repeat PostScript names across many rows; sources cycle through four, every
  // sixth face is active and every 53rd family starts with '.', so ties are decided by each
  // ordering term in turn.
  for (int i = 0; i < 600; ++i) {
    const std::string n = std::to_string(i % 37), w = std::to_string(i % 5);
    const std::string full = i % 3 == 0 ? "fam " + n + " w" + w : "Full " + std::to_string(i % 11);
    f.face((i % 53 == 0 ? ".Fam " : "Fam ") + n, "Fam" + n + "-W" + w, full, sources[i % 4], i % 6 == 0);
  }
  // Adds empty and punctuation-only names, and non-ASCII ones whose case mappings are not
  // one-to-one (ß, dotted İ, Σ).
  for (const char* odd : {"", "---", "Straße-Bold", "İnter", "ΣΑΣ Sans"}) f.face("Odd", odd, odd, "library", false);
  f.db->with([](db::Connection& c) { (void)c.execute_batch("COMMIT"); });

  std::vector<std::string> names = {"", "---", "...", "Nowhere", "straßebold", "STRASSE-BOLD", "i̇nter", "σασsans"};
  // Numbers run to 40 and weights to 6, past the generated 37 and 5, and Full- runs to 13, past
  // 11, so misses are compared as well as hits.
  for (int n = 0; n < 40; ++n) {
    for (int w = 0; w < 6; ++w) {
      names.push_back("Fam" + std::to_string(n) + "-W" + std::to_string(w));
      names.push_back("FAM " + std::to_string(n) + " w" + std::to_string(w));
    }
    names.push_back("Full-" + std::to_string(n % 13));
  }
  const auto index = docscan::LibraryNames::read(*f.db);
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const auto by_statement = docscan::lookup_document_font(*f.db, name);
    const auto by_index = index.find(name);
    EXPECT_EQ(by_index.status, by_statement.status);
    EXPECT_EQ(by_index.family, by_statement.family);
    EXPECT_EQ(by_index.face_id, by_statement.face_id);
  }
}

TEST(DocumentLookup, StatementFailureGivesMissing) {
  gbtest::TempDir dir;
  auto db = gbtest::open_test_db(dir.path().string());  // squash not registered: prepare fails
  gbtest::FaceRow row;
  row.ps_name = "Inter-Bold";
  gbtest::insert_face(*db, row);
  // A failed prepare is reported as an ordinary miss, with no family and no id.
  auto font = docscan::lookup_document_font(*db, "Inter-Bold");
  EXPECT_EQ(font.status, "missing");
  EXPECT_EQ(font.family, std::nullopt);
  EXPECT_EQ(font.face_id, std::nullopt);
}

class DocumentCommand : public ::testing::Test {
 protected:
  DocumentCommand() { EXPECT_TRUE(lib.db->register_squash()); }
  // Returns the parsed reply, or, when the command errs, records a failure and returns a null
  // Json.
  util::json::Json scan(const std::vector<std::string>& paths) {
    auto r = lib.call("scan_documents", {{"paths", paths}});
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return r ? *util::json::parse_strict(*r) : util::json::Json();
  }
  std::string in(const std::string& name) { return (lib.root / name).string(); }
  gbtest::LibraryApp lib;
};

TEST_F(DocumentCommand, PathsAndReports) {
  gbtest::write_bytes(in("notes.txt"), "/BaseFont /Nope");
  gbtest::write_bytes(in("Poster.PDF"), "/BaseFont /Zeta /BaseFont /alpha /BaseFont /Zeta");
  gbtest::write_bytes(in(".pdf"), "/BaseFont /Hidden");
  gbtest::write_bytes(in("file.pdf."), "/BaseFont /Dotted");
  gbtest::FaceRow row;
  row.family = "Zeta Sans";
  row.ps_name = "Zeta";
  const auto zeta = gbtest::insert_face(*lib.db, row);

  // notes.txt, the bare ".pdf" and "file.pdf." get no report at all, while the upper-case
  // Poster.PDF and the missing gone.pdf do, in the order given.
  auto r = lib.call("scan_documents",
                    {{"paths", {in("notes.txt"), in("Poster.PDF"), in(".pdf"), in("file.pdf."), in("gone.pdf")}}});
  ASSERT_TRUE(r.has_value());
  // Zeta is listed once and before alpha, since byte order puts capitals first; a face found gives
  // its family and id, and a missing one gives nulls.
  EXPECT_EQ(*r, R"([{"path":")" + in("Poster.PDF") +
                    R"(","name":"Poster.PDF","fonts":[)"
                    R"({"name":"Zeta","status":"available","family":"Zeta Sans","faceId":)" +
                    std::to_string(zeta) +
                    "},"
                    R"({"name":"alpha","status":"missing","family":null,"faceId":null}],"error":null},)"
                    R"({"path":")" +
                    in("gone.pdf") +
                    R"(","name":"gone.pdf","fonts":[],)"
                    R"x("error":"No such file or directory (os error 2)"}])x");
  EXPECT_EQ(*lib.call("scan_documents", {{"paths", util::json::Json::array()}}), "[]");
  // Argument errors come back as the command's error, not as reports.
  EXPECT_EQ(lib.call("scan_documents", util::json::Json::object()).error(),
            "command scan_documents missing required key paths");
  EXPECT_EQ(
      lib.call("scan_documents", {{"paths", "/x.pdf"}}).error(),
      "invalid args `paths` for command `scan_documents`: invalid type: string \"/x.pdf\", expected a list of strings");
}

TEST_F(DocumentCommand, NameWithInvalidUtf8) {
  // The file name holds a Latin-1 byte, which the report's name replaces with U+FFFD; an empty PDF
  // is no error, only a report with no fonts.
  const std::string path = in("caf\xE9.pdf");
  gbtest::write_bytes(path, "");
  auto reports = scan({path});
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["name"], "caf\xEF\xBF\xBD.pdf");
  EXPECT_EQ(reports[0]["error"], nullptr);
}

TEST_F(DocumentCommand, FilesThatAreNotReadAndAnswerAtOnce) {
  // A directory, FIFOs and symlinks to /dev/zero must be refused as not regular files; opening a
  // FIFO for reading would wait for a writer, and /dev/zero never ends.
  fs::create_directory(in("folder.pdf"));
  ASSERT_EQ(::mkfifo(in("fifo.pdf").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(in("fifo.sketch").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", in("zero.sketch"));
  fs::create_symlink("/dev/zero", in("zero.pdf"));
  // 1,073,741,825 is 2^30 + 1 bytes; both types are refused by size alone.
  for (const auto* name : {"big.pdf", "big.idml"}) {
    std::ofstream(in(name)).close();
    fs::resize_file(in(name), 1'073'741'825);  // sparse: never read
  }
  gbtest::write_bytes(in("text.sketch"), "not an archive");
  gbtest::write_bytes(in("empty.xd"), "");
  // A valid IDML zip without a fonts list yields no error and no fonts.
  gbtest::write_bytes(in("plain.idml"), gbtest::make_zip({{.name = "Stories/a.xml", .data = "<x/>"}}));
  auto reports = scan({in("folder.pdf"), in("fifo.pdf"), in("fifo.sketch"), in("zero.sketch"), in("zero.pdf"),
                       in("big.pdf"), in("big.idml"), in("text.sketch"), in("empty.xd"), in("plain.idml")});
  const std::vector<std::optional<std::string>> errors = {
      "not a regular file",           "not a regular file", "not a regular file", "not a regular file",
      "not a regular file",           "document too large", "document too large", "not a valid document archive",
      "not a valid document archive", std::nullopt};
  // Every report, error or not, carries an empty fonts array.
  ASSERT_EQ(reports.size(), errors.size());
  for (std::size_t i = 0; i < errors.size(); ++i) {
    SCOPED_TRACE(reports[i]["path"].get<std::string>());
    EXPECT_EQ(reports[i]["fonts"], util::json::Json::array());
    if (errors[i])
      EXPECT_EQ(reports[i]["error"], *errors[i]);
    else
      EXPECT_EQ(reports[i]["error"], nullptr);
  }
}

TEST_F(DocumentCommand, SizeLimitIsInclusive) {
  // With a 64-byte limit, a file of exactly 64 bytes passes the size check, and a 65-byte one
  // fails it.
  const docscan::DocumentLimits limits{.max_document = 64};
  const std::string body = padded("/BaseFont /Edge", 64);
  for (const auto* name : {"edge.pdf", "edge.sketch"}) {
    SCOPED_TRACE(name);
    const bool is_pdf = std::string(name).ends_with(".pdf");
    // For .sketch, the 64 bytes are "PK" and NULs, which pass the size check but are not a valid
    // archive; with one byte added, the size error appears instead, so the size check comes first.
    gbtest::write_bytes(in(name), is_pdf ? body : padded("PK", 64, '\0'));
    auto at = docscan::scan_document_files(*lib.db, in(name), limits);
    EXPECT_EQ(at.error, is_pdf ? std::nullopt : std::optional<std::string>("not a valid document archive"));
    gbtest::write_bytes(in(name), (is_pdf ? body : padded("PK", 64, '\0')) + " ");
    EXPECT_EQ(docscan::scan_document_files(*lib.db, in(name), limits).error, "document too large");
  }
  // A missing file reports the system error even with an unsupported extension, and an existing
  // .txt reports the type error, so existence is checked before the type.
  EXPECT_EQ(docscan::scan_document_files(*lib.db, in("edge.txt"), limits).error,
            "No such file or directory (os error 2)");
  gbtest::write_bytes(in("edge.txt"), "x");
  EXPECT_EQ(docscan::scan_document_files(*lib.db, in("edge.txt"), limits).error, "unsupported document type");
}
