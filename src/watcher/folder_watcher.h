#pragma once
// Folders browsed in place and shared team libraries stay in step with the disk: changes inside
// a watched folder are collected on the thread "folder-watch", and once 1.2 s have passed
// without any change each affected folder is rescanned once, in the order of its first change.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/app_handle.h"
#include "library/library_scan.h"
#include "platform/file_events.h"
#include "util/channel.h"

namespace glyphbarn_lib::watcher {

// The watched folders: path (as watched, normally canonical) -> folder id.
struct WatchedRoots {
  std::mutex mutex;
  std::map<std::string, std::int64_t> map;
};

// The id of the first watched folder that holds `path`, if any.
std::optional<std::int64_t> match_root(const std::map<std::string, std::int64_t>& roots, std::string_view path);

struct WatcherOptions {
  // Time without any change before the pending folders are rescanned.
  std::chrono::nanoseconds quiet = std::chrono::milliseconds(1200);
  // What a rescan does for one folder id; rescan_watched_folder when empty.
  std::function<void(AppHandle&, std::int64_t)> rescan;
};

// Which folder links the watch of the folder with this id follows.
using LinkRule = std::function<platform::FollowLinks(std::int64_t id)>;

class FolderWatcher {
 public:
  // `fs` may be null (no watcher could be made): watch and unwatch then keep only the roots.
  // `links` gives each folder's link rule; without one no link out of a folder is followed.
  explicit FolderWatcher(std::shared_ptr<platform::FileEvents> fs, LinkRule links = {});
  ~FolderWatcher();
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  // Watches a folder recursively under `id`. The folder joins the roots at once; its watches
  // are registered on the thread "folder-watch-add", so the caller never waits for a walk of
  // the folder's tree. Watches and unwatches take effect in the order they were asked for. A
  // folder that cannot be watched is logged ("can't watch {}: {}") and stays among the roots,
  // receiving no events. With `rescan_when_watched`, the folder counts as changed once its
  // watch is in place, so a change made while it was being registered is not missed.
  void watch(std::int64_t id, std::string path, bool rescan_when_watched = false);
  // As watch, unless the folder is among the roots already: decided under the lock that adds it,
  // so of two calls at once for one folder exactly one answers true (it owns the watch).
  bool watch_if_new(std::int64_t id, std::string path, bool rescan_when_watched = false);
  // Stops watching the folder stored under `path` (it leaves the roots at once); errors are
  // ignored.
  void unwatch(const std::string& path);
  // Waits until every watch and unwatch asked for so far has been registered, or the thread
  // that registers them has ended (stopped, or ended by a fault).
  void wait_registered();

  std::shared_ptr<WatchedRoots> roots() const { return roots_; }

  // Ends "folder-watch" after the rescan in progress and waits for it. The application never
  // does this (the thread lives until the process ends); tests do before their handle goes.
  void stop();

 private:
  friend std::shared_ptr<FolderWatcher> start_folder_watcher(AppHandle& app, WatcherOptions options);
  void run_loop(AppHandle& app, WatcherOptions options);
  std::vector<std::string> rearm_lost_roots();

  struct Registration {
    bool watch = true;  // else unwatch
    std::int64_t id = 0;
    std::string path;
    bool rescan = false;
  };
  // Queues the registration; with `only_new`, only when a watch's folder is not among the roots
  // yet. Whether it was queued (or, without a file-event service, taken into the roots).
  bool ask(Registration registration, bool only_new = false);
  void register_one(const Registration& next);
  void run_registrations();
  void stop_registrations();

  LinkRule links_;
  // The registrations not yet made, in the order asked; held to add one (with the change of
  // the roots it goes with: the roots' lock is taken inside it, never the other way) or take one.
  std::mutex queue_mutex_;
  std::condition_variable queue_changed_;
  std::deque<Registration> queue_;
  std::uint64_t asked_ = 0, registered_ = 0;
  bool closing_ = false;
  bool registrar_ended_ = false;  // "folder-watch-add" returned: nothing more is registered
  std::thread registrar_;

  std::mutex fs_mutex_;
  std::shared_ptr<platform::FileEvents> fs_watcher_;
  std::shared_ptr<WatchedRoots> roots_;
  std::shared_ptr<util::Channel<std::string>> changes_;
  std::thread thread_;
};

// Creates the watcher (the file-event service registered in `app`, else inotify) and starts the
// thread "folder-watch". Throws std::runtime_error("spawn folder watcher: ...") when the thread
// cannot be created.
std::shared_ptr<FolderWatcher> start_folder_watcher(AppHandle& app, WatcherOptions options = {});

// Rescans one folder by id: nothing when the folder row is gone, the list cannot be read, or
// the folder's path is no longer an existing folder (an ejected drive keeps its rows); else
// scans it with the source the library gives it, re-reads a shared library's metadata,
// refreshes the auto-activation index and tells the page. The scan (scan_registered_folder when
// `scan` is empty) and the sync hold one place among the writes: `place` (the ticket of the
// command that asked), else one opened when the rescan begins.
void rescan_watched_folder(AppHandle& app, std::int64_t id, const library::ScanFolderFn& scan = {},
                           library::StagedTicket place = {});

}  // namespace glyphbarn_lib::watcher
