// The web-font kit export through the page command, on a fresh library holding small fixture
// fonts and real Debian fonts. Independent oracles: HarfBuzz's hb-subset and woff2_compress on
// the same faces must give the same bytes, and fontTools must read every WOFF2 back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "app/dispatch.h"
#include "db/db.h"
#include "fontfile/collection.h"
#include "kit/convert.h"
#include "kit/export.h"
#include "kit/kit_text.h"
#include "kit/subsets.h"
#include "library/license.h"
#include "support/crosscheck.h"
#include "support/files.h"
#include "support/library_app.h"
#include "support/library_rows.h"
#include "support/writer_queue.h"
#include "util/json.h"
#include "util/process.h"

namespace fs = std::filesystem;
using namespace glyphbarn_lib;
using util::json::Json;

namespace {

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

const fs::path kDejaVuFolder = "/usr/share/fonts/truetype/dejavu";
const fs::path kCantarellFolder = "/usr/share/fonts/opentype/cantarell";
const fs::path kInter = "/usr/share/fonts/truetype/inter-vf/Inter-roman.var.ttf";

// A library whose user folder "Fonts" holds copies of fixture and system fonts.
class KitLibrary {
 public:
  gbtest::LibraryApp lib;
  fs::path fonts = lib.root / "Fonts";
  fs::path dest = lib.root / "out";

  KitLibrary() { fs::create_directories(fonts); }

  void add(const fs::path& file) { fs::copy_file(file, fonts / file.filename(), fs::copy_options::overwrite_existing); }
  void add_kit_fixtures() {
    for (const auto& e : fs::directory_iterator(gbtest::fixture("fonts/kit"))) add(e.path());
  }
  void scan() {
    auto id = lib.call("add_folder", {{"path", fonts.string()}});
    ASSERT_TRUE(id) << id.error();
  }

  CommandResult run(Json req) {
    lib.app.clear_events();
    return lib.call("export_kit", {{"req", std::move(req)}});
  }
  Json request(std::vector<std::string> families, std::vector<std::string> subsets, std::string extra = "") {
    return {{"families", families}, {"subsets", subsets}, {"extraChars", extra}, {"dest", dest.string()}};
  }
  // Runs the export and parses the result; fails the test on an error answer.
  Json exported(Json req) {
    auto answer = run(std::move(req));
    EXPECT_TRUE(answer) << answer.error();
    return answer ? Json::parse(*answer) : Json();
  }
  std::vector<Json> progress() const {
    std::vector<Json> out;
    for (const auto& e : lib.app.events_named("kit://progress")) out.push_back(e.payload);
    return out;
  }
};

std::vector<Json> expected_progress(std::size_t total) {
  std::vector<Json> out;
  for (std::size_t i = 1; i <= total; ++i) out.push_back(Json::array({i, total}));
  return out;
}

std::vector<std::string> woff2_files(const fs::path& kit) {
  std::vector<std::string> out;
  if (fs::exists(kit / "fonts"))
    for (const auto& e : fs::directory_iterator(kit / "fonts")) out.push_back(e.path().filename().string());
  std::ranges::sort(out);
  return out;
}

// The file names the style sheet's src lines point to, in order.
std::vector<std::string> css_urls(const std::string& css) {
  std::vector<std::string> out;
  const std::string open = "src: url(\"fonts/";
  for (std::size_t at = 0; (at = css.find(open, at)) != std::string::npos; ++at) {
    auto start = at + open.size();
    out.push_back(css.substr(start, css.find('"', start) - start));
  }
  return out;
}

bool have_tool(const std::string& name) {
  auto r = util::run_process({"sh", "-c", "command -v " + name});
  return r && r->exit_code == 0;
}

}  // namespace

TEST(KitExport, ValidationComesFirstAndMakesNothing) {
  KitLibrary k;
  std::string emoji_2000, emoji_2001;
  for (int i = 0; i < 2000; ++i) emoji_2000 += "\U0001F600";
  emoji_2001 = emoji_2000 + "x";
  struct Case {
    Json req;
    std::string error;
  } cases[] = {
      {k.request({}, {}), "Choose at least one family."},
      {Json{{"families", Json::array()}, {"subsets", Json::array()}, {"dest", ""}}, "Choose at least one family."},
      {k.request({"Nothing"}, {"latin"}, emoji_2001), "Too many extra characters (max 2000)."},
  };
  for (const auto& c : cases) {
    auto answer = k.run(c.req);
    ASSERT_FALSE(answer) << c.req.dump();
    EXPECT_EQ(answer.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(k.dest));
  EXPECT_TRUE(k.progress().empty());
  // 2,000 characters of four bytes each pass.
  auto ok = k.exported(k.request({"Nothing"}, {"latin"}, emoji_2000));
  EXPECT_EQ(ok["files"], 0);
}

TEST(KitExport, RequestErrorsAnswerTheInvalidArgumentText) {
  KitLibrary k;
  struct Case {
    Json req;
    std::string error;
  } cases[] = {
      {Json{{"subsets", Json::array()}, {"dest", "d"}},
       "invalid args `req` for command `export_kit`: missing field `families`"},
      {Json{{"families", {"A"}}, {"subsets", "latin"}, {"dest", "d"}},
       "invalid args `req` for command `export_kit`: invalid type: string \"latin\", expected a list of strings"},
      {Json{{"families", {"A"}}, {"subsets", Json::array()}, {"dest", 1}},
       "invalid args `req` for command `export_kit`: invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    auto answer = k.run(c.req);
    ASSERT_FALSE(answer) << c.req.dump();
    EXPECT_EQ(answer.error(), c.error);
  }
  auto missing = k.lib.call("export_kit", Json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `req` for command `export_kit`: command export_kit missing required key req");
}

TEST(KitExport, KitFolderNameAndEmptyExport) {
  KitLibrary k;
  struct Case {
    std::vector<std::string> families;
    std::string folder;
  } cases[] = {
      {{"Acme Serif 4"}, "acme-serif-4-webfonts"},
      {{"Acme", "Other"}, "glyphbarn-webfonts"},
      {{"Acme", "Acme"}, "glyphbarn-webfonts"},
      {{"\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1"}, "-webfonts"},
  };
  for (const auto& c : cases) {
    Json result = k.exported(k.request(c.families, {"latin"}, "x"));
    const fs::path dir = k.dest / c.folder;
    EXPECT_EQ(result["dir"], dir.string());
    // No face: a style sheet of one line, a page without entries, no progress event; every
    // family found nowhere (and without a licence record) is warned about as it was spelled.
    EXPECT_EQ(result, (Json{{"dir", dir.string()},
                            {"files", 0},
                            {"bytesIn", 0},
                            {"bytesOut", 0},
                            {"skipped", Json::array()},
                            {"warnings", c.families}}));
    EXPECT_TRUE(fs::is_directory(dir / "fonts"));
    EXPECT_EQ(gbtest::read_bytes(dir / "fonts.css"), "/* Generated by Glyphbarn */\n");
    EXPECT_EQ(gbtest::read_bytes(dir / "index.html"), kit::write_specimen_html({}));
    EXPECT_TRUE(k.progress().empty());
  }
  // The answer keeps the record's key order.
  auto raw = k.run(k.request({"Acme"}, {}));
  ASSERT_TRUE(raw);
  EXPECT_TRUE(raw->starts_with("{\"dir\":")) << *raw;
  EXPECT_NE(raw->find("\"files\":0,\"bytesIn\":0,\"bytesOut\":0,\"skipped\":[],\"warnings\":[\"Acme\"]}"),
            std::string::npos)
      << *raw;
}

TEST(KitExport, FixtureFacesInOrderWithSkipsNamesAndEscapes) {
  KitLibrary k;
  k.add_kit_fixtures();
  k.scan();
  const std::string escapes = "Kit \"Q\\ <&> A\nB\fC";
  const std::string greek = "\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1";
  Json result = k.exported(k.request({"kit embed", "Kit Twin", "Kit Coll", escapes, greek}, {"latin"}));
  const fs::path dir = k.dest / "glyphbarn-webfonts";

  // Faces of a family by width, weight, italic, style; fsType 0x0002 and 0x0102 stay out.
  EXPECT_EQ(result["skipped"], (Json{"Kit Embed Restricted: its license doesn't allow web embedding",
                                     "Kit Embed Restricted Bitmap: its license doesn't allow web embedding"}));
  EXPECT_EQ(result["files"], 8);
  // Two PostScript names with one slug get two files; names without ASCII fall back to "font".
  const std::vector<std::string> order = {
      "kitembed-editable.woff2", "kitembed-preview.woff2", "kittwin-regular.woff2",    "kittwin-regular-2.woff2",
      "kitcoll-regular.woff2",   "kitcoll-bold.woff2",     "kitescapes-regular.woff2", "font.woff2"};
  const std::string css = gbtest::read_bytes(dir / "fonts.css");
  EXPECT_EQ(css_urls(css), order);
  auto sorted = order;
  std::ranges::sort(sorted);
  EXPECT_EQ(woff2_files(dir), sorted);
  EXPECT_EQ(count_of(css, "@font-face {"), 8u);
  EXPECT_EQ(count_of(css, "  unicode-range: " + std::string(kit::kSubsetTable[0].ranges) + ";\n"), 8u);
  // The form feed and the line feed end no string: the family stays one CSS string.
  EXPECT_NE(css.find("  font-family: \"Kit \\\"Q\\\\ <&> A B C\";\n"), std::string::npos) << css;
  EXPECT_EQ(css.find('\f'), std::string::npos);

  const std::string page = gbtest::read_bytes(dir / "index.html");
  EXPECT_NE(page.find("<h2>Kit &quot;Q\\ &lt;&amp;&gt; A\nB\fC</h2>"), std::string::npos);
  EXPECT_NE(page.find("font-family:&quot;Kit \\&quot;Q\\\\ &lt;&amp;&gt; A B C&quot;;"), std::string::npos);
  EXPECT_EQ(count_of(page, "<div class=\"s\">"), 8u);
  EXPECT_EQ(count_of(page, "<h2>"), 5u);  // the skipped faces' family still has written faces

  // Every face, written or skipped, sends its progress in order.
  EXPECT_EQ(k.progress(), expected_progress(10));

  // bytesIn counts each collection face as cut out; bytesOut the files.
  std::uint64_t in = 0, out = 0;
  for (const auto& name : order) out += fs::file_size(dir / "fonts" / name);
  for (const char* f :
       {"embed_0008.ttf", "embed_0006.ttf", "twin_regular.ttf", "twin_bold.ttf", "name_escapes.ttf", "no_ascii.ttf"})
    in += fs::file_size(k.fonts / f);
  const std::string coll = gbtest::read_bytes(k.fonts / "coll_two.ttc");
  for (std::uint32_t i : {0u, 1u}) in += kit::extract_collection_face(coll, i)->size();
  EXPECT_EQ(result["bytesIn"], in);
  EXPECT_EQ(result["bytesOut"], out);
  EXPECT_EQ(result["warnings"].size(), 5u);  // none of the fixtures carries a licence
}

// The page shows the result, and the user opens the folder, once the answer is sent: by then
// every file the answer counts and the style sheet names is on disk, whole, with the sheet and
// the page beside them.
TEST(KitExport, EveryFileIsThereWhenTheAnswerIsSent) {
  KitLibrary k;
  k.add_kit_fixtures();
  k.scan();
  struct Seen {
    Json answer;
    std::vector<std::string> top, fonts, css_urls;
    std::vector<std::string> empty;  // files of size 0
    bool page_whole = false;
  };
  std::optional<Seen> seen;
  ASSERT_TRUE(invoke_handler(k.lib.app, "export_kit",
                             {{"req", k.request({"kit embed", "Kit Twin", "Kit Coll"}, {"latin"})}},
                             [&](CommandResult r) {
                               Seen now;
                               ASSERT_TRUE(r) << r.error();
                               now.answer = Json::parse(*r);
                               const fs::path dir = now.answer["dir"].get<std::string>();
                               for (const auto& e : fs::directory_iterator(dir))
                                 now.top.push_back(e.path().filename().string());
                               std::ranges::sort(now.top);
                               now.fonts = woff2_files(dir);
                               for (const auto& name : now.fonts)
                                 if (fs::file_size(dir / "fonts" / name) == 0) now.empty.push_back(name);
                               now.css_urls = css_urls(gbtest::read_bytes(dir / "fonts.css"));
                               std::ranges::sort(now.css_urls);
                               now.page_whole = gbtest::read_bytes(dir / "index.html").ends_with("</body></html>\n");
                               seen = std::move(now);
                             }));
  k.lib.app.pump_until([&] { return seen.has_value(); });
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->top, (std::vector<std::string>{"fonts", "fonts.css", "index.html"}));
  EXPECT_EQ(seen->answer["files"], seen->fonts.size());
  EXPECT_EQ(seen->fonts.size(), 6u);
  EXPECT_EQ(seen->css_urls, seen->fonts);
  EXPECT_TRUE(seen->empty.empty());
  EXPECT_TRUE(seen->page_whole);
}

// Everything the process writes to standard output and standard error while `body` runs.
std::string process_output(const std::function<void()>& body) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::FILE* sink = std::tmpfile();
  const int saved_out = ::dup(1), saved_err = ::dup(2);
  ::dup2(::fileno(sink), 1);
  ::dup2(::fileno(sink), 2);
  body();
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(saved_out, 1);
  ::dup2(saved_err, 2);
  ::close(saved_out);
  ::close(saved_err);
  std::string out;
  std::rewind(sink);
  for (int c; (c = std::fgetc(sink)) != EOF;) out.push_back(static_cast<char>(c));
  std::fclose(sink);
  return out;
}

// The WOFF2 encoder's own report of each conversion stays out of the program's output, with
// several faces converted at once.
TEST(KitExport, WritesNothingToTheProcessOutput) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own fprintf is bound before the program's stand-in";
#endif
  KitLibrary k;
  k.add_kit_fixtures();
  k.scan();
  Json result;
  const std::string output = process_output([&] {
    result = k.exported(k.request({"kit embed", "Kit Twin", "Kit Coll"}, {"latin"}));
  });
  EXPECT_EQ(result["files"], 6);
  EXPECT_EQ(output, "");
  // Other writes to standard error still arrive.
  EXPECT_EQ(process_output([] { std::fprintf(stderr, "%s\n", "kept"); }), "kept\n");
}

// The checked fprintf that libraries call for fprintf(stderr, ...) when built with fortified
// headers, as the encoder is.
extern "C" int __fprintf_chk(FILE* stream, int flag, const char* format, ...);

// An exception out of the encoder ends the quiet with its scope: the same thread's next write to
// standard error arrives, through the very call the quiet drops.
TEST(KitExport, QuietEndsWhenItsScopeThrows) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own fprintf is bound before the program's stand-in";
#endif
  const std::string output = process_output([] {
    try {
      kit::EncoderReportQuiet quiet;
      __fprintf_chk(stderr, 1, "%s\n", "dropped");
      throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
    }
    __fprintf_chk(stderr, 1, "%s\n", "written");
  });
  EXPECT_EQ(output, "written\n");
}

TEST(KitExport, FamilyNamedTwiceIsWrittenTwiceUnderItsFirstNames) {
  KitLibrary k;
  k.add_kit_fixtures();
  k.scan();
  Json result = k.exported(k.request({"Kit Twin", "KIT TWIN", "Kit Embed"}, {}));
  const fs::path dir = k.dest / "glyphbarn-webfonts";
  EXPECT_EQ(result["files"], 6);
  const std::string css = gbtest::read_bytes(dir / "fonts.css");
  EXPECT_EQ(css_urls(css),
            (std::vector<std::string>{"kittwin-regular.woff2", "kittwin-regular-2.woff2", "kittwin-regular.woff2",
                                      "kittwin-regular-2.woff2", "kitembed-editable.woff2", "kitembed-preview.woff2"}));
  // Whole fonts: no unicode-range, and the file is the whole font's WOFF2.
  EXPECT_EQ(css.find("unicode-range"), std::string::npos);
  EXPECT_EQ(result["skipped"].size(), 2u);
  EXPECT_EQ(k.progress(), expected_progress(8));
  // Specimen: headings only where the family changes between consecutive entries.
  const std::string page = gbtest::read_bytes(dir / "index.html");
  EXPECT_EQ(count_of(page, "<h2>Kit Twin</h2>"), 1u);
  EXPECT_EQ(count_of(page, "<div class=\"s\">"), 6u);
  EXPECT_EQ(result["warnings"], (Json{"Kit Twin", "KIT TWIN", "Kit Embed"}));
}

TEST(KitExport, LicenceWarnings) {
  KitLibrary k;
  auto& db = *k.lib.db;
  auto face = [&](const std::string& family, const std::string& licence, const std::string& source = "library") {
    gbtest::FaceRow row;
    row.family = family;
    row.license = licence;
    row.source = source;
    row.path = (k.lib.root / ("missing-" + family + ".ttf")).string();
    gbtest::insert_face(db, row);
  };
  face("Open Ofl", "This Font Software is licensed under the SIL Open Font License, Version 1.1");
  face("Ofl But Record", "SIL Open Font License");
  face("Bought Web", "All rights reserved");
  face("Unknown", "All rights reserved");
  face("Google", "", "google");
  ASSERT_TRUE(gbtest::in_queue(
      [&] { return library::store_license(db, "Ofl But Record", library::License{.kind = "Desktop", .web = false}); }));
  ASSERT_TRUE(gbtest::in_queue(
      [&] { return library::store_license(db, "Bought Web", library::License{.kind = "Web", .web = true}); }));
  ASSERT_TRUE(
      gbtest::in_queue([&] { return library::store_license(db, "Not Installed", library::License{.web = true}); }));

  Json result = k.exported(k.request(
      {"open ofl", "OFL BUT RECORD", "Bought Web", "unknown", "Google", "Not Installed", "Nowhere"}, {"latin"}));
  EXPECT_EQ(result["warnings"], (Json{"OFL BUT RECORD", "unknown", "Nowhere"}));
  // The faces were looked for all the same: their files are missing.
  EXPECT_EQ(result["skipped"].size(), 5u);
  EXPECT_EQ(result["skipped"][0], "Open Ofl Regular: No such file or directory (os error 2)");
}

TEST(KitExport, PerFaceReasons) {
  KitLibrary k;
  auto& db = *k.lib.db;
  const fs::path coll = k.lib.root / "coll_two.ttc";
  fs::copy_file(gbtest::fixture("fonts/kit/coll_two.ttc"), coll);
  const fs::path random = k.lib.root / "random.ttf";
  fs::copy_file(gbtest::fixture("fonts/random_11_bytes.bin"), random);
  const fs::path empty_font = k.lib.root / "empty.ttf";
  gbtest::write_bytes(empty_font, std::string("\0\1\0\0\0\0\0\0\0\0\0\0", 12));  // an sfnt header without tables
  auto face = [&](const std::string& style, const fs::path& path, std::int64_t index = 0) {
    gbtest::FaceRow row;
    row.family = "Reasons";
    row.style = style;
    row.ps_name = "Reasons-" + style;
    row.path = path.string();
    row.face_index = index;
    gbtest::insert_face(db, row);
  };
  face("A", k.lib.root / "gone.ttf");
  face("B", coll, 5);  // no such face: the embedding test is passed over, the cut fails
  face("C", random);
  face("D", empty_font);
  face("E", k.lib.root);  // a folder
  face("F", coll, 1);     // written
  fs::create_directories(k.dest / "reasons-webfonts" / "fonts" / "reasons-g.woff2");
  face("G", coll, 0);  // its file name is taken by a folder

  Json subset = k.exported(k.request({"Reasons"}, {"latin"}));
  EXPECT_EQ(subset["skipped"],
            (Json{
                "Reasons A: No such file or directory (os error 2)",
                "Reasons B: bad collection",
                "Reasons C: failed to parse font: the data is shorter than the 12-byte sfnt header (11 bytes)",
                "Reasons D: failed to subset font: the font has no glyphs the subsetter can read",
                "Reasons E: not a regular file",
                "Reasons G: Is a directory (os error 21)",
            }));
  EXPECT_EQ(subset["files"], 1);
  EXPECT_EQ(k.progress(), expected_progress(7));

  Json whole = k.exported(k.request({"Reasons"}, {"all"}));
  const std::string woff2_failed = "failed to compress to WOFF2: WOFF2 compression failed";
  EXPECT_EQ(whole["skipped"][2], "Reasons C: " + woff2_failed);
  EXPECT_EQ(whole["skipped"][3], "Reasons D: " + woff2_failed);
  EXPECT_EQ(whole["files"], 1);
}

TEST(KitExport, SystemFacesWhenTheLibraryHasNone) {
  KitLibrary k;
  gbtest::FaceRow row;
  row.family = "Kit Sys";
  row.source = "system";
  row.ps_name = "KitSys-Regular";
  row.path = gbtest::fixture("fonts/kit/embed_0008.ttf").string();
  gbtest::insert_face(*k.lib.db, row);
  Json result = k.exported(k.request({"kit sys"}, {}));
  EXPECT_EQ(result["files"], 1);
  EXPECT_EQ(woff2_files(k.dest / "kit-sys-webfonts"), (std::vector<std::string>{"kitsys-regular.woff2"}));
  EXPECT_EQ(k.progress(), expected_progress(1));
}

TEST(KitExport, FailuresThatEndTheExport) {
  KitLibrary k;
  k.add_kit_fixtures();
  k.scan();
  // The style sheet and the page cannot be written: the fonts stay.
  const fs::path dir = k.dest / "kit-twin-webfonts";
  fs::create_directories(dir / "fonts.css");
  auto css = k.run(k.request({"Kit Twin"}, {"latin"}));
  ASSERT_FALSE(css);
  EXPECT_EQ(css.error(), "Is a directory (os error 21)");
  EXPECT_EQ(woff2_files(dir).size(), 2u);
  fs::remove(dir / "fonts.css");
  fs::create_directories(dir / "index.html");
  auto html = k.run(k.request({"Kit Twin"}, {"latin"}));
  ASSERT_FALSE(html);
  EXPECT_EQ(html.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_regular_file(dir / "fonts.css"));

  // The kit folder cannot be made.
  gbtest::write_bytes(k.lib.root / "file", "x");
  auto folder =
      k.run(Json{{"families", {"Kit Twin"}}, {"subsets", Json::array()}, {"dest", (k.lib.root / "file").string()}});
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Not a directory (os error 20)");

  // A database error while collecting faces leaves the empty kit folder.
  gbtest::in_queue([&] { return k.lib.db->with([](db::Connection& c) { (void)c.execute_batch("DROP TABLE font"); }); });
  auto db_error = k.run(k.request({"Kit Coll"}, {}));
  ASSERT_FALSE(db_error);
  EXPECT_NE(db_error.error().find("no such table: font"), std::string::npos) << db_error.error();
  EXPECT_TRUE(fs::is_directory(k.dest / "kit-coll-webfonts" / "fonts"));
  EXPECT_TRUE(fs::is_empty(k.dest / "kit-coll-webfonts" / "fonts"));
}

// Real fonts: TrueType (DejaVu Sans), CFF (Cantarell) and a variable font (Inter). Each written
// file equals woff2_compress of what hb-subset makes of the same face with the same settings,
// and fontTools reads every file back with the source's map cut to the set.
TEST(KitExport, RealFontsMatchTheCommandLineTools) {
  for (const auto& p : {kDejaVuFolder / "DejaVuSans.ttf", kCantarellFolder / "Cantarell-Regular.otf", kInter})
    if (!fs::exists(p)) GTEST_SKIP() << p << " is not installed";
  if (!have_tool("hb-subset") || !have_tool("woff2_compress")) GTEST_SKIP() << "hb-subset or woff2_compress missing";

  KitLibrary k;
  for (const auto& p : {kDejaVuFolder / "DejaVuSans.ttf", kDejaVuFolder / "DejaVuSans-Bold.ttf",
                        kCantarellFolder / "Cantarell-Regular.otf", kCantarellFolder / "Cantarell-Bold.otf", kInter})
    k.add(p);
  k.add(gbtest::fixture("fonts/kit/coll_two.ttc"));
  k.scan();
  const std::vector<std::string> families = {"DejaVu Sans", "Cantarell", "Inter", "Kit Coll"};
  Json result = k.exported(k.request(families, {"latin-ext", "latin"}, "\xE2\x86\x92"));  // → too
  ASSERT_EQ(result["skipped"], Json::array());
  const fs::path dir = k.dest / "glyphbarn-webfonts";
  const auto set = kit::code_point_set({kit::kSubsetTable[0].ranges, kit::kSubsetTable[1].ranges}, "\xE2\x86\x92");

  std::string unicodes;
  for (std::size_t i = 0; i < set.size();) {
    std::size_t j = i;
    while (j + 1 < set.size() && set[j + 1] == set[j] + 1) ++j;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%X-%X", unicodes.empty() ? "" : ",", set[i], set[j]);
    unicodes += buf;
    i = j + 1;
  }
  std::string features;
  for (const char* tag : kit::kKeptLayoutFeatures) features += std::string(features.empty() ? "" : ",") + tag;

  Json manifest = Json::array();
  std::size_t compared = 0;
  for (const auto& family : families) {
    auto faces = k.lib.call("family_faces", {{"family", family}, {"system", false}});
    ASSERT_TRUE(faces) << faces.error();
    for (const auto& face : Json::parse(*faces)) {
      const std::string ps = face["psName"];
      const fs::path woff2 = dir / "fonts" / (kit::kit_slug(ps) + ".woff2");
      ASSERT_TRUE(fs::exists(woff2)) << woff2;
      auto location = k.lib.db->face_location(face["id"].get<std::int64_t>());
      ASSERT_TRUE(location);
      // The face as the export saw it: a collection member cut out first.
      fs::path source = location->first;
      const std::string data = gbtest::read_bytes(source);
      const fs::path work = k.lib.root / ("oracle-" + kit::kit_slug(ps));
      fs::create_directories(work);
      Json entry = Json::object();
      if (data.starts_with("ttcf")) {
        entry = {{"collection", source.string()}, {"member", location->second}};
        source = work / "face.ttf";
        gbtest::write_bytes(source, *kit::extract_collection_face(data, location->second));
      }
      const fs::path subset = work / "subset.ttf";
      auto hb = util::run_process(
          {"hb-subset", "--output-file=" + subset.string(), "--unicodes=" + unicodes,
           "--drop-tables=", "--name-IDs=", "--name-languages=", "--layout-features=" + features, source.string()});
      ASSERT_TRUE(hb && hb->exit_code == 0) << (hb ? hb->err : hb.error().text);
      auto ours = kit::subset_font(gbtest::read_bytes(source), set);
      ASSERT_TRUE(ours) << ours.error();
      EXPECT_TRUE(*ours == gbtest::read_bytes(subset)) << ps << ": the subset differs from hb-subset's";
      auto compress = util::run_process({"woff2_compress", subset.string()});
      ASSERT_TRUE(compress && compress->exit_code == 0);
      EXPECT_TRUE(gbtest::read_bytes(woff2) == gbtest::read_bytes(work / "subset.woff2"))
          << ps << ": the WOFF2 differs from woff2_compress's";
      entry.update({{"woff2", woff2.string()}, {"source", source.string()}, {"index", 0}, {"codepoints", set}});
      manifest.push_back(std::move(entry));
      ++compared;
    }
  }
  EXPECT_EQ(compared, std::size_t(result["files"].get<int>()));
  EXPECT_EQ(compared, 7u);

  // The variable face declares its weight range.
  const std::string css = gbtest::read_bytes(dir / "fonts.css");
  EXPECT_NE(css.find("  font-family: \"Inter\";\n  src: url(\"fonts/"), std::string::npos);
  EXPECT_NE(css.find("  font-weight: 100 900;\n"), std::string::npos) << css;

  gbtest::write_bytes(k.lib.root / "manifest.json", manifest.dump());
  gbtest::run_crosscheck("kit_woff2_check.py", {(k.lib.root / "manifest.json").string()});
}

// Subset names that are not in the table leave the extra characters alone to keep.
TEST(KitExport, UnknownSubsetsKeepOnlyTheExtraCharacters) {
  KitLibrary k;
  k.add(gbtest::fixture("fonts/kit/twin_regular.ttf"));
  k.scan();
  Json result = k.exported(k.request({"Kit Twin"}, {"arabic"},
                                     "A \xC3\xA9"
                                     "A"));
  ASSERT_EQ(result["files"], 1);
  const fs::path dir = k.dest / "kit-twin-webfonts";
  EXPECT_NE(gbtest::read_bytes(dir / "fonts.css").find("  unicode-range: U+0041, U+00E9, U+0041;\n"),
            std::string::npos);
  Json manifest = Json::array({{{"woff2", (dir / "fonts" / "kittwin-regular.woff2").string()},
                                {"source", (k.fonts / "twin_regular.ttf").string()},
                                {"index", 0},
                                {"codepoints", {0x20, 0x41, 0xE9}}}});
  gbtest::write_bytes(k.lib.root / "manifest.json", manifest.dump());
  gbtest::run_crosscheck("kit_woff2_check.py", {(k.lib.root / "manifest.json").string()});
}

// A two-family kit with a variable face, compared with committed files.
TEST(KitExport, GoldenStyleSheetAndPage) {
  if (!fs::exists(kInter)) GTEST_SKIP() << kInter << " is not installed";
  KitLibrary k;
  k.add(kInter);
  k.add(gbtest::fixture("fonts/kit/twin_regular.ttf"));
  k.add(gbtest::fixture("fonts/kit/twin_bold.ttf"));
  k.scan();
  Json result = k.exported(k.request({"Kit Twin", "Inter"}, {"latin"}, "\xE2\x86\x92 \xE2\x86\x92"));
  ASSERT_EQ(result["files"], 3);
  const fs::path dir = k.dest / "glyphbarn-webfonts";
  EXPECT_EQ(gbtest::read_bytes(dir / "fonts.css"), gbtest::read_bytes(gbtest::fixture("kit_golden/fonts.css")));
  EXPECT_EQ(gbtest::read_bytes(dir / "index.html"), gbtest::read_bytes(gbtest::fixture("kit_golden/index.html")));
}
