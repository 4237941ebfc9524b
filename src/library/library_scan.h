#pragma once
// The library scan: brings the whole library in line with the disk and the font manager, at
// every start and on request. It walks the managed and download folders, restores the
// activation state, walks the folders browsed in place and the shared libraries (watching
// them), then the system's font folders, telling the page after each group.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/app_handle.h"
#include "library/writer.h"

namespace glyphbarn_lib::db {
struct FolderInfo;
}
namespace glyphbarn_lib {
struct Paths;
}

namespace glyphbarn_lib::library {

// Files handed to the font manager per call when activations are restored.
inline constexpr std::size_t kRestoreChunk = 200;

// The system's font folders, in scan order: /usr/share/fonts, /usr/local/share/fonts and
// $XDG_DATA_HOME/fonts (left out when no home folder is known). Our own activation entries in
// the last are never indexed (their names carry no font extension).
std::vector<std::filesystem::path> default_system_font_folders();

// Registered on the application handle to replace the system folders (tests).
struct SystemFontFolders {
  std::vector<std::filesystem::path> folders;
};

// Indexes one folder: (app, folder id, folder path, source label).
using ScanFolderFn = std::function<void(AppHandle&, std::int64_t, const std::filesystem::path&, const std::string&)>;

// The library's folder scan with the Db and font manager registered on `app`, holding `place`
// (see scan_folder).
void scan_registered_folder(AppHandle& app, std::int64_t folder_id, const std::filesystem::path& folder,
                            const std::string& source, StagedTicket place = {});

// The source label the library gives a folder's faces: "system" for system folders, "library"
// for the managed folder, the web source's id for a download folder, else "folder".
std::string folder_source_label(const Paths& paths, const db::FolderInfo& folder);

// How long each step of a scan took, for the start's log line.
struct ScanSteps {
  std::chrono::steady_clock::duration managed{}, restore{}, browsed{}, system{}, checkpoint{};
};

// The scan, in order, on the calling thread; with `steps`, the time of each step goes there.
// It holds one place among the writes from its start: `place` (the ticket of the command that
// asked for it), else one opened when it begins. Every folder's scan (scan_registered_folder
// when `scan` is empty) and every shared library's sync holds that place, so a family removed
// after it is not brought back by any of them.
void scan_library(AppHandle& app, const ScanFolderFn& scan = {}, ScanSteps* steps = nullptr, StagedTicket place = {});

// A store's temporary file older than this is left over from a stopped import; a younger one may
// be the write of another running instance.
inline constexpr std::chrono::seconds kStaleTemporaryAge = std::chrono::hours(1);

// Removes the stale store temporaries of the managed folders (the library folder and the
// download folders). Returns the number removed.
std::size_t remove_stale_temporaries(const Paths& paths, std::chrono::system_clock::time_point now);

// The start's scan in the background: scan_library, then remove_stale_temporaries. With
// `place`, a ticket the start took before the font manager's start-up sweep, every folder's scan
// holds it: the walks then run beside the sweep instead of waiting for it in the queue.
void spawn_start_scan(AppHandle& app, StagedTicket place = {});

// Starts scan_library in the background and returns at once; nobody waits for it. It runs on a
// thread of the blocking pool, so a headless handle that shuts down waits for it to end. With
// `place` (the ticket of the command that asked), the scan holds it until it ends.
void spawn_library_scan(AppHandle& app, StagedTicket place = {});

}  // namespace glyphbarn_lib::library
