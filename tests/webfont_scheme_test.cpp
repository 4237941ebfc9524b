// The `webfont` URI scheme: how a request's path and query are read, and what the page gets
// back (status, headers, body) and what is logged, against the local HTTPS test server.
#include <gtest/gtest.h>

#include <future>

#include "app/webfont_scheme.h"
#include "core/paths.h"
#include "support/log_capture.h"
#include "support/test_app.h"
#include "support/web_fixture.h"
#include "webfonts/previews.h"

using namespace glyphbarn_lib;
namespace fs = std::filesystem;

namespace {

// The path is percent-decoded before it is split, so "%2F" separates the same way a '/' does, and
// '+' reads as a space. Leading slashes are dropped. The first segment is the provider and the
// rest is the id, slashes included. Without an id, provider and id are both empty.
TEST(WebfontScheme, PathAndQuery) {
  struct Case {
    const char* path;
    const char* query;
    WebfontRequest want;
  } cases[] = {
      {"/google/Open%20Sans", "v=700&text=Ab", {"google", "Open Sans", "700", "Ab"}},
      {"/google/Open+Sans", "", {"google", "Open Sans", "400", std::nullopt}},
      {"//google/Open+Sans", "x=1", {"google", "Open Sans", "400", std::nullopt}},
      {"/fontsquirrel/some-id", "v=SomeFile-Bold.otf", {"fontsquirrel", "some-id", "SomeFile-Bold.otf", std::nullopt}},
      {"/google", "", {"", "", "400", std::nullopt}},
      {"/google/a/b", "", {"google", "a/b", "400", std::nullopt}},
      {"/google%2Fx/y", "", {"google", "x/y", "400", std::nullopt}},
      {"/google/x", "v=&text=x", {"google", "x", "", "x"}},
      {"/google/x", "vv=7&text", {"google", "x", "400", std::nullopt}},
      {"/google/x", "v=1&v=2&text=a%2Bb+c", {"google", "x", "1", "a+b c"}},
      {"/google/%zz%C3%A9%FF%4", "", {"google", "%zz\xC3\xA9\xEF\xBF\xBD%4", "400", std::nullopt}},
      {"/google/%c3%a9", "text=%E2%82", {"google", "\xC3\xA9", "400", "\xEF\xBF\xBD"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + "?" + c.query);
    EXPECT_EQ(decode_webfont_request(c.path, c.query), c.want);
  }
}

struct Recorded {
  platform::SchemeResponse response;
  std::vector<std::string> log;
};

class RecordingResponder : public platform::SchemeResponder {
 public:
  // std::promise::set_value throws if it is called a second time, so a handler that answered twice
  // would fail the test.
  void respond(platform::SchemeResponse response) override { answer.set_value(std::move(response)); }
  std::promise<platform::SchemeResponse> answer;
};

class WebfontSchemeServed : public ::testing::Test {
 protected:
  gbtest::WebFixture& web = gbtest::WebFixture::get();
  gbtest::TempDir tmp;
  gbtest::TestApp app;

  void SetUp() override {
    auto paths = std::make_shared<Paths>();
    paths->cache_dir = tmp.path();
    app.manage(paths);
  }
  // The log capture lives only for this request. The future blocks until the handler answers, and
  // trailing newlines are stripped from each captured line.
  Recorded serve(const std::string& path, const std::string& query) {
    gbtest::LogCapture capture("glyphbarn_lib");
    auto responder = std::make_shared<RecordingResponder>();
    auto answer = responder->answer.get_future();
    handle_webfont_request(app, {"webfont", "webfont://localhost" + path, path, query}, responder);
    Recorded r{answer.get(), {}};
    for (auto line : capture.lines()) {
      while (line.ends_with('\n')) line.pop_back();
      r.log.push_back(std::move(line));
    }
    return r;
  }
};

TEST_F(WebfontSchemeServed, AnswersAndLogLines) {
  struct Case {
    const char* path;
    const char* query;
    int status;
    std::vector<std::string> log;
  } cases[] = {
      {"/google/Open%20Sans", "v=700&text=Ab", 200, {}},
      {"/fontsquirrel/cantarell", "v=Cantarell-Bold.otf", 200, {}},
      {"/google", "", 404, {"web font preview /: unknown font source "}},
      {"/adobe/Open%20Sans", "", 404, {"web font preview adobe/Open Sans: unknown font source adobe"}},
      {"/google/Open-Sans", "", 404, {"web font preview google/Open-Sans: invalid family"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = serve(c.path, c.query);
    EXPECT_EQ(r.response.status, c.status);
    EXPECT_EQ(r.log, c.log);
    if (c.status == 200) {
      EXPECT_EQ(r.response.headers, (std::vector<std::pair<std::string, std::string>>{
                                        {"Content-Type", "font/ttf"}, {"Access-Control-Allow-Origin", "*"}}));
      EXPECT_TRUE(webfonts::begins_with_font_tag(r.response.body));
    } else {
      EXPECT_TRUE(r.response.headers.empty());
      EXPECT_TRUE(r.response.body.empty());
    }
  }
  // The first request asked for the one style and the characters it names.
  bool asked = false;
  // The web fixture's request list is searched whole, for the one /css2 query carrying the 700
  // style and the text "Ab".
  for (const auto& q : web.requests())
    asked |= q.path == "/css2" && q.query == "family=Open+Sans%3Aital%2Cwght%400%2C700&text=Ab";
  EXPECT_TRUE(asked);
}

}  // namespace
