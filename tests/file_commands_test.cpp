// Commands on files, faces, the cache folder and small lists, as the page calls them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "app/dispatch.h"
#include "app/opened_files.h"
#include "apply/design_apps.h"
#include "commands/file_commands.h"
#include "commands/folder_commands.h"
#include "core/paths.h"
#include "docscan/document_path.h"
#include "library/managed_files.h"
#include "platform/command_line_client.h"
#include "platform/fontconfig_cache.h"
#include "platform/revealer.h"
#include "platform/shell/shell.h"
#include "platform/system_env.h"
#include "support/library_rows.h"
#include "support/test_app.h"
#include "support/writer_queue.h"
#include "util/json.h"
#include "util/process.h"

using namespace glyphbarn_lib;
using util::json::Json;
namespace fs = std::filesystem;

namespace {

// Records every path it is asked to reveal, even when it then fails; with start_error set, that
// text comes back as the error, standing in for a file manager that could not be started.
struct RecordingRevealer : platform::Revealer {
  std::vector<std::string> shown;
  std::optional<std::string> start_error;
  std::expected<void, std::string> reveal(const std::string& path) override {
    shown.push_back(path);
    if (start_error) return std::unexpected(*start_error);
    return {};
  }
};

// Writes `bytes` copies of 'x', after making the parent folders; 0 bytes leaves an empty file.
void write_file(const fs::path& p, std::size_t bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
}

// Each test gets a temporary home and folder, a test database in that folder and a recording
// revealer, all handed to a TestApp that runs the commands.
class FileCommands : public ::testing::Test {
 protected:
  gbtest::TempHome home;
  gbtest::TempDir dir;
  gbtest::TestApp app;
  // Members are built in declaration order, so `dir` exists before the database is opened inside
  // it.
  std::shared_ptr<db::Db> db = gbtest::open_test_db(dir.path().string());
  std::shared_ptr<RecordingRevealer> revealer = std::make_shared<RecordingRevealer>();
  std::shared_ptr<Paths> paths = std::make_shared<Paths>();

  // The cache folder is only named here, not created, so the cache tests begin without it.
  void SetUp() override {
    paths->library_dir = dir.path() / "Library";
    paths->cache_dir = dir.path() / "cache";
    app.manage(db);
    app.manage(paths);
    app.manage<platform::Revealer>(revealer);
  }

  // Runs the command through the same handler path the page uses and pumps the app until the
  // answer arrives; with no answer the test fails and the call returns a "no answer" error.
  CommandResult call(const std::string& name, const Json& args) {
    std::optional<CommandResult> answer;
    EXPECT_TRUE(invoke_handler(app, name, args, [&](CommandResult r) { answer = std::move(r); }));
    app.pump_until([&] { return answer.has_value(); });
    EXPECT_TRUE(answer.has_value()) << name;
    return answer ? *answer : CommandResult(std::unexpected("no answer"));
  }
  // Inserts a face row for any path, font or not, existing or not, and returns its id; the error
  // cases depend on rows that point at bad files.
  std::int64_t face(const fs::path& path, std::int64_t index = 0) {
    return gbtest::insert_face(*db, {.path = path.string(), .face_index = index});
  }
};

}  // namespace

TEST_F(FileCommands, RevealShowsTheFaceFileAbsolute) {
  auto collection = gbtest::fixture("fonts/ttc_cmap_per_face.ttc");
  auto second = face(collection, 1);
  // "null" is the answer text of a command that succeeds with no value.
  EXPECT_EQ(call("reveal", {{"id", second}}), "null");
  ASSERT_EQ(revealer->shown.size(), 1u);
  EXPECT_EQ(revealer->shown[0], collection.string());  // the collection file, not a face

  // An id with no face row is refused before the revealer is asked.
  EXPECT_EQ(call("reveal", {{"id", 999999}}).error(), "font not found");
  // The revealer's own error text reaches the page unchanged.
  revealer->start_error = "No such file or directory (os error 2)";
  EXPECT_EQ(call("reveal", {{"id", second}}).error(), "No such file or directory (os error 2)");
}

TEST_F(FileCommands, RevealPathMakesPathsAbsoluteAndRefusesMissingOnes) {
  write_file(dir.path() / "sub" / "-n.ttf", 4);
  // Relative paths in the cases below are resolved against the current directory, so it is set to
  // the test folder.
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  struct Case {
    std::string path;
    std::optional<std::string> shown;  // none: refused with the missing-file text
  };
  const Case cases[] = {
      {(dir.path() / "sub").string(), (dir.path() / "sub").string()},  // a folder
      {"sub/-n.ttf", (dir.path() / "sub" / "-n.ttf").string()},        // relative: never an option
      {"./sub/../sub/-n.ttf", (dir.path() / "sub" / "-n.ttf").string()},
      {(dir.path() / "gone.ttf").string(), std::nullopt},
      {"", std::nullopt},
  };
  // The record is cleared before each case, so a refused path is also checked to have reached no
  // revealer.
  for (const auto& c : cases) {
    revealer->shown.clear();
    auto r = call("reveal_path", {{"path", c.path}});
    if (c.shown) {
      ASSERT_TRUE(r) << c.path << ": " << r.error();
      ASSERT_EQ(revealer->shown, std::vector<std::string>{*c.shown}) << c.path;
    } else {
      EXPECT_EQ(r.error(), "That file no longer exists.") << c.path;
      EXPECT_TRUE(revealer->shown.empty());
    }
  }
}

TEST_F(FileCommands, FaceCharsOfFixtureFaces) {
  struct Case {
    const char* fixture;
    std::int64_t index;
    std::size_t count;
    std::uint32_t first, last;
  };
  // The ASCII fixture keeps 33 to 126, 126 - 33 + 1 = 94 code points; the large one gives 190 +
  // 19810 = 20000, the CJK run going from 0x4E00 to 0x4E00 + 19809.
  const Case cases[] = {
      {"fonts/cmap_ascii_0000_007f.ttf", 0, 94, 33, 126},            // controls and space dropped
      {"fonts/cmap_25190_chars.ttf", 0, 20000, 33, 0x4E00 + 19809},  // 190 Latin-1 kept, then CJK
      {"fonts/ttc_cmap_per_face.ttc", 1, 3, 'x', 'z'},               // the second face's own map
      {"fonts/ttc_cmap_per_face.ttc", 0, 1, 'A', 'A'},
  };
  for (const auto& c : cases) {
    auto r = call("face_chars", {{"id", face(gbtest::fixture(c.fixture), c.index)}});
    ASSERT_TRUE(r) << c.fixture << ": " << r.error();
    auto list = Json::parse(*r);
    ASSERT_EQ(list.size(), c.count) << c.fixture;
    EXPECT_EQ(list.front().get<std::uint32_t>(), c.first) << c.fixture;
    EXPECT_EQ(list.back().get<std::uint32_t>(), c.last) << c.fixture;
    // Strictly rising: the answer is sorted and holds no code point twice.
    for (std::size_t i = 1; i < list.size(); ++i) ASSERT_LT(list[i - 1], list[i]) << c.fixture;
    for (auto& v : list) {
      auto cp = v.get<std::uint32_t>();
      // Nothing below 33 and nothing in 127 to 159 (DEL and the C1 controls) is ever answered.
      ASSERT_TRUE(cp >= 33 && !(cp >= 127 && cp <= 159)) << cp;
    }
  }
}

TEST_F(FileCommands, FaceCharsErrorsAndEmptyAnswers) {
  struct Case {
    fs::path path;
    std::int64_t index;
    std::optional<std::string> error;  // none: answers []
  };
  write_file(dir.path() / "empty.ttf", 0);
  // Data that cannot be read as a font, or no face at that index, answers an empty list; only a
  // missing path or a folder is an error.
  const Case cases[] = {
      {gbtest::fixture("fonts/random_11_bytes.bin"), 0, std::nullopt},    // not a font
      {gbtest::fixture("fonts/no_cmap.ttf"), 0, std::nullopt},            // no character map
      {gbtest::fixture("fonts/ttc_cmap_per_face.ttc"), 7, std::nullopt},  // index past the faces
      {dir.path() / "empty.ttf", 0, std::nullopt},
      {dir.path() / "missing.ttf", 0, "No such file or directory (os error 2)"},
      {dir.path(), 0, "not a regular file"},
  };
  for (const auto& c : cases) {
    auto r = call("face_chars", {{"id", face(c.path, c.index)}});
    if (c.error) {
      EXPECT_EQ(r.error(), *c.error) << c.path;
    } else {
      ASSERT_TRUE(r) << c.path << ": " << r.error();
      EXPECT_EQ(*r, "[]") << c.path;
    }
  }
  // An id with no face row is refused with its own text.
  EXPECT_EQ(call("face_chars", {{"id", 424242}}).error(), "font not found");
}

TEST_F(FileCommands, CacheSizeFollowsFolderLinksOnceAndClearingKeepsLinkTargets) {
  // A missing cache folder counts as 0 bytes, yet clearing it fails with the OS error.
  EXPECT_EQ(call("cache_info", Json::object()), "0");  // no cache folder yet
  auto clear_missing = call("clear_cache", Json::object());
  EXPECT_EQ(clear_missing.error(), "No such file or directory (os error 2)");

  const fs::path cache = paths->cache_dir;
  write_file(cache / "catalog.json", 100);
  write_file(cache / "previews" / "a.woff2", 50);
  write_file(cache / "previews" / "deep" / "b.woff2", 25);
  // A link from inside the cache back to its top: sizing must not descend into it again.
  fs::create_directory_symlink(cache, cache / "previews" / "loop");  // a loop back to the top
  const fs::path outside = dir.path() / "outside";
  write_file(outside / "keep.ttf", 1000);
  fs::create_directory_symlink(outside, cache / "linked");
  fs::create_symlink(outside / "keep.ttf", cache / "file-link");

  // A file link is counted by its own size, the length of its target path, not by the 1000 bytes
  // it points to.
  const std::uint64_t link_lengths = fs::read_symlink(cache / "file-link").string().size();
  const std::uint64_t total = commands::directory_size(cache);
  // 100 + 50 + 25 = 175 of the cache's own files, plus 1000 through the folder link followed once,
  // plus the file link's length; the loop link adds nothing.
  EXPECT_EQ(total, 100 + 50 + 25 + 1000 + link_lengths);
  EXPECT_EQ(call("cache_info", Json::object()), std::to_string(total));

  // Clearing answers the bytes it freed, the same total that cache_info reports.
  EXPECT_EQ(call("clear_cache", Json::object()), std::to_string(total));
  // The cache folder itself stays, only emptied, and its links are removed without touching what
  // they point at.
  EXPECT_TRUE(fs::is_directory(cache));
  EXPECT_TRUE(fs::is_empty(cache));
  EXPECT_EQ(fs::file_size(outside / "keep.ttf"), 1000u);  // the target of a link stays
  EXPECT_EQ(call("clear_cache", Json::object()), "0");
}

// The page's processes read their fonts through the application's own fontconfig file in the
// cache folder; one started after a Clear (the web process restarted after a crash) must still
// find a configuration fontconfig loads, not fall back to its built-in one.
TEST_F(FileCommands, ClearingTheCacheKeepsTheOwnFontconfigFile) {
  platform::FontFolders folders;
  folders.persistent = dir.path() / "home" / "fonts" / "Glyphbarn";
  folders.session_base = dir.path() / "runtime" / "session";
  folders.session = folders.session_base / "fonts";
  folders.session_conf = dir.path() / "config" / "fontconfig" / "conf.d" / "50-glyphbarn.conf";
  const auto content = platform::own_fontconfig(folders);
  ASSERT_TRUE(content);
  // The configuration lives inside the folder being cleared, so Clear must leave this one file in
  // place.
  const fs::path conf = paths->cache_dir / platform::kOwnFontconfigName;
  write_file(paths->cache_dir / "previews" / "a.woff2", 50);
  fs::create_directories(conf.parent_path());
  std::ofstream(conf, std::ios::binary) << *content;

  ASSERT_TRUE(call("clear_cache", Json::object()));
  EXPECT_FALSE(fs::exists(paths->cache_dir / "previews"));
  std::ifstream in(conf, std::ios::binary);
  ASSERT_TRUE(in) << "the configuration was removed";
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), *content);

  // fontconfig is pointed at the kept file through FONTCONFIG_FILE; the test is skipped when
  // fc-match cannot be run.
  auto matched = util::run_process({"env", "FONTCONFIG_FILE=" + conf.string(), "fc-match", "sans-serif"});
  if (!matched) GTEST_SKIP() << "fc-match cannot be run here";
  EXPECT_EQ(matched->exit_code, 0);
  // Any "Fontconfig error" on stderr would mean the file did not load.
  EXPECT_EQ(matched->err.find("Fontconfig error"), std::string::npos) << matched->err;
  EXPECT_FALSE(matched->out.empty());
}

TEST_F(FileCommands, AppInfoNamesThisSystem) {
  auto info = util::json::OJson::parse(call("app_info", Json::object()).value());
  std::vector<std::string> keys;
  for (auto& [key, value] : info.items()) keys.push_back(key);
  // The keys are compared in the order the parsed answer yields them.
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "library", "platform", "cli"}));
  EXPECT_EQ(info["library"], paths->library_dir.string());
  EXPECT_EQ(info["platform"], "linux");
  // This test program is no window program: it names itself.
  EXPECT_EQ(info["cli"], fs::read_symlink("/proc/self/exe").string());
}

// The agent command names the client beside the window program, or nothing when it is missing:
// the window program's own --mcp hands over to the window and serves nothing.
TEST(CommandLineClient, BesideTheWindowProgramOrTheProgramItself) {
  // Builds an existence check that reports exactly one path as present.
  auto only = [](std::string present) { return [present](const std::string& p) { return p == present; }; };
  using Client = std::optional<std::string>;
  // The client sits in the same folder as the window program.
  EXPECT_EQ(platform::command_line_client("/opt/gb/glyphbarn-app", only("/opt/gb/glyphbarn")),
            Client("/opt/gb/glyphbarn"));
  // With nothing present there is no client to name.
  EXPECT_EQ(platform::command_line_client("/opt/gb/glyphbarn-app", only("")), std::nullopt);
  // A bare program name with no folder gives a bare client name.
  EXPECT_EQ(platform::command_line_client("glyphbarn-app", only("glyphbarn")), Client("glyphbarn"));
  // This program answers with its own path even though /build/glyphbarn is reported present.
  EXPECT_EQ(platform::command_line_client("/build/glyphbarn-test", only("/build/glyphbarn")),
            Client("/build/glyphbarn-test"));
  // An empty program path names no client.
  EXPECT_EQ(platform::command_line_client("", only("glyphbarn")), std::nullopt);
}

TEST_F(FileCommands, RunningDesignAppsFromTheListing) {
  struct Case {
    std::optional<std::string> listing;  // none: no lsappinfo on PATH
    std::string answer;
  };
  // The third case shows the answer does not follow the listing's order: Photoshop, listed second,
  // comes first.
  const Case cases[] = {
      {std::nullopt, "[]"},
      {"", "[]"},
      {R"(1) "Word" bundleID="com.microsoft.Word" 2) bundleID="com.adobe.Photoshop")",
       R"([{"bundleId":"com.adobe.Photoshop","name":"Photoshop"},{"bundleId":"com.microsoft.Word","name":"Microsoft Word"}])"},
      {R"(bundleID="com.adobe.indesign" bundleID=com.adobe.InCopy bundleID="com.adobe.InCopy")",
       R"([{"bundleId":"com.adobe.InCopy","name":"InCopy"}])"},  // exact case, quoted only
  };
  // PATH is saved so that every case can put its own folder in front of it and the end can restore
  // it.
  const char* saved = std::getenv("PATH");
  const std::string old_path = saved ? saved : "/usr/bin:/bin";
  for (const auto& c : cases) {
    gbtest::TempDir bin;
    if (c.listing) {
      std::ofstream(bin.path() / "listing.txt") << *c.listing;
      // The fake lsappinfo prints the listing only when called with "list" and exits with 3
      // otherwise.
      std::ofstream(bin.path() / "lsappinfo")
          << "#!/bin/sh\n[ \"$1\" = list ] || exit 3\ncat '" << (bin.path() / "listing.txt").string() << "'\n";
      // owner_all includes the owner's execute bit, so the script can be run through PATH.
      fs::permissions(bin.path() / "lsappinfo", fs::perms::owner_all);
    }
    ::setenv("PATH", (bin.path().string() + ":" + old_path).c_str(), 1);
    // With no listing, the folder put in front of PATH holds no lsappinfo, and the answer is [].
    EXPECT_EQ(call("running_design_apps", Json::object()), c.answer);
  }
  ::setenv("PATH", old_path.c_str(), 1);
}

TEST_F(FileCommands, FolderListsByKind) {
  EXPECT_EQ(call("shared_libraries", Json::object()), "[]");
  EXPECT_EQ(call("folders", Json::object()), "[]");
  fs::create_directories(dir.path() / "Team");
  auto shared = gbtest::in_queue([&] { return db->register_folder((dir.path() / "Team").string(), "shared"); }).value();
  auto user = gbtest::in_queue([&] { return db->register_folder("/no/such/b-user", "user"); }).value();
  gbtest::in_queue([&] { return db->register_folder("/usr/share/fonts", "system"); }).value();
  // Two rows whose family names differ only in case: the shared folder's count below is 1.
  gbtest::insert_face(*db, {.family = "Inter", .folder_id = shared});
  gbtest::insert_face(*db, {.family = "INTER", .folder_id = shared});
  // Each list holds only folders of its own kind, so the system folder appears in neither; "name"
  // is the last path component and "missing" tells whether the path exists.
  EXPECT_EQ(call("shared_libraries", Json::object()),
            "[{\"id\":" + std::to_string(shared) + ",\"path\":\"" + (dir.path() / "Team").string() +
                "\",\"kind\":\"shared\",\"name\":\"Team\",\"count\":1,\"missing\":false}]");
  EXPECT_EQ(call("folders", Json::object()),
            "[{\"id\":" + std::to_string(user) +
                ",\"path\":\"/no/such/b-user\",\"kind\":\"user\",\"name\":\"b-user\",\"count\":0,\"missing\":true}]");
}

TEST_F(FileCommands, PendingDocumentsAreTakenOnce) {
  EXPECT_EQ(call("take_pending_documents", Json::object()), "[]");
  // Appended paths come back in the order they were added, with their case kept, and the second
  // take finds the list empty.
  commands::pending_docs_of(app)->append({"/a/Poster.PDF", "/b/x.idml"});
  EXPECT_EQ(call("take_pending_documents", Json::object()), R"(["/a/Poster.PDF","/b/x.idml"])");
  EXPECT_EQ(call("take_pending_documents", Json::object()), "[]");
}

TEST(DocumentPath, ByExtensionInAnyCase) {
  // Each string's extension is matched in any case: ".pdf" alone or a trailing dot gives no
  // extension, a trailing slash still counts the last component, and the literal is split after
  // \xff so that "df" is not read as more hex digits.
  const std::pair<const char*, bool> cases[] = {
      {"/a/Poster.PDF", true},
      {"Board.Sketch", true},
      {"/x/layout.idml", true},
      {"y.XD", true},
      {"/a/.pdf", false},
      {"/a/file.pdf.", false},
      {"/a/pdf", false},
      {"/a/..", false},
      {"/", false},
      {"", false},
      {"/a/font.ttf", false},
      {"/a/b.pdf/", true},
      {"/a/x.p\xff"
       "df",
       false},
      {"/a/x.pdfx", false},
  };
  for (auto [path, want] : cases) EXPECT_EQ(docscan::is_document_path(path), want) << path;
}

// The first argument is the program's own path and is skipped; paths that do not exist, and empty
// ones, are dropped, while existing files and folders are kept in order.
TEST(LaunchPaths, OnlyExistingArgumentsAfterTheProgram) {
  gbtest::TempDir d;
  write_file(d.path() / "doc.pdf", 1);
  const std::string doc = (d.path() / "doc.pdf").string();
  EXPECT_TRUE(collect_launch_paths({doc}).empty());  // the program's own path
  EXPECT_EQ(collect_launch_paths({"glyphbarn", "/no/such.pdf", doc, "", d.path().string()}),
            (std::vector<std::string>{doc, d.path().string()}));
}

TEST(ManagedFiles, DeletesOnlyInsideTheRootAndEmptyParents) {
  gbtest::TempDir d;
  const fs::path root = d.path() / "Library";
  write_file(root / "Inter" / "a.ttf", 1);
  write_file(root / "Lora" / "b.ttf", 1);
  write_file(root / "Lora" / "c.ttf", 1);
  write_file(root / "top.ttf", 1);
  // Library2 starts with the same characters as the root, so the containment check must compare
  // whole path components, not text.
  write_file(d.path() / "Library2" / "d.ttf", 1);  // a sibling sharing the root's prefix
  write_file(d.path() / "user" / "e.ttf", 1);
  // The list also holds a path that leaves the root through "..", and a file that does not exist;
  // neither stops the other deletions.
  library::remove_managed_files(
      platform::system_env(), root,
      {(root / "Inter" / "a.ttf").string(), (root / "Lora" / "b.ttf").string(), (root / "top.ttf").string(),
       (d.path() / "Library2" / "d.ttf").string(), (root / "Lora" / ".." / ".." / "user" / "e.ttf").string(),
       (root / "gone.ttf").string()});
  // Inter lost its only file and its folder went with it, while Lora still holds c.ttf and stays.
  EXPECT_FALSE(fs::exists(root / "Inter"));  // emptied folder removed
  EXPECT_FALSE(fs::exists(root / "Lora" / "b.ttf"));
  EXPECT_TRUE(fs::exists(root / "Lora" / "c.ttf"));
  EXPECT_FALSE(fs::exists(root / "top.ttf"));
  EXPECT_TRUE(fs::is_directory(root));  // the root itself stays
  EXPECT_TRUE(fs::exists(d.path() / "Library2" / "d.ttf"));
  EXPECT_TRUE(fs::exists(d.path() / "user" / "e.ttf"));
}

namespace {
// Counts print requests and fails each one with `error` when it is set, after counting it.
struct RecordingWindow : platform::WindowShell {
  int prints = 0;
  std::optional<std::string> error;
  std::expected<void, std::string> print_window() override {
    ++prints;
    if (error) return std::unexpected(*error);
    return {};
  }
  std::string restart() override { return "no restart in tests"; }
  void on_before_restart(std::function<void()>) override {}
  void quit() override {}
};
}  // namespace

TEST_F(FileCommands, PrintWindowThroughTheShell) {
  // With no window shell managed, the command fails before anything is printed.
  EXPECT_EQ(call("print_window", Json::object()).error(), "current webview is not a WebviewWindow");
  auto window = std::make_shared<RecordingWindow>();
  app.manage<platform::WindowShell>(window);
  EXPECT_EQ(call("print_window", Json::object()), "null");
  window->error = "printing failed";
  EXPECT_EQ(call("print_window", Json::object()).error(), "printing failed");
  // 2: the first call never reached this shell, and the failed one is counted as well.
  EXPECT_EQ(window->prints, 2);
}
