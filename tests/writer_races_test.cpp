// Commands that change the same library state, sent back to back the way the page sends them
// (without waiting for the first answer), and the writes that run beside them (scans, syncs,
// quitting): each race in a loop, widened by a font manager whose registrations are slow or by
// reads held at a gate, and checked for the state it leaves: every registration has its row and
// its file, every stored file its row, nothing active the library does not list, and the change
// received last decides.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/time.h>

#include "app/command_table.h"
#include "app/dispatch.h"
#include "app/exit_handling.h"
#include "db/query.h"
#include "library/faces.h"
#include "library/family_removal.h"
#include "library/library_scan.h"
#include "library/license.h"
#include "library/scan.h"
#include "library/writer.h"
#include "platform/system_env.h"
#include "settings/settings.h"
#include "support/faulty_env.h"
#include "support/files.h"
#include "support/library_app.h"
#include "team/shared_sync.h"
#include "util/json.h"
#include "watcher/folder_watcher.h"

using namespace glyphbarn_lib;
using util::json::Json;
namespace fs = std::filesystem;

namespace {

std::string family_name(int i) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "F%04d", i % 10000);
  return buf;
}

// An Env whose reads of font files are slowed, so an import's preparation takes a while.
class SlowReads : public gbtest::FaultyEnv {
 public:
  explicit SlowReads(util::Env& base) : FaultyEnv(base) {}
  std::expected<void, util::ReadFailure> read_file(const fs::path& path, std::uint64_t cap,
                                                   std::string& into) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return FaultyEnv::read_file(path, cap, into);
  }
};

struct Breaks {
  int stale_registrations = 0;  // registered files without a row or without the file
  int rows_without_file = 0;    // rows whose file is gone
  int active_unregistered = 0;  // rows flagged active whose file is not registered
  int files_without_row = 0;    // stored files no row names
  int total() const { return stale_registrations + rows_without_file + active_unregistered + files_without_row; }
};

class WriterRaces : public ::testing::Test {
 protected:
  gbtest::LibraryApp lib;
  SlowReads slow{platform::system_env()};

  void SetUp() override {
    // Every registration call takes a while, as the real one (a load and a sync) does.
    lib.fm->on_call([](const gbtest::FakeFontManager::Call& call) {
      if (call.op == "register") std::this_thread::sleep_for(std::chrono::milliseconds(4));
    });
  }
  void TearDown() override { lib.app.drain(); }

  // Font files of families [first, first + count) in `dir`; their paths.
  std::vector<std::string> make_fonts(int first, int count, const fs::path& dir) {
    std::vector<std::string> out;
    for (int i = first; i < first + count; ++i) {
      fs::path p = dir / (family_name(i) + ".ttf");
      gbtest::write_bytes(p, gbtest::font_named(family_name(i)));
      out.push_back(p.string());
    }
    return out;
  }
  static std::vector<std::string> names(int first, int count) {
    std::vector<std::string> out;
    for (int i = first; i < first + count; ++i) out.push_back(family_name(i));
    return out;
  }

  void import(const std::vector<std::string>& paths) {
    auto r = lib.call("import_paths", Json{{"paths", paths}});
    ASSERT_TRUE(r) << r.error();
  }

  // Sends every call before waiting for any answer; the answers in call order.
  std::vector<CommandResult> send(const std::vector<std::pair<std::string, Json>>& calls) {
    std::vector<std::optional<CommandResult>> answers(calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i)
      EXPECT_TRUE(invoke_handler(lib.app, calls[i].first, calls[i].second,
                                 [&answers, i](CommandResult r) { answers[i] = std::move(r); }));
    EXPECT_TRUE(lib.app.pump_until([&] {
      for (const auto& a : answers)
        if (!a) return false;
      return true;
    }));
    std::vector<CommandResult> out;
    for (auto& a : answers) out.push_back(a ? std::move(*a) : CommandResult(std::unexpected(std::string("none"))));
    return out;
  }

  std::vector<std::string> texts(const std::string& sql) {
    return *lib.db->with([&](db::Connection& c) { return db::query<std::string>(c, sql); });
  }
  int present(const std::vector<std::string>& families) {
    int n = 0;
    for (const auto& f : families)
      n += *lib.db->with([&](db::Connection& c) {
        return db::query_first<std::int64_t>(c, "SELECT 1 FROM font WHERE family = ?1 LIMIT 1", f);
      })
               ? 1
               : 0;
    return n;
  }

  Breaks check() {
    Breaks b;
    std::set<std::string> rows;
    for (auto& p : texts("SELECT DISTINCT path FROM font WHERE source != 'system'")) rows.insert(std::move(p));
    for (const auto& [path, scope] : lib.fm->registered()) {
      if (rows.contains(path) && fs::exists(path)) continue;
      ++b.stale_registrations;
      lib.fm->set_scope(path, 0);  // counted once: the next round starts clean
    }
    for (const auto& path : rows)
      if (!fs::exists(path)) ++b.rows_without_file;
    for (const auto& path : texts("SELECT DISTINCT path FROM font WHERE active = 1"))
      if (lib.fm->scope(path) == 0) ++b.active_unregistered;
    for (const auto& dir : {lib.paths->library_dir}) {
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
           it.increment(ec))
        if (it->is_regular_file() && !rows.contains(it->path().string())) ++b.files_without_row;
    }
    return b;
  }
};

void add(Breaks& sum, const Breaks& b) {
  sum.stale_registrations += b.stale_registrations;
  sum.rows_without_file += b.rows_without_file;
  sum.active_unregistered += b.active_unregistered;
  sum.files_without_row += b.files_without_row;
}

std::string describe(const Breaks& b) {
  return "stale registrations " + std::to_string(b.stale_registrations) + ", rows without file " +
         std::to_string(b.rows_without_file) + ", active unregistered " + std::to_string(b.active_unregistered) +
         ", files without row " + std::to_string(b.files_without_row);
}

constexpr int kRounds = 10;

// 16 families activated, 6 of them removed right after, and the other way round: the removed
// families end with no row, no file and no registration; the rest end active.
TEST_F(WriterRaces, ActivationAndRemovalOfTheSameFamilies) {
  const fs::path incoming = lib.root / "incoming";
  const auto files = make_fonts(0, 16, incoming);
  const auto all = names(0, 16);
  const auto removed = names(0, 6);
  const std::vector<std::string> removed_files(files.begin(), files.begin() + 6);
  import(files);
  for (const bool activation_first : {true, false}) {
    SCOPED_TRACE(activation_first ? "activation, then removal" : "removal, then activation");
    Breaks sum;
    int reversed = 0;
    for (int round = 0; round < kRounds; ++round) {
      const std::pair<std::string, Json> activate{"set_active", Json{{"families", all}, {"on", true}}};
      const std::pair<std::string, Json> remove{"remove_families", Json{{"families", removed}}};
      auto answers = send(activation_first ? std::vector{activate, remove} : std::vector{remove, activate});
      for (const auto& a : answers) EXPECT_TRUE(a) << a.error();
      add(sum, check());
      if (present(removed) != 0 || present(all) != 10) ++reversed;
      EXPECT_EQ(lib.count("SELECT COUNT(*) FROM font WHERE active = 0"), 0);
      // Back to the start: all off, the removed ones imported again.
      ASSERT_TRUE(lib.call("set_active", Json{{"families", all}, {"on", false}}));
      import(removed_files);
      ASSERT_EQ(present(all), 16);
    }
    EXPECT_EQ(sum.total(), 0) << describe(sum);
    EXPECT_EQ(reversed, 0) << "rounds where a removed family stayed or a kept one went";
  }
}

// A user folder's families activated, then the folder removed: nothing of it stays registered.
TEST_F(WriterRaces, ActivationThenRemovalOfTheFolderHoldingThem) {
  const fs::path folder = lib.root / "browsed";
  make_fonts(100, 8, folder);
  const auto families = names(100, 8);
  Breaks sum;
  int left = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto id = lib.call("add_folder", Json{{"path", folder.string()}});
    ASSERT_TRUE(id) << id.error();
    ASSERT_EQ(present(families), 8);
    auto answers = send(
        {{"set_active", Json{{"families", families}, {"on", true}}}, {"remove_folder", Json{{"id", std::stoll(*id)}}}});
    for (const auto& a : answers) EXPECT_TRUE(a) << a.error();
    add(sum, check());
    left += static_cast<int>(lib.fm->registered().size()) + present(families);
  }
  EXPECT_EQ(sum.total(), 0) << describe(sum);
  EXPECT_EQ(left, 0) << "registrations and families left after the folder went";
}

// The families removed, then the same files imported again: the import, received last, sees the
// removal done and stores every one of them again.
TEST_F(WriterRaces, RemovalThenImportOfTheSameFiles) {
  lib.app.manage<util::Env>(std::shared_ptr<util::Env>(&slow, [](util::Env*) {}));
  const fs::path incoming = lib.root / "incoming";
  const auto files = make_fonts(200, 40, incoming);
  const auto families = names(200, 40);
  import(files);
  Breaks sum;
  int lost = 0, called_copies = 0;
  for (int round = 0; round < kRounds / 2; ++round) {
    auto answers = send({{"remove_families", Json{{"families", families}}}, {"import_paths", Json{{"paths", files}}}});
    ASSERT_TRUE(answers[0]) << answers[0].error();
    ASSERT_TRUE(answers[1]) << answers[1].error();
    called_copies += Json::parse(*answers[1])["duplicates"].get<int>();
    add(sum, check());
    lost += 40 - present(families);
    if (present(families) != 40) import(files);
  }
  EXPECT_EQ(sum.total(), 0) << describe(sum);
  EXPECT_EQ(lost, 0) << "families lost";
  EXPECT_EQ(called_copies, 0) << "files the import called copies of what the removal deleted";
}

// An import, then the removal of the families it is bringing: the removal, received last, wins;
// nothing of them stays stored, listed or registered.
TEST_F(WriterRaces, ImportThenRemovalOfWhatItBrings) {
  lib.app.manage<util::Env>(std::shared_ptr<util::Env>(&slow, [](util::Env*) {}));
  Breaks sum;
  int stayed = 0;
  for (int round = 0; round < kRounds / 2; ++round) {
    const fs::path incoming = lib.root / ("incoming" + std::to_string(round));
    const auto files = make_fonts(300 + round * 40, 40, incoming);
    const auto families = names(300 + round * 40, 40);
    auto answers = send({{"import_paths", Json{{"paths", files}}}, {"remove_families", Json{{"families", families}}}});
    ASSERT_TRUE(answers[0]) << answers[0].error();
    ASSERT_TRUE(answers[1]) << answers[1].error();
    add(sum, check());
    stayed += present(families);
  }
  EXPECT_EQ(sum.total(), 0) << describe(sum);
  EXPECT_EQ(stayed, 0) << "families the removal received last left in the library";
}

// A removal deletes its rows in later bodies of the queue than the one at its place. What is
// received after it and takes effect before those later parts sees the families removed: an
// import of their files stores them again and survives, as does the activation of what it
// stored; a star or an activation of the removed families leaves nothing; a link made by name
// stays. The removal's first body runs alone here, then the edit, then the rest of the removal.
TEST_F(WriterRaces, WhatIsReceivedAfterARemovalSurvivesItsLaterParts) {
  const fs::path incoming = lib.root / "incoming";
  const auto files = make_fonts(900, 4, incoming);
  const auto removed = names(900, 3);
  const std::string again = removed.back(), kept = family_name(903);
  // What is left of the family imported again (faces, active ones), stars, and links of removed families.
  struct Left {
    int again_faces, again_active, starred, links;
  };
  struct Case {
    const char* name;
    Left left;
    std::vector<std::pair<std::string, Json>> meanwhile;
  };
  const Json again_file = Json{{"paths", {files[2]}}};
  const Json activate_again = Json{{"families", {again}}, {"on", true}};
  const Json link_again = Json{{"kind", "collection"}, {"id", 0}, {"families", {again}}, {"on", true}};
  const Case cases[] = {
      {"an import of a removed family's file", {1, 0, 0, 0}, {{"import_paths", again_file}}},
      {"that import, then its activation",
       {1, 1, 0, 0},
       {{"import_paths", again_file}, {"set_active", activate_again}}},
      {"an activation of the removed families",
       {0, 0, 0, 0},
       {{"set_active", Json{{"families", removed}, {"on", true}}}}},
      {"a star of the removed families", {0, 0, 0, 0}, {{"star", Json{{"families", removed}, {"on", true}}}}},
      {"a link of a removed family", {0, 0, 0, 1}, {{"link_group", link_again}}},
      {"a second removal of the same families", {0, 0, 0, 0}, {{"remove_families", Json{{"families", removed}}}}},
  };
  const CommandSpec& removal = *find_command("remove_families");
  auto& writer = library::writer_of(lib.app);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    import(files);
    ASSERT_EQ(present(names(900, 4)), 4);
    ASSERT_TRUE(lib.call("set_active", Json{{"families", names(900, 4)}, {"on", true}}));
    auto collection = lib.call("create_group", Json{{"kind", "collection"}, {"name", "Set"}, {"color", nullptr}});
    ASSERT_TRUE(collection) << collection.error();
    const std::int64_t collection_id = std::stoll(*collection);
    ASSERT_TRUE(lib.call(
        "link_group", Json{{"kind", "collection"}, {"id", collection_id}, {"families", names(900, 4)}, {"on", true}}));

    CommandRest rest;
    auto first = writer.run([&] { return run_command(lib.app, removal, Json{{"families", removed}}, 0, &rest); });
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(rest) << "the removal did all its work in one body";
    for (auto [name, args] : c.meanwhile) {
      if (args.contains("id")) args["id"] = collection_id;
      auto r = lib.call(name, args);
      EXPECT_TRUE(r) << name << ": " << r.error();
    }
    auto answer = rest();
    EXPECT_TRUE(answer) << answer.error();

    const Breaks breaks = check();
    EXPECT_EQ(breaks.total(), 0) << describe(breaks);
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM font WHERE family = '" + again + "'"), c.left.again_faces);
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM font WHERE family = '" + again + "' AND active = 1"),
              c.left.again_active);
    EXPECT_EQ(present(names(900, 2)), 0);
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM font WHERE starred = 1"), c.left.starred);
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM collection_family WHERE family != '" + kept + "'"), c.left.links);
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM font WHERE family = '" + kept + "' AND active = 1"), 1)
        << "a kept family went off";
    EXPECT_EQ(static_cast<int>(lib.fm->registered().size()), 1 + c.left.again_active);

    // Back to the start: nothing active, no collection, every family there again.
    ASSERT_TRUE(lib.call("set_active", Json{{"families", names(900, 4)}, {"on", false}}));
    ASSERT_TRUE(lib.call("delete_group", Json{{"kind", "collection"}, {"id", collection_id}}));
  }
}

// Families of several parts removed while edits are sent during its first: each edit is answered
// before the removal is, and a part that fails leaves the families of the parts before it gone
// with their files, and those of its own and the later parts whole (no row without its file).
TEST_F(WriterRaces, ARemovalInPartsLetsEditsThroughAndAFailedPartKeepsItsFamiliesWhole) {
  constexpr int kFamilies = static_cast<int>(library::kRemovalPartFaces) * 5 / 2;
  const auto files = make_fonts(1000, kFamilies, lib.root / "incoming");
  const auto families = names(1000, kFamilies);
  import(files);
  ASSERT_EQ(present(families), kFamilies);
  const std::string kept = family_name(1000 + kFamilies - 1);
  const std::vector<std::string> removed(families.begin(), families.end() - 1);
  ASSERT_TRUE(lib.call("set_active", Json{{"families", removed}, {"on", true}}));
  // The faces go in the order of their files: a face of the last part refuses to go.
  const std::string refused = removed[static_cast<std::size_t>(kFamilies) - 10];
  lib.db->with([&](db::Connection& c) {
    ASSERT_TRUE(c.execute_batch("CREATE TEMP TRIGGER refuse BEFORE DELETE ON font WHEN OLD.family = '" + refused +
                                "' BEGIN SELECT RAISE(ABORT, 'deletion refused'); END"));
  });
  // The first part withdraws its files: the edits are sent then.
  const std::pair<std::string, Json> edits[] = {
      {"star", Json{{"families", {kept}}, {"on", true}}},
      {"set_active", Json{{"families", {kept}}, {"on", true}}},
      {"create_group", Json{{"kind", "tag"}, {"name", "Meanwhile"}, {"color", nullptr}}},
  };
  std::vector<std::optional<CommandResult>> edited(std::size(edits));
  std::optional<CommandResult> removal;
  std::vector<int> answered_before_removal;
  std::atomic<bool> sent{false};
  lib.fm->on_call([&](const gbtest::FakeFontManager::Call& call) {
    if (call.op != "unregister" || sent.exchange(true)) return;
    for (std::size_t i = 0; i < std::size(edits); ++i)
      EXPECT_TRUE(invoke_handler(lib.app, edits[i].first, edits[i].second, [&, i](CommandResult r) {
        edited[i] = std::move(r);
        if (!removal) answered_before_removal.push_back(static_cast<int>(i));
      }));
  });
  ASSERT_TRUE(invoke_handler(lib.app, "remove_families", Json{{"families", removed}},
                             [&](CommandResult r) { removal = std::move(r); }));
  ASSERT_TRUE(lib.app.pump_until([&] {
    return removal && std::all_of(edited.begin(), edited.end(), [](const auto& e) { return e.has_value(); });
  }));
  EXPECT_EQ(answered_before_removal, (std::vector<int>{0, 1, 2})) << "edits that waited for the whole removal";
  for (const auto& e : edited) EXPECT_TRUE(*e) << e->error();
  ASSERT_FALSE(*removal);
  EXPECT_EQ(removal->error(), "deletion refused");

  const Breaks breaks = check();
  EXPECT_EQ(breaks.total(), 0) << describe(breaks);
  const std::size_t last_part =
      static_cast<std::size_t>(kFamilies - 1) / library::kRemovalPartFaces * library::kRemovalPartFaces;
  const std::vector<std::string> gone(removed.begin(), removed.begin() + static_cast<std::ptrdiff_t>(last_part));
  const std::vector<std::string> whole(removed.begin() + static_cast<std::ptrdiff_t>(last_part), removed.end());
  EXPECT_EQ(present(gone), 0);
  EXPECT_EQ(present(whole), static_cast<int>(whole.size()));
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM font WHERE family = '" + kept + "' AND active = 1 AND starred = 1"), 1);
  // What the failed part kept counts as stored again: importing its files finds them there.
  auto again = lib.call("import_paths", Json{{"paths", {files[last_part]}}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(Json::parse(*again)["duplicates"].get<int>(), 1);
}

// An Env whose flushes of open files are slow, as writing to a slow shared folder is.
class SlowSharedFolder : public gbtest::FaultyEnv {
 public:
  explicit SlowSharedFolder(util::Env& base) : FaultyEnv(base) {}
  int sync_descriptor(int fd) override {
    if (armed_ && !slowed_.exchange(true)) {
      started_ = true;
      std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    return FaultyEnv::sync_descriptor(fd);
  }
  std::atomic<bool> armed_{false}, started_{false};

 private:
  std::atomic<bool> slowed_{false};
};

// A star sent while a publish writes to a shared folder that takes 2 s takes effect at once: the
// publish writes outside the writer's queue.
TEST_F(WriterRaces, StarWhileAPublishWritesToASlowSharedFolderTakesEffectAtOnce) {
  SlowSharedFolder slow_folder{platform::system_env()};
  lib.app.manage<util::Env>(std::shared_ptr<util::Env>(&slow_folder, [](util::Env*) {}));
  const fs::path team = lib.root / "Team";
  make_fonts(500, 1, team / "fonts");
  auto id = lib.call("add_shared_library", Json{{"path", team.string()}});
  ASSERT_TRUE(id) << id.error();
  auto tag = lib.call("create_group", Json{{"kind", "tag"}, {"name", "Shared"}, {"color", nullptr}});
  ASSERT_TRUE(tag) << tag.error();
  ASSERT_TRUE(lib.call(
      "link_group", Json{{"kind", "tag"}, {"id", std::stoll(*tag)}, {"families", {family_name(500)}}, {"on", true}}));
  std::optional<CommandResult> published, starred;
  slow_folder.armed_ = true;
  ASSERT_TRUE(invoke_handler(lib.app, "publish_shared", Json{{"id", std::stoll(*id)}},
                             [&](CommandResult r) { published = std::move(r); }));
  ASSERT_TRUE(lib.app.pump_until([&] { return slow_folder.started_.load(); }));
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(invoke_handler(lib.app, "star", Json{{"families", {family_name(500)}}, {"on", true}},
                             [&](CommandResult r) { starred = std::move(r); }));
  ASSERT_TRUE(lib.app.pump_until([&] { return lib.count("SELECT COUNT(*) FROM font WHERE starred = 1") == 1; }));
  const auto took = std::chrono::steady_clock::now() - sent;
  EXPECT_LT(took, std::chrono::milliseconds(50));
  EXPECT_FALSE(published.has_value()) << "the publish ended before the star was seen";
  ASSERT_TRUE(lib.app.pump_until([&] { return published && starred; }, std::chrono::seconds(30)));
  EXPECT_TRUE(*published) << published->error();
  EXPECT_TRUE(*starred) << starred->error();
}

// An Env whose reads of font files wait at a gate while it is armed: a scan is held after its
// first body, before anything it read commits.
class GatedReads : public gbtest::FaultyEnv {
 public:
  explicit GatedReads(util::Env& base) : FaultyEnv(base) {}
  std::expected<void, util::ReadFailure> read_file(const fs::path& path, std::uint64_t cap,
                                                   std::string& into) override {
    if (armed) {
      waiting = true;
      for (int i = 0; i < 4000 && !open; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return FaultyEnv::read_file(path, cap, into);
  }
  void arm() {
    open = false;
    waiting = false;
    armed = true;
  }
  void release() {
    armed = false;
    open = true;
  }
  std::atomic<bool> armed{false}, open{false}, waiting{false};
};

void set_times(const std::vector<std::string>& files, long seconds) {
  for (const auto& f : files) {
    const timeval tv[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimes(f.c_str(), tv), 0) << f;
  }
}

// A rescan of a folder whose files all changed, and while it reads them a star, an activation and
// a removal of its families: the scan, received first, undoes none of them.
TEST_F(WriterRaces, RescanUndoesNoStarActivationOrRemovalReceivedWhileItReads) {
  GatedReads gate{platform::system_env()};
  lib.app.manage<util::Env>(std::shared_ptr<util::Env>(&gate, [](util::Env*) {}));
  const fs::path folder = lib.root / "watched";
  const auto files = make_fonts(600, 9, folder);
  set_times(files, 1'600'000'000);
  auto id = lib.call("add_folder", Json{{"path", folder.string()}});
  ASSERT_TRUE(id) << id.error();
  const std::int64_t folder_id = std::stoll(*id);
  const auto starred = names(600, 3), activated = names(603, 3), removed = names(606, 3);
  ASSERT_EQ(present(names(600, 9)), 9);
  Breaks sum;
  int lost_stars = 0, lost_activations = 0, back_again = 0;
  for (int round = 0; round < kRounds; ++round) {
    set_times(files, 1'600'000'000 + 10 * (2 * round + 1));
    gate.arm();
    std::optional<CommandResult> rescanned;
    ASSERT_TRUE(invoke_handler(lib.app, "rescan_folder", Json{{"id", folder_id}},
                               [&](CommandResult r) { rescanned = std::move(r); }));
    ASSERT_TRUE(lib.app.pump_until([&] { return gate.waiting.load(); }));
    auto answers = send({{"star", Json{{"families", starred}, {"on", true}}},
                         {"set_active", Json{{"families", activated}, {"on", true}}},
                         {"remove_families", Json{{"families", removed}}}});
    for (const auto& a : answers) EXPECT_TRUE(a) << a.error();
    gate.release();
    ASSERT_TRUE(lib.app.pump_until([&] { return rescanned.has_value(); }));
    EXPECT_TRUE(*rescanned) << rescanned->error();
    add(sum, check());
    lost_stars += 3 - static_cast<int>(lib.count("SELECT COUNT(*) FROM font WHERE starred = 1"));
    lost_activations += 3 - static_cast<int>(lib.count("SELECT COUNT(*) FROM font WHERE active = 1"));
    back_again += present(removed);
    // Back to the start: stars and activations off, the removed families scanned in again.
    ASSERT_TRUE(lib.call("star", Json{{"families", starred}, {"on", false}}));
    ASSERT_TRUE(lib.call("set_active", Json{{"families", activated}, {"on", false}}));
    set_times(files, 1'600'000'000 + 10 * (2 * round + 2));
    ASSERT_TRUE(lib.call("rescan_folder", Json{{"id", folder_id}}));
    ASSERT_EQ(present(names(600, 9)), 9);
  }
  EXPECT_EQ(sum.total(), 0) << describe(sum);
  EXPECT_EQ(lost_stars, 0) << "stars the rescan undid";
  EXPECT_EQ(lost_activations, 0) << "activations the rescan undid";
  EXPECT_EQ(back_again, 0) << "removed families the rescan brought back";
}

// The start's scan holds a place taken before the font manager's sweep, not one of its own: a
// family removed after that place, whose files stay in a browsed folder, is not scanned in again.
TEST_F(WriterRaces, AScanHoldingAnEarlierPlaceLeavesOutWhatWasRemovedSince) {
  const fs::path folder = lib.root / "browsed";
  make_fonts(700, 4, folder);
  auto id = lib.call("add_folder", Json{{"path", folder.string()}});
  ASSERT_TRUE(id) << id.error();
  ASSERT_EQ(present(names(700, 4)), 4);
  library::Writer& writer = library::writer_of(lib.app);
  library::StagedTicket place = writer.stage();
  ASSERT_TRUE(lib.call("remove_families", Json{{"families", names(700, 2)}}));
  ASSERT_EQ(present(names(700, 2)), 0);
  library::scan_folder(*lib.db, writer, std::stoll(*id), folder, "folder", lib.fm.get(), platform::system_env(), place);
  EXPECT_EQ(present(names(700, 2)), 0) << "removed families the scan brought back";
  EXPECT_EQ(present(names(702, 2)), 2);
}

// Every worker of the task pool waits at a gate: a command's task, given its place among the
// writes when the command was received, starts only once the gate opens.
class HeldWorkers {
 public:
  explicit HeldWorkers(Runtime& runtime) : workers_(runtime.worker_count()) {
    for (unsigned i = 0; i < workers_; ++i)
      runtime.spawn([gate = gate_] {
        ++gate->arrived;
        gate->open.wait();
      });
    for (int i = 0; i < 4000 && !all_held(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~HeldWorkers() { release(); }
  bool all_held() const { return gate_->arrived == workers_; }
  void release() {
    if (!released_) gate_->opened.set_value();
    released_ = true;
  }

 private:
  struct Gate {
    std::promise<void> opened;
    std::shared_future<void> open = opened.get_future().share();
    std::atomic<unsigned> arrived{0};
  };
  unsigned workers_;
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  bool released_ = false;
};

// Each command that scans or syncs, held after it was received, then a removal of a family it
// would read: the removal, received later, wins. The family's files stay where the command
// reads them, yet neither its rows nor its collection links come back; the family beside it
// is read in.
TEST_F(WriterRaces, ARemovalSentAfterACommandThatScansIsNotUndoneByIt) {
  lib.app.manage(std::make_shared<library::SystemFontFolders>());
  // A shared library whose metadata links both families to a collection.
  auto team_folder = [&](const fs::path& team, const std::vector<std::string>& families) {
    make_fonts(std::stoi(families[0].substr(1)), 2, team / "fonts");
    gbtest::write_bytes(team / ".glyphbarn" / "collections" / "team.json",
                        Json{{"format", 1}, {"name", "Team " + families[0]}, {"families", families}}.dump());
  };
  auto folder_id = [&](const char* command, const fs::path& path) {
    auto id = lib.call(command, Json{{"path", path.string()}});
    EXPECT_TRUE(id) << id.error();
    return Json{{"id", id ? std::stoll(*id) : -1}};
  };
  // The removed family, alone, already in the library as an imported copy.
  auto imported = [&](const fs::path& folder, const std::string& family) {
    import({(folder / (family + ".ttf")).string()});
  };
  struct Case {
    const char* command;
    const char* what;
    // Makes the folder of families `f` (the removed one, then the kept one) and brings the
    // removed one into the library; the command's arguments.
    std::function<Json(const fs::path&, const std::vector<std::string>&)> prepare;
  };
  const Case cases[] = {
      {"rescan_folder", "a browsed folder",
       [&](const fs::path& dir, const std::vector<std::string>& f) {
         make_fonts(std::stoi(f[0].substr(1)), 2, dir);
         return folder_id("add_folder", dir);
       }},
      {"rescan_folder", "a shared library",
       [&](const fs::path& dir, const std::vector<std::string>& f) {
         team_folder(dir, f);
         return folder_id("add_shared_library", dir);
       }},
      {"reindex", "a shared library",
       [&](const fs::path& dir, const std::vector<std::string>& f) {
         team_folder(dir, f);
         folder_id("add_shared_library", dir);
         return Json::object();
       }},
      {"add_folder", "a new folder",
       [&](const fs::path& dir, const std::vector<std::string>& f) {
         make_fonts(std::stoi(f[0].substr(1)), 2, dir);
         imported(dir, f[0]);
         return Json{{"path", dir.string()}};
       }},
      {"add_shared_library", "a new shared library",
       [&](const fs::path& dir, const std::vector<std::string>& f) {
         team_folder(dir, f);
         imported(dir / "fonts", f[0]);
         return Json{{"path", dir.string()}};
       }},
      {"import_rightfont", "a RightFont library with a list of both",
       [&](const fs::path& dir, const std::vector<std::string>& f) {
         const fs::path library = dir / "Work.rightfontlibrary";
         make_fonts(std::stoi(f[0].substr(1)), 2, library / "fonts");
         for (const auto& family : f)
           gbtest::write_bytes(library / "metadata" / "fonts" / (family + ".rightfontmetadata"),
                               Json{{"family", family}}.dump());
         gbtest::write_bytes(library / "metadata" / "fontlists" / "list.rightfontmetadata",
                             Json{{"name", "List " + f[0]}, {"fonts", f}}.dump());
         imported(library / "fonts", f[0]);
         return Json{{"paths", {library.string()}}};
       }},
  };
  const CommandSpec& removal = *find_command("remove_families");
  int first = 1400;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " of " + c.what);
    const auto families = names(first, 2);
    const std::string removed = families[0], kept = families[1];
    const Json args = c.prepare(lib.root / ("case" + std::to_string(first)), families);
    first += 2;
    ASSERT_EQ(present({removed}), 1);

    HeldWorkers held(lib.app.runtime());
    ASSERT_TRUE(held.all_held());
    std::optional<CommandResult> answer;
    ASSERT_TRUE(invoke_handler(lib.app, c.command, args, [&](CommandResult r) { answer = std::move(r); }));
    auto removed_answer = run_command_in_order(lib.app, removal, Json{{"families", {removed}}});
    ASSERT_TRUE(removed_answer) << removed_answer.error();
    ASSERT_EQ(present({removed}), 0);
    lib.app.clear_events();
    held.release();
    ASSERT_TRUE(lib.app.pump_until([&] { return answer.has_value(); }));
    EXPECT_TRUE(*answer) << answer->error();
    // The library scan answers at once and goes on: its last notice follows the system folders.
    if (std::string_view(c.command) == "reindex") {
      ASSERT_TRUE(lib.app.pump_until([&] { return lib.app.events_named("fonts://changed").size() >= 3; }));
    }

    EXPECT_EQ(present({removed}), 0) << "the command brought the removed family back";
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM collection_family WHERE family = '" + removed + "'"), 0)
        << "the command linked the removed family again";
    EXPECT_EQ(present({kept}), 1);
    const Breaks breaks = check();
    EXPECT_EQ(breaks.total(), 0) << describe(breaks);
  }
}

// The watcher's rescan of a shared library, and while it reads the changed files a removal of
// one of its families: the sync that follows the scan keeps the rescan's place and does not link
// the removed family again.
TEST_F(WriterRaces, AWatchedSharedLibrarysSyncKeepsThePlaceOfItsRescan) {
  GatedReads gate{platform::system_env()};
  lib.app.manage<util::Env>(std::shared_ptr<util::Env>(&gate, [](util::Env*) {}));
  const fs::path team = lib.root / "Team";
  const auto families = names(1480, 2);
  const auto files = make_fonts(1480, 2, team / "fonts");
  gbtest::write_bytes(team / ".glyphbarn" / "collections" / "team.json",
                      Json{{"format", 1}, {"name", "Team"}, {"families", families}}.dump());
  set_times(files, 1'600'000'000);
  auto id = lib.call("add_shared_library", Json{{"path", team.string()}});
  ASSERT_TRUE(id) << id.error();
  ASSERT_EQ(lib.count("SELECT COUNT(*) FROM collection_family"), 2);

  set_times(files, 1'600'000'010);
  gate.arm();
  std::thread rescan([&] { watcher::rescan_watched_folder(lib.app, std::stoll(*id)); });
  ASSERT_TRUE(lib.app.pump_until([&] { return gate.waiting.load(); }));
  auto removed = run_command_in_order(lib.app, *find_command("remove_families"), Json{{"families", {families[0]}}});
  gate.release();
  rescan.join();
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(present({families[0]}), 0);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM collection_family WHERE family = '" + families[0] + "'"), 0)
      << "the sync linked the removed family again";
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM collection_family WHERE family = '" + families[1] + "'"), 1);
}

// Quitting while an activation is still queued: the withdrawal comes after it, so nothing stays
// registered or flagged active.
TEST_F(WriterRaces, QuitWithAnActivationQueuedWithdrawsItToo) {
  auto settings = settings::snapshot_settings(lib.app);
  settings.keep_active_on_quit = false;
  ASSERT_TRUE(settings::set_settings(lib.app, settings));
  const auto files = make_fonts(700, 12, lib.root / "incoming");
  const auto families = names(700, 12);
  import(files);
  int left = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::optional<CommandResult> activated;
    ASSERT_TRUE(invoke_handler(lib.app, "set_active", Json{{"families", families}, {"on", true}},
                               [&](CommandResult r) { activated = std::move(r); }));
    EXPECT_TRUE(withdraw_activations_at_exit(lib.app));
    left += static_cast<int>(lib.fm->registered().size()) +
            static_cast<int>(lib.count("SELECT COUNT(*) FROM font WHERE active = 1"));
    ASSERT_TRUE(lib.app.pump_until([&] { return activated.has_value(); }));
    EXPECT_TRUE(*activated) << activated->error();
  }
  EXPECT_EQ(left, 0) << "registrations and active flags left after quitting";
}

// A quit that the writer cannot reach in time (a long write ahead of it) gives up waiting.
TEST_F(WriterRaces, QuitWaitsForTheWriterOnlySoLong) {
  auto settings = settings::snapshot_settings(lib.app);
  settings.keep_active_on_quit = false;
  ASSERT_TRUE(settings::set_settings(lib.app, settings));
  std::promise<void> hold;
  auto held = hold.get_future().share();
  library::writer_of(lib.app).post([held] { held.wait(); });
  EXPECT_FALSE(withdraw_activations_at_exit(lib.app, std::chrono::milliseconds(50)));
  hold.set_value();
}

// Two syncs of one shared folder at once, and a licence set locally meanwhile: each collection is
// added once with its families linked once, and the local licence record stays.
TEST_F(WriterRaces, TwoSyncsOfOneSharedFolderAddEachCollectionOnceAndKeepTheLocalLicence) {
  const fs::path team = lib.root / "Team";
  make_fonts(800, 1, team / "fonts");
  auto id = lib.call("add_shared_library", Json{{"path", team.string()}});
  ASSERT_TRUE(id) << id.error();
  const fs::path collections = team / ".glyphbarn" / "collections";
  constexpr int kFiles = 20;
  for (int i = 0; i < kFiles; ++i)
    gbtest::write_bytes(collections / ("c" + std::to_string(i) + ".json"),
                        R"({"format":1,"name":"Set )" + std::to_string(i) + R"(","families":["A","B"]})");
  gbtest::write_bytes(team / ".glyphbarn" / "licenses" / "f.json",
                      R"({"format":1,"family":")" + family_name(800) + R"(","license":{"kind":"Shared"}})");
  auto& writer = library::writer_of(lib.app);
  int extra_collections = 0, extra_links = 0, replaced_licences = 0;
  for (int round = 0; round < kRounds; ++round) {
    writer.run([&] {
      lib.db->with([](db::Connection& c) {
        ASSERT_TRUE(c.execute_batch("DELETE FROM collection_family; DELETE FROM collection; DELETE FROM license;"));
      });
    });
    std::vector<std::thread> syncs;
    for (int k = 0; k < 2; ++k)
      syncs.emplace_back([&] { EXPECT_TRUE(team::sync_shared_library(*lib.db, writer, team)); });
    auto set = lib.call("set_license", Json{{"family", family_name(800)}, {"license", {{"kind", "Local"}}}});
    for (auto& t : syncs) t.join();
    ASSERT_TRUE(set) << set.error();
    extra_collections += static_cast<int>(lib.count("SELECT COUNT(*) FROM collection")) - kFiles;
    extra_links += static_cast<int>(lib.count("SELECT COUNT(*) FROM collection_family")) - 2 * kFiles;
    auto licence = library::load_license_info(*lib.db, family_name(800));
    ASSERT_TRUE(licence && licence->record);
    if (licence->record->kind != "Local") ++replaced_licences;
  }
  EXPECT_EQ(extra_collections, 0);
  EXPECT_EQ(extra_links, 0);
  EXPECT_EQ(replaced_licences, 0) << "local licence records the shared one replaced";
}

}  // namespace
