/*
 * Tests how font requests are answered by face id. parse_face_id turns the request path into an
 * id. handle_font_request looks the id up in the database and returns either the face's file with
 * three fixed headers or an empty 404. Each FontScheme test gets a fresh temporary directory and a
 * test database created inside it. Tests that need an installed system font skip when it is
 * missing.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "app/font_scheme.h"
#include "fontfile/face_reader.h"
#include "support/library_rows.h"
#include "support/test_app.h"
#include "support/writer_queue.h"
#include "util/files.h"

using namespace glyphbarn_lib;
namespace fs = std::filesystem;

namespace {
const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* kCjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

// dir is declared before db, so it is built first and destroyed last, and the database always has
// its directory.
class FontScheme : public ::testing::Test {
 protected:
  gbtest::TempDir dir;
  std::shared_ptr<db::Db> db = gbtest::open_test_db(dir.path().string());
};
}  // namespace

TEST(FaceIdPath, ParsesSignedDecimalAfterSlashes) {
  struct Case {
    const char* path;
    std::optional<std::int64_t> id;
  };
  // Any number of leading slashes, or none, is accepted, with at most one sign. INT64_MAX parses
  // but one more overflows to nullopt. Trailing text, spaces, doubled signs and bare signs all
  // fail.
  const Case cases[] = {
      {"/12", 12},
      {"//12", 12},
      {"/+12", 12},
      {"/-1", -1},
      {"12", 12},
      {"/9223372036854775807", INT64_MAX},
      {"/9223372036854775808", std::nullopt},
      {"/abc", std::nullopt},
      {"/12/", std::nullopt},
      {"/12.ttf", std::nullopt},
      {"/", std::nullopt},
      {"/+", std::nullopt},
      {"/-", std::nullopt},
      {"/+-1", std::nullopt},
      {"/ 12", std::nullopt},
      {"/--1", std::nullopt},
  };
  // Streaming the path names the failing case.
  for (const auto& c : cases) EXPECT_EQ(parse_face_id(c.path), c.id) << c.path;
}

TEST_F(FontScheme, ServesTheFileWithItsHeadersAnd404sEverythingElse) {
  if (!fs::exists(kDejaVu)) GTEST_SKIP() << "DejaVu Sans is not installed";
  auto id = gbtest::insert_face(*db, {.path = kDejaVu});
  auto ok = handle_font_request(*db, "/" + std::to_string(id));
  ASSERT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body.size(), fs::file_size(kDejaVu));
  // The headers are compared by position, so their order is part of the contract.
  ASSERT_EQ(ok.headers.size(), 3u);
  EXPECT_EQ(ok.headers[0], std::make_pair(std::string("Content-Type"), std::string("application/octet-stream")));
  EXPECT_EQ(ok.headers[1], std::make_pair(std::string("Access-Control-Allow-Origin"), std::string("*")));
  EXPECT_EQ(ok.headers[2], std::make_pair(std::string("Cache-Control"), std::string("max-age=31536000, immutable")));
  // The sign form that parse_face_id accepts also reaches the same face.
  EXPECT_EQ(handle_font_request(*db, "/+" + std::to_string(id)).status, 200);

  // This path is never written, so the row exists but its file does not and the request must 404.
  auto gone = gbtest::insert_face(*db, {.path = (dir.path() / "deleted.ttf").string()});
  for (const std::string& path : {std::string("/abc"), "/" + std::to_string(id) + "/", std::string("/-1"),
                                  "/" + std::to_string(gone), std::string("/")}) {
    auto r = handle_font_request(*db, path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_TRUE(r.body.empty());
    EXPECT_TRUE(r.headers.empty());
  }
}

// Previews ask for faces on the window's thread while list reads of a reload hold the library:
// a face lookup must not wait for them, and still sees what they committed and deleted.
TEST_F(FontScheme, AnswersWhileTheLibraryIsHeldAndSeesItsCommits) {
  if (!fs::exists(kDejaVu)) GTEST_SKIP() << "DejaVu Sans is not installed";
  auto id = gbtest::insert_face(*db, {.path = kDejaVu});
  const std::string path = "/" + std::to_string(id);
  // The lock is held while the lookup runs on another thread. A lookup that took the lock would
  // block until the 30-second wait gives up.
  db->with([&](db::Connection&) {
    auto served = std::async(std::launch::async, [&] { return handle_font_request(*db, path).status; });
    ASSERT_EQ(served.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the face lookup waited for the library's lock";
    EXPECT_EQ(served.get(), 200);
  });
  // The delete goes through the writer queue, and the lookup afterwards must see the row gone.
  ASSERT_TRUE(gbtest::in_queue(
      [&] { return db->with([&](db::Connection& c) { return c.execute("DELETE FROM font WHERE id = ?1", id); }); }));
  EXPECT_EQ(handle_font_request(*db, path).status, 404);
}

TEST_F(FontScheme, SizeLimitIsInclusive) {
  // The limit itself is served and one byte over is refused.
  for (std::uint64_t size : {kFontSchemeLimit, kFontSchemeLimit + 1}) {
    auto path = dir.path() / ("big" + std::to_string(size) + ".ttf");
    { std::ofstream(path) << "\0\1\0\0"; }
    // resize_file leaves the file exactly size bytes long.
    fs::resize_file(path, size);
    auto id = gbtest::insert_face(*db, {.path = path.string()});
    EXPECT_EQ(handle_font_request(*db, "/" + std::to_string(id)).status, size == kFontSchemeLimit ? 200 : 404);
  }
}

TEST_F(FontScheme, CollectionFaceIsServedAsAStandaloneFont) {
  if (!fs::exists(kCjk)) GTEST_SKIP() << "Noto Sans CJK is not installed";
  auto whole = util::read_regular_file(kCjk, 1u << 30);
  ASSERT_TRUE(whole);
  auto members = library::read_faces(*whole);
  // At least three members are needed for index 2 to exist.
  ASSERT_TRUE(members && members->size() > 2);
  auto id = gbtest::insert_face(*db, {.path = kCjk, .face_index = 2});
  auto r = handle_font_request(*db, "/" + std::to_string(id));
  // The comparison uses the whole collection file's size, not the size of the cut-out face.
  if (fs::file_size(kCjk) > kFontSchemeLimit) {
    EXPECT_EQ(r.status, 404);  // the limit applies to the file on disk
    return;
  }
  ASSERT_EQ(r.status, 200);
  // A body that does not begin with the collection tag is a single font.
  EXPECT_NE(r.body.substr(0, 4), "ttcf");
  auto faces = library::read_faces(r.body);
  ASSERT_TRUE(faces);
  ASSERT_EQ(faces->size(), 1u);
  EXPECT_EQ((*faces)[0].family, (*members)[2].family);
  EXPECT_EQ((*faces)[0].ps_name, (*members)[2].ps_name);
}
