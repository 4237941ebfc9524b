// Installing web families: the style-sheet helpers, then whole installations through the
// dispatcher against the local HTTPS test server (real Debian fonts as downloads), with the
// files landing in the download folders and the families active in the fake font manager.
#include <gtest/gtest.h>

#include <fstream>

#include "google/css2.h"
#include "sources/install.h"
#include "support/library_app.h"
#include "support/library_rows.h"
#include "support/web_fixture.h"
#include "support/writer_queue.h"
#include "util/files.h"
#include "util/json.h"

using namespace glyphbarn_lib;
using util::json::Json;
namespace fs = std::filesystem;

namespace {

using Strings = std::vector<std::string>;

// Each case's keys turn into ital,wght pairs, sorted by italic flag and then by weight, with
// repeats dropped. For example, {"+300", "900i", "100"} becomes 0,100;0,300;1,900, and the two
// "400" keys give a single 0,400. Keys the spec can't read leave only the "ital,wght@" head: a
// bare "i", "regular", an empty key, "700ii"'s neighbours and the eleven-digit weight.
TEST(Css2, AxisSpecs) {
  struct Case {
    Strings keys;
    std::string spec;
  } cases[] = {
      {{"700i", "400", "400", "i"}, "ital,wght@0,400;1,700"},   {{"400"}, "ital,wght@0,400"},
      {{"+300", "900i", "100"}, "ital,wght@0,100;0,300;1,900"}, {{"700ii"}, "ital,wght@1,700"},
      {{"regular", "i", "", "99999999999"}, "ital,wght@"},      {{}, "ital,wght@"},
  };
  for (const auto& c : cases) EXPECT_EQ(google::css2_axis_spec(c.keys), c.spec) << testing::PrintToString(c.keys);
  // Unlike css2_axis_spec, variant_axis_pairs keeps the keys in their given order (700i before
  // 400). It also drops the bare "i" instead of reading it as italic 400.
  EXPECT_EQ(google::variant_axis_pairs({"i", "700i", "400"}), (std::vector<google::AxisPair>{{1, 700}, {0, 400}}));
}

// The family and the spec are joined by ':' and form-encoded as one value. A space becomes '+',
// and ':', ',', '@' and ';' are percent-escaped. The optional third argument adds a text pair
// whose '&' and '+' are escaped, so they can't split the query or be read back as a space.
TEST(Css2, FormEncodedAddress) {
  EXPECT_EQ(google::css2_url("Open Sans", "ital,wght@0,400;1,700"),
            "https://fonts.googleapis.com/css2?family=Open+Sans%3Aital%2Cwght%400%2C400%3B1%2C700");
  EXPECT_EQ(google::css2_url("A", "ital,wght@0,400", "a b&+*~\xC3\xA9"),
            "https://fonts.googleapis.com/css2?family=A%3Aital%2Cwght%400%2C400&text=a+b%26%2B*%7E%C3%A9");
  // form_encode leaves '-', '.', '_', '*', ASCII letters and digits bare and escapes everything
  // else, '/' included.
  EXPECT_EQ(google::form_encode("-._*AZaz09/"), "-._*AZaz09%2F");
}

TEST(Css2, FacesOfAStyleSheet) {
  const std::string s = "https://fonts.gstatic.com/s/x/";
  struct Case {
    const char* what;
    std::string css;
    // Faces come out in the sheet's order. Each stored name is the family with its space removed,
    // then '-', the weight, an 'i' when italic, and the address's extension.
    std::vector<google::FaceFile> faces;
  } cases[] = {
      {"weight and style per block",
       "@font-face {\n  font-style: normal;\n  font-weight: 400;\n  src: url(" + s +
           "a.ttf) format('truetype');\n}\n"
           "@font-face {\r\n  font-style: italic;\r\n  font-weight: 700;;\r\n  src: url(" +
           s + "b.ttf) format('truetype');\r\n}\n",
       {{"OpenSans-400.ttf", s + "a.ttf"}, {"OpenSans-700i.ttf", s + "b.ttf"}}},
      {"carried over between blocks, not reset",
       "font-style: italic;\nfont-weight: 300;\nsrc: url(" + s + "a.ttf)\nsrc: url(" + s + "b.ttf)",
       {{"OpenSans-300i.ttf", s + "a.ttf"}, {"OpenSans-300i.ttf", s + "b.ttf"}}},
      {"a weight range reads as 400",
       "font-weight: 700;\nsrc: url(" + s + "a.ttf)\nfont-weight: 100 900;\nsrc: url(" + s + "b.ttf)",
       {{"OpenSans-700.ttf", s + "a.ttf"}, {"OpenSans-400.ttf", s + "b.ttf"}}},
      {"a repeated address once",
       "src: url(" + s + "a.ttf)\nsrc: url(" + s + "a.ttf)",
       {{"OpenSans-400.ttf", s + "a.ttf"}}},
      {"other hosts, http and quoted addresses are not taken",
       "src: url(https://evil.example/a.ttf)\nsrc: url(http://fonts.gstatic.com/a.ttf)\n"
       "src: url('" +
           s + "a.ttf')\nsrc: url(https://fonts.gstatic.com.evil/a.ttf)",
       {}},
      {"no closing parenthesis: the rest of the line",
       "  src: url(" + s + "a.ttf  ",
       {{"OpenSans-400.ttf", s + "a.ttf"}}},
      {"only lines that begin with the rule", "x src: url(" + s + "a.ttf)\nsrc:url(" + s + "b.ttf)", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(google::parse_css2_faces(c.css, "Open Sans"), c.faces) << c.what;
}

// A Google catalogue of our own, written as a fresh cache file.
void write_google_catalogue(const fs::path& cache_dir, const std::vector<std::pair<std::string, Strings>>& families) {
  Json list = Json::array();
  for (const auto& [family, variants] : families) {
    Json fonts = Json::object();
    // Each variant is given only as a key of fonts, with an empty object as its value.
    for (const auto& v : variants) fonts[v] = Json::object();
    list.push_back({{"family", family}, {"category", "Sans Serif"}, {"fonts", fonts}});
  }
  // The cache file holds a prefix line and then a JSON object. Its familyMetadataList has one
  // entry per family, each with a fixed category and its variants as the keys of fonts.
  std::ofstream(cache_dir / "google-fonts.json") << ")]}'\n" << util::json::dump(Json{{"familyMetadataList", list}});
}

// The web fixture is reached through a static accessor and held by reference. lib, being a plain
// member, is constructed anew for each test, with its own root, database and fake font manager.
class WebfontInstall : public ::testing::Test {
 protected:
  gbtest::WebFixture& web = gbtest::WebFixture::get();
  gbtest::LibraryApp lib;
  fs::path google_dir, squirrel_dir, fontshare_dir;

  // The cache folder is created first because std::ofstream does not create missing folders. The
  // download folders are the first element of each source_dirs entry. The "../../x" family in the
  // catalogue feeds the test of a name that climbs out of the folder.
  void SetUp() override {
    fs::create_directories(lib.paths->cache_dir);
    google_dir = lib.paths->source_dirs.at("google").first;
    fontshare_dir = lib.paths->source_dirs.at("fontshare").first;
    squirrel_dir = lib.paths->source_dirs.at("fontsquirrel").first;
    write_google_catalogue(
        lib.paths->cache_dir,
        {{"Open Sans", {"400", "700i"}}, {"Roboto", {"400", "700"}}, {"Other Host", {"400"}}, {"../../x", {"400"}}});
  }

  // The dispatcher answers with a CommandResult. On success its value is the JSON text of the ids
  // that were installed; otherwise its error() holds the message for the whole call.
  CommandResult install(const std::string& provider, const Strings& ids) {
    return lib.call("webfont_install", {{"provider", provider}, {"ids", ids}});
  }
  // Payloads are collected in the order the events were emitted, going back to the last
  // clear_events.
  Json progress() const {
    Json out = Json::array();
    for (const auto& e : lib.app.events_named("webfont://progress")) out.push_back(e.payload);
    return out;
  }
  // done counts every id of the call, including ones that are skipped. In
  // SkippedIdsAndAnEmptyRequest, Roboto arrives as 3 of 3 although "Nowhere" sent no event. A null
  // error marks a family that succeeded.
  static Json event(const std::string& family, int done, int total, const Json& error = nullptr) {
    return {{"family", family}, {"done", done}, {"total", total}, {"error", error}};
  }
  std::size_t changed() const { return lib.app.events_named("fonts://changed").size(); }
  // Paths of the source's rows -> whether the fake font manager has them registered.
  std::map<std::string, bool> rows(const std::string& source) {
    std::map<std::string, bool> out;
    lib.db->with([&](db::Connection& c) {
      auto st = c.prepare("SELECT path FROM font WHERE source = ?1");
      // ASSERT_* macros can only be used in functions that return void, and this lambda returns an
      // int to db->with. The preparation check therefore uses EXPECT_TRUE, which records the
      // failure and carries on.
      EXPECT_TRUE(st);
      (void)st->bind(1, source);
      while (*st->step()) {
        std::string path = *st->get_text(0);
        out[fs::relative(path, lib.root).string()] = lib.fm->scope(path) != 0;
      }
      return 0;
    });
    return out;
  }
  // A style sheet served in place of every /css2 answer.
  void serve_css(const std::string& css) {
    const auto file = lib.root / "sheet.css";
    std::ofstream(file) << css;
    web.override_path("/css2", {{"file", file.string()}});
  }
};

// This prefix is where the test server serves the Open Sans files. It builds both the sheets the
// tests serve and the error text they expect.
const std::string kStatic = "https://fonts.gstatic.com/s/opensans/v1/";

// The folder under "Google Fonts" comes from the family name inside each downloaded file, not from
// the requested id. The Open Sans files land in "DejaVu Sans" and Roboto's in "DejaVu Serif". The
// file names still come from the sheet.
TEST_F(WebfontInstall, TwoGoogleFamiliesAndOneFontSquirrelFamily) {
  auto google = install("google", {"Open Sans", "Roboto"});
  ASSERT_TRUE(google) << google.error();
  EXPECT_EQ(Json::parse(*google), Json({"Open Sans", "Roboto"}));
  auto squirrel = install("fontsquirrel", {"cantarell"});
  ASSERT_TRUE(squirrel) << squirrel.error();
  EXPECT_EQ(Json::parse(*squirrel), Json({"cantarell"}));

  EXPECT_EQ(rows("google"), (std::map<std::string, bool>{{"Google Fonts/DejaVu Sans/OpenSans-400.ttf", true},
                                                         {"Google Fonts/DejaVu Sans/OpenSans-700i.ttf", true},
                                                         {"Google Fonts/DejaVu Serif/Roboto-400.ttf", true},
                                                         {"Google Fonts/DejaVu Serif/Roboto-700.ttf", true}}));
  EXPECT_EQ(rows("fontsquirrel"),
            (std::map<std::string, bool>{{"Font Squirrel/Cantarell/Cantarell-Bold.otf", true},
                                         {"Font Squirrel/Cantarell/Cantarell-Regular.otf", true}}));
  // Every stored row must be active after an install, not only registered with the fake manager.
  EXPECT_EQ(lib.count("SELECT count(*) FROM font WHERE active = 0"), 0);
  // done and total are counted separately in each call, so Cantarell starts again at 1 of 1.
  EXPECT_EQ(progress(), Json({event("Open Sans", 1, 2), event("Roboto", 2, 2), event("Cantarell", 1, 1)}));
  EXPECT_GE(changed(), 2u);
  // The style sheet asked for exactly the catalogue's styles, form-encoded.
  Strings css2;
  for (const auto& r : web.requests())
    if (r.path == "/css2") css2.push_back(r.query);
  // The specs come from the catalogue's variants: Open Sans lists 400 and 700i, which gives
  // 0,400;1,700, and Roboto lists 400 and 700, which gives 0,400;0,700.
  EXPECT_EQ(css2, (Strings{"family=Open+Sans%3Aital%2Cwght%400%2C400%3B1%2C700",
                           "family=Roboto%3Aital%2Cwght%400%2C400%3B0%2C700"}));
  // The auto-activation index knows the new files.
  EXPECT_TRUE(lib.app.state<autoactivate::AutoActivator>()->ps_index->find("DejaVuSerif-Bold"));
}

TEST_F(WebfontInstall, SkippedIdsAndAnEmptyRequest) {
  // "Nowhere" is not in the catalogue. It is left out of the answer and gets no progress event,
  // yet it still takes a place in done and total.
  auto r = install("google", {"Open Sans", "Nowhere", "Roboto"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(Json::parse(*r), Json({"Open Sans", "Roboto"}));
  EXPECT_EQ(progress(), Json({event("Open Sans", 1, 3), event("Roboto", 3, 3)}));

  lib.app.clear_events();
  // A row put straight into the database shows that even an empty install rebuilds the
  // auto-activation index from the rows it finds.
  gbtest::FaceRow row;
  row.ps_name = "Probe-Regular";
  row.path = (lib.root / "probe.ttf").string();
  gbtest::insert_face(*lib.db, row);
  auto empty = install("google", {});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, "[]");
  EXPECT_EQ(progress(), Json::array());
  EXPECT_EQ(changed(), 1u);
  EXPECT_TRUE(lib.app.state<autoactivate::AutoActivator>()->ps_index->find("Probe-Regular")) << "index rebuilt";
}

TEST_F(WebfontInstall, WhatTheStyleSheetAndTheFilesGive) {
  const std::string block = "font-style: normal;\nfont-weight: 400;\n";
  struct Case {
    const char* what;
    std::string css;        // empty: the service's own answer
    std::string html_path;  // a file answered with an HTML page
    Json result;
    Json error;
    std::map<std::string, bool> rows;
  } cases[] = {
      {"files that are not fonts", "", "/s/opensans/v1/OpenSans-400.ttf", Json::array(), nullptr, {}},
      {"a weight range",
       "font-weight: 100 900;\nsrc: url(" + kStatic + "OpenSans-400.ttf) format('truetype');\n",
       "",
       Json({"Open Sans"}),
       nullptr,
       {{"Google Fonts/DejaVu Sans/OpenSans-400.ttf", true}}},
      {"a repeated address",
       block + "src: url(" + kStatic + "OpenSans-400.ttf)\n" + block + "src: url(" + kStatic + "OpenSans-400.ttf)\n",
       "",
       Json({"Open Sans"}),
       nullptr,
       {{"Google Fonts/DejaVu Sans/OpenSans-400.ttf", true}}},
      {"two addresses with one weight and style",
       block + "src: url(" + kStatic + "OpenSans-400.ttf)\n" + block + "src: url(" + kStatic + "OpenSans-700.ttf)\n",
       "",
       Json({"Open Sans"}),
       nullptr,
       {}},
      {"an address on another host",
       block + "src: url(https://fonts.example.com/OpenSans-400.ttf)\n",
       "",
       Json::array(),
       "Google Fonts returned no files for Open Sans",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The web overrides, events, rows and download folder are all cleared for each case. Otherwise
    // the duplicate-name case would find files left by an earlier case.
    web.reset();
    lib.app.clear_events();
    if (!c.css.empty()) serve_css(c.css);
    if (!c.html_path.empty()) {
      // Both Open Sans styles are answered with HTML, so none of the family's files is a font and
      // nothing can be stored.
      web.override_path(c.html_path, {{"html", true}});
      web.override_path("/s/opensans/v1/OpenSans-700i.ttf", {{"html", true}});
    }
    auto r = install("google", {"Open Sans"});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(Json::parse(*r), c.result);
    Json error = c.error;
    // The expected error for this case is the library's own constant, set here instead of in the
    // table.
    if (std::string(c.what) == "files that are not fonts") error = std::string(sources::kNothingStored);
    EXPECT_EQ(progress(), Json({event("Open Sans", 1, 1, error)}));
    EXPECT_GE(changed(), 1u);
    if (std::string(c.what) == "two addresses with one weight and style") {
      // Both kept: the store gives the second its own name.
      auto stored = rows("google");
      ASSERT_EQ(stored.size(), 2u);
      EXPECT_TRUE(stored.contains("Google Fonts/DejaVu Sans/OpenSans-400.ttf"));
      // std::map orders '-' before '.', so the renamed "OpenSans-400-…" entry sorts ahead of
      // "OpenSans-400.ttf" and is the one begin() returns.
      EXPECT_TRUE(stored.begin()->first.starts_with("Google Fonts/DejaVu Sans/OpenSans-400-")) << stored.begin()->first;
    } else {
      EXPECT_EQ(rows("google"), c.rows);
    }
    // Start the next case from an empty library.
    gbtest::in_queue(
        [&] { return lib.db->with([](db::Connection& c) { return c.execute_batch("DELETE FROM font"); }); });
    fs::remove_all(google_dir);
    fs::create_directories(google_dir);
  }
}

TEST_F(WebfontInstall, FilesAlreadyInTheLibraryStillCountAsInstalled) {
  ASSERT_TRUE(install("google", {"Open Sans"}));
  auto paths = rows("google");
  // Clearing the scope in the fake manager and the active flag in the database leaves the files on
  // disk but not in use, as after a deactivation.
  for (const auto& [path, active] : paths) lib.fm->set_scope((lib.root / path).string(), 0);
  gbtest::in_queue(
      [&] { return lib.db->with([](db::Connection& c) { return c.execute_batch("UPDATE font SET active = 0"); }); });
  lib.app.clear_events();
  auto again = install("google", {"Open Sans"});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(Json::parse(*again), Json({"Open Sans"}));
  EXPECT_EQ(progress(), Json({event("Open Sans", 1, 1)}));
  EXPECT_EQ(rows("google").size(), 2u) << "nothing stored twice";
  EXPECT_EQ(lib.count("SELECT count(*) FROM font WHERE active = 1"), 2) << "activated again";
}

TEST_F(WebfontInstall, AFamilyNameThatClimbsStaysInTheDownloadFolder) {
  // The id climbs with "../", but only its last part, "x", names the file. The file still lands
  // under "Google Fonts" in the folder of its internal family, DejaVu Sans Mono, and nothing is
  // written at lib.root.
  auto r = install("google", {"../../x"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(Json::parse(*r), Json({"../../x"}));
  auto stored = rows("google");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored.begin()->first, "Google Fonts/DejaVu Sans Mono/x-400.ttf");
  EXPECT_FALSE(fs::exists(lib.root / "x-400.ttf"));
}

TEST_F(WebfontInstall, CachedFontSquirrelArchive) {
  // A Font Squirrel archive in the cache folder is used without asking the server.
  fs::copy_file(web.folder() / "cantarell.zip", lib.paths->cache_dir / "fontsquirrel-cantarell.zip");
  auto squirrel = install("fontsquirrel", {"cantarell"});
  ASSERT_TRUE(squirrel) << squirrel.error();
  EXPECT_EQ(Json::parse(*squirrel), Json({"cantarell"}));
  for (const auto& r : web.requests()) EXPECT_FALSE(r.path.starts_with("/fonts/download")) << r.path;
}

TEST_F(WebfontInstall, StaleFontshareCatalogueWithItsServiceFailing) {
  // A week-old Fontshare catalogue serves while its service fails; the files still come.
  const auto catalogue = lib.paths->cache_dir / "fontshare.json";
  fs::copy_file(fs::path(GB_SOURCE_DIR) / "tests/webfixture/fontshare.json", catalogue);
  // Setting the modification time back eight days makes the catalogue stale. Because /v2/fonts
  // answers 503, only that stale copy can supply the family.
  fs::last_write_time(catalogue, fs::file_time_type::clock::now() - std::chrono::hours(24 * 8));
  web.override_path("/v2/fonts", {{"status", 503}});
  auto fontshare = install("fontshare", {"satoshi"});
  ASSERT_TRUE(fontshare) << fontshare.error();
  EXPECT_EQ(Json::parse(*fontshare), Json({"satoshi"}));
  // Satoshi's four styles are stored, in a folder named after the family found inside the files
  // (Cantarell), not after the id.
  EXPECT_EQ(rows("fontshare").size(), 4u);
  EXPECT_TRUE(rows("fontshare").contains("Fontshare/Cantarell/Satoshi-700.ttf"));
}

TEST_F(WebfontInstall, FailuresOfTheWholeCall) {
  struct Case {
    std::string provider;
    Strings ids;
    bool down;
    std::string error;  // prefix
  } cases[] = {
      {"adobe", {"x"}, false, "unknown font source"},
      {"Google", {}, false, "unknown font source"},
      {"fontsquirrel", {"cantarell"}, true, "Couldn't load the catalog: error sending request for url"},
      {"fontshare", {}, true, "Couldn't load the catalog: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    lib.app.clear_events();
    if (c.down) web.down();
    auto r = install(c.provider, c.ids);
    // Routing is restored before the ASSERT that follows, so a failing case cannot leave the
    // server down for the next case or the next test.
    web.route();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    // When the server is down the message has a variable tail, so only its head is compared.
    // Otherwise the whole message must match.
    if (!c.down) {
      EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_TRUE(lib.app.events().empty());
  }
}

TEST_F(WebfontInstall, AFailedActivationIsTheAnswer) {
  // Every registration throws, so activation fails after the files have been stored and the
  // progress event has been sent.
  lib.fm->on_call([](const gbtest::FakeFontManager::Call& call) {
    if (call.op == "register") throw std::runtime_error("font manager gone");
  });
  auto r = install("google", {"Roboto"});
  ASSERT_FALSE(r);
  // The whole call fails with "activation failed: " followed by the exception's text, even though
  // the family itself downloaded.
  EXPECT_EQ(r.error(), "activation failed: font manager gone");
  EXPECT_EQ(rows("google").size(), 2u) << "the files stay in the library";
  EXPECT_EQ(progress(), Json({event("Roboto", 1, 1)}));
  EXPECT_EQ(changed(), 0u);
}

TEST_F(WebfontInstall, AFamilyThatFailsLeavesTheOthers) {
  // Open Sans's 700i file fails with 500 Internal Server Error, so its 400 file, already
  // downloaded, is thrown away too. Only Roboto's two rows remain.
  web.override_path("/s/opensans/v1/OpenSans-700i.ttf", {{"status", 500}});
  auto r = install("google", {"Open Sans", "Roboto"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(Json::parse(*r), Json({"Roboto"}));
  EXPECT_EQ(
      progress(),
      Json({event("Open Sans", 1, 2,
                  "HTTP status server error (500 Internal Server Error) for url (" + kStatic + "OpenSans-700i.ttf)"),
            event("Roboto", 2, 2)}));
  EXPECT_EQ(rows("google").size(), 2u) << "nothing of the failed family is kept";
  // When the style sheet itself fails, the family's error gets a "Couldn't reach Google Fonts: "
  // prefix. The call still succeeds, because errors in one family are reported only through
  // progress.
  web.override_path("/css2", {{"status", 503}});
  lib.app.clear_events();
  ASSERT_TRUE(install("google", {"Open Sans"}));
  EXPECT_EQ(progress()[0]["error"],
            "Couldn't reach Google Fonts: HTTP status server error (503 Service Unavailable) for url "
            "(https://fonts.googleapis.com/css2?family=Open+Sans%3Aital%2Cwght%400%2C400%3B1%2C700)");
  web.reset();
  lib.app.clear_events();
  ASSERT_TRUE(install("fontsquirrel", {"no-fonts"}));
  // The event names the family "No Fonts", built from the id "no-fonts", with the library's
  // no-font-files constant as the error.
  EXPECT_EQ(progress(), Json({event("No Fonts", 1, 1, std::string(sources::kNoFontFiles))}));
}

}  // namespace
