// The catalogue commands through the dispatcher, as the page calls them, against the local
// HTTPS test server: installed marks, the cache between calls, refresh, the server gone, and
// the styles of a family.
#include <gtest/gtest.h>

#include "support/library_app.h"
#include "support/library_rows.h"
#include "support/log_capture.h"
#include "support/web_fixture.h"
#include "util/json.h"

using namespace glyphbarn_lib;
using util::json::Json;
namespace fs = std::filesystem;

namespace {

using Strings = std::vector<std::string>;

// Each test gets a fresh LibraryApp (its own database and cache directory) but uses the one server
// returned by WebFixture::get(). Tests that take the server down call web.route() before they end,
// so the next test finds it answering again.
class CatalogCommands : public ::testing::Test {
 protected:
  gbtest::WebFixture& web = gbtest::WebFixture::get();
  gbtest::LibraryApp lib;

  // Creates the cache directory before each test; the Font Squirrel tests check for archive files
  // inside it.
  void SetUp() override { fs::create_directories(lib.paths->cache_dir); }

  // Runs a command that must succeed and parses its answer text as JSON. On an error it records
  // the failure and returns an empty Json, so the test goes on and the later comparisons fail
  // instead of parsing an error.
  Json ok(const std::string& name, const Json& args) {
    auto r = lib.call(name, args);
    EXPECT_TRUE(r) << name << ": " << r.error();
    return r ? Json::parse(*r) : Json();
  }
  // Runs a command that must fail and returns its error text. A success records a failure and
  // yields "", so any later string comparison also fails.
  std::string error(const std::string& name, const Json& args) {
    auto r = lib.call(name, args);
    EXPECT_FALSE(r) << name;
    return r ? "" : r.error();
  }
  // One string field per entry, in the order the command sent them, so a vector comparison checks
  // order as well as values.
  static Strings field(const Json& entries, const char* key) {
    Strings out;
    for (const auto& e : entries) out.push_back(e[key].get<std::string>());
    return out;
  }
  // The installed mark of each entry, kept in catalogue order so it lines up with the `field`
  // vectors.
  static std::vector<bool> installed(const Json& entries) {
    std::vector<bool> out;
    for (const auto& e : entries) out.push_back(e["installed"].get<bool>());
    return out;
  }
  // Inserts a library row with only a family and a source set; a catalogue entry is marked
  // installed by matching both against rows like this one.
  void add_face(const std::string& family, const std::string& source) {
    gbtest::FaceRow row;
    row.family = family;
    row.source = source;
    gbtest::insert_face(*lib.db, row);
  }
};

TEST_F(CatalogCommands, EachCatalogueInOrderWithInstalledMarks) {
  add_face("OPEN SANS", "google");  // capitals match the mixed-case catalogue name
  add_face(
      "\xC3\x89"
      "b\xC3\xA8"
      "ne Display",
      "google");                        // É is not folded by the database: never marked
  add_face("Clash Display", "google");  // another source: not marked in Fontshare
  add_face("satoshi", "fontshare");
  add_face("Cantarell", "fontsquirrel");
  // Source "library" is not a catalogue source, so the Google "Roboto" entry stays unmarked even
  // though the family name matches exactly.
  add_face("Roboto", "library");

  Json google = ok("webfont_catalog", {{"provider", "google"}});
  // The expected list is not alphabetical, so the command keeps the catalogue's own order rather
  // than sorting.
  EXPECT_EQ(field(google, "family"), (Strings{"Roboto", "Open Sans", "Caveat", "Fira Code",
                                              "\xC3\x89"
                                              "b\xC3\xA8"
                                              "ne Display"}));
  // Only Open Sans is marked. Roboto's row has the wrong source, Ébène differs in a non-ASCII
  // capital, and Clash Display is absent from the Google list.
  EXPECT_EQ(installed(google), (std::vector<bool>{false, true, false, false, false}));
  // Keys in declaration order, as sent.
  auto raw = lib.call("webfont_catalog", {{"provider", "google"}});
  ASSERT_TRUE(raw);
  // Reparsed with the order-keeping OJson so that the key order is compared too; `installed` is
  // the last key, after the catalogue's own fields.
  EXPECT_EQ(
      util::json::dump(util::json::OJson::parse(*raw)[1]),
      R"({"provider":"google","id":"Open Sans","family":"Open Sans","category":"Sans Serif",)"
      R"("variants":["300","400","700","400i","700i"],"styles":5,"axes":["wdth","wght"],"designers":"Steve Matteson",)"
      R"("subsets":["cyrillic","greek","latin","latin-ext"],"popularity":2,"added":"2011-06-21",)"
      R"j("license":"Open source (OFL / Apache)","installed":true})j");

  // A null `refresh` is accepted as if it were not given. Fontshare ids are lowercase slugs;
  // "satoshi" is marked through its fontshare row, while Clash Display's row is under google.
  Json fontshare = ok("webfont_catalog", {{"provider", "fontshare"}, {"refresh", nullptr}});
  EXPECT_EQ(field(fontshare, "id"), (Strings{"clash-display", "satoshi"}));
  EXPECT_EQ(installed(fontshare), (std::vector<bool>{false, true}));
  EXPECT_EQ(fontshare[1]["variants"], Json({"300", "400", "700", "400i"}));

  // An explicit false `refresh` is accepted. Font Squirrel's list includes "no-fonts", an entry
  // whose archive holds no font files (see StylesOfAFamily).
  Json squirrel = ok("webfont_catalog", {{"provider", "fontsquirrel"}, {"refresh", false}});
  EXPECT_EQ(field(squirrel, "id"), (Strings{"dejavu-sans", "cantarell", "no-fonts"}));
  EXPECT_EQ(installed(squirrel), (std::vector<bool>{false, true, false}));
}

// For each source the sequence is: fetch once, answer the second call from the cache, fetch again
// on refresh, then survive a failed refresh.
TEST_F(CatalogCommands, CachedBetweenCallsRefreshedOnRequestAndServedWithTheServerGone) {
  for (const char* provider : {"google", "fontshare", "fontsquirrel"}) {
    SCOPED_TRACE(provider);
    // Clears the server's request log, so the counts below are this provider's alone.
    web.reset();
    Json first = ok("webfont_catalog", {{"provider", provider}});
    EXPECT_EQ(web.requests().size(), 1u);
    Json second = ok("webfont_catalog", {{"provider", provider}});
    EXPECT_EQ(second, first);
    EXPECT_EQ(web.requests().size(), 1u) << "the second call makes no request";
    ok("webfont_catalog", {{"provider", provider}, {"refresh", true}});
    EXPECT_EQ(web.requests().size(), 2u) << "a refresh fetches";
    web.down();
    // With the server down, a refresh answers with the kept catalogue instead of an error.
    // Contrast ErrorsBeforeAndAfterTheNetwork, where the fresh app has nothing kept and the same
    // failure is an error.
    EXPECT_EQ(ok("webfont_catalog", {{"provider", provider}, {"refresh", true}}), first);
    // Brings the server back before the next provider's round.
    web.route();
  }
}

TEST_F(CatalogCommands, ErrorsBeforeAndAfterTheNetwork) {
  // Provider names are matched exactly. Case differs here, and a leading space fails on the next
  // line, with the name echoed unchanged.
  EXPECT_EQ(error("webfont_catalog", {{"provider", "Google"}}), "unknown font source Google");
  EXPECT_EQ(error("webfont_catalog", {{"provider", " google"}}), "unknown font source  google");
  EXPECT_EQ(error("webfont_styles", {{"provider", "adobe"}, {"id", "x"}}), "unknown font source adobe");
  // `refresh` must be a boolean or null; a string fails argument parsing before any request is
  // made.
  EXPECT_TRUE(error("webfont_catalog", {{"provider", "google"}, {"refresh", "yes"}})
                  .starts_with("invalid args `refresh` for command `webfont_catalog`: "));
  EXPECT_EQ(
      error("webfont_catalog", {{"refresh", true}}),
      "invalid args `provider` for command `webfont_catalog`: command webfont_catalog missing required key provider");
  // None of the rejected calls reached the server.
  EXPECT_TRUE(web.requests().empty());
  web.down();
  // The page shows a request that got no answer in short words; the whole text is logged.
  gbtest::LogCapture log("glyphbarn_lib", spdlog::level::err);
  // No catalogue is kept in this fresh app, so the failed request becomes the error. The text
  // starts with a per-source prefix and the URL tried.
  const std::string fontshare = error("webfont_catalog", {{"provider", "fontshare"}});
  EXPECT_TRUE(
      fontshare.starts_with("Couldn't load the catalog: error sending request for url "
                            "(https://api.fontshare.com/v2/fonts?limit=500): "));
  const std::string google = error("webfont_catalog", {{"provider", "google"}});
  EXPECT_TRUE(google.starts_with(
      "Couldn't load Google Fonts: error sending request for url (https://fonts.google.com/metadata/fonts): "));
  // One error line per failed load, in call order, each carrying the exact text the page received.
  EXPECT_EQ(log.lines(), (Strings{"can't load the fontshare catalog: " + fontshare + "\n",
                                  "can't load the google catalog: " + google + "\n"}));
  web.route();
}

TEST_F(CatalogCommands, StylesOfAFamily) {
  // Google ids are family names matched case-sensitively; an unknown id answers an empty list, not
  // an error.
  EXPECT_EQ(ok("webfont_styles", {{"provider", "google"}, {"id", "Roboto"}}),
            Json({"100", "400", "900", "100i", "400i"}));
  EXPECT_EQ(ok("webfont_styles", {{"provider", "google"}, {"id", "roboto"}}), Json::array());
  EXPECT_EQ(ok("webfont_styles", {{"provider", "fontshare"}, {"id", "clash-display"}}), Json({"400"}));
  EXPECT_EQ(ok("webfont_styles", {{"provider", "fontshare"}, {"id", "nothing"}}), Json::array());
  // Clears the log, so the counts below are Font Squirrel archive downloads only.
  web.reset();

  // Font Squirrel: the font files of the archive, not the catalogue's single file name; the
  // archive is kept, so a second call makes no request.
  EXPECT_EQ(ok("webfont_styles", {{"provider", "fontsquirrel"}, {"id", "dejavu-sans"}}),
            Json({"DejaVuSans-Bold.ttf", "DejaVuSans.ttf"}));
  EXPECT_EQ(web.requests().size(), 1u);
  // The archive is fetched from /fonts/download/<id>, with this user agent.
  EXPECT_EQ(web.requests()[0].path, "/fonts/download/dejavu-sans");
  EXPECT_EQ(web.requests()[0].ua, "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) Glyphbarn/1.0.1");
  // The archive is kept as fontsquirrel-<id>.zip in the cache directory, which is why the next
  // call makes no request.
  EXPECT_TRUE(fs::exists(lib.paths->cache_dir / "fontsquirrel-dejavu-sans.zip"));
  EXPECT_EQ(ok("webfont_styles", {{"provider", "fontsquirrel"}, {"id", "dejavu-sans"}}),
            Json({"DejaVuSans-Bold.ttf", "DejaVuSans.ttf"}));
  EXPECT_EQ(web.requests().size(), 1u);
  // With the server down, the kept archive still answers.
  web.down();
  EXPECT_EQ(ok("webfont_styles", {{"provider", "fontsquirrel"}, {"id", "dejavu-sans"}}),
            Json({"DejaVuSans-Bold.ttf", "DejaVuSans.ttf"}));
  web.route();

  EXPECT_EQ(ok("webfont_styles", {{"provider", "fontsquirrel"}, {"id", "cantarell"}}),
            Json({"Cantarell-Bold.otf", "Cantarell-Regular.otf"}));
  EXPECT_EQ(ok("webfont_styles", {{"provider", "fontsquirrel"}, {"id", "no-fonts"}}), Json::array());
  // Ids containing a slash, or empty ones, are rejected before any request is built.
  EXPECT_EQ(error("webfont_styles", {{"provider", "fontsquirrel"}, {"id", "a/b"}}), "invalid font id");
  // A 404 is passed through as the HTTP error text, with the download URL in it.
  EXPECT_EQ(error("webfont_styles", {{"provider", "fontsquirrel"}, {"id", "missing"}}),
            "HTTP status client error (404 Not Found) for url (https://www.fontsquirrel.com/fonts/download/missing)");
  EXPECT_EQ(error("webfont_styles", {{"provider", "fontsquirrel"}, {"id", ""}}), "invalid font id");
}

// An error page sent with status 200 is answered (no font files) but never kept as the archive.
TEST_F(CatalogCommands, PageInsteadOfAnArchiveIsNotCached) {
  // Makes the server answer this path with an HTML page and status 200.
  web.override_path("/fonts/download/dejavu-sans", {{"html", true}});
  EXPECT_EQ(ok("webfont_styles", {{"provider", "fontsquirrel"}, {"id", "dejavu-sans"}}), Json::array());
  EXPECT_FALSE(fs::exists(lib.paths->cache_dir / "fontsquirrel-dejavu-sans.zip"));
  // Removes the override. The single request counted afterwards shows that the HTML answer was
  // never kept, so the real archive had to be fetched.
  web.reset();
  EXPECT_EQ(ok("webfont_styles", {{"provider", "fontsquirrel"}, {"id", "dejavu-sans"}}),
            Json({"DejaVuSans-Bold.ttf", "DejaVuSans.ttf"}));
  EXPECT_EQ(web.requests().size(), 1u);
}

}  // namespace
