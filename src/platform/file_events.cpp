// Recursive folder watching on inotify. inotify watches one folder, not a tree, so every folder
// below a root gets a watch of its own: folder links are followed (all of them, or only those
// that stay inside the root, as the root's kind wants), and a folder reached again
// (a link loop, or a second link to the same folder) is not descended into, since the kernel
// hands back the same watch descriptor for the same folder. Folders that appear later are
// watched as they come, and whatever they already hold is reported; folders moved away or
// deleted are dropped. Nested or overlapping roots share the kernel's watch, counted per root.
#include "platform/file_events.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "util/files.h"
#include "util/log.h"

namespace glyphbarn_lib::platform {
namespace {

// Only changes of content and names. Opening, reading and closing a file unchanged are left
// out, or the rescan's own reads would wake the watcher again forever.
constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

std::string errno_text(int err) { return util::os_error_text(err); }

std::string canonical_path(const std::string& path, int& err) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) {
    err = errno;
    return {};
  }
  std::string out(resolved);
  std::free(resolved);
  return out;
}

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string join(const std::string& base, const std::string& name) {
  if (base == "/") return "/" + name;
  return base + "/" + name;
}

struct Root {
  std::string given;      // as the caller named it (the key for unwatch)
  std::string canonical;  // changed paths are spelled from here
  FollowLinks links = FollowLinks::Anywhere;
  bool lost = false;  // the folder itself was deleted, moved away or unmounted
  std::unordered_map<int, std::string> path_of_wd;
  std::map<std::string, int> wd_of_path;
};

class InotifyFileEvents final : public FileEvents {
 public:
  InotifyFileEvents(int fd, int wake_fd) : fd_(fd), wake_fd_(wake_fd) {
    reader_ = std::thread([this] { read_loop(); });
  }

  ~InotifyFileEvents() override {
    std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    if (reader_.joinable()) reader_.join();
    ::close(fd_);
    ::close(wake_fd_);
  }

  void set_handler(Handler handler) override {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }

  std::expected<void, std::string> watch(const std::string& given, FollowLinks links) override {
    std::lock_guard lock(mutex_);
    int err = 0;
    std::string canonical = canonical_path(given, err);
    if (canonical.empty()) return std::unexpected(errno_text(err));
    if (!is_directory(canonical)) return std::unexpected(errno_text(ENOTDIR));

    Root* root = find_root(given);
    if (!root) {
      roots_.push_back(std::make_unique<Root>());
      root = roots_.back().get();
      root->given = given;
    }
    root->canonical = canonical;
    root->links = links;
    root->lost = false;
    std::string error;
    rebuild(*root, error);
    if (!root->wd_of_path.count(canonical) && error.empty()) {
      // The folder could not be watched at all for a reason other than the watch limit.
      std::string text = last_error_.empty() ? errno_text(EACCES) : last_error_;
      drop_root(given);
      return std::unexpected(text);
    }
    if (!error.empty()) return std::unexpected(error);
    return {};
  }

  void unwatch(const std::string& given) override {
    std::lock_guard lock(mutex_);
    drop_root(given);
  }

  std::vector<std::string> rearm_lost_roots() override {
    std::lock_guard lock(mutex_);
    std::vector<std::string> rearmed;
    for (auto& root : roots_) {
      if (!root->lost) continue;
      int err = 0;
      std::string canonical = canonical_path(root->given, err);
      if (canonical.empty() || !is_directory(canonical)) continue;
      root->canonical = canonical;
      root->lost = false;
      std::string error;
      rebuild(*root, error);
      if (!root->wd_of_path.count(canonical) && error.empty()) {
        root->lost = true;  // still cannot be watched; try again later
        continue;
      }
      if (!error.empty()) log::get("glyphbarn_lib::watcher")->warn("can't watch {}: {}", root->given, error);
      rearmed.push_back(root->given);
    }
    return rearmed;
  }

 private:
  Root* find_root(const std::string& given) {
    for (auto& r : roots_)
      if (r->given == given) return r.get();
    return nullptr;
  }

  void drop_root(const std::string& given) {
    for (auto it = roots_.begin(); it != roots_.end(); ++it) {
      if ((*it)->given != given) continue;
      release_all(**it);
      roots_.erase(it);
      return;
    }
  }

  // Adds one folder to a root. Returns false when it is already part of the root (a link
  // loop or a second way to the same folder) or cannot be watched.
  bool add(Root& root, const std::string& path, std::string& error) {
    if (!error.empty()) return false;  // the watch limit was reached in this walk
    int wd = ::inotify_add_watch(fd_, path.c_str(), kMask);
    if (wd < 0) {
      if (errno == ENOSPC)
        error = errno_text(ENOSPC);
      else
        last_error_ = errno_text(errno);
      return false;
    }
    if (root.path_of_wd.count(wd)) return false;
    root.path_of_wd[wd] = path;
    root.wd_of_path[path] = wd;
    ++refs_[wd];
    return true;
  }

  // Whether the entry `path` (of the kind the listing gave) is a folder the root's watch goes
  // into: a folder, or a link to one that the root's rule lets it follow.
  static bool is_folder_to_follow(const Root& root, const std::string& path, unsigned char type) {
    if (type != DT_DIR && type != DT_LNK && type != DT_UNKNOWN) return false;
    bool link = type == DT_LNK;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::lstat(path.c_str(), &st) != 0) return false;
      if (S_ISDIR(st.st_mode)) return true;
      link = S_ISLNK(st.st_mode);
    }
    if (!link) return type == DT_DIR;
    if (root.links == FollowLinks::InsideRoot) {
      int err = 0;
      std::string target = canonical_path(path, err);
      if (target.empty() || !util::path_within(target, root.canonical)) return false;
    }
    return is_directory(path);
  }

  // Watches `start` and every folder below it for `root`; with `report`, every entry found is
  // reported as changed (a folder that just appeared may already hold files).
  void walk(Root& root, const std::string& start, bool report, std::string& error, std::vector<std::string>& out) {
    std::vector<std::string> stack;
    if (add(root, start, error)) stack.push_back(start);
    while (!stack.empty()) {
      std::string dir = std::move(stack.back());
      stack.pop_back();
      DIR* d = ::opendir(dir.c_str());
      if (!d) continue;
      while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        std::string child = join(dir, e->d_name);
        if (report) out.push_back(child);
        if (is_folder_to_follow(root, child, e->d_type) && add(root, child, error)) stack.push_back(child);
      }
      ::closedir(d);
    }
  }

  void release(int wd) {
    auto it = refs_.find(wd);
    if (it == refs_.end()) return;
    if (--it->second > 0) return;
    refs_.erase(it);
    ::inotify_rm_watch(fd_, wd);
  }

  void release_all(Root& root) {
    for (auto& [wd, path] : root.path_of_wd) release(wd);
    root.path_of_wd.clear();
    root.wd_of_path.clear();
  }

  // Walks the root afresh, keeping the kernel watches it still needs.
  void rebuild(Root& root, std::string& error) {
    std::vector<int> old;
    old.reserve(root.path_of_wd.size());
    for (auto& [wd, path] : root.path_of_wd) old.push_back(wd);
    for (int wd : old) ++refs_[wd];  // held while the walk re-adds them
    release_all(root);
    last_error_.clear();
    std::vector<std::string> unused;
    walk(root, root.canonical, false, error, unused);
    for (int wd : old) release(wd);
  }

  void drop_subtree(Root& root, const std::string& path) {
    std::vector<int> gone;
    auto self = root.wd_of_path.find(path);
    if (self != root.wd_of_path.end()) {
      gone.push_back(self->second);
      root.wd_of_path.erase(self);
    }
    std::string prefix = path + "/";
    for (auto it = root.wd_of_path.lower_bound(prefix);
         it != root.wd_of_path.end() && it->first.compare(0, prefix.size(), prefix) == 0;) {
      gone.push_back(it->second);
      it = root.wd_of_path.erase(it);
    }
    for (int wd : gone) {
      root.path_of_wd.erase(wd);
      release(wd);
    }
  }

  void lose(Root& root) {
    release_all(root);
    root.lost = true;
  }

  void handle(const inotify_event& ev, std::vector<std::string>& out) {
    if (ev.mask & IN_Q_OVERFLOW) {
      // Events were lost: every root counts as changed, and folders made meanwhile are picked up.
      for (auto& root : roots_) {
        if (root->lost) continue;
        out.push_back(root->canonical);
        std::string error;
        rebuild(*root, error);
      }
      return;
    }
    std::string name = ev.len ? std::string(ev.name) : std::string();
    const bool self_gone = ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED);
    for (auto& root : roots_) {
      auto found = root->path_of_wd.find(ev.wd);
      if (found == root->path_of_wd.end()) continue;
      std::string base = found->second;
      std::string path = name.empty() ? base : join(base, name);
      if (!(ev.mask == IN_IGNORED)) out.push_back(path);

      if (self_gone && name.empty()) {
        if (base == root->canonical) {
          lose(*root);
        } else if (ev.mask & (IN_IGNORED | IN_UNMOUNT)) {
          drop_subtree(*root, base);
        }
        continue;
      }
      if (ev.mask & (IN_DELETE | IN_MOVED_FROM)) {
        drop_subtree(*root, path);
      } else if (ev.mask & (IN_CREATE | IN_MOVED_TO)) {
        const bool dir = (ev.mask & IN_ISDIR) ? true : is_folder_to_follow(*root, path, DT_UNKNOWN);
        if (dir) {
          std::string error;
          walk(*root, path, true, error, out);
          if (!error.empty()) log::get("glyphbarn_lib::watcher")->warn("can't watch {}: {}", path, error);
        }
      }
    }
  }

  void read_loop() {
    alignas(inotify_event) char buf[64 * 1024];
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    for (;;) {
      int n = ::poll(fds, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      ssize_t len = ::read(fd_, buf, sizeof buf);
      if (len <= 0) {
        if (len < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return;
      }
      std::vector<std::string> out;
      Handler handler;
      {
        std::lock_guard lock(mutex_);
        for (char* p = buf; p < buf + len;) {
          auto* ev = reinterpret_cast<inotify_event*>(p);
          handle(*ev, out);
          p += sizeof(inotify_event) + ev->len;
        }
        handler = handler_;
      }
      if (!handler) continue;
      std::unordered_set<std::string> seen;
      for (auto& path : out)
        if (seen.insert(path).second) handler(std::move(path));
    }
  }

  int fd_;
  int wake_fd_;
  std::thread reader_;
  std::mutex mutex_;
  Handler handler_;
  std::vector<std::unique_ptr<Root>> roots_;
  std::unordered_map<int, int> refs_;  // kernel watch -> number of roots holding it
  std::string last_error_;
};

}  // namespace

std::expected<std::unique_ptr<FileEvents>, std::string> make_inotify_file_events() {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text(errno));
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(errno_text(err));
  }
  return std::unique_ptr<FileEvents>(new InotifyFileEvents(fd, wake));
}

}  // namespace glyphbarn_lib::platform
