// Injected I/O faults in a store, an import, a scan, activation and the font manager's sweep: the
// k-th call of the outside world fails (a full disk, an I/O error, a file that vanishes between
// the walk and its read) for k = 1, 2, ... until the operation runs to its end. After every failed
// run the library, the managed folder and the registered fonts must agree: no row without its
// file, no file without its rows, no flag without its registration, no stray temporary file, no
// font file lost, and the failure counted where the operation reports one.
#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "db/db.h"
#include "library/activation.h"
#include "library/import.h"
#include "library/scan.h"
#include "library/store.h"
#include "platform/linux_font_manager.h"
#include "platform/system_env.h"
#include "support/fake_font_manager.h"
#include "support/faulty_env.h"
#include "support/files.h"
#include "support/test_app.h"
#include "support/writer_queue.h"
#include "support/zip_writer.h"
#include "util/hash.h"

namespace {

namespace fs = std::filesystem;
namespace lib = glyphbarn_lib::library;
namespace gdb = glyphbarn_lib::db;
namespace pf = glyphbarn_lib::platform;
using Fault = gbtest::FaultyEnv::Fault;

// No loop may run away when an operation never stops calling out.
constexpr std::size_t kMaxCalls = 2000;

std::string font(const std::string& name) { return gbtest::read_bytes(gbtest::fixture("store/" + name)); }

const char* fault_name(Fault f) {
  switch (f) {
    case Fault::NoSpace:
      return "ENOSPC";
    case Fault::Io:
      return "EIO";
    case Fault::Vanish:
      return "vanished";
    case Fault::Sync:
      return "failed sync";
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
    EXPECT_EQ(glyphbarn_lib::util::blake3_hex(gbtest::read_bytes(path)), hash) << context << ": " << path;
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
  for (Fault fault : {Fault::NoSpace, Fault::Io, Fault::Sync}) {
    bool completed = false;
    for (std::size_t k = 1; k < kMaxCalls && !completed; ++k) {
      Db d;
      ASSERT_EQ(gbtest::in_queue([&] { return lib::store_font_file(*d.db, d.dest, "Inter.ttf", first); }).kind,
                lib::StoreOutcome::Kind::Added);
      const auto before = rows(*d.db);
      gbtest::FaultyEnv env(glyphbarn_lib::platform::system_env());
      env.arm(k, fault);
      auto outcome = gbtest::in_queue([&] { return lib::store_font_file(*d.db, d.dest, "Inter.ttf", second, env); });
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

// Position of the first call that is `call`, or the count of calls when there is none.
std::size_t position(const std::vector<std::string>& calls, const std::string& call) {
  return static_cast<std::size_t>(std::find(calls.begin(), calls.end(), call) - calls.begin());
}

// A store's bytes reach the disk before its name, and its name before its row: a sync that fails
// at either point leaves no row, no temporary file and no family folder it made.
TEST(EnvFaults, StoreSyncsTheFileThenItsNameBeforeItsRow) {
  const std::string bytes = font("inter-v1.ttf");
  {
    Db d;
    gbtest::FaultyEnv env(pf::system_env());
    env.arm(0, Fault::Sync);
    ASSERT_EQ(gbtest::in_queue([&] { return lib::store_font_file(*d.db, d.dest, "Inter.ttf", bytes, env); }).kind,
              lib::StoreOutcome::Kind::Added);
    const auto calls = env.calls();
    const fs::path family = d.dest.dir / "Inter";
    const auto stored = rows(*d.db);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.begin()->first, (family / "Inter.ttf").string());
    auto created = std::find_if(calls.begin(), calls.end(),
                                [](const std::string& c) { return c.starts_with("create_exclusive "); });
    ASSERT_NE(created, calls.end());
    const std::string tmp = created->substr(std::string("create_exclusive ").size());
    const std::size_t wrote = static_cast<std::size_t>(created - calls.begin());
    const std::size_t synced = position(calls, "fsync " + tmp);
    const std::size_t renamed = position(calls, "rename " + tmp);
    const std::size_t folder_synced = position(calls, "fsync " + family.string());
    const std::size_t parent_synced = position(calls, "fsync " + d.dest.dir.string());  // the family folder is new
    EXPECT_LT(wrote, synced);
    EXPECT_LT(synced, renamed);
    EXPECT_LT(renamed, folder_synced);
    EXPECT_LT(renamed, parent_synced);
    EXPECT_LT(std::max(folder_synced, parent_synced), calls.size()) << "no sync of the new names";
  }
  bool completed = false;
  for (std::size_t k = 1; k < 10 && !completed; ++k) {
    Db d;
    gbtest::FaultyEnv env(pf::system_env());
    env.arm(k, Fault::Sync);
    auto outcome = gbtest::in_queue([&] { return lib::store_font_file(*d.db, d.dest, "Inter.ttf", bytes, env); });
    completed = !env.fired();
    const std::string context = "sync " + std::to_string(k) + " failing (" + env.fired_call() + ")";
    if (completed) break;
    EXPECT_EQ(outcome.kind, lib::StoreOutcome::Kind::Failed) << context;
    EXPECT_TRUE(rows(*d.db).empty()) << context;
    EXPECT_TRUE(files_under(d.dest.dir).empty()) << context << ": temporary or file left";
    EXPECT_FALSE(fs::exists(d.dest.dir / "Inter")) << context << ": family folder left";
  }
  EXPECT_TRUE(completed);
}

// An import's chunk waits for the disk twice: once for all its bytes, once for all its names.
// Either wait failing fails every font of the chunk and leaves nothing of them behind.
TEST(EnvFaults, ImportChunkWhoseSyncFailsStoresNothingOfIt) {
  gbtest::TempHome home;
  gbtest::TestApp app;
  gbtest::TempDir src;
  const fs::path in = src.path() / "in";
  const std::vector<std::string> fonts = {"inter-v1.ttf", "inter-v2.ttf", "inter-v3.ttf"};
  for (std::size_t i = 0; i < 6; ++i)  // more than a few files: one sync of the whole file system each time
    gbtest::write_bytes(in / ("f" + std::to_string(i) + ".ttf"), font(fonts[i % 3]) + std::string(i + 1, '\0'));
  for (std::size_t k : {1, 2}) {
    Db d;
    gbtest::FaultyEnv env(pf::system_env());
    env.arm(k, Fault::Sync);
    auto report =
        lib::import_files_into(app, *d.db, d.dest, {in}, lib::kImportLimits, env, nullptr, &gbtest::test_writer());
    ASSERT_TRUE(env.fired());
    const std::string context = "sync " + std::to_string(k) + " failing (" + env.fired_call() + ")";
    EXPECT_EQ(env.fired_call(), "syncfs " + d.dest.dir.string()) << context;
    EXPECT_EQ(report.failed, 6u) << context;
    EXPECT_EQ(report.added, 0u) << context;
    EXPECT_TRUE(rows(*d.db).empty()) << context;
    EXPECT_TRUE(files_under(d.dest.dir).empty()) << context << ": temporary or file left";
    EXPECT_FALSE(fs::exists(d.dest.dir / "Inter")) << context << ": family folder left";
  }
}

// Records, in one sequence, each temporary written, each finished wait for the disk, each move
// into place and each commit of the library's connection.
class OrderEnv : public gbtest::FaultyEnv {
 public:
  using FaultyEnv::FaultyEnv;
  int create_exclusive(const fs::path& path, std::string_view data, mode_t mode) override {
    const int e = FaultyEnv::create_exclusive(path, data, mode);
    if (e == 0) log("write " + path.string());
    return e;
  }
  int sync(const fs::path& path, SyncScope scope) override {
    const int e = FaultyEnv::sync(path, scope);
    if (e == 0) log("synced");
    return e;
  }
  int rename(const fs::path& from, const fs::path& to, bool no_replace) override {
    const int e = FaultyEnv::rename(from, to, no_replace);
    if (e == 0) log("rename " + from.string() + "\n" + to.string());
    return e;
  }
  void log(std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  }
  std::mutex mutex;
  std::vector<std::string> events;
};

// An import of several chunks, whose waits for the disk overlap the next chunk's writes: every
// row commits only after its file's bytes and then its name were synced, and the rows of a chunk
// commit together.
TEST(EnvFaults, ImportedRowsCommitAfterTheirFilesBytesAndNamesAreSynced) {
  gbtest::TempHome home;
  gbtest::TestApp app;
  gbtest::TempDir src;
  const fs::path in = src.path() / "in";
  const std::vector<std::string> fonts = {"inter-v1.ttf", "inter-v2.ttf", "inter-v3.ttf"};
  const std::size_t count = 2 * lib::kImportChunkItems + 7;
  for (std::size_t i = 0; i < count; ++i)
    gbtest::write_bytes(in / ("f" + std::to_string(i) + ".ttf"), font(fonts[i % 3]) + std::string(i + 1, '\0'));
  Db d;
  OrderEnv env(pf::system_env());
  env.arm(0, Fault::Sync);
  d.db->with([&](gdb::Connection& c) {
    sqlite3_commit_hook(
        c.raw(),
        [](void* e) {
          static_cast<OrderEnv*>(e)->log("commit");
          return 0;
        },
        &env);
  });
  auto report =
      lib::import_files_into(app, *d.db, d.dest, {in}, lib::kImportLimits, env, nullptr, &gbtest::test_writer());
  d.db->with([](gdb::Connection& c) { sqlite3_commit_hook(c.raw(), nullptr, nullptr); });
  EXPECT_EQ(report.added, count);
  const auto stored = rows(*d.db);
  ASSERT_EQ(stored.size(), count);

  const auto& events = env.events;
  auto first_at = [&](std::size_t from, auto&& is) {
    for (std::size_t i = from; i < events.size(); ++i)
      if (is(events[i])) return i;
    return events.size();
  };
  auto synced_between = [&](std::size_t after, std::size_t before) {
    return std::any_of(events.begin() + static_cast<std::ptrdiff_t>(after),
                       events.begin() + static_cast<std::ptrdiff_t>(before),
                       [](const std::string& e) { return e == "synced"; });
  };
  for (const auto& [path, hash] : stored) {
    const std::size_t renamed =
        first_at(0, [&](const std::string& e) { return e.starts_with("rename ") && e.ends_with("\n" + path); });
    ASSERT_LT(renamed, events.size()) << path << " was never moved into place";
    const std::string tmp = events[renamed].substr(7, events[renamed].find('\n') - 7);
    const std::size_t wrote = first_at(0, [&](const std::string& e) { return e == "write " + tmp; });
    const std::size_t committed = first_at(renamed, [](const std::string& e) { return e == "commit"; });
    ASSERT_LT(wrote, renamed) << path;
    ASSERT_LT(committed, events.size()) << path << ": no commit after its move";
    EXPECT_TRUE(synced_between(wrote, renamed)) << path << ": moved into place before its bytes were synced";
    EXPECT_TRUE(synced_between(renamed, committed)) << path << ": its row committed before its name was synced";
  }
  const auto commits = std::count(events.begin(), events.end(), "commit");
  EXPECT_LE(static_cast<std::size_t>(commits), (count + lib::kImportChunkItems - 1) / lib::kImportChunkItems)
      << "one commit for the rows of each chunk";
}

// A store that fails on a full disk (or any other error) removes the family folder it made,
// never one that was there before.
TEST(EnvFaults, FailedStoreRemovesOnlyTheFamilyFolderItMade) {
  const std::string bytes = font("inter-v1.ttf");
  for (bool existed : {false, true}) {
    bool completed = false;
    for (std::size_t k = 1; k < kMaxCalls && !completed; ++k) {
      Db d;
      const fs::path family = d.dest.dir / "Inter";
      if (existed) fs::create_directories(family);
      gbtest::FaultyEnv env(pf::system_env());
      env.arm(k, Fault::NoSpace);
      auto outcome = gbtest::in_queue([&] { return lib::store_font_file(*d.db, d.dest, "Inter.ttf", bytes, env); });
      completed = !env.fired();
      const std::string context = std::string(existed ? "existing" : "new") + " folder, ENOSPC at call " +
                                  std::to_string(k) + " (" + env.fired_call() + ")";
      if (outcome.kind == lib::StoreOutcome::Kind::Added) continue;
      EXPECT_EQ(fs::exists(family), existed) << context;
      EXPECT_TRUE(files_under(d.dest.dir).empty()) << context;
    }
    EXPECT_TRUE(completed);
  }
}

TEST(EnvFaults, ImportOfASmallFolderCountsEveryFailure) {
  gbtest::TempHome home;
  gbtest::TestApp app;
  gbtest::TempDir src;
  const fs::path in = src.path() / "in";
  gbtest::write_bytes(in / "Inter.ttf", font("inter-v1.ttf"));
  gbtest::write_bytes(in / "sub" / "Inter Two.ttf", font("inter-v2.ttf"));
  gbtest::write_bytes(in / "pack.zip", gbtest::make_zip({{"fonts/Inter Three.ttf", font("inter-v3.ttf")}}));
  const auto sources = files_under(in);
  std::map<std::string, std::string> source_bytes;
  for (const auto& f : sources) source_bytes[f] = gbtest::read_bytes(f);

  for (Fault fault : {Fault::NoSpace, Fault::Io, Fault::Vanish, Fault::Sync}) {
    bool completed = false;
    for (std::size_t k = 1; k < kMaxCalls && !completed; ++k) {
      Db d;
      gbtest::FaultyEnv env(glyphbarn_lib::platform::system_env());
      env.arm(k, fault);
      auto report =
          lib::import_files_into(app, *d.db, d.dest, {in}, lib::kImportLimits, env, nullptr, &gbtest::test_writer());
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
          gbtest::write_bytes(path, bytes);
          continue;
        }
        EXPECT_EQ(gbtest::read_bytes(path), bytes) << context << ": " << path;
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
      const std::int64_t folder_id =
          *gbtest::in_queue([&] { return db->register_folder(folder.path().string(), "user"); });
      const fs::path kept = folder.path() / "sub" / "Kept.ttf";
      const fs::path changed = folder.path() / "Changed.ttf";
      const fs::path gone = folder.path() / "Gone.ttf";
      gbtest::write_bytes(kept, v1);
      gbtest::write_bytes(changed, v2);
      gbtest::write_bytes(gone, v3);
      gbtest::FakeFontManager fm;
      ASSERT_EQ(lib::scan_folder(*db, gbtest::test_writer(), folder_id, folder.path(), "folder", &fm).stored, 3u);
      // Two of them are active.
      ASSERT_TRUE(gbtest::in_queue([&] { return db->set_active_paths({kept.string(), changed.string()}, true); }));
      ASSERT_TRUE(
          gbtest::in_queue([&] {
            return fm.register_fonts({kept.string(), changed.string()}, glyphbarn_lib::platform::kScopePersistent);
          }).empty());
      // Since then one file was rewritten, one removed, one added.
      gbtest::write_bytes(changed, v2 + "changed");
      fs::last_write_time(changed, fs::last_write_time(changed) + std::chrono::hours(1));
      fs::remove(gone);
      gbtest::write_bytes(folder.path() / "New.ttf", v3);

      gbtest::FaultyEnv env(glyphbarn_lib::platform::system_env());
      env.arm(k, fault);
      (void)lib::scan_folder(*db, gbtest::test_writer(), folder_id, folder.path(), "folder", &fm, env);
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
      (void)lib::scan_folder(*db, gbtest::test_writer(), folder_id, folder.path(), "folder", &fm);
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

namespace {

// What the font manager's folders hold: entries by the path their record names, records whose
// entry is missing, temporary names.
struct Registrations {
  std::set<std::string> entries;
  std::set<std::string> orphan_records;
  std::set<std::string> temporaries;
};

Registrations registrations(const pf::FontFolders& folders) {
  Registrations out;
  for (const fs::path& root : {folders.persistent, folders.session}) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) continue;
    for (const auto& bucket : fs::directory_iterator(root)) {
      for (const auto& item : fs::directory_iterator(bucket.path())) {
        const std::string name = item.path().filename().string();
        if (name.starts_with(".~")) {
          out.temporaries.insert(item.path().string());
        } else if (name.starts_with(".")) {
          if (!fs::is_symlink(bucket.path() / name.substr(1), ec) && !fs::exists(bucket.path() / name.substr(1), ec))
            out.orphan_records.insert(item.path().string());
        } else {
          std::error_code rec;
          auto target = fs::read_symlink(bucket.path() / ("." + name), rec);
          out.entries.insert(rec ? "(no record) " + item.path().string() : target.string());
        }
      }
    }
  }
  return out;
}

pf::FontFolders font_folders_under(const fs::path& dir) {
  pf::FontFolders f;
  f.persistent = dir / "data" / "fonts";
  f.session_base = dir / "runtime" / "app";
  f.session = f.session_base / "fonts";
  f.session_conf = dir / "config" / "conf.d" / "60-app.conf";
  return f;
}

// A file the font manager takes for a font (fontconfig loads it), distinct by its tail.
std::string fake_font(const std::string& tail) {
  return gbtest::read_bytes(gbtest::fixture("fonts/class8_sans.ttf")) + tail;
}

// A library of three files in two families, the font manager's folders and a font manager that
// makes every call through a FaultyEnv.
struct ActivationWorld {
  gbtest::TestApp app;
  gbtest::TempDir dir, files;
  std::shared_ptr<gdb::Db> db = *gdb::Db::open(dir.path() / "library.db");
  pf::FontFolders folders = font_folders_under(dir.path());
  gbtest::FaultyEnv env{pf::system_env()};
  std::shared_ptr<pf::LinuxFontManager> manager = std::make_shared<pf::LinuxFontManager>(folders, env);
  std::map<std::string, std::string> bytes;  // path -> content

  ActivationWorld() {
    app.manage(db);
    app.manage<pf::FontManager>(manager);
    const std::int64_t folder_id =
        *gbtest::in_queue([&] { return db->register_folder(files.path().string(), "library"); });
    for (auto [name, family] :
         {std::pair{"Alpha-Regular.ttf", "Alpha"}, {"Alpha-Bold.ttf", "Alpha"}, {"Beta.ttf", "Beta"}}) {
      const std::string path = (files.path() / name).string();
      bytes[path] = fake_font(name);
      gbtest::write_bytes(path, bytes[path]);
      lib::ParsedFace face;
      face.family = family;
      face.style = name;
      EXPECT_TRUE(
          gbtest::in_queue([&] { return lib::insert_faces(*db, path, "h", "ttf", {face}, "library", folder_id, 1); }));
    }
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& [path, content] : bytes) out.push_back(path);
    return out;
  }
  // Both families on or off, in the writer's queue as the commands do it.
  std::expected<std::uint64_t, std::string> activate(bool on) {
    return gbtest::in_queue([&] { return lib::activate_families(app, {"Alpha", "Beta"}, on); });
  }
  std::set<std::string> active() {
    auto a = db->active_paths();
    EXPECT_TRUE(a);
    return a ? std::set<std::string>(a->begin(), a->end()) : std::set<std::string>{};
  }
  // Back to every file inactive and registered nowhere, or to every file active.
  void reset(bool all_active) {
    env.arm(0, Fault::Io);
    fs::remove_all(folders.persistent);
    ASSERT_TRUE(gbtest::in_queue([&] { return db->set_active_paths(paths(), false); }));
    if (all_active) {
      ASSERT_EQ(activate(true), 0u);
    }
  }
  // No font file lost or changed, the flags and the registrations in step, and nothing left
  // half made once a sweep with the active paths has run.
  void expect_consistent(const std::string& context) {
    for (const auto& [path, content] : bytes) EXPECT_EQ(gbtest::read_bytes(path), content) << context << ": " << path;
    const auto flagged = active();
    for (const auto& path : paths())
      EXPECT_EQ(flagged.contains(path), manager->scope_of(path) != pf::kScopeNone) << context << ": " << path;
    EXPECT_TRUE(registrations(folders).temporaries.empty()) << context << ": temporary left";
    const std::unordered_set<std::string> held(flagged.begin(), flagged.end());
    (void)gbtest::in_queue([&] { return manager->sweep(&held); });
    const auto after = registrations(folders);
    EXPECT_EQ(after.entries, flagged) << context;
    EXPECT_TRUE(after.orphan_records.empty()) << context;
  }
};

TEST(EnvFaults, ActivationKeepsFlagsAndRegistrationsInStep) {
  ActivationWorld w;
  const auto paths = w.paths();
  const std::set<std::string> all(paths.begin(), paths.end());
  for (bool on : {true, false}) {
    for (Fault fault : {Fault::NoSpace, Fault::Io, Fault::Sync}) {
      bool completed = false;
      for (std::size_t k = 1; k < kMaxCalls && !completed; ++k) {
        w.reset(!on);
        w.env.arm(k, fault);
        auto failed = w.activate(on);
        completed = !w.env.fired();
        const std::string context = std::string(on ? "activation, " : "deactivation, ") + fault_name(fault) +
                                    " at call " + std::to_string(k) + " (" + w.env.fired_call() + ")";
        w.env.arm(0, fault);
        ASSERT_TRUE(failed) << context;
        // Every file left behind is counted as failed.
        const auto flagged = w.active();
        EXPECT_EQ(*failed, on ? all.size() - flagged.size() : flagged.size()) << context;
        w.expect_consistent(context);
        // A clean rerun finishes the job.
        w.env.arm(0, fault);
        EXPECT_EQ(w.activate(on), 0u) << context;
        EXPECT_EQ(w.active(), on ? all : std::set<std::string>{}) << context;
        w.expect_consistent(context + ", rerun");
      }
      EXPECT_TRUE(completed) << fault_name(fault);
    }
  }
}

TEST(EnvFaults, SessionRegistrationIsWholeOrAbsent) {
  ActivationWorld w;
  const std::string path = w.paths().front();
  for (Fault fault : {Fault::NoSpace, Fault::Io}) {
    bool completed = false;
    for (std::size_t k = 1; k < kMaxCalls && !completed; ++k) {
      w.env.arm(0, fault);
      fs::remove_all(w.folders.session_base);
      fs::remove_all(w.folders.session_conf.parent_path());
      // A fresh manager writes the conf.d file again.
      pf::LinuxFontManager manager(w.folders, w.env);
      w.env.arm(k, fault);
      auto errors = gbtest::in_queue([&] { return manager.register_fonts({path}, pf::kScopeSession); });
      completed = !w.env.fired();
      const std::string context =
          std::string(fault_name(fault)) + " at call " + std::to_string(k) + " (" + w.env.fired_call() + ")";
      w.env.arm(0, fault);
      EXPECT_EQ(errors.empty(), manager.scope_of(path) == pf::kScopeSession) << context;
      EXPECT_EQ(gbtest::read_bytes(path), w.bytes[path]) << context;
      EXPECT_TRUE(registrations(w.folders).temporaries.empty()) << context;
      // The conf.d file is there whole or not at all.
      if (fs::exists(w.folders.session_conf)) {
        EXPECT_NE(gbtest::read_bytes(w.folders.session_conf).find("</fontconfig>"), std::string::npos) << context;
      }
      std::error_code ec;
      const auto conf_dir = w.folders.session_conf.parent_path();
      const auto in_conf_dir = fs::exists(conf_dir, ec) ? std::distance(fs::directory_iterator(conf_dir), {}) : 0;
      EXPECT_EQ(in_conf_dir, fs::exists(w.folders.session_conf, ec) ? 1 : 0)
          << context << ": temporary conf.d file left";
      // Registering again completes it, withdrawing it leaves nothing.
      w.env.arm(0, fault);
      (void)gbtest::in_queue([&] { return manager.register_fonts({path}, pf::kScopeSession); });
      EXPECT_EQ(manager.scope_of(path), pf::kScopeSession) << context;
      EXPECT_NE(gbtest::read_bytes(w.folders.session_conf).find(w.folders.session.string()), std::string::npos)
          << context;
      EXPECT_TRUE(gbtest::in_queue([&] { return manager.unregister_fonts({path}, pf::kScopeSession); }).empty())
          << context;
      (void)gbtest::in_queue([&] { return manager.sweep(); });
      const auto left = registrations(w.folders);
      EXPECT_TRUE(left.entries.empty() && left.orphan_records.empty() && left.temporaries.empty()) << context;
    }
    EXPECT_TRUE(completed) << fault_name(fault);
  }
}

TEST(EnvFaults, SweepKeepsEveryHeldRegistration) {
  ActivationWorld w;
  const auto paths = w.paths();
  const std::string& held_a = paths[0];
  const std::string& held_b = paths[1];
  const std::string& not_held = paths[2];
  for (Fault fault : {Fault::Io}) {
    bool completed = false;
    for (std::size_t k = 1; k < kMaxCalls && !completed; ++k) {
      w.reset(true);
      // Left over: a stale entry (its file replaced), an orphan record and an old temporary name.
      const fs::path b_entry =
          w.folders.persistent / pf::LinuxFontManager::bucket_of(held_b) / pf::LinuxFontManager::entry_name_of(held_b);
      fs::remove(held_b);
      gbtest::write_bytes(held_b, w.bytes[held_b]);
      const fs::path bucket = b_entry.parent_path();
      fs::create_symlink("/gone.ttf", bucket / ("." + pf::LinuxFontManager::entry_name_of("/gone.ttf")));
      gbtest::write_bytes(bucket / (".~" + pf::LinuxFontManager::entry_name_of("/x.ttf") + ".1.0"), "");
      w.env.advance_clock(std::chrono::hours(1));  // the temporary name is old by now

      const std::unordered_set<std::string> held{held_a, held_b};
      w.env.arm(k, fault);
      (void)gbtest::in_queue([&] { return w.manager->sweep(&held); });
      completed = !w.env.fired();
      const std::string context =
          std::string(fault_name(fault)) + " at call " + std::to_string(k) + " (" + w.env.fired_call() + ")";
      w.env.arm(0, fault);
      // A valid held registration survives any failure; the files are untouched.
      EXPECT_EQ(w.manager->scope_of(held_a), pf::kScopePersistent) << context;
      for (const auto& [path, content] : w.bytes)
        EXPECT_EQ(gbtest::read_bytes(path), content) << context << ": " << path;
      // A clean sweep leaves exactly the valid held entry.
      w.env.arm(0, fault);
      (void)gbtest::in_queue([&] { return w.manager->sweep(&held); });
      const auto left = registrations(w.folders);
      EXPECT_EQ(left.entries, std::set<std::string>{held_a}) << context;
      EXPECT_TRUE(left.orphan_records.empty() && left.temporaries.empty()) << context;
      EXPECT_EQ(w.manager->scope_of(not_held), pf::kScopeNone) << context;
    }
    EXPECT_TRUE(completed) << fault_name(fault);
  }
}

}  // namespace
