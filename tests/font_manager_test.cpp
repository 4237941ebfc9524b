// The Linux font-manager layer: entries fontconfig reads, records, staleness, the sweep, the
// session scope's private folder and conf.d file, and one round trip through fc-list.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/queue_check.h"
#include "db/db.h"
#include "library/activation.h"
#include "platform/font_load_check.h"
#include "platform/fontconfig_cache.h"
#include "platform/linux_font_manager.h"
#include "platform/system_env.h"
#include "support/fake_font_manager.h"
#include "support/faulty_env.h"
#include "support/files.h"
#include "support/private_fontconfig.h"
#include "support/test_app.h"
#include "support/writer_queue.h"
#include "util/process.h"

namespace fs = std::filesystem;
namespace pf = glyphbarn_lib::platform;

namespace {

// A file the layer accepts as a font: a tiny real one that fontconfig loads.
void write_font(const fs::path& p, const std::string& fixture = "fonts/class8_sans.ttf") {
  fs::create_directories(p.parent_path());
  fs::copy_file(gbtest::fixture(fixture), p, fs::copy_options::overwrite_existing);
}

// A file that begins with `head` and holds nothing of a font after it.
void write_head(const fs::path& p, const std::string& head) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << head << std::string(64, 'x');
}

struct Layer {
  gbtest::TempHome home;
  gbtest::TempDir files;
  pf::LinuxFontManager manager{pf::font_folders_from_environment()};

  fs::path entry(const std::string& path, int scope) const {
    const auto& f = manager.folders();
    return (scope == pf::kScopeSession ? f.session : f.persistent) / pf::LinuxFontManager::bucket_of(path) /
           pf::LinuxFontManager::entry_name_of(path);
  }
  fs::path record(const std::string& path, int scope) const {
    fs::path e = entry(path, scope);
    return e.parent_path() / ("." + e.filename().string());
  }
  std::string font(const std::string& name) const {
    fs::path p = files.path() / name;
    write_font(p);
    return p.string();
  }
};

// A sweep changes registrations: like the writer's first body, it runs in the writer's queue.
std::size_t sweep_in_queue(pf::LinuxFontManager& m, const std::unordered_set<std::string>* held = nullptr) {
  return gbtest::in_queue([&] { return m.sweep(held); });
}

bool same_inode(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

TEST(LinuxFontManager, FoldersFollowXdgVariables) {
  gbtest::TempHome home;
  auto f = pf::font_folders_from_environment();
  EXPECT_EQ(f.persistent, home.data() / "fonts" / "Glyphbarn");
  EXPECT_EQ(f.session, home.runtime() / "de.quillworkstudio.glyphbarn" / "fonts");
  EXPECT_EQ(f.session_conf.parent_path(), home.config() / "fontconfig" / "conf.d");
  std::string conf = f.session_conf.filename().string();
  EXPECT_TRUE(conf.size() > 2 && std::isdigit(static_cast<unsigned char>(conf[0])) &&
              std::isdigit(static_cast<unsigned char>(conf[1])) && conf.ends_with("-glyphbarn.conf"))
      << conf;
  EXPECT_FALSE(f.session_base_shared_tmp);
}

TEST(LinuxFontManager, EntryNamesAreNeverHiddenNorFontNames) {
  for (std::string path :
       std::vector<std::string>{"/a/Inter.ttf", "/a/.hidden.otf", "/a/b/x.TTC", "/a/Ünïcödé Sans.otc", "/a/noext",
                                "/" + std::string(300, 'n') + ".ttf"}) {
    std::string name = pf::LinuxFontManager::entry_name_of(path);
    SCOPED_TRACE(path + " -> " + name);
    EXPECT_NE(name.front(), '.');
    EXPECT_LE(name.size(), 200u);
    for (const char* ext : {".ttf", ".otf", ".ttc", ".otc", ".TTF", ".OTF", ".TTC", ".OTC"})
      EXPECT_FALSE(name.ends_with(ext));
    EXPECT_EQ(name, pf::LinuxFontManager::entry_name_of(path));  // derived from the path alone
  }
  EXPECT_NE(pf::LinuxFontManager::entry_name_of("/a/x.ttf"), pf::LinuxFontManager::entry_name_of("/b/x.ttf"));
}

TEST(LinuxFontManager, PersistentRegistrationIsAHardLinkWithRecord) {
  Layer l;
  std::string p = l.font("Sans.ttf");
  EXPECT_TRUE(gbtest::in_queue([&] { return l.manager.register_fonts({p}, pf::kScopePersistent); }).empty());
  EXPECT_EQ(l.manager.scope_of(p), pf::kScopePersistent);
  fs::path e = l.entry(p, pf::kScopePersistent);
  EXPECT_EQ(e.parent_path().parent_path(), l.home.data() / "fonts" / "Glyphbarn");  // bucketed
  EXPECT_FALSE(fs::is_symlink(e));
  EXPECT_TRUE(same_inode(e, p));
  EXPECT_EQ(fs::read_symlink(l.record(p, pf::kScopePersistent)), p);
  // Only the entry and its record: no temporary names left behind.
  int count = 0;
  for ([[maybe_unused]] const auto& x : fs::directory_iterator(e.parent_path())) ++count;
  EXPECT_EQ(count, 2);

  // Registered already, in either scope: refused, the scope stays.
  for (int scope : {pf::kScopePersistent, pf::kScopeSession}) {
    auto errors = gbtest::in_queue([&] { return l.manager.register_fonts({p}, scope); });
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, "already registered");
  }
  EXPECT_EQ(l.manager.scope_of(p), pf::kScopePersistent);

  EXPECT_TRUE(gbtest::in_queue([&] { return l.manager.unregister_fonts({p}, pf::kScopePersistent); }).empty());
  EXPECT_EQ(l.manager.scope_of(p), pf::kScopeNone);
  EXPECT_FALSE(fs::exists(fs::symlink_status(e)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(l.record(p, pf::kScopePersistent))));
  auto again = gbtest::in_queue([&] { return l.manager.unregister_fonts({p}, pf::kScopePersistent); });
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].text, "not registered");
  EXPECT_TRUE(fs::exists(p));  // the font file itself is never touched
}

TEST(LinuxFontManager, RefusesWhatIsNotARegisterableFont) {
  Layer l;
  fs::path dir = l.files.path();
  write_head(dir / "text.ttf", "hello");
  write_head(dir / "woff.ttf", "wOFF");
  write_head(dir / "otto-head.otf", "OTTO");
  write_head(dir / "ttcf-head.ttc", "ttcf");
  write_font(dir / "truncated.ttf", "fonts/truncated_half.ttf");
  write_font(dir / "no-member.ttc", "fonts/ttc_no_member_opens.ttc");
  write_font(dir / "otto.otf", "fonts/outline_rect_I_cff.otf");
  write_font(dir / "coll.ttc", "fonts/ttc_three.ttc");
  write_font(dir / "damaged-middle.ttc", "fonts/ttc_damaged_middle.ttc");
  write_font(dir / "damaged-first.ttc", "fonts/ttc_damaged_first.ttc");
  std::ofstream(dir / "short.ttf") << "OT";
  fs::create_directories(dir / "folder.ttf");
  ASSERT_EQ(::mkfifo((dir / "pipe.ttf").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string error;  // empty: accepted
  } cases[] = {
      {"", "no file URL for this path"},
      {"relative/x.ttf", "no file URL for this path"},
      {std::string("/a\0b.ttf", 8), "no file URL for this path"},
      {(dir / "missing.ttf").string(), "No such file or directory (os error 2)"},
      {(dir / "folder.ttf").string(), "not a regular file"},
      {(dir / "pipe.ttf").string(), "not a regular file"},  // never blocks
      {(dir / "text.ttf").string(), "not a font file"},
      {(dir / "woff.ttf").string(), "not a font file"},
      {(dir / "short.ttf").string(), "not a font file"},
      // A font's signature, then nothing fontconfig can load.
      {(dir / "otto-head.otf").string(), "fontconfig cannot load this font"},
      {(dir / "ttcf-head.ttc").string(), "fontconfig cannot load this font"},
      {(dir / "truncated.ttf").string(), "fontconfig cannot load this font"},
      {(dir / "no-member.ttc").string(), "fontconfig cannot load this font"},
      {(dir / "damaged-first.ttc").string(), "fontconfig cannot load this font"},  // later faces are never listed
      {(dir / "otto.otf").string(), ""},
      {(dir / "coll.ttc").string(), ""},
      {(dir / "damaged-middle.ttc").string(), ""},  // its first face is listed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto errors = gbtest::in_queue([&] { return l.manager.register_fonts({c.path}, pf::kScopePersistent); });
    if (c.error.empty()) {
      EXPECT_TRUE(errors.empty());
      EXPECT_EQ(l.manager.scope_of(c.path), pf::kScopePersistent);
    } else {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].path, c.path);
      EXPECT_EQ(errors[0].text, c.error);
      EXPECT_EQ(l.manager.scope_of(c.path), pf::kScopeNone);
    }
  }
}

// The check answers as fontconfig's own file query (fc-scan) does, for every fixture that
// begins like a font: damaged tables, bitmap-only faces, collections of every shape.
TEST(FontLoadCheck, AgreesWithFontconfigOnEveryFixtureFont) {
  std::vector<std::string> fonts;
  for (const auto& entry : fs::directory_iterator(gbtest::fixture("fonts"))) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string magic(4, '\0');
    if (!entry.is_regular_file() || !in.read(magic.data(), 4)) continue;
    if (magic == std::string("\0\1\0\0", 4) || magic == "OTTO" || magic == "true" || magic == "ttcf")
      fonts.push_back(entry.path().string());
  }
  ASSERT_FALSE(fonts.empty());
  std::vector<std::string> argv = {"fc-scan", "--format", "%{file}\n"};
  argv.insert(argv.end(), fonts.begin(), fonts.end());
  auto scanned = glyphbarn_lib::util::run_process(argv);
  if (!scanned || scanned->out.empty()) GTEST_SKIP() << "no fc-scan to compare with";
  std::unordered_set<std::string> listed;
  std::istringstream lines(scanned->out);
  for (std::string line; std::getline(lines, line);) listed.insert(line);
  for (const auto& path : fonts) {
    auto file = glyphbarn_lib::platform::system_env().open_readable(path);
    ASSERT_TRUE(file) << path;
    EXPECT_EQ(pf::fontconfig_loads(**file), listed.contains(path)) << path;
  }
}

// A file found loadable is taken again unread, but a file changed since, however it changed,
// is loaded again: a font cut short after one activation must fail the next.
TEST(LinuxFontManager, AFileChangedSinceItsCheckIsCheckedAgain) {
  enum class Change { None, TruncateInPlace, ReplaceByRename, SameSizeJustWritten };
  for (Change change : {Change::None, Change::TruncateInPlace, Change::ReplaceByRename, Change::SameSizeJustWritten}) {
    SCOPED_TRACE(static_cast<int>(change));
    gbtest::TempHome home;
    gbtest::TempDir files;
    gbtest::FaultyEnv env(pf::system_env());
    // Files written by the test look settled to the layer, as a library's fonts are; a file
    // written in the second of its check is never taken unread (its next write may keep its
    // times), so that case runs on the true clock.
    if (change != Change::SameSizeJustWritten) env.advance_clock(std::chrono::seconds(10));
    pf::LinuxFontManager manager(pf::font_folders_from_environment(), env);
    const std::string p = (files.path() / "Font.ttf").string();
    write_font(p);
    ASSERT_TRUE(gbtest::in_queue([&] { return manager.register_fonts({p}, pf::kScopePersistent); }).empty());
    ASSERT_TRUE(gbtest::in_queue([&] { return manager.unregister_fonts({p}, pf::kScopePersistent); }).empty());

    std::ifstream in(gbtest::fixture("fonts/truncated_half.ttf"), std::ios::binary);
    const std::string cut{std::istreambuf_iterator<char>(in), {}};
    if (change == Change::TruncateInPlace) {
      std::ofstream(p, std::ios::binary | std::ios::trunc) << cut;
    } else if (change == Change::ReplaceByRename) {
      std::ofstream(p + ".new", std::ios::binary) << cut;
      fs::rename(p + ".new", p);
    } else if (change == Change::SameSizeJustWritten) {
      // The font's signature, then zeros: no table left.
      std::fstream(p, std::ios::binary | std::ios::in | std::ios::out)
          << std::string("\0\1\0\0", 4) + std::string(fs::file_size(p) - 4, '\0');
    }
    env.arm(0, gbtest::FaultyEnv::Fault::Io);  // records the calls from here
    auto errors = gbtest::in_queue([&] { return manager.register_fonts({p}, pf::kScopePersistent); });
    const auto calls = env.calls();
    const bool opened = std::find(calls.begin(), calls.end(), "open_readable " + p) != calls.end();
    if (change == Change::None) {
      EXPECT_TRUE(errors.empty());
      EXPECT_FALSE(opened);
      EXPECT_EQ(manager.scope_of(p), pf::kScopePersistent);
    } else {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].text, "fontconfig cannot load this font");
      EXPECT_TRUE(opened);
      EXPECT_EQ(manager.scope_of(p), pf::kScopeNone);
    }
  }
}

TEST(LinuxFontManager, OneErrorPerFailedPathTheRestRegistered) {
  Layer l;
  std::string a = l.font("A.ttf"), b = l.font("B.otf");
  auto errors = gbtest::in_queue([&] { return l.manager.register_fonts({a, "/nope/C.ttf", b}, pf::kScopePersistent); });
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].path, "/nope/C.ttf");
  EXPECT_EQ(l.manager.scope_of(a), pf::kScopePersistent);
  EXPECT_EQ(l.manager.scope_of(b), pf::kScopePersistent);
}

// A deleted or replaced font must never stay available with nothing left to withdraw it.
TEST(LinuxFontManager, StaleEntriesAnswerNoneAndAreReplacedRemovedAndSwept) {
  enum class Change { Delete, Replace, Rename };
  for (Change change : {Change::Delete, Change::Replace, Change::Rename}) {
    SCOPED_TRACE(static_cast<int>(change));
    Layer l;
    std::string p = l.font("Gone.ttf");
    ASSERT_TRUE(gbtest::in_queue([&] { return l.manager.register_fonts({p}, pf::kScopePersistent); }).empty());
    fs::path e = l.entry(p, pf::kScopePersistent);
    switch (change) {
      case Change::Delete:
        fs::remove(p);
        break;
      case Change::Replace:  // a new file at the same path (new inode)
        fs::remove(p);
        write_font(p);
        break;
      case Change::Rename:
        fs::rename(p, p + ".moved");
        break;
    }
    ASSERT_TRUE(fs::exists(e));  // the hard link still holds the old file
    EXPECT_EQ(l.manager.scope_of(p), pf::kScopeNone);
    if (change == Change::Replace) {
      EXPECT_TRUE(gbtest::in_queue([&] { return l.manager.register_fonts({p}, pf::kScopePersistent); }).empty());
      EXPECT_EQ(l.manager.scope_of(p), pf::kScopePersistent);
      EXPECT_TRUE(same_inode(e, p));
      EXPECT_EQ(sweep_in_queue(l.manager), 0u);
      EXPECT_TRUE(fs::exists(e));
    } else {
      EXPECT_EQ(sweep_in_queue(l.manager), 1u);
      EXPECT_FALSE(fs::exists(fs::symlink_status(e)));
      EXPECT_FALSE(fs::exists(fs::symlink_status(l.record(p, pf::kScopePersistent))));
    }
  }
}

TEST(LinuxFontManager, UnregisterRemovesAStaleEntry) {
  Layer l;
  std::string p = l.font("Gone.ttf");
  ASSERT_TRUE(gbtest::in_queue([&] { return l.manager.register_fonts({p}, pf::kScopePersistent); }).empty());
  fs::remove(p);
  EXPECT_TRUE(gbtest::in_queue([&] { return l.manager.unregister_fonts({p}, pf::kScopePersistent); }).empty());
  EXPECT_FALSE(fs::exists(fs::symlink_status(l.entry(p, pf::kScopePersistent))));
}

TEST(LinuxFontManager, SweepRemovesOrphansAndKeepsValidEntries) {
  Layer l;
  std::string keep = l.font("Keep.ttf"), lost = l.font("Lost.ttf"), bare = l.font("Bare.ttf");
  ASSERT_TRUE(gbtest::in_queue([&] {
                return l.manager.register_fonts({keep, lost, bare}, pf::kScopePersistent);
              }).empty());
  ASSERT_TRUE(
      gbtest::in_queue([&] { return l.manager.register_fonts({l.font("Session.ttf")}, pf::kScopeSession); }).empty());
  fs::remove(l.record(bare, pf::kScopePersistent));  // an entry without its record
  fs::remove(l.entry(lost, pf::kScopePersistent));   // a record without its entry
  EXPECT_EQ(sweep_in_queue(l.manager), 1u);
  EXPECT_EQ(l.manager.scope_of(keep), pf::kScopePersistent);
  EXPECT_EQ(l.manager.scope_of(l.files.path() / "Session.ttf"), pf::kScopeSession);
  EXPECT_FALSE(fs::exists(fs::symlink_status(l.entry(bare, pf::kScopePersistent))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(l.record(lost, pf::kScopePersistent))));
  EXPECT_EQ(sweep_in_queue(l.manager), 0u);
}

// Given the paths the library holds active, the sweep also withdraws every other entry (left by
// a crash or a failed write between registering and flagging), in both scopes.
TEST(LinuxFontManager, SweepWithTheActivePathsRemovesEntriesOfOtherFiles) {
  Layer l;
  std::string active = l.font("Active.ttf"), inactive = l.font("Inactive.ttf"), session = l.font("Session.ttf");
  std::string on_request = l.font("OnRequest.ttf");
  ASSERT_TRUE(gbtest::in_queue([&] {
                return l.manager.register_fonts({active, inactive}, pf::kScopePersistent);
              }).empty());
  ASSERT_TRUE(gbtest::in_queue([&] {
                return l.manager.register_fonts({session, on_request}, pf::kScopeSession);
              }).empty());
  const std::unordered_set<std::string> held{active, on_request, (l.files.path() / "Unregistered.ttf").string()};
  EXPECT_EQ(sweep_in_queue(l.manager, &held), 2u);
  EXPECT_EQ(l.manager.scope_of(active), pf::kScopePersistent);
  EXPECT_EQ(l.manager.scope_of(on_request), pf::kScopeSession);
  for (const auto& [p, scope] : {std::pair{inactive, pf::kScopePersistent}, {session, pf::kScopeSession}}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(l.entry(p, scope)))) << p;
    EXPECT_FALSE(fs::exists(fs::symlink_status(l.record(p, scope)))) << p;
  }
  EXPECT_EQ(sweep_in_queue(l.manager, &held), 0u);
  const std::unordered_set<std::string> none;
  EXPECT_EQ(sweep_in_queue(l.manager, &none), 2u);
  EXPECT_EQ(l.manager.scope_of(active), pf::kScopeNone);
}

// Many entries are looked at side by side: exactly the held ones stay, whichever thread looked.
TEST(LinuxFontManager, SweepOfManyEntriesKeepsExactlyTheHeldOnes) {
  Layer l;
  std::vector<std::string> fonts;
  for (int i = 0; i < 60; ++i) fonts.push_back(l.font("Many" + std::to_string(i) + ".ttf"));
  ASSERT_TRUE(gbtest::in_queue([&] { return l.manager.register_fonts(fonts, pf::kScopePersistent); }).empty());
  std::unordered_set<std::string> held;
  for (std::size_t i = 0; i < fonts.size(); i += 3) held.insert(fonts[i]);
  fs::remove(fonts[0]);  // held, but stale
  EXPECT_EQ(sweep_in_queue(l.manager, &held), 41u);
  for (std::size_t i = 0; i < fonts.size(); ++i)
    EXPECT_EQ(l.manager.scope_of(fonts[i]), i % 3 == 0 && i > 0 ? pf::kScopePersistent : pf::kScopeNone) << i;
}

// Asked about each entry's path instead: an entry the library does not hold goes, and one whose
// flag cannot be read stays, as every entry did when no flag could be read at all.
TEST(LinuxFontManager, SweepAskingEachPathKeepsEntriesWhoseFlagIsUnknown) {
  Layer l;
  const std::string held = l.font("Held.ttf"), dropped = l.font("Dropped.ttf"), unknown = l.font("Unknown.ttf");
  ASSERT_TRUE(gbtest::in_queue([&] {
                return l.manager.register_fonts({held, dropped, unknown}, pf::kScopePersistent);
              }).empty());
  std::vector<std::string> asked;
  const pf::HeldCheck check = [&](const std::string& path) -> std::optional<bool> {
    asked.push_back(path);
    if (path == unknown) return std::nullopt;
    return path == held;
  };
  EXPECT_EQ(gbtest::in_queue([&] { return l.manager.sweep(check); }), 1u);
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{dropped, held, unknown}));
  EXPECT_EQ(l.manager.scope_of(held), pf::kScopePersistent);
  EXPECT_EQ(l.manager.scope_of(unknown), pf::kScopePersistent);
  EXPECT_EQ(l.manager.scope_of(dropped), pf::kScopeNone);
}

namespace {

// Waits until the file system stamps a change later than anything changed before the call: what
// the test registered looks settled to a sweep that comes after it.
void wait_for_the_file_clock(const Layer& l) {
  const fs::path probe = l.files.path() / "clock-probe";
  std::ofstream(probe).put('x');
  auto& env = pf::system_env();
  const auto before = env.file_system_now(probe);
  ASSERT_TRUE(before.has_value());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (env.file_system_now(probe).value_or(0) <= *before) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the file system's clock stands still";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A font of the layer named `stem` or `stem-<n>.ttf`, whose entry's folder is none of `others`'.
std::string font_apart(const Layer& l, const std::string& stem, const std::vector<std::string>& others) {
  for (int n = 0;; ++n) {
    const std::string p =
        (l.files.path() / (n == 0 ? stem + ".ttf" : stem + "-" + std::to_string(n) + ".ttf")).string();
    if (std::none_of(others.begin(), others.end(), [&](const std::string& o) {
          return pf::LinuxFontManager::bucket_of(o) == pf::LinuxFontManager::bucket_of(p);
        }))
      return l.font(fs::path(p).filename().string());
  }
}

}  // namespace

// The scopes asked right after a sweep (the start's restore) take what the sweep found, yet
// answer as scope_of does after whatever changed in between: by hand, or through the manager.
// The file system's clock moved on since the registrations, so the sweep takes the folders it
// did not change as settled.
TEST(LinuxFontManager, ScopesAskedAfterASweepFollowWhatChangedSince) {
  using Change = std::function<void(Layer&, pf::LinuxFontManager&, const std::string& path)>;
  const struct Case {
    const char* what;
    Change change;
    int expected;
  } cases[] = {
      {"nothing", [](auto&, auto&, auto&) {}, pf::kScopePersistent},
      {"the file written again in place",
       [](auto&, auto&, const std::string& p) { std::ofstream(p, std::ios::binary | std::ios::app) << "more"; },
       pf::kScopePersistent},
      {"another file put at the path",
       [](auto&, auto&, const std::string& p) {
         fs::remove(p);
         write_font(p);
       },
       pf::kScopeNone},
      {"the file removed", [](auto&, auto&, const std::string& p) { fs::remove(p); }, pf::kScopeNone},
      {"the entry removed by hand",
       [](Layer& l, auto&, const std::string& p) { fs::remove(l.entry(p, pf::kScopePersistent)); }, pf::kScopeNone},
      {"the record removed by hand",
       [](Layer& l, auto&, const std::string& p) { fs::remove(l.record(p, pf::kScopePersistent)); }, pf::kScopeNone},
      {"another link to the file made",
       [](auto&, auto&, const std::string& p) { fs::create_hard_link(p, p + ".twin"); }, pf::kScopePersistent},
      {"withdrawn",
       [](auto&, pf::LinuxFontManager& m, const std::string& p) {
         ASSERT_TRUE(gbtest::in_queue([&] { return m.unregister_fonts({p}, pf::kScopePersistent); }).empty());
       },
       pf::kScopeNone},
      {"withdrawn, then registered for the session",
       [](auto&, pf::LinuxFontManager& m, const std::string& p) {
         ASSERT_TRUE(gbtest::in_queue([&] { return m.unregister_fonts({p}, pf::kScopePersistent); }).empty());
         ASSERT_TRUE(gbtest::in_queue([&] { return m.register_fonts({p}, pf::kScopeSession); }).empty());
       },
       pf::kScopeSession},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Layer l;
    gbtest::FaultyEnv env(pf::system_env());
    pf::LinuxFontManager manager(pf::font_folders_from_environment(), env);
    const std::string changed = l.font("Changed.ttf"), kept = l.font("Kept.ttf");
    // The sweep's own removal changes its folder: one of the others' would be looked into again.
    const std::string unheld = font_apart(l, "Unheld", {changed, kept});
    ASSERT_TRUE(gbtest::in_queue([&] {
                  return manager.register_fonts({changed, kept, unheld}, pf::kScopePersistent);
                }).empty());
    wait_for_the_file_clock(l);
    const std::unordered_set<std::string> held{changed, kept};
    ASSERT_EQ(sweep_in_queue(manager, &held), 1u);
    c.change(l, manager, changed);
    env.arm(0, gbtest::FaultyEnv::Fault::Io);
    EXPECT_EQ(manager.scopes_of({changed, kept, unheld, "relative.ttf"}),
              (std::vector<int>{c.expected, pf::kScopePersistent, pf::kScopeNone, pf::kScopeNone}));
    if (std::string(c.what) == "nothing") {
      // Taken from the sweep: no entry's record was read again.
      const auto calls = env.calls();
      EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                              [](const std::string& call) { return call.starts_with("read_link"); }),
                0);
    }
    // Asked again, with nothing left to take from the sweep.
    EXPECT_EQ(manager.scope_of(changed), c.expected);
    EXPECT_EQ(manager.scopes_of({changed, kept}), (std::vector<int>{c.expected, pf::kScopePersistent}));
  }
}

// On a file system whose times are whole seconds, a folder of entries changed in the second the
// sweep looked into it keeps the time the sweep saw: the scopes asked after the sweep look into
// it again, whatever the clock says (a minute ahead here).
TEST(LinuxFontManager, ScopesAfterASweepSeeAChangeInTheSameSecondOfAWholeSecondFileSystem) {
  using Change = std::function<void(Layer&, const std::string& path)>;
  const struct Case {
    const char* what;
    Change change;
  } cases[] = {
      {"the record removed by hand",
       [](Layer& l, const std::string& p) { fs::remove(l.record(p, pf::kScopePersistent)); }},
      // The file keeps its link count.
      {"the entry removed by hand and another link to the file made",
       [](Layer& l, const std::string& p) {
         fs::remove(l.entry(p, pf::kScopePersistent));
         fs::create_hard_link(p, p + ".twin");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Layer l;
    gbtest::FaultyEnv env(pf::system_env());
    env.advance_clock(std::chrono::seconds(60));
    pf::LinuxFontManager manager(pf::font_folders_from_environment(), env);
    const std::string changed = l.font("Changed.ttf"), kept = l.font("Kept.ttf");
    ASSERT_TRUE(gbtest::in_queue([&] {
                  return manager.register_fonts({changed, kept}, pf::kScopePersistent);
                }).empty());
    env.stamp_files_in_one_second();
    ASSERT_EQ(sweep_in_queue(manager), 0u);
    c.change(l, changed);
    EXPECT_EQ(manager.scopes_of({changed, kept}), (std::vector<int>{pf::kScopeNone, pf::kScopePersistent}));
  }
}

TEST(LinuxFontManager, SweepLeavesFilesThatAreNotOursAlone) {
  Layer l;
  std::string p = l.font("Ours.ttf");
  ASSERT_TRUE(gbtest::in_queue([&] { return l.manager.register_fonts({p}, pf::kScopePersistent); }).empty());
  fs::remove(p);  // our entry is now stale
  const fs::path root = l.manager.folders().persistent;
  const fs::path bucket = l.entry(p, pf::kScopePersistent).parent_path();
  const fs::path foreign[] = {root / "Mine.ttf", root / "zz" / "Other.otf", bucket / "Handmade.ttf", bucket / ".notes"};
  for (const auto& f : foreign) write_font(f);
  EXPECT_EQ(sweep_in_queue(l.manager), 1u);
  for (const auto& f : foreign) EXPECT_TRUE(fs::exists(f)) << f;
}

TEST(LinuxFontManager, SymbolicLinkWhenNoHardLinkCanBeMade) {
  // A font on another file system cannot be hard linked.
  Layer l;
  struct stat a {
  }, b{};
  if (::stat("/dev/shm", &b) != 0 || ::stat(l.home.data().c_str(), &a) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system to link across";
  fs::path dir = fs::path("/dev/shm") / ("gbtest-" + std::to_string(::getpid()));
  write_font(dir / "real" / "Far.ttf");
  fs::create_directory_symlink(dir / "real", dir / "alias");
  std::string p = (dir / "alias" / "Far.ttf").string();  // registered through a link
  EXPECT_TRUE(gbtest::in_queue([&] { return l.manager.register_fonts({p}, pf::kScopePersistent); }).empty());
  fs::path e = l.entry(p, pf::kScopePersistent);
  EXPECT_TRUE(fs::is_symlink(e));
  EXPECT_EQ(fs::read_symlink(e), dir / "real" / "Far.ttf");  // the resolved file
  EXPECT_EQ(l.manager.scope_of(p), pf::kScopePersistent);
  // The path now names another target: stale.
  fs::remove(dir / "alias");
  write_font(dir / "alias" / "Far.ttf");
  EXPECT_EQ(l.manager.scope_of(p), pf::kScopeNone);
  EXPECT_EQ(sweep_in_queue(l.manager), 1u);
  fs::remove_all(dir);
}

TEST(LinuxFontManager, SessionScopeIsPrivateAndAnnouncedToFontconfig) {
  Layer l;
  std::string p = l.font("Session.ttf");
  EXPECT_TRUE(gbtest::in_queue([&] { return l.manager.register_fonts({p}, pf::kScopeSession); }).empty());
  EXPECT_EQ(l.manager.scope_of(p), pf::kScopeSession);
  const auto& f = l.manager.folders();
  EXPECT_EQ((fs::status(f.session_base).permissions() & fs::perms::all), fs::perms::owner_all);
  EXPECT_EQ((fs::status(f.session).permissions() & fs::perms::all), fs::perms::owner_all);
  EXPECT_TRUE(fs::exists(l.entry(p, pf::kScopeSession)));
  std::string conf = gbtest::read_bytes(f.session_conf);
  EXPECT_NE(conf.find("<dir>" + f.session.string() + "</dir>"), std::string::npos) << conf;

  // Unchanged content is never rewritten; different content is replaced.
  struct stat before {};
  ASSERT_EQ(::stat(f.session_conf.c_str(), &before), 0);
  pf::LinuxFontManager second(f);
  EXPECT_TRUE(gbtest::in_queue([&] { return second.register_fonts({l.font("Two.ttf")}, pf::kScopeSession); }).empty());
  struct stat after {};
  ASSERT_EQ(::stat(f.session_conf.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  std::ofstream(f.session_conf) << "<fontconfig/>";
  pf::LinuxFontManager third(f);
  EXPECT_TRUE(gbtest::in_queue([&] { return third.register_fonts({l.font("Three.ttf")}, pf::kScopeSession); }).empty());
  EXPECT_EQ(gbtest::read_bytes(f.session_conf), conf);

  EXPECT_TRUE(gbtest::in_queue([&] { return l.manager.unregister_fonts({p}, pf::kScopeSession); }).empty());
  EXPECT_EQ(l.manager.scope_of(p), pf::kScopeNone);
}

TEST(LinuxFontManager, SessionFolderFallsBackToAPrivateTemporaryFolder) {
  Layer l;
  unsetenv("XDG_RUNTIME_DIR");  // TempHome restores it
  const char* old_tmp = std::getenv("TMPDIR");
  std::optional<std::string> saved = old_tmp ? std::optional<std::string>(old_tmp) : std::nullopt;
  setenv("TMPDIR", l.home.root().c_str(), 1);
  auto f = pf::font_folders_from_environment();
  EXPECT_TRUE(f.session_base_shared_tmp);
  EXPECT_EQ(f.session_base.parent_path(), l.home.root());
  EXPECT_NE(f.session_base.filename().string().find(std::to_string(::getuid())), std::string::npos);

  {  // Somebody else's name in the shared folder (here: a link) is refused, nothing is created.
    fs::create_directory(l.home.root() / "elsewhere");
    fs::create_directory_symlink(l.home.root() / "elsewhere", f.session_base);
    pf::LinuxFontManager m(f);
    std::string p = l.font("S.ttf");
    auto errors = gbtest::in_queue([&] { return m.register_fonts({p}, pf::kScopeSession); });
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].text.find("not a private folder"), std::string::npos) << errors[0].text;
    EXPECT_TRUE(fs::is_empty(l.home.root() / "elsewhere"));
    // Nor does the sweep look into it.
    const fs::path lookalike = l.home.root() / "elsewhere" / "fonts" / "ab" / std::string(32, 'a');
    write_font(lookalike);
    EXPECT_EQ(sweep_in_queue(m), 0u);
    EXPECT_TRUE(fs::exists(lookalike));
    fs::remove(f.session_base);
  }
  {
    pf::LinuxFontManager m(f);
    std::string p = l.font("S.ttf");
    EXPECT_TRUE(gbtest::in_queue([&] { return m.register_fonts({p}, pf::kScopeSession); }).empty());
    EXPECT_EQ(m.scope_of(p), pf::kScopeSession);
    EXPECT_EQ((fs::symlink_status(f.session_base).permissions() & fs::perms::all), fs::perms::owner_all);
  }
  if (saved)
    setenv("TMPDIR", saved->c_str(), 1);
  else
    unsetenv("TMPDIR");
}

TEST(LinuxFontManager, PathInBothScopesAnswersPersistentAndUnregisterRemovesBoth) {
  Layer l;
  std::string p = l.font("Both.ttf");
  ASSERT_TRUE(gbtest::in_queue([&] { return l.manager.register_fonts({p}, pf::kScopeSession); }).empty());
  // Tampering: the same entry placed by hand in the persistent folder.
  fs::path e = l.entry(p, pf::kScopePersistent);
  fs::create_directories(e.parent_path());
  fs::create_hard_link(p, e);
  fs::create_symlink(p, l.record(p, pf::kScopePersistent));
  EXPECT_EQ(l.manager.scope_of(p), pf::kScopePersistent);
  EXPECT_TRUE(gbtest::in_queue([&] { return l.manager.unregister_fonts({p}, pf::kScopePersistent); }).empty());
  EXPECT_EQ(l.manager.scope_of(p), pf::kScopeNone);
  EXPECT_FALSE(fs::exists(fs::symlink_status(l.entry(p, pf::kScopeSession))));
}

// The application's manager reads no entry when it is made: its sweep waits for the writer's
// queue, where its first body, or the first registration, withdrawal or scope asked there, runs
// it first, once, with the active paths read then. An entry made by that first registration is
// never swept.
TEST(LinuxFontManager, SystemFontManagerSweepsOnceBeforeItsFirstUse) {
  struct Use {
    const char* what;
    std::function<void(pf::LinuxFontManager&, const std::string& fresh, const std::string& held)> use;
  };
  const Use uses[] = {
      {"the writer's first body", [](auto& m, auto&, auto&) { m.run_pending_sweep(); }},
      {"a scope asked", [](auto& m, auto&, auto& held) { EXPECT_EQ(m.scope_of(held), pf::kScopePersistent); }},
      {"scopes asked",
       [](auto& m, auto&, auto& held) { EXPECT_EQ(m.scopes_of({held}), std::vector<int>{pf::kScopePersistent}); }},
      {"a registration",
       [](auto& m, auto& fresh, auto&) {
         EXPECT_TRUE(gbtest::in_queue([&] { return m.register_fonts({fresh}, pf::kScopeSession); }).empty());
       }},
      {"a withdrawal",
       [](auto& m, auto&, auto& held) {
         EXPECT_TRUE(gbtest::in_queue([&] { return m.unregister_fonts({held}, pf::kScopePersistent); }).empty());
       }},
  };
  for (const auto& u : uses) {
    SCOPED_TRACE(u.what);
    Layer l;
    const std::string stale = l.font("Stale.ttf"), held = l.font("Held.ttf"), unheld = l.font("Unheld.ttf"),
                      fresh = l.font("Fresh.ttf");
    ASSERT_TRUE(gbtest::in_queue([&] {
                  return l.manager.register_fonts({stale, held, unheld}, pf::kScopePersistent);
                }).empty());
    fs::remove(stale);
    std::atomic<int> reads = 0;
    auto manager = pf::make_system_font_manager([&]() -> std::optional<std::unordered_set<std::string>> {
      ++reads;
      return std::unordered_set<std::string>{held, stale};
    });
    EXPECT_EQ(reads, 0);
    for (const auto& p : {stale, held, unheld})
      EXPECT_TRUE(fs::exists(fs::symlink_status(l.entry(p, pf::kScopePersistent)))) << p;
    gbtest::in_queue([&] { u.use(*manager, fresh, held); });
    EXPECT_EQ(reads, 1);
    EXPECT_FALSE(fs::exists(fs::symlink_status(l.entry(stale, pf::kScopePersistent))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(l.entry(unheld, pf::kScopePersistent))));
    EXPECT_EQ(manager->scope_of(unheld), pf::kScopeNone);
    if (std::string(u.what) == "a registration") {
      EXPECT_EQ(manager->scope_of(fresh), pf::kScopeSession);
    }
    gbtest::in_queue([&] { manager->run_pending_sweep(); });
    EXPECT_TRUE(gbtest::in_queue([&] { return manager->register_fonts({unheld}, pf::kScopePersistent); }).empty());
    EXPECT_EQ(reads, 1);  // once
    EXPECT_EQ(manager->scope_of(unheld), pf::kScopePersistent);
  }
  // Flags that cannot be read: only what is stale goes.
  Layer l;
  const std::string stale = l.font("Stale.ttf"), kept = l.font("Kept.ttf");
  ASSERT_TRUE(gbtest::in_queue([&] { return l.manager.register_fonts({stale, kept}, pf::kScopePersistent); }).empty());
  fs::remove(stale);
  auto manager = pf::make_system_font_manager([] { return std::optional<std::unordered_set<std::string>>(); });
  EXPECT_EQ(gbtest::in_queue([&] { return manager->scope_of(kept); }), pf::kScopePersistent);
  EXPECT_FALSE(fs::exists(fs::symlink_status(l.entry(stale, pf::kScopePersistent))));
}

namespace {

// Holds the test writer's queue in a body of its own until opened (or the test ends), as the
// set-up's first bodies hold it at a start.
struct QueueGate {
  std::promise<void> open;
  QueueGate() {
    gbtest::test_writer().post([opened = open.get_future().share()] { opened.wait(); });
  }
  void release() {
    if (!released) open.set_value();
    released = true;
    gbtest::in_queue([] {});  // what was posted behind the gate has run
  }
  ~QueueGate() {
    if (!released) open.set_value();
  }
  bool released = false;
};

}  // namespace

// While the writer's queue has not reached the start-up sweep, a scope asked from outside it (a
// read beside the writer) runs no sweep and removes nothing, yet answers as the sweep will leave
// each entry: a stale one, or one of a file the library does not hold active, answers none; with
// flags that cannot be read, only a stale one does. The sweep, when the queue reaches it, leaves
// the same answers.
TEST(LinuxFontManager, ScopesAskedOutsideTheQueueBeforeTheSweepRemoveNothingAndAnswerAsItWill) {
  const struct Case {
    const char* name;
    int registered;  // kScopeNone: never registered
    bool held;
    bool replaced;  // another file put at the path since it was registered
    int with_flags;
    int without_flags;
  } cases[] = {
      {"Held", pf::kScopePersistent, true, false, pf::kScopePersistent, pf::kScopePersistent},
      {"Unheld", pf::kScopePersistent, false, false, pf::kScopeNone, pf::kScopePersistent},
      {"StaleHeld", pf::kScopePersistent, true, true, pf::kScopeNone, pf::kScopeNone},
      {"SessionHeld", pf::kScopeSession, true, false, pf::kScopeSession, pf::kScopeSession},
      {"SessionUnheld", pf::kScopeSession, false, false, pf::kScopeNone, pf::kScopeSession},
      {"HeldNeverRegistered", pf::kScopeNone, true, false, pf::kScopeNone, pf::kScopeNone},
  };
  for (bool flags_read : {true, false}) {
    SCOPED_TRACE(flags_read ? "flags read" : "flags that cannot be read");
    Layer l;
    std::vector<std::string> paths;
    std::unordered_set<std::string> held;
    std::vector<int> expected;
    for (const auto& c : cases) {
      const std::string p = l.font(std::string(c.name) + ".ttf");
      if (c.registered != pf::kScopeNone) {
        ASSERT_TRUE(gbtest::in_queue([&] { return l.manager.register_fonts({p}, c.registered); }).empty()) << p;
      }
      if (c.replaced) {
        fs::remove(p);
        write_font(p);
      }
      if (c.held) held.insert(p);
      paths.push_back(p);
      expected.push_back(flags_read ? c.with_flags : c.without_flags);
    }
    auto entries = [&] {
      std::vector<bool> there;
      for (std::size_t i = 0; i < paths.size(); ++i)
        there.push_back(cases[i].registered != pf::kScopeNone &&
                        fs::exists(fs::symlink_status(l.entry(paths[i], cases[i].registered))));
      return there;
    };
    const std::vector<bool> registered = entries();
    auto manager = pf::make_system_font_manager([&]() -> std::optional<std::unordered_set<std::string>> {
      if (!flags_read) return std::nullopt;
      return held;
    });
    QueueGate gate;
    gbtest::test_writer().post([manager] { manager->run_pending_sweep(); });

    std::vector<int> one_by_one;
    std::thread reader([&] {
      for (const auto& p : paths) one_by_one.push_back(manager->scope_of(p));
    });
    reader.join();
    EXPECT_EQ(one_by_one, expected);
    EXPECT_EQ(manager->scopes_of(paths), expected);
    EXPECT_EQ(entries(), registered);  // nothing removed

    gate.release();
    EXPECT_EQ(manager->scopes_of(paths), expected);
    for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(manager->scope_of(paths[i]), expected[i]) << paths[i];
    const std::vector<bool> left = entries();
    for (std::size_t i = 0; i < paths.size(); ++i)
      EXPECT_EQ(left[i], expected[i] != pf::kScopeNone) << paths[i] << ": removed by the sweep, and only so";
  }
}

// The registration made outside the queue (the auto-activation thread's, under its pass) while the
// start-up sweep is pending neither runs it nor comes before it, which would sweep the fresh entry
// as one the library does not hold: it waits for the queue to run the sweep. When the queue never
// gets there, it gives up after its wait with nothing changed.
TEST(LinuxFontManager, TheRegistrationOutsideTheQueueWaitsForTheSweep) {
  auto register_on_request = [](pf::LinuxFontManager& m, const std::string& fresh) {
    const glyphbarn_lib::AutoActivationPass pass;
    return m.register_fonts({fresh}, pf::kScopeSession);
  };
  Layer l;
  const std::string held = l.font("Held.ttf"), unheld = l.font("Unheld.ttf"), fresh = l.font("Fresh.ttf");
  ASSERT_TRUE(gbtest::in_queue([&] { return l.manager.register_fonts({held, unheld}, pf::kScopePersistent); }).empty());
  // As registered before the change, at the moment the sweep reads the flags.
  std::atomic<int> reads = 0;
  std::atomic<bool> unchanged_when_read = false;
  auto flags = [&]() -> std::optional<std::unordered_set<std::string>> {
    ++reads;
    unchanged_when_read = !fs::exists(fs::symlink_status(l.entry(fresh, pf::kScopeSession)));
    return std::unordered_set<std::string>{held};
  };
  {
    SCOPED_TRACE("the queue reaches the sweep");
    auto manager = pf::make_system_font_manager(flags);
    QueueGate gate;
    gbtest::test_writer().post([manager] { manager->run_pending_sweep(); });
    std::vector<pf::FontManagerError> errors;
    std::thread outside([&] { errors = register_on_request(*manager, fresh); });
    // Given time to run ahead of the queue, it still changes nothing before the sweep.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(fs::symlink_status(l.entry(fresh, pf::kScopeSession))));
    gate.release();
    outside.join();
    EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors.front().text);
    EXPECT_EQ(reads, 1);
    EXPECT_TRUE(unchanged_when_read);
    EXPECT_EQ(manager->scopes_of({fresh, held, unheld}),
              (std::vector<int>{pf::kScopeSession, pf::kScopePersistent, pf::kScopeNone}));
    // Undone for the next round.
    ASSERT_TRUE(gbtest::in_queue([&] { return l.manager.unregister_fonts({fresh}, pf::kScopeSession); }).empty());
    ASSERT_TRUE(gbtest::in_queue([&] { return l.manager.register_fonts({unheld}, pf::kScopePersistent); }).empty());
  }
  {
    SCOPED_TRACE("the queue never reaches the sweep");
    reads = 0;
    pf::LinuxFontManager manager(pf::font_folders_from_environment());
    manager.sweep_before_first_use(flags, std::chrono::milliseconds(50));
    const auto errors = register_on_request(manager, fresh);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors.front().text.find("still being checked"), std::string::npos) << errors.front().text;
    EXPECT_EQ(reads, 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(l.entry(fresh, pf::kScopeSession))));
    // Once the queue runs it, the same registration goes through.
    gbtest::in_queue([&] { manager.run_pending_sweep(); });
    EXPECT_TRUE(register_on_request(manager, fresh).empty());
    EXPECT_EQ(manager.scopes_of({fresh, held, unheld}),
              (std::vector<int>{pf::kScopeSession, pf::kScopePersistent, pf::kScopeNone}));
  }
}

// Registrations change in the writer's queue only: outside it a registration or a withdrawal
// throws before it looks at anything, but for the registration the auto-activation thread makes
// under its pass, which lets no withdrawal through.
TEST(LinuxFontManager, RegistrationsChangeOnlyInTheQueueOrUnderTheAutoActivationPass) {
  Layer l;
  const std::string kept = l.font("Kept.ttf"), fresh = l.font("Fresh.ttf");
  ASSERT_TRUE(gbtest::in_queue([&] { return l.manager.register_fonts({kept}, pf::kScopePersistent); }).empty());
  const struct Case {
    const char* what;
    bool with_pass;
    std::function<void()> change;
    const char* refused;  // null: it passes
  } cases[] = {
      {"a registration", false, [&] { (void)l.manager.register_fonts({fresh}, pf::kScopeSession); },
       "registering fonts outside the library writer's queue"},
      {"a withdrawal", false, [&] { (void)l.manager.unregister_fonts({kept}, pf::kScopePersistent); },
       "withdrawing fonts outside the library writer's queue"},
      {"a withdrawal under the pass", true, [&] { (void)l.manager.unregister_fonts({kept}, pf::kScopePersistent); },
       "withdrawing fonts outside the library writer's queue"},
      {"a registration under the pass", true,
       [&] { EXPECT_TRUE(l.manager.register_fonts({fresh}, pf::kScopeSession).empty()); }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<glyphbarn_lib::AutoActivationPass> pass;
    if (c.with_pass) pass.emplace();
    try {
      c.change();
      if (c.refused) ADD_FAILURE() << "changed outside the queue";
    } catch (const std::logic_error& e) {
      EXPECT_EQ(std::string(e.what()), c.refused ? c.refused : "");
    }
    EXPECT_EQ(l.manager.scopes_of({kept, fresh}),
              (std::vector<int>{pf::kScopePersistent, c.refused ? pf::kScopeNone : pf::kScopeSession}));
  }
  // The pass ends with its scope.
  EXPECT_THROW((void)l.manager.unregister_fonts({fresh}, pf::kScopeSession), std::logic_error);
  EXPECT_THROW((void)l.manager.register_fonts({fresh}, pf::kScopeSession), std::logic_error);
}

// The sweep removes registrations: outside the writer's queue every way to run it throws before
// it reads the library's flags or removes anything, even with no sweep pending, and the pending
// one still runs, once, in the queue.
TEST(LinuxFontManager, TheSweepRefusesToRunOutsideTheQueue) {
  Layer l;
  const std::string stale = l.font("Stale.ttf"), unheld = l.font("Unheld.ttf");
  ASSERT_TRUE(gbtest::in_queue([&] {
                return l.manager.register_fonts({stale, unheld}, pf::kScopePersistent);
              }).empty());
  fs::remove(stale);
  std::atomic<int> reads = 0;
  auto manager = pf::make_system_font_manager([&]() -> std::optional<std::unordered_set<std::string>> {
    ++reads;
    return std::unordered_set<std::string>{};
  });
  const std::unordered_set<std::string> none;
  const struct Case {
    const char* what;
    std::function<void()> sweep;
  } cases[] = {
      {"the pending sweep", [&] { manager->run_pending_sweep(); }},
      {"a sweep of stale entries", [&] { (void)manager->sweep(); }},
      {"a sweep given the active paths", [&] { (void)manager->sweep(&none); }},
      {"a sweep asking each path", [&] { (void)manager->sweep([](const std::string&) { return false; }); }},
  };
  auto both_there = [&] {
    return fs::exists(fs::symlink_status(l.entry(stale, pf::kScopePersistent))) &&
           fs::exists(fs::symlink_status(l.entry(unheld, pf::kScopePersistent)));
  };
  for (bool pending : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (pending ? ", pending" : ", after the sweep"));
      try {
        c.sweep();
        ADD_FAILURE() << "ran outside the queue";
      } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "sweeping the font registrations outside the library writer's queue");
      }
      EXPECT_EQ(reads, pending ? 0 : 1);
      if (pending) {
        EXPECT_TRUE(both_there());
      }
    }
    if (pending) {
      gbtest::in_queue([&] { manager->run_pending_sweep(); });
      EXPECT_EQ(reads, 1);
      EXPECT_FALSE(fs::exists(fs::symlink_status(l.entry(stale, pf::kScopePersistent))));
      EXPECT_FALSE(fs::exists(fs::symlink_status(l.entry(unheld, pf::kScopePersistent))));
    }
  }
}

// fontconfig itself sees a registered family and stops seeing it once it is unregistered.
TEST(LinuxFontManager, FontconfigListsRegisteredFamilies) {
  const fs::path dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
  if (!fs::exists(dejavu)) GTEST_SKIP() << "no DejaVu Sans Mono to register";
  Layer l;
  const fs::path font = l.files.path() / "Mono.ttf";
  fs::copy_file(dejavu, font);
  gbtest::PrivateFontconfig fontconfig(l.home.root(), l.manager.folders(), l.home.cache());
  auto families = [] { return gbtest::PrivateFontconfig::listed(); };
  EXPECT_EQ(families().find("DejaVu Sans Mono"), std::string::npos);
  for (int scope : {pf::kScopePersistent, pf::kScopeSession}) {
    SCOPED_TRACE(scope);
    ASSERT_TRUE(gbtest::in_queue([&] { return l.manager.register_fonts({font.string()}, scope); }).empty());
    std::string listed = families();
    EXPECT_NE(listed.find("DejaVu Sans Mono|" + l.entry(font.string(), scope).string()), std::string::npos) << listed;
    ASSERT_TRUE(gbtest::in_queue([&] { return l.manager.unregister_fonts({font.string()}, scope); }).empty());
    EXPECT_EQ(families().find("DejaVu Sans Mono"), std::string::npos);
  }
}

// A font cut off halfway still begins like one, yet no application could use it: activating
// its family registers the whole file beside it, fails this one, leaves its row inactive and
// fontconfig never lists it.
TEST(LinuxFontManager, ActivationFailsAFileFontconfigCannotLoad) {
  Layer l;
  const std::string whole = (l.files.path() / "Whole.ttf").string();
  const std::string cut = (l.files.path() / "Cut.ttf").string();
  write_font(whole);
  write_font(cut, "fonts/truncated_half.ttf");
  gbtest::TestApp app;
  auto db = *glyphbarn_lib::db::Db::open(l.files.path() / "library.db");
  app.manage(db);
  app.manage<pf::FontManager>(std::shared_ptr<pf::FontManager>(&l.manager, [](pf::FontManager*) {}));
  for (const auto& p : {whole, cut}) {
    ASSERT_TRUE(gbtest::in_queue([&] {
      return db->with([&](glyphbarn_lib::db::Connection& c) {
        return c.execute(
            "INSERT INTO font (path, hash, source, folder_id, family, style, ps_name, active, added) "
            "VALUES (?1, ?1, 'library', 1, 'Fixture', ?1, ?1, 0, 0)",
            p);
      });
    }));
  }
  gbtest::PrivateFontconfig fontconfig(l.home.root(), l.manager.folders(), l.home.cache());

  auto failed = gbtest::in_queue([&] { return glyphbarn_lib::library::activate_families(app, {"Fixture"}, true); });
  ASSERT_TRUE(failed) << failed.error();
  EXPECT_EQ(*failed, 1u);
  auto active = [&](const std::string& p) {
    return db->with(
        [&](glyphbarn_lib::db::Connection& c) { return *c.query_i64("SELECT active FROM font WHERE path = ?1", p); });
  };
  EXPECT_EQ(active(whole), 1);
  EXPECT_EQ(active(cut), 0);
  EXPECT_EQ(l.manager.scope_of(cut), pf::kScopeNone);
  EXPECT_FALSE(fs::exists(fs::symlink_status(l.entry(cut, pf::kScopePersistent))));
  const std::string listed = gbtest::PrivateFontconfig::listed();
  EXPECT_NE(listed.find(l.entry(whole, pf::kScopePersistent).string()), std::string::npos) << listed;
  EXPECT_EQ(listed.find(pf::LinuxFontManager::entry_name_of(cut)), std::string::npos) << listed;
}

TEST(FakeFontManager, BehavesLikeTheLayer) {
  gbtest::FakeFontManager fake;
  EXPECT_TRUE(gbtest::in_queue([&] { return fake.register_fonts({"/a.ttf"}, pf::kScopePersistent); }).empty());
  fake.refuse_register("/b.ttf");
  fake.register_with_error("/c.ttf");
  auto errors = gbtest::in_queue([&] {
    return fake.register_fonts({"/a.ttf", "/b.ttf", "/c.ttf", "rel.ttf"}, pf::kScopeSession);
  });
  ASSERT_EQ(errors.size(), 4u);  // already registered, refused, reported, no URL
  EXPECT_EQ(fake.scope_of("/a.ttf"), pf::kScopePersistent);
  EXPECT_EQ(fake.scope_of("/b.ttf"), pf::kScopeNone);
  EXPECT_EQ(fake.scope_of("/c.ttf"), pf::kScopeSession);
  fake.set_scope("/c.ttf", pf::kScopePersistent);  // in both scopes
  EXPECT_EQ(fake.scope_of("/c.ttf"), pf::kScopePersistent);
  EXPECT_TRUE(gbtest::in_queue([&] { return fake.unregister_fonts({"/c.ttf"}, pf::kScopePersistent); }).empty());
  EXPECT_EQ(fake.scope("/c.ttf"), pf::kScopeNone);
  EXPECT_EQ(gbtest::in_queue([&] { return fake.unregister_fonts({"/a.ttf"}, pf::kScopeSession); }).size(), 1u);
  ASSERT_EQ(fake.calls().size(), 4u);
  EXPECT_EQ(fake.calls()[1].op, "register");
  EXPECT_EQ(fake.calls()[1].scope, pf::kScopeSession);
  EXPECT_EQ(fake.scope_queries(), 4);
}

namespace {

// The number of fonts fontconfig's cache of `dir` holds, none when it has no cache that still
// holds (as the next program to start fontconfig would find it).
std::optional<int> cached_fonts(const fs::path& dir) {
  FcConfig* config = FcInitLoadConfig();
  FcCache* cache = FcDirCacheLoad(reinterpret_cast<const FcChar8*>(dir.c_str()), config, nullptr);
  std::optional<int> fonts;
  if (cache) {
    fonts = FcCacheNumFont(cache);
    FcDirCacheUnload(cache);
  }
  FcConfigDestroy(config);
  return fonts;
}

// Each bucket folder of the persistent scope, with the number of entries it holds.
std::vector<std::pair<fs::path, int>> buckets_of(const pf::FontFolders& folders) {
  std::vector<std::pair<fs::path, int>> out;
  for (const auto& bucket : fs::directory_iterator(folders.persistent)) {
    int entries = 0;
    for (const auto& e : fs::directory_iterator(bucket.path()))
      if (!e.path().filename().string().starts_with(".")) ++entries;
    out.emplace_back(bucket.path(), entries);
  }
  return out;
}

}  // namespace

// After registrations change, fontconfig's caches of the registration folders hold every entry
// (the next program to start fontconfig reads no font of them again), and a folder changed
// since is read again.
TEST(FontconfigCache, RegistrationFoldersAreCachedAfterEachChange) {
  Layer l;
  gbtest::PrivateFontconfig fontconfig(l.home.root(), l.manager.folders(), l.home.cache());
  const auto& folders = l.manager.folders();
  pf::FontconfigCacheRefresher refresher({folders.persistent.parent_path(), folders.persistent},
                                         std::chrono::milliseconds(1));
  ASSERT_TRUE(gbtest::in_queue([&] {
                return l.manager.register_fonts({l.font("A.ttf"), l.font("B.ttf")}, pf::kScopePersistent);
              }).empty());
  for (const auto& [bucket, entries] : buckets_of(folders)) EXPECT_FALSE(cached_fonts(bucket)) << bucket;

  refresher.changed();
  refresher.wait_idle();
  EXPECT_TRUE(cached_fonts(folders.persistent));
  EXPECT_TRUE(cached_fonts(folders.persistent.parent_path()));
  for (const auto& [bucket, entries] : buckets_of(folders)) EXPECT_EQ(cached_fonts(bucket), entries) << bucket;

  const std::string c = l.font("C.ttf");
  ASSERT_TRUE(gbtest::in_queue([&] { return l.manager.register_fonts({c}, pf::kScopePersistent); }).empty());
  ASSERT_TRUE(gbtest::in_queue([&] {
                return l.manager.unregister_fonts({(l.files.path() / "A.ttf").string()}, pf::kScopePersistent);
              }).empty());
  refresher.changed();
  refresher.wait_idle();
  for (const auto& [bucket, entries] : buckets_of(folders)) EXPECT_EQ(cached_fonts(bucket), entries) << bucket;
  EXPECT_EQ(cached_fonts(l.entry(c, pf::kScopePersistent).parent_path()), 1);
}

// The application's font manager refreshes the caches itself once its registrations change.
TEST(FontconfigCache, TheSystemFontManagerRefreshesAfterARegistration) {
  gbtest::TempHome home;
  gbtest::TempDir files;
  auto manager = pf::make_system_font_manager();
  gbtest::PrivateFontconfig fontconfig(home.root(), manager->folders(), home.cache());
  const fs::path font = files.path() / "A.ttf";
  write_font(font);
  // In the writer's queue, as the application registers: its start-up sweep runs there first.
  ASSERT_TRUE(gbtest::in_queue([&] { return manager->register_fonts({font.string()}, pf::kScopePersistent); }).empty());
  const fs::path bucket = manager->folders().persistent / pf::LinuxFontManager::bucket_of(font.string());
  // The refresh runs on its own thread once the changes have been quiet for a moment.
  for (int i = 0; i < 200 && !cached_fonts(bucket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(cached_fonts(bucket), 1);
}

// The application's own processes read the user's fonts through a configuration that leaves out
// the fonts it registers for other applications, and nothing else.
TEST(FontconfigCache, TheOwnConfigurationLeavesOutTheRegistrationsAlone) {
  Layer l;
  const std::string registered = l.font("Registered.ttf");
  ASSERT_TRUE(gbtest::in_queue([&] { return l.manager.register_fonts({registered}, pf::kScopePersistent); }).empty());
  // A font of the user's own beside the registration folder.
  const fs::path own = l.manager.folders().persistent.parent_path() / "Mine" / "Own.ttf";
  write_font(own);

  const auto content = pf::own_fontconfig(l.manager.folders());
  ASSERT_TRUE(content);
  auto files_listed = [](FcConfig* config) {
    std::vector<std::string> files;
    if (FcFontSet* set = FcConfigGetFonts(config, FcSetSystem))
      for (int i = 0; i < set->nfont; ++i)
        if (FcChar8* file = nullptr; FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) == FcResultMatch)
          files.emplace_back(reinterpret_cast<const char*>(file));
    return files;
  };
  auto contains = [](const std::vector<std::string>& files, const fs::path& file) {
    return std::find(files.begin(), files.end(), file.string()) != files.end();
  };
  FcConfig* config = FcConfigCreate();
  ASSERT_TRUE(FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(content->c_str()), FcTrue));
  ASSERT_TRUE(FcConfigBuildFonts(config));
  const auto files = files_listed(config);
  FcConfigDestroy(config);
  EXPECT_TRUE(contains(files, own)) << "the user's own fonts stay";
  EXPECT_FALSE(contains(files, l.entry(registered, pf::kScopePersistent)));
  EXPECT_GT(files.size(), 1U) << "the system's fonts stay";

  // The default configuration, as other applications read it, lists the registration.
  FcConfig* others = FcInitLoadConfigAndFonts();
  EXPECT_TRUE(contains(files_listed(others), l.entry(registered, pf::kScopePersistent)));
  FcConfigDestroy(others);

  pf::FontFolders odd = l.manager.folders();
  odd.persistent = odd.persistent.parent_path() / "Glyph*barn";
  EXPECT_FALSE(pf::own_fontconfig(odd)) << "a glob would reject more than the folder";
}
