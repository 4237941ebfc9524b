#pragma once
// File-system change events for folders watched recursively. One watcher serves every watched
// folder ("root"); each change is reported as the path of the changed entry, spelled from the
// canonical form of the root it lies under, whatever the kind of change. The Linux backend uses
// inotify; tests inject a fake through the application handle.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace glyphbarn_lib::platform {

// Which folder links below a root are followed: every one (a folder browsed in place), or only
// those whose target lies inside the root (a shared folder, whose scan stays inside it too).
enum class FollowLinks { Anywhere, InsideRoot };

class FileEvents {
 public:
  using Handler = std::function<void(std::string path)>;

  virtual ~FileEvents() = default;

  // Sets where changed paths go; called once, before the first watch. The handler runs on the
  // watcher's own thread and must not call back into the watcher.
  virtual void set_handler(Handler handler) = 0;

  // Watches a folder and everything below it, following folder links as `links` says (also
  // those that appear later). The error is a short description, such as the operating system's
  // error text. A folder that could be watched only in part (the system's watch limit) stays
  // remembered as a root with what could be watched, and the limit is the error.
  virtual std::expected<void, std::string> watch(const std::string& root, FollowLinks links) = 0;

  // Stops watching a root (given as it was given to watch); unknown roots are ignored.
  virtual void unwatch(const std::string& root) = 0;

  // Roots whose folder was deleted, moved away or unmounted lose their watch; those that exist
  // again as folders are watched anew. Returns the roots re-armed by this call (as given to watch).
  virtual std::vector<std::string> rearm_lost_roots() = 0;
};

// The inotify watcher, with its reading thread; nullptr with the error when inotify is refused.
std::expected<std::unique_ptr<FileEvents>, std::string> make_inotify_file_events();

}  // namespace glyphbarn_lib::platform
