// The HTTPS layer against the local test server: statuses, body caps, redirects, certificates,
// time limits, streaming and the route that keeps tests off the network.
#include <gtest/gtest.h>

#include <string>

#include "platform/http.h"
#include "support/web_fixture.h"

namespace {

namespace http = glyphbarn_lib::platform::http;
using Kind = http::Failure::Kind;

http::Client client(std::uint64_t cap = http::kDefaultBodyCap) {
  auto c = http::Client::create(http::Options{"probe/1", std::chrono::seconds(60), cap});
  EXPECT_TRUE(c.has_value());
  return std::move(*c);
}

// Each row's fails flag picks which side of the result is checked, and text holds the failure text
// for a failing status or the expected body otherwise. Only the 4xx and 5xx rows fail. 204 and 304
// succeed with an empty body, and 600, outside both ranges, succeeds like 200. The 499 row shows
// that a code with no reason phrase still fails inside the client-error range.
TEST(Http, StatusesAsTheServerAnswers) {
  // The fixture is fetched only for its side effect; the reference itself is not used.
  auto& web = gbtest::WebFixture::get();
  (void)web;
  struct Case {
    int status;
    bool fails;
    std::string text;  // failure text, or the body
  } cases[] = {
      {200, false, "status 200"},
      {204, false, ""},
      {304, false, ""},
      {206, false, "status 206"},
      {404, true, "HTTP status client error (404 Not Found) for url (https://api.fontshare.com/status/404)"},
      {499, true,
       "HTTP status client error (499 <unknown status code>) for url (https://api.fontshare.com/status/499)"},
      {500, true,
       "HTTP status server error (500 Internal Server Error) for url (https://api.fontshare.com/status/500)"},
      {503, true, "HTTP status server error (503 Service Unavailable) for url (https://api.fontshare.com/status/503)"},
      {600, false, "status 600"},
  };
  auto c = client();
  for (const auto& k : cases) {
    // The status is attached to every failure inside this loop iteration, so a broken row can be
    // identified.
    SCOPED_TRACE(k.status);
    auto r = c.get("https://api.fontshare.com/status/" + std::to_string(k.status));
    if (k.fails) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind, Kind::Status);
      EXPECT_EQ(r.error().status, k.status);
      EXPECT_EQ(r.error().text, k.text);
    } else {
      // On an unexpected failure, the error text is streamed into the message to show why the
      // request failed.
      ASSERT_TRUE(r.has_value()) << r.error().text;
      EXPECT_EQ(r->status, k.status);
      EXPECT_EQ(r->body, k.text);
    }
  }
}

// status_text puts the code before its reason phrase. A code with no phrase, whether inside a
// known range (299) or outside every range (600), gets "<unknown status code>", the same wording
// the 499 failure text uses.
TEST(Http, ReasonPhrases) {
  EXPECT_EQ(http::status_text(204), "204 No Content");
  EXPECT_EQ(http::status_text(304), "304 Not Modified");
  EXPECT_EQ(http::status_text(418), "418 I'm a teapot");
  EXPECT_EQ(http::status_text(600), "600 <unknown status code>");
  EXPECT_EQ(http::status_text(299), "299 <unknown status code>");
}

// The cap stops the transfer as the body arrives; exactly the cap passes.
TEST(Http, BodyCapStopsTheTransfer) {
  gbtest::WebFixture::get();
  auto c = client(1000);
  // With a cap of 1000, a 1000-byte body passes and 1001 bytes fails as TooLarge, so the cap is
  // inclusive.
  auto exact = c.get("https://www.fontsquirrel.com/bytes/1000");
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->body.size(), 1000u);
  auto over = c.get("https://www.fontsquirrel.com/bytes/1001");
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind, Kind::TooLarge);
  // A much larger body is refused without being received whole, and the client still works.
  auto huge = c.get("https://www.fontsquirrel.com/bytes/500000000");
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().kind, Kind::TooLarge);
  // After the huge refusal, the same client must still serve a small request.
  EXPECT_TRUE(c.get("https://www.fontsquirrel.com/bytes/10").has_value());
}

// The client's 1000-byte cap does not apply here: the callback sees all 3,000,000 bytes. Returning
// false ends the transfer as a Transport failure.
TEST(Http, StreamingHasNoCapAndStopsOnRequest) {
  gbtest::WebFixture::get();
  auto c = client(1000);
  std::uint64_t seen = 0;
  std::optional<std::uint64_t> announced;
  // The callback gets each chunk along with the announced length, and returning true asks for
  // more. After the loop, seen must equal that length.
  auto all = c.get_streaming("https://www.fontsquirrel.com/bytes/3000000", [&](std::string_view chunk, auto length) {
    seen += chunk.size();
    announced = length;
    return true;
  });
  ASSERT_TRUE(all.has_value()) << all.error().text;
  EXPECT_EQ(seen, 3000000u);
  EXPECT_EQ(announced, 3000000u);
  // Refusing the very first chunk is enough to stop the whole transfer.
  auto stopped =
      c.get_streaming("https://www.fontsquirrel.com/bytes/3000000", [&](std::string_view, auto) { return false; });
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, Kind::Transport);
  EXPECT_NE(stopped.error().text.find("stopped by the receiver"), std::string::npos) << stopped.error().text;
}

TEST(Http, RedirectsOnlyToHttps) {
  auto& web = gbtest::WebFixture::get();
  auto c = client();
  auto https = c.get("https://api.fontshare.com/redirect/https");
  ASSERT_TRUE(https.has_value()) << https.error().text;
  EXPECT_EQ(https->status, 200);
  // The reported url is the final address after the redirect, not the requested one.
  EXPECT_EQ(https->url, "https://cdn.fontshare.com/bytes/10");
  EXPECT_EQ(https->body, std::string(10, 'a'));
  auto plain = c.get("https://api.fontshare.com/redirect/http");
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().kind, Kind::Transport);
  EXPECT_TRUE(
      plain.error().text.starts_with("error sending request for url (https://api.fontshare.com/redirect/http): "))
      << plain.error().text;
  // The refused address was never asked for.
  int followed = 0;
  // A bool added to an int counts 0 or 1. A count of 2 would mean the plain-http redirect target
  // was also requested.
  for (const auto& r : web.requests()) followed += r.path == "/bytes/10";
  EXPECT_EQ(followed, 1) << "only the https redirect is followed";
}

TEST(Http, CertificateOfAnotherAuthorityIsRefused) {
  gbtest::WebFixture::get();
  auto c = client();
  auto r = c.get("https://untrusted.test/bytes/10");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, Kind::Transport);
  // A certificate from another authority fails the connection, and the error text mentions the
  // certificate.
  EXPECT_NE(r.error().text.find("certificate"), std::string::npos) << r.error().text;
  // Plain http is not even tried.
  auto plain = c.get("http://api.fontshare.com/bytes/10");
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().kind, Kind::Transport);
}

TEST(Http, StalledServerEndsAtTheTimeLimit) {
  auto& web = gbtest::WebFixture::get();
  // The third field gives this request a much shorter wait than the client's 60 seconds.
  http::use_test_route(http::TestRoute{web.port(), web.ca_file().native(), std::chrono::milliseconds(800)});
  auto c = client();
  auto r = c.get("https://fonts.google.com/stall");
  // The route is reset before any ASSERT can return early, so later tests do not inherit the short
  // limit.
  web.route();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, Kind::Transport);
  EXPECT_TRUE(r.error().text.starts_with("error reading the response body from url (https://fonts.google.com/stall): "))
      << r.error().text;
}

TEST(Http, UserAgentAndAddressReachTheServer) {
  auto& web = gbtest::WebFixture::get();
  auto c = client();
  ASSERT_TRUE(c.get("https://fonts.google.com/bytes/1?x=1&y=%20").has_value());
  auto log = web.requests();
  // This assertion relies on the fixture's log holding only this test's request.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].host, "fonts.google.com");
  EXPECT_EQ(log[0].path, "/bytes/1");
  // The query reaches the server byte for byte, with its %20 still encoded.
  EXPECT_EQ(log[0].query, "x=1&y=%20");
  EXPECT_EQ(log[0].ua, "probe/1");
}

TEST(Http, ClosedRouteNeverReachesAServer) {
  auto& web = gbtest::WebFixture::get();
  web.down();
  auto c = client();
  auto r = c.get("https://fonts.google.com/bytes/1");
  // The route is restored before the assertions, for the same reason as in the stalled-server
  // test. The empty log proves no server was contacted.
  web.route();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, Kind::Transport);
  EXPECT_TRUE(web.requests().empty());
}

}  // namespace
