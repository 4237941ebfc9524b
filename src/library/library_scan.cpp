#include "library/library_scan.h"

#include <pthread.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <utility>

#include <tbb/parallel_for.h>

#include "core/paths.h"
#include "db/db.h"
#include "library/activation.h"
#include "library/library_hooks.h"
#include "library/scan.h"
#include "library/store.h"
#include "library/writer.h"
#include "platform/font_manager.h"
#include "platform/system_env.h"
#include "util/files.h"
#include "util/log.h"

namespace glyphbarn_lib::library {
namespace fs = std::filesystem;

namespace {

bool is_existing_directory(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);  // links followed
}

// Whether the file at `path` can be examined (links followed). A path holding NUL names no file.
bool file_present(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Rows the library's connection has written so far: unchanged over a step, the step changed no
// face.
std::int64_t written_rows(db::Db& db) {
  return db.with([](db::Connection& c) { return c.total_changes(); });
}

std::vector<db::FolderInfo> folders_of_kind(db::Db& db, std::string_view kind) {
  auto list = db.folder_rows(kind);
  return list ? std::move(*list) : std::vector<db::FolderInfo>{};
}

void restore_activations(AppHandle& app, db::Db& db) {
  auto active = db.active_paths();
  if (!active) return;
  auto font_manager = app.try_state<platform::FontManager>();
  // With thousands active these looks are the step. The font manager answers them at once: it
  // swept its registrations just before and takes what it found there. A registration that
  // holds names a file that is there; only the others are looked for, side by side.
  const std::vector<int> scopes = font_manager ? font_manager->scopes_of(*active) : std::vector<int>{};
  enum class Found : unsigned char { Registered, Unknown, Missing };
  std::vector<Found> found(active->size());
  tbb::parallel_for(std::size_t(0), active->size(), [&](std::size_t i) {
    if (font_manager && scopes[i] != platform::kScopeNone) {
      found[i] = Found::Registered;
      return;
    }
    found[i] = file_present((*active)[i]) ? Found::Unknown : Found::Missing;
  });
  std::vector<std::string> missing, unknown;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (found[i] == Found::Missing) missing.push_back(std::move((*active)[i]));
    if (found[i] == Found::Unknown) unknown.push_back(std::move((*active)[i]));
  }
  (void)db.set_active_paths(missing, false);  // a vanished file is flagged off, not unregistered

  if (!font_manager) return;
  for (std::size_t i = 0; i < unknown.size(); i += kRestoreChunk) {
    std::vector<std::string> chunk(unknown.begin() + i, unknown.begin() + std::min(unknown.size(), i + kRestoreChunk));
    (void)register_font_files(*font_manager, chunk, platform::kScopePersistent);
  }
}

}  // namespace

std::vector<fs::path> default_system_font_folders() {
  std::vector<fs::path> out{"/usr/share/fonts", "/usr/local/share/fonts"};
  if (auto data = xdg_data_home()) out.push_back(*data / "fonts");
  return out;
}

void scan_registered_folder(AppHandle& app, std::int64_t folder_id, const fs::path& folder, const std::string& source,
                            StagedTicket place) {
  auto db = app.state<db::Db>();
  auto font_manager = app.try_state<platform::FontManager>();
  (void)scan_folder(*db, writer_of(app), folder_id, folder, source, font_manager.get(), platform::env_of(app),
                    std::move(place));
}

std::string folder_source_label(const Paths& paths, const db::FolderInfo& folder) {
  if (folder.kind == db::kFolderSystem) return "system";
  if (folder.kind == db::kFolderLibrary) {
    if (folder.id == paths.library_folder_id) return "library";
    for (const auto& [source, dir] : paths.source_dirs)
      if (dir.second == folder.id) return source;
    return "library";
  }
  return "folder";
}

void scan_library(AppHandle& app, const ScanFolderFn& scan_fn, ScanSteps* steps, StagedTicket place) {
  auto db = app.state<db::Db>();
  auto paths = app.state<Paths>();
  // Families removed from here on stay out, whichever folder holds their files.
  if (!place) place = writer_of(app).stage();
  auto scan = [&](AppHandle& a, std::int64_t id, const fs::path& folder, const std::string& source) {
    if (scan_fn)
      scan_fn(a, id, folder, source);
    else
      scan_registered_folder(a, id, folder, source, place);
  };
  const std::int64_t written_at_start = written_rows(*db);
  ScanSteps unused;
  ScanSteps& took = steps ? *steps : unused;
  auto mark = std::chrono::steady_clock::now();
  auto step = [&mark](std::chrono::steady_clock::duration& into) {
    const auto now = std::chrono::steady_clock::now();
    into = now - mark;
    mark = now;
  };

  // Managed folders: the library, then the web sources' download folders.
  scan(app, paths->library_folder_id, paths->library_dir, "library");
  for (const auto& [source, dir] : paths->source_dirs) scan(app, dir.second, dir.first, source);
  notify_faces_changed(app);
  emit_fonts_changed(app);
  step(took.managed);

  // Flags and registrations change in the writer's queue, after what was sent before.
  writer_of(app).run([&] { restore_activations(app, *db); });
  step(took.restore);

  // Folders browsed in place, then shared libraries. One that is not there now (a drive not
  // mounted) is neither scanned nor watched, so its rows and flags stay.
  auto user = folders_of_kind(*db, db::kFolderUser);
  auto shared = folders_of_kind(*db, db::kFolderShared);
  const std::int64_t written_before = written_rows(*db);
  for (const auto* list : {&user, &shared}) {
    for (const auto& folder : *list) {
      if (!is_existing_directory(folder.path)) continue;
      scan(app, folder.id, folder.path, "folder");
      notify_folder_scanned(app, folder, place.id());  // shared libraries read, folders watched
    }
  }
  // The notice rebuilds what follows the faces from every row: after folders that changed no
  // row, what the first notice built still holds.
  if (written_rows(*db) != written_before) notify_faces_changed(app);
  emit_fonts_changed(app);
  step(took.browsed);

  // System folders (not in the auto-activation index, so no refresh).
  auto injected = app.try_state<SystemFontFolders>();
  for (const auto& dir : injected ? injected->folders : default_system_font_folders()) {
    if (!is_existing_directory(dir)) continue;
    auto id = writer_of(app).run([&] { return db->register_folder(util::path_text(dir), db::kFolderSystem); });
    if (!id) continue;
    scan(app, *id, dir, "system");
  }
  emit_fonts_changed(app);
  step(took.system);

  // The rows of a large scan (a first start over many files) would otherwise stay in the
  // database's log, which the next start reads again before its scan can read them.
  if (written_rows(*db) != written_at_start)
    if (auto r = db->checkpoint_log(); !r) log::get()->info("the library's log stays for now: {}", r.error());
  step(took.checkpoint);
}

std::size_t remove_stale_temporaries(const Paths& paths, std::chrono::system_clock::time_point now) {
  std::size_t removed = remove_stale_store_temporaries(paths.library_dir, kStaleTemporaryAge, now);
  for (const auto& [source, dir] : paths.source_dirs)
    removed += remove_stale_store_temporaries(dir.first, kStaleTemporaryAge, now);
  if (removed > 0) log::get()->info("removed {} temporary files and empty folders left by stopped imports", removed);
  return removed;
}

namespace {

// CPU time of a clock (the process's, or one thread's), zero when it cannot be read.
std::chrono::nanoseconds cpu_time(clockid_t clock) {
  timespec t{};
  if (::clock_gettime(clock, &t) != 0) return {};
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

}  // namespace

void spawn_start_scan(AppHandle& app, StagedTicket place) {
  // The thread that starts the scan (the window's main thread at start-up) goes on with the
  // window's own start meanwhile: the log says how much CPU it and the whole process used
  // during the scan, beside the scan's own steps.
  clockid_t starter = CLOCK_THREAD_CPUTIME_ID;
  if (::pthread_getcpuclockid(::pthread_self(), &starter) != 0) starter = CLOCK_THREAD_CPUTIME_ID;
  app.runtime().spawn_blocking([&app, starter, place = std::move(place)] {
    const auto started = std::chrono::steady_clock::now();
    const auto process_cpu = cpu_time(CLOCK_PROCESS_CPUTIME_ID);
    const auto starter_cpu = starter == CLOCK_THREAD_CPUTIME_ID ? std::chrono::nanoseconds{} : cpu_time(starter);
    ScanSteps steps;
    scan_library(app, {}, &steps, place);
    auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    const auto took = std::chrono::steady_clock::now() - started;
    const auto starter_used =
        starter == CLOCK_THREAD_CPUTIME_ID ? std::chrono::nanoseconds{} : cpu_time(starter) - starter_cpu;
    log::get("glyphbarn_lib::library")
        ->info(
            "start scan finished in {:.0f} ms: managed folders {:.0f} ms, restore {:.0f} ms, browsed folders {:.0f} "
            "ms, system folders {:.0f} ms, log checkpoint {:.0f} ms; meanwhile the process used {:.0f} ms of CPU, "
            "the thread that started the scan {:.0f} ms",
            ms(took), ms(steps.managed), ms(steps.restore), ms(steps.browsed), ms(steps.system), ms(steps.checkpoint),
            ms(cpu_time(CLOCK_PROCESS_CPUTIME_ID) - process_cpu), ms(starter_used));
    // What stopped imports left: hidden temporaries no scan reads, and family folders they left
    // empty. Looking for them opens every family folder, so it comes after the library is read.
    remove_stale_temporaries(*app.state<Paths>(), platform::env_of(app).now());
  });
}

void spawn_library_scan(AppHandle& app, StagedTicket place) {
  app.runtime().spawn_blocking([&app, place = std::move(place)] { scan_library(app, {}, nullptr, place); });
}

}  // namespace glyphbarn_lib::library
