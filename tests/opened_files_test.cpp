// Files handed to the running application, the launch hand-over, and the withdrawal of the
// library's activations when the application ends.
#include <gtest/gtest.h>

#include <fstream>

#include "app/exit_handling.h"
#include "app/opened_files.h"
#include "support/library_app.h"
#include "support/library_rows.h"
#include "util/json.h"

namespace fs = std::filesystem;
using namespace glyphbarn_lib;
using util::json::Json;

namespace {

// Creates any missing parent folders, writes a one-line PDF header so the file exists and is not
// empty, and returns the path so callers can use it inline.
fs::path touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "%PDF-1.4\n";
  return p;
}

// Counts only rows whose source is 'library', which leaves out system and folder fonts.
std::int64_t library_faces(gbtest::LibraryApp& lib) {
  return lib.count("SELECT count(*) FROM font WHERE source = 'library'");
}

}  // namespace

// A document whose extension is upper case (.IDML) is still taken as a document. It is announced
// once, with the payload being a JSON array of its path, and is also kept as pending. The font
// file goes to the import instead, which ends on its own schedule.
TEST(OpenedPaths, DocumentsArePendingAndAnnouncedOtherFilesImported) {
  gbtest::LibraryApp lib;
  auto doc = touch(lib.root / "in" / "Brochure.IDML");
  auto font = lib.root / "in" / "Inter.ttf";
  fs::copy_file(gbtest::fixture("store/inter-v1.ttf"), font);

  handle_opened_paths(lib.app, {doc, font});
  ASSERT_EQ(lib.app.events_named("open-documents").size(), 1u);
  EXPECT_EQ(lib.app.events_named("open-documents")[0].payload, Json::array({doc.string()}));
  ASSERT_TRUE(lib.app.pump_until([&] { return !lib.app.events_named("fonts://changed").empty(); }));
  EXPECT_EQ(library_faces(lib), 1);

  // The page takes the list once; a second take is empty.
  EXPECT_EQ(lib.call("take_pending_documents", Json::object()), CommandResult("[\"" + doc.string() + "\"]"));
  // Taking the list empties it, so the page cannot open the same documents twice.
  EXPECT_EQ(lib.call("take_pending_documents", Json::object()), CommandResult("[]"));
}

// A folder is searched below its top level (deep/Two.ttc). A file whose whole name is ".pdf" is
// not treated as a PDF document. Calling with an empty list emits nothing and queues nothing.
TEST(OpenedPaths, FoldersAndDotNamesGoToTheImportEmptyListsDoNothing) {
  gbtest::LibraryApp lib;
  auto folder = lib.root / "dropped";
  fs::create_directories(folder / "deep");
  fs::copy_file(gbtest::fixture("store/collection.ttc"), folder / "deep" / "Two.ttc");
  auto dot_pdf = touch(lib.root / ".pdf");

  handle_opened_paths(lib.app, {});
  handle_opened_paths(lib.app, {folder, dot_pdf});
  EXPECT_TRUE(lib.app.events_named("open-documents").empty());
  EXPECT_TRUE(commands::pending_docs_of(lib.app)->take().empty());
  ASSERT_TRUE(lib.app.pump_until([&] { return !lib.app.events_named("fonts://changed").empty(); }));
  // Two faces are expected from the one .ttc file in the nested folder.
  EXPECT_EQ(library_faces(lib), 2);
}

// The collected list keeps only the existing PDF; the missing file and the program path in argv[0]
// are dropped.
TEST(OpenedPaths, LaunchArgumentsAreHandedOverAfterTheDelay) {
  gbtest::LibraryApp lib;
  auto pdf = touch(lib.root / "Menu.pdf");
  auto missing = lib.root / "Gone.pdf";
  const std::vector<std::string> argv{"/opt/glyphbarn/glyphbarn", missing.string(), pdf.string()};
  EXPECT_EQ(collect_launch_paths(argv), std::vector<std::string>{pdf.string()});

  // With a 20 ms delay, nothing is announced yet right after spawning. Pumping the loop lets the
  // delayed task run and fill the pending list.
  spawn_open_documents_task(lib.app, collect_launch_paths(argv), std::chrono::milliseconds(20));
  EXPECT_TRUE(lib.app.events_named("open-documents").empty()) << "handed over only after the delay";
  ASSERT_TRUE(lib.app.pump_until([&] { return !lib.app.events_named("open-documents").empty(); }));
  EXPECT_EQ(commands::pending_docs_of(lib.app)->take(), std::vector<std::string>{pdf.string()});
}

namespace {

// One exit scenario: name becomes the test name, keep_active sets the quit setting, active_files
// is how many library faces start registered, and chunks lists the expected unregister batch
// sizes.
struct ExitCase {
  const char* name;
  bool keep_active;
  int active_files;
  std::vector<std::size_t> chunks;  // sizes of the unregister calls, in order
};

}  // namespace

class ExitWithdrawal : public ::testing::TestWithParam<ExitCase> {};

// Each library face is inserted as active and given persistent scope in the font manager, so the
// withdrawal has something to release.
TEST_P(ExitWithdrawal, UnregistersInChunksAndClearsOnlyWhatIsGone) {
  const auto& c = GetParam();
  settings::Settings s;
  s.keep_active_on_quit = c.keep_active;
  gbtest::LibraryApp lib(s);
  std::vector<std::string> paths;
  for (int i = 0; i < c.active_files; ++i) {
    auto path = (lib.paths->library_dir / ("F" + std::to_string(i) + ".ttf")).string();
    gbtest::insert_face(*lib.db, {.family = "F" + std::to_string(i), .path = path, .active = true});
    lib.fm->set_scope(path, platform::kScopePersistent);
    paths.push_back(path);
  }
  // System fonts are never withdrawn.
  gbtest::insert_face(*lib.db,
                      {.family = "Sys", .path = "/usr/share/fonts/sys.ttf", .source = "system", .active = true});
  lib.fm->set_scope("/usr/share/fonts/sys.ttf", platform::kScopePersistent);
  // A file the font manager refuses to release stays active, so it can be deactivated later.
  if (c.active_files > 0) lib.fm->refuse_unregister(paths.front());
  // Clears the calls made during setup, so only the withdrawal's own calls are recorded.
  lib.fm->clear_calls();

  // The withdrawal is expected to report success even though one file is refused.
  EXPECT_TRUE(withdraw_activations_at_exit(lib.app));

  // Every recorded call must be an unregister. Their sizes, in order, must equal chunks. For
  // example, 450 files give batches of 200, 200 and 50, while keep_active or zero files give no
  // calls at all.
  std::vector<std::size_t> sizes;
  for (const auto& call : lib.fm->calls()) {
    EXPECT_EQ(call.op, "unregister");
    sizes.push_back(call.paths.size());
  }
  EXPECT_EQ(sizes, c.chunks);
  // The system face keeps its scope and its active flag, because it appears in no batch.
  EXPECT_EQ(lib.fm->scope("/usr/share/fonts/sys.ttf"), platform::kScopePersistent);
  EXPECT_EQ(lib.count("SELECT active FROM font WHERE source = 'system'"), 1);
  const std::int64_t still_active = lib.count("SELECT count(*) FROM font WHERE active = 1 AND source != 'system'");
  // If activations are kept, every library row stays active. Otherwise only the refused file stays
  // active, still persistent in the font manager.
  if (c.keep_active) {
    EXPECT_EQ(still_active, c.active_files);
  } else {
    EXPECT_EQ(still_active, c.active_files > 0 ? 1 : 0);
    if (c.active_files > 0) {
      EXPECT_EQ(lib.fm->scope(paths.front()), platform::kScopePersistent);
    }
  }
  EXPECT_TRUE(lib.app.events().empty()) << "nothing is announced while ending";
}

// The lambda turns each case's name into the generated test name, e.g.
// Cases/ExitWithdrawal.UnregistersInChunksAndClearsOnlyWhatIsGone/FourHundredFifty.
INSTANTIATE_TEST_SUITE_P(Cases, ExitWithdrawal,
                         ::testing::Values(ExitCase{"KeepActive", true, 30, {}},
                                           ExitCase{"FourHundredFifty", false, 450, {200, 200, 50}},
                                           ExitCase{"NoneActive", false, 0, {}}),
                         [](const auto& info) { return std::string(info.param.name); });
