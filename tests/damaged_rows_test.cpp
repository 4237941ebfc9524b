// Rows the library did not write (a value of the wrong type, as a sync tool, a disk fault or
// another program can leave one): every list and restore the window runs at start leaves the
// damaged row out, logs it once, and still answers with the rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/paths.h"
#include "db/db.h"
#include "library/library_scan.h"
#include "support/library_app.h"
#include "support/log_capture.h"
#include "support/writer_queue.h"
#include "util/json.h"

namespace fs = std::filesystem;
using namespace glyphbarn_lib;
using util::json::Json;

namespace {

// How often the log names row `id` of `table` as left out.
std::size_t times_logged(const gbtest::LogCapture& log, const std::string& table, std::int64_t id) {
  const std::string needle = "row " + std::to_string(id) + " of " + table + " can't be read";
  const auto lines = log.lines();
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(needle) != l.npos; }));
}

// The "name" of each entry of a JSON list answer, joined with commas.
std::string names_of(const std::string& answer) {
  std::string out;
  for (const auto& entry : Json::parse(answer)) out += (out.empty() ? "" : ",") + entry.at("name").get<std::string>();
  return out;
}

void write(gbtest::LibraryApp& lib, const std::string& sql) {
  auto r = gbtest::in_queue([&] { return lib.db->with([&](db::Connection& c) { return c.execute_batch(sql); }); });
  ASSERT_TRUE(r) << sql << ": " << db::sql_error_text(r.error());
}

}  // namespace

TEST(DamagedRows, ListsLeaveTheRowOutLogItOnceAndAnswerTheRest) {
  struct Case {
    const char* what;
    const char* table;  // as the log names it
    std::int64_t id;    // of the damaged row: unique, so the once-per-process log is this case's
    const char* sql;    // the damaged row and a good one, as another program would write them
    const char* command;
    const char* args;
    const char* expect;  // names listed, or the licence's status
  };
  const Case cases[] = {
      {"a watched folder's path as a blob", "folder", 7101,
       "INSERT INTO folder (id, path, kind, name) VALUES (7101, CAST('/damaged' AS BLOB), 'user', 'Damaged'),"
       " (7102, '/good', 'user', 'Good');",
       "folders", "{}", "Good"},
      {"a watched folder's name as a blob", "folder", 7201,
       "INSERT INTO folder (id, path, kind, name) VALUES (7201, '/damaged', 'user', CAST('Damaged' AS BLOB)),"
       " (7202, '/good', 'user', 'Good');",
       "folders", "{}", "Good"},
      {"a shared library's name as a blob", "folder", 7301,
       "INSERT INTO folder (id, path, kind, name) VALUES (7301, '/team', 'shared', X'00ff'),"
       " (7302, '/good', 'shared', 'Good');",
       "shared_libraries", "{}", "Good"},
      {"a collection's name as a blob", "collection", 7401,
       "INSERT INTO collection (id, name, created) VALUES (7401, CAST('Damaged' AS BLOB), 0), (7402, 'Good', 0);",
       "groups", R"({"kind":"collection"})", "Good"},
      {"a tag's name as a blob", "tag", 7501,
       "INSERT INTO tag (id, name, color) VALUES (7501, CAST('Damaged' AS BLOB), '#fff'), (7502, 'Good', '#fff');",
       "groups", R"({"kind":"tag"})", "Good"},
      {"a smart filter's name as a blob", "smart_filter", 7601,
       "INSERT INTO smart_filter (id, name, rules) VALUES (7601, CAST('Damaged' AS BLOB), '[\"all\",[]]'),"
       " (7602, 'Good', '[\"all\",[]]');",
       "smart_filters", "{}", "Good"},
      {"a licence's seats as a text", "license", 7701,
       "INSERT INTO license (rowid, family, kind, seats) VALUES (7701, 'inter', 'Desktop', 'many');", "license_info",
       R"({"family":"Inter"})", "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    gbtest::LibraryApp lib;
    gbtest::LogCapture log("glyphbarn_lib", spdlog::level::err);
    write(lib, c.sql);
    for (int round = 0; round < 2; ++round) {
      auto answer = lib.call(c.command, Json::parse(c.args));
      ASSERT_TRUE(answer) << answer.error();
      const std::string got =
          c.table == std::string("license") ? Json::parse(*answer).at("status").get<std::string>() : names_of(*answer);
      EXPECT_EQ(got, c.expect) << *answer;
    }
    EXPECT_EQ(times_logged(log, c.table, c.id), 1u);
  }
}

// At start with the registrations lost (a new user folder, a restored home): one active face row
// whose path is a blob no longer stops the others from being registered again, and no flag moves.
TEST(DamagedRows, RestoreRegistersEveryOtherActiveFile) {
  gbtest::LibraryApp lib;
  lib.app.manage(std::make_shared<library::SystemFontFolders>(library::SystemFontFolders{{lib.root / "sys"}}));
  fs::create_directories(lib.root / "Library" / "fonts");
  fs::create_directories(lib.root / "Folder");
  const auto folder =
      *gbtest::in_queue([&] { return lib.db->register_folder((lib.root / "Folder").string(), db::kFolderUser); });
  std::vector<std::string> files;
  for (int i = 0; i < 10; ++i) {
    const bool in_folder = i % 2 == 1;
    auto path =
        ((in_folder ? lib.root / "Folder" : lib.root / "Library" / "fonts") / ("f" + std::to_string(i) + ".ttf"))
            .string();
    std::ofstream(path) << "x";
    files.push_back(path);
    auto r = gbtest::in_queue([&] {
      return lib.db->with([&](db::Connection& c) {
        return c.execute(
            "INSERT INTO font (path, hash, source, folder_id, family, style, ps_name, active, added) "
            "VALUES (?1, 'h', ?2, ?3, ?4, 'R', ?4, 1, 0)",
            path, in_folder ? "folder" : "library", in_folder ? folder : lib.paths->library_folder_id,
            "F" + std::to_string(i));
      });
    });
    ASSERT_TRUE(r);
  }
  const auto damaged = (lib.root / "Library" / "fonts" / "damaged.ttf").string();
  std::ofstream(damaged) << "x";
  write(lib, "INSERT INTO font (id, path, hash, source, family, style, ps_name, active, added) VALUES (7801, CAST('" +
                 damaged + "' AS BLOB), 'h', 'library', 'Damaged', 'R', 'Damaged', 1, 0);");

  gbtest::LogCapture log("glyphbarn_lib", spdlog::level::err);
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    lib.fm->clear_calls();
    for (const auto& path : files) lib.fm->set_scope(path, 0);  // the registrations are lost again
    library::scan_library(lib.app, [](AppHandle&, std::int64_t, const fs::path&, const std::string&) {});
    std::vector<std::string> registered;
    for (const auto& [path, scope] : lib.fm->registered()) registered.push_back(path);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(registered, files);
    EXPECT_EQ(lib.count("SELECT count(*) FROM font WHERE active = 1"), 11);
  }
  EXPECT_EQ(times_logged(log, "font", 7801), 1u);
}
