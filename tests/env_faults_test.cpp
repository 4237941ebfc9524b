// Injected I/O faults in a store, an import and a scan: the k-th call of the outside world fails
// (a full disk, an I/O error, a file that vanishes between the walk and its read) for k = 1, 2,
// ... until the operation runs to its end. After every failed run the library and the managed
// folder must agree: no row without its file, no file without its rows, no stray temporary file,
// no font file lost, and the failure counted where the operation reports one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "db/db.h"
#include "library/import.h"
#include "library/scan.h"
#include "library/store.h"
#include "platform/system_env.h"
#include "support/fake_font_manager.h"
#include "support/faulty_env.h"
#include "support/test_app.h"
#include "support/zip_writer.h"
#include "util/hash.h"

namespace {

namespace fs = std::filesystem;
namespace lib = glyphbarn_lib::library;
namespace gdb = glyphbarn_lib::db;
using Fault = gbtest::FaultyEnv::Fault;

// No loop may run away when an operation never stops calling out.
constexpr std::size_t kMaxCalls = 2000;

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
void write_bytes(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}
std::string font(const std::string& name) { return read_bytes(gbtest::fixture("store/" + name)); }

const char* fault_name(Fault f) {
  switch (f) {
    case Fault::NoSpace:
      return "ENOSPC";
    case Fault::Io:
      return "EIO";
    case Fault::Vanish:
      return "vanished";
  }
  return "?";
}

// path -> hash of every font row.
std::map<std::string, std::string> rows(gdb::Db& db) {
  return db.with([](gdb::Connection& c) {
    std::map<std::string, std::string> out;
    auto st = c.prepare("SELECT DISTINCT path, hash FROM font");
    if (!st) return out;
    while (auto row = st->step()) {
      if (!*row) break;
      out[st->column_text(0)] = st->column_text(1);
    }
    return out;
  });
}

// Every regular file below `dir`, hidden ones included.
std::set<std::string> files_under(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file()) out.insert(it->path().string());
  return out;
}

// The managed folder and the rows of its source agree: each row's file is there with the row's
// content, each file there has rows, and nothing else (a temporary file) is left.
void expect_managed_folder_consistent(gdb::Db& db, const fs::path& dir, const std::string& context) {
  auto stored = rows(db);
  auto files = files_under(dir);
  for (const auto& [path, hash] : stored) {
    if (!path.starts_with(dir.string() + "/")) continue;
    ASSERT_TRUE(files.contains(path)) << context << ": row without its file " << path;
    EXPECT_EQ(glyphbarn_lib::util::blake3_hex(read_bytes(path)), hash) << context << ": " << path;
  }
  for (const auto& f : files) EXPECT_TRUE(stored.contains(f)) << context << ": file without rows " << f;
}

struct Db {
  gbtest::TempDir tmp;
  std::shared_ptr<gdb::Db> db = *gdb::Db::open(tmp.path() / "library.db");
  lib::StoreDestination dest{tmp.path() / "Library", "library", 1};
};

TEST(EnvFaults, StoreLeavesNothingHalfDone) {
  const std::string first = font("inter-v1.ttf");
  const std::string second = font("inter-v2.ttf");  // same family: its name is taken by `first`
  for (Fault fault : {Fault::NoSpace, Fault::Io}) {
    bool completed = false;
    for (std::size_t k = 1; k < kMaxCalls && !completed; ++k) {
      Db d;
      ASSERT_EQ(lib::store_font_file(*d.db, d.dest, "Inter.ttf", first).kind, lib::StoreOutcome::Kind::Added);
      const auto before = rows(*d.db);
      gbtest::FaultyEnv env(glyphbarn_lib::platform::system_env());
      env.arm(k, fault);
      auto outcome = lib::store_font_file(*d.db, d.dest, "Inter.ttf", second, env);
      completed = !env.fired();
      const std::string context =
          std::string(fault_name(fault)) + " at call " + std::to_string(k) + " (" + env.fired_call() + ")";
      expect_managed_folder_consistent(*d.db, d.dest.dir, context);
      // The file stored before is untouched.
      for (const auto& [path, hash] : before) EXPECT_TRUE(rows(*d.db).contains(path)) << context;
      const std::size_t added = rows(*d.db).size() - before.size();
      if (outcome.kind == lib::StoreOutcome::Kind::Added) {
        EXPECT_EQ(added, 1u) << context;
      } else {
        EXPECT_EQ(outcome.kind, lib::StoreOutcome::Kind::Failed) << context;
        EXPECT_EQ(added, 0u) << context;
      }
      if (completed) {
        EXPECT_EQ(outcome.kind, lib::StoreOutcome::Kind::Added) << context;
      }
    }
    EXPECT_TRUE(completed) << fault_name(fault);
  }
}

TEST(EnvFaults, ImportOfASmallFolderCountsEveryFailure) {
  gbtest::TempHome home;
  gbtest::TestApp app;
  gbtest::TempDir src;
  const fs::path in = src.path() / "in";
  write_bytes(in / "Inter.ttf", font("inter-v1.ttf"));
  write_bytes(in / "sub" / "Inter Two.ttf", font("inter-v2.ttf"));
  write_bytes(in / "pack.zip", gbtest::make_zip({{"fonts/Inter Three.ttf", font("inter-v3.ttf")}}));
  const auto sources = files_under(in);
  std::map<std::string, std::string> source_bytes;
  for (const auto& f : sources) source_bytes[f] = read_bytes(f);

  for (Fault fault : {Fault::NoSpace, Fault::Io, Fault::Vanish}) {
    bool completed = false;
    for (std::size_t k = 1; k < kMaxCalls && !completed; ++k) {
      Db d;
      gbtest::FaultyEnv env(glyphbarn_lib::platform::system_env());
      env.arm(k, fault);
      auto report = lib::import_files_into(app, *d.db, d.dest, {in}, lib::kImportArchiveLimits, env);
      completed = !env.fired();
      const std::string context =
          std::string(fault_name(fault)) + " at call " + std::to_string(k) + " (" + env.fired_call() + ")";
      expect_managed_folder_consistent(*d.db, d.dest.dir, context);
      EXPECT_TRUE(report.finished) << context;
      EXPECT_EQ(report.done, report.total) << context;
      EXPECT_EQ(report.added + report.duplicates + report.failed, report.total) << context;
      EXPECT_EQ(rows(*d.db).size(), report.added) << context;
      if (completed) {
        EXPECT_EQ(report.added, 3u) << context;
      } else if (report.total == 3) {
        EXPECT_TRUE(report.added == 3 || report.failed > 0) << context << ": a failure not counted";
      }
      // The sources are never touched, but for the one the test itself made vanish.
      for (const auto& [path, bytes] : source_bytes) {
        if (fault == Fault::Vanish &&
            (env.fired_call() == "read_file " + path || env.fired_call() == "open_readable " + path)) {
          write_bytes(path, bytes);
          continue;
        }
        EXPECT_EQ(read_bytes(path), bytes) << context << ": " << path;
      }
    }
    EXPECT_TRUE(completed) << fault_name(fault);
  }
}

TEST(EnvFaults, ScanLosesNoUnchangedFontAndHealsOnTheNextScan) {
  const std::string v1 = font("inter-v1.ttf"), v2 = font("inter-v2.ttf"), v3 = font("inter-v3.ttf");
  for (Fault fault : {Fault::Io, Fault::Vanish}) {
    bool completed = false;
    for (std::size_t k = 1; k < kMaxCalls && !completed; ++k) {
      gbtest::TempDir tmp, folder;
      auto db = *gdb::Db::open(tmp.path() / "library.db");
      const std::int64_t folder_id = *db->register_folder(folder.path().string(), "user");
      const fs::path kept = folder.path() / "sub" / "Kept.ttf";
      const fs::path changed = folder.path() / "Changed.ttf";
      const fs::path gone = folder.path() / "Gone.ttf";
      write_bytes(kept, v1);
      write_bytes(changed, v2);
      write_bytes(gone, v3);
      gbtest::FakeFontManager fm;
      ASSERT_EQ(lib::scan_folder(*db, folder_id, folder.path(), "folder", &fm).stored, 3u);
      // Two of them are active.
      ASSERT_TRUE(db->set_active_paths({kept.string(), changed.string()}, true));
      ASSERT_TRUE(
          fm.register_fonts({kept.string(), changed.string()}, glyphbarn_lib::platform::kScopePersistent).empty());
      // Since then one file was rewritten, one removed, one added.
      write_bytes(changed, v2 + "changed");
      fs::last_write_time(changed, fs::last_write_time(changed) + std::chrono::hours(1));
      fs::remove(gone);
      write_bytes(folder.path() / "New.ttf", v3);

      gbtest::FaultyEnv env(glyphbarn_lib::platform::system_env());
      env.arm(k, fault);
      (void)lib::scan_folder(*db, folder_id, folder.path(), "folder", &fm, env);
      completed = !env.fired();
      const std::string context =
          std::string(fault_name(fault)) + " at call " + std::to_string(k) + " (" + env.fired_call() + ")";

      // An unchanged active font keeps its rows and its registration whatever failed.
      auto after = rows(*db);
      EXPECT_TRUE(after.contains(kept.string())) << context << ": unchanged font lost";
      EXPECT_NE(fm.scope_of(kept.string()), glyphbarn_lib::platform::kScopeNone) << context;
      // Rows name files that exist, but for one the scan did not get to look at again.
      for (const auto& [path, hash] : after) {
        if (path == gone.string()) continue;
        EXPECT_TRUE(fs::exists(path)) << context << ": row without its file " << path;
      }

      // The next scan brings the rows in line with the disk, flags included.
      (void)lib::scan_folder(*db, folder_id, folder.path(), "folder", &fm);
      std::set<std::string> row_paths, disk;
      for (const auto& [path, hash] : rows(*db)) row_paths.insert(path);
      for (const auto& f : files_under(folder.path())) disk.insert(f);
      EXPECT_EQ(row_paths, disk) << context;
      auto active = db->active_paths();
      ASSERT_TRUE(active) << context;
      std::set<std::string> active_set(active->begin(), active->end());
      EXPECT_TRUE(active_set.contains(kept.string())) << context;
      if (fs::exists(changed)) {
        EXPECT_TRUE(active_set.contains(changed.string())) << context << ": flag lost";
      }
    }
    EXPECT_TRUE(completed) << fault_name(fault);
  }
}

}  // namespace
