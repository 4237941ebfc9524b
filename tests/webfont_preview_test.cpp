// Previews of web families before they are installed, against the local HTTPS test server:
// the Google memory cache and its key, the Fontshare disk cache and its names, Font Squirrel
// files, and the errors that come before any request.
#include <gtest/gtest.h>

#include <thread>

#include "google/google_preview.h"
#include "platform/clock.h"
#include "sources/preview.h"
#include "support/test_app.h"
#include "support/web_fixture.h"
#include "util/files.h"
#include "webfonts/previews.h"

using namespace glyphbarn_lib;
namespace fs = std::filesystem;

namespace {

using Strings = std::vector<std::string>;

// preview_cache() is reached through a free function instead of being owned by the fixture, so
// SetUp empties it for each test. Each test gets its own temporary cache folder.
class WebfontPreview : public ::testing::Test {
 protected:
  gbtest::WebFixture& web = gbtest::WebFixture::get();
  gbtest::TempDir tmp;
  fs::path cache = tmp.path() / "cache";
  platform::SystemClock clock;

  void SetUp() override {
    fs::create_directories(cache);
    google::preview_cache().clear();
  }
  std::expected<std::string, std::string> fetch(const std::string& provider, const std::string& id,
                                                const std::string& variant, const std::string& text = "") {
    return sources::fetch_preview(provider, id, variant, text, cache, clock);
  }
  // Queries of the requests to a path since the last reset.
  Strings queries(const std::string& path) const {
    Strings out;
    for (const auto& r : web.requests())
      if (r.path == path) out.push_back(r.query);
    return out;
  }
};

TEST_F(WebfontPreview, GoogleCacheKeyIsTheSetOfCharacters) {
  for (const char* text : {"abc", "cba", "aabbcc"}) {
    // "abc", "cba" and "aabbcc" share one set of characters and therefore one cache key. Only the
    // first fetch goes to the network, and its query carries the text exactly as it was given.
    auto font = fetch("google", "Open Sans", "700", text);
    ASSERT_TRUE(font) << font.error();
    EXPECT_TRUE(webfonts::begins_with_font_tag(*font));
  }
  EXPECT_EQ(queries("/css2"), (Strings{"family=Open+Sans%3Aital%2Cwght%400%2C700&text=abc"}));
  EXPECT_EQ(queries("/l/font").size(), 1u);

  // Only the first 200 characters count, before repeats are removed.
  ASSERT_TRUE(fetch("google", "Open Sans", "400", std::string(200, 'a') + std::string(50, 'b')));
  EXPECT_EQ(queries("/css2").back(), "family=Open+Sans%3Aital%2Cwght%400%2C400&text=a");
  // No characters: no `text` pair, the whole font.
  ASSERT_TRUE(fetch("google", "Roboto", "700i"));
  // With no text the query has no text pair, and 700i is encoded as 1,700.
  EXPECT_EQ(queries("/css2").back(), "family=Roboto%3Aital%2Cwght%401%2C700");
  // The key is the family, a NUL, the variant, a NUL and the normalised text. With empty text that
  // is 6 + 1 + 4 + 1 = 12 bytes, so the explicit length keeps the NULs in the expected string.
  EXPECT_EQ(google::preview_cache_key("Roboto", "700i", google::normalise_preview_text("")), std::string("Roboto\0"
                                                                                                         "700i\0",
                                                                                                         12));
  // Characters come out ordered by character rather than by input position, and the invalid
  // trailing byte does not survive as it was.
  EXPECT_EQ(google::normalise_preview_text("\xF0\x9F\x98\x80z\xC3\xA9"
                                           "a\xFF"),
            "az\xC3\xA9\xEF\xBF\xBD\xF0\x9F\x98\x80");
}

TEST_F(WebfontPreview, GoogleIdsCheckedBeforeAnyRequest) {
  // The ids rejected here contain a hyphen, an apostrophe, a slash or a tab, or are empty or 101
  // characters long. Each is refused before any request, as the empty request list then confirms.
  for (const std::string& id : Strings{"Open-Sans", "Ol' Font", "", std::string(101, 'a'), "a/b", "a\tb"}) {
    auto r = fetch("google", id, "400");
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error(), "invalid family");
  }
  EXPECT_TRUE(web.requests().empty());
  // Spaces, exactly 100 characters, and non-ASCII letters with a digit are all accepted.
  for (const std::string& id : Strings{"Open Sans", std::string(100, 'a'),
                                       "\xC3\x89"
                                       "b\xC3\xA8"
                                       "ne 2"})
    EXPECT_TRUE(google::is_google_family_id(id)) << id;
}

TEST_F(WebfontPreview, GoogleCacheEmptiesWhenFull) {
  // With 601 entries already present, one new fetch leaves exactly one entry. A full cache is
  // emptied as a whole rather than trimmed one entry at a time.
  for (int i = 0; i < 601; ++i) google::preview_cache().insert("key" + std::to_string(i), "x");
  ASSERT_TRUE(fetch("google", "Open Sans", "400", "new"));
  EXPECT_EQ(google::preview_cache().size(), 1u);
}

TEST_F(WebfontPreview, GoogleErrors) {
  web.override_path("/css2", {{"status", 404}});
  auto r = fetch("google", "Open Sans", "400");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "HTTP status client error (404 Not Found) for url "
            "(https://fonts.googleapis.com/css2?family=Open+Sans%3Aital%2Cwght%400%2C400)");
  web.override_path("/css2", {{"html", true}});
  // A sheet answered with an HTML page gives no face address, which the caller sees as "no preview
  // font".
  EXPECT_EQ(fetch("google", "Open Sans", "400").error(), "no preview font");
  web.reset();
  // A body that is not a font is answered this once, never kept.
  web.override_path("/s/opensans/v1/OpenSans-400.ttf", {{"html", true}});
  // The body is returned to the caller but not cached, so the cache still holds nothing.
  ASSERT_TRUE(fetch("google", "Open Sans", "400"));
  EXPECT_EQ(google::preview_cache().size(), 0u);
  EXPECT_EQ(fetch("adobe", "x", "400").error(), "unknown font source adobe");
}

TEST_F(WebfontPreview, EightAtOnceForOneKey) {
  std::vector<std::thread> threads;
  std::vector<std::expected<std::string, std::string>> results(8);
  // Eight threads ask for the same key at once. All must get the same bytes, and the cache must
  // end up with a single entry.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { results[i] = fetch("google", "Open Sans", "400", "Ab"); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, *results[0]);
  }
  EXPECT_EQ(google::preview_cache().size(), 1u);
}

TEST_F(WebfontPreview, FontshareStylesOnDisk) {
  struct Case {
    std::string variant;
    std::string file;     // in the cache folder
    std::string fetched;  // the style downloaded
  } cases[] = {
      {"700", "fontshare-satoshi-700.ttf", "/wf/SAT700.ttf"},
      {"900", "fontshare-satoshi-900.ttf", "/wf/SAT300.ttf"},  // not a style of it: the first stands in
      {"", "fontshare-satoshi-400.ttf", "/wf/SAT300.ttf"},
      {"../x", "fontshare-satoshi-400.ttf", "/wf/SAT300.ttf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variant);
    // Each case removes its own file first, so the first fetch must download and the second must
    // be served from disk.
    fs::remove(cache / c.file);
    web.reset();
    auto font = fetch("fontshare", "satoshi", c.variant);
    ASSERT_TRUE(font) << font.error();
    EXPECT_EQ(queries(c.fetched).size(), 1u);
    EXPECT_EQ(util::read_regular_file(cache / c.file, 1 << 24).value_or(""), *font);
    web.reset();
    EXPECT_EQ(fetch("fontshare", "satoshi", c.variant), font);
    EXPECT_EQ(queries(c.fetched).size(), 0u) << "served from the cache folder";
  }
  EXPECT_EQ(fetch("fontshare", "nothing", "400").error(), "unknown Fontshare family");
}

// The HTML body goes back to the caller unchanged but never reaches the cache folder. The later
// real font is written there, leaving no dot-prefixed temporary file.
TEST_F(WebfontPreview, FontshareBodyThatIsNotAFontIsNotKept) {
  web.override_path("/wf/SAT400.ttf", {{"html", true}});
  auto page = fetch("fontshare", "satoshi", "400");
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->starts_with("<!DOCTYPE html>"));
  EXPECT_FALSE(fs::exists(cache / "fontshare-satoshi-400.ttf"));
  web.reset();
  auto font = fetch("fontshare", "satoshi", "400");
  ASSERT_TRUE(font);
  EXPECT_TRUE(webfonts::begins_with_font_tag(*font));
  EXPECT_EQ(queries("/wf/SAT400.ttf").size(), 1u);
  EXPECT_TRUE(fs::exists(cache / "fontshare-satoshi-400.ttf"));
  for (const auto& entry : fs::directory_iterator(cache))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << "no temporary file left";
}

TEST_F(WebfontPreview, FontSquirrelFiles) {
  auto named = fetch("fontsquirrel", "dejavu-sans", "DejaVuSans.ttf");
  // The variant names a file inside the archive. An unknown name falls back to the first file by
  // name: DejaVuSans-Bold.ttf sorts before DejaVuSans.ttf because '-' orders before '.'.
  auto other = fetch("fontsquirrel", "dejavu-sans", "Nothing.ttf");
  ASSERT_TRUE(named && other);
  EXPECT_EQ(*named, *util::read_regular_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 1 << 24));
  EXPECT_EQ(*other, *util::read_regular_file("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 1 << 24))
      << "the first file by name";
  // Both previews come from a single archive download.
  EXPECT_EQ(queries("/fonts/download/dejavu-sans").size(), 1u);
  EXPECT_EQ(fetch("fontsquirrel", "no-fonts", "x").error(), "no font files");
  EXPECT_EQ(fetch("fontsquirrel", "a/b", "x").error(), "invalid font id");
}

}  // namespace
