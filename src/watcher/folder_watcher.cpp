#include "watcher/folder_watcher.h"

#include <pthread.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/runtime.h"
#include "db/db.h"
#include "library/scan.h"
#include "util/files.h"
#include "util/log.h"

namespace glyphbarn_lib::watcher {

std::optional<std::int64_t> match_root(const std::map<std::string, std::int64_t>& roots, std::string_view path) {
  for (const auto& [dir, id] : roots)
    if (util::path_within(path, dir)) return id;
  return std::nullopt;
}

FolderWatcher::FolderWatcher(std::shared_ptr<platform::FileEvents> fs, LinkRule links)
    : links_(std::move(links)),
      fs_watcher_(std::move(fs)),
      roots_(std::make_shared<WatchedRoots>()),
      changes_(std::make_shared<util::Channel<std::string>>()) {
  if (!fs_watcher_) return;
  // The handler owns the sending end; once the channel is closed, changes are dropped.
  fs_watcher_->set_handler([changes = changes_](std::string path) { changes->send(std::move(path)); });
  try {
    registrar_ = std::thread([this] { run_guarded("folder-watch-add", [this] { run_registrations(); }); });
  } catch (const std::system_error& e) {
    throw std::runtime_error(std::string("spawn folder watcher: ") + e.what());
  }
  pthread_setname_np(registrar_.native_handle(), "folder-watch-add");
}

FolderWatcher::~FolderWatcher() {
  if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) thread_.detach();
  stop();
  if (fs_watcher_) fs_watcher_->set_handler(nullptr);
}

void FolderWatcher::stop() {
  stop_registrations();
  changes_->close();
  if (thread_.joinable()) thread_.join();
}

void FolderWatcher::stop_registrations() {
  {
    std::lock_guard lock(queue_mutex_);
    closing_ = true;
  }
  queue_changed_.notify_all();
  if (registrar_.joinable()) registrar_.join();
}

void FolderWatcher::watch(std::int64_t id, std::string path, bool rescan_when_watched) {
  ask({true, id, std::move(path), rescan_when_watched});
}

bool FolderWatcher::watch_if_new(std::int64_t id, std::string path, bool rescan_when_watched) {
  return ask({true, id, std::move(path), rescan_when_watched}, true);
}

void FolderWatcher::unwatch(const std::string& path) { ask({false, 0, path, false}); }

// The roots change and the registration is queued under one hold of the queue's lock, so the
// roots and the watches registered end up alike when two threads watch and unwatch one folder.
bool FolderWatcher::ask(Registration registration, bool only_new) {
  {
    std::lock_guard lock(queue_mutex_);
    {
      std::lock_guard roots_lock(roots_->mutex);
      if (only_new && roots_->map.contains(registration.path)) return false;
      if (registration.watch)
        roots_->map.insert_or_assign(registration.path, registration.id);
      else
        roots_->map.erase(registration.path);
    }
    if (!fs_watcher_ || closing_ || registrar_ended_) return true;
    queue_.push_back(std::move(registration));
    ++asked_;
  }
  queue_changed_.notify_all();
  return true;
}

void FolderWatcher::wait_registered() {
  std::unique_lock lock(queue_mutex_);
  const std::uint64_t target = asked_;
  queue_changed_.wait(lock, [&] { return registered_ >= target || closing_ || registrar_ended_; });
}

// The body of "folder-watch-add": makes the registrations one after another, in the order they
// were asked for. A watch walks the folder's whole tree, which may take long; only this thread
// waits for it. A registration that fails by an exception is logged and counts as made; and
// however the thread ends, its waiters are released.
void FolderWatcher::run_registrations() {
  struct Ended {
    FolderWatcher& self;
    ~Ended() {
      {
        std::lock_guard lock(self.queue_mutex_);
        self.registrar_ended_ = true;
      }
      self.queue_changed_.notify_all();
    }
  } ended{*this};
  for (;;) {
    Registration next;
    {
      std::unique_lock lock(queue_mutex_);
      queue_changed_.wait(lock, [&] { return closing_ || !queue_.empty(); });
      if (closing_) return;
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    run_guarded("folder watch registration", [&] { register_one(next); });
    {
      std::lock_guard lock(queue_mutex_);
      ++registered_;
    }
    queue_changed_.notify_all();
  }
}

void FolderWatcher::register_one(const Registration& next) {
  bool watched = false;
  if (next.watch) {
    // The link rule is looked up before the watcher's lock is taken (it may read the library).
    const platform::FollowLinks links = links_ ? links_(next.id) : platform::FollowLinks::InsideRoot;
    std::lock_guard lock(fs_mutex_);
    auto r = fs_watcher_->watch(next.path, links);
    if (!r) log::get("glyphbarn_lib::watcher")->warn("can't watch {}: {}", next.path, r.error());
    watched = r.has_value();
  } else {
    std::lock_guard lock(fs_mutex_);
    fs_watcher_->unwatch(next.path);
  }
  if (watched && next.rescan) changes_->send(next.path);
}

std::vector<std::string> FolderWatcher::rearm_lost_roots() {
  std::lock_guard lock(fs_mutex_);
  if (!fs_watcher_) return {};
  return fs_watcher_->rearm_lost_roots();
}

void FolderWatcher::run_loop(AppHandle& app, WatcherOptions options) {
  using Clock = std::chrono::steady_clock;
  std::vector<std::int64_t> pending;  // first-hit order, no duplicates
  auto add_pending = [&](std::int64_t id) {
    if (std::find(pending.begin(), pending.end(), id) == pending.end()) pending.push_back(id);
  };
  for (;;) {
    const auto deadline = Clock::now() + options.quiet;
    std::string path;
    auto got = changes_->recv_until(deadline, path);
    if (got == util::Channel<std::string>::Wait::Closed) return;
    if (got == util::Channel<std::string>::Wait::Item) {
      std::lock_guard lock(roots_->mutex);
      if (auto id = match_root(roots_->map, path)) add_pending(*id);
      continue;  // every path, matched or not, starts a new quiet period
    }

    // Quiet period over. Roots that lost their watch (deleted, moved, unmounted) and exist
    // again are watched anew and rescanned once, since their files came without events.
    for (const auto& root : rearm_lost_roots()) {
      std::lock_guard lock(roots_->mutex);
      if (auto it = roots_->map.find(root); it != roots_->map.end()) add_pending(it->second);
    }
    if (pending.empty()) continue;
    std::vector<std::int64_t> ids;
    ids.swap(pending);
    {
      // A folder unwatched meanwhile (removed) is not rescanned.
      std::lock_guard lock(roots_->mutex);
      std::erase_if(ids, [&](std::int64_t id) {
        return std::none_of(roots_->map.begin(), roots_->map.end(),
                            [&](const auto& entry) { return entry.second == id; });
      });
    }
    for (auto id : ids) {
      run_guarded("folder rescan", [&] {
        if (options.rescan)
          options.rescan(app, id);
        else
          rescan_watched_folder(app, id);
      });
    }
  }
}

std::shared_ptr<FolderWatcher> start_folder_watcher(AppHandle& app, WatcherOptions options) {
  std::shared_ptr<platform::FileEvents> fs = app.try_state<platform::FileEvents>();
  if (!fs) {
    auto made = platform::make_inotify_file_events();
    if (made)
      fs = std::move(*made);
    else
      log::get("glyphbarn_lib::watcher")->warn("file-system watcher unavailable: {}", made.error());
  }
  // A folder's links are followed as its scan follows them.
  LinkRule links = [&app](std::int64_t id) {
    auto db = app.try_state<db::Db>();
    if (!db) return platform::FollowLinks::InsideRoot;
    return library::folder_link_scope(*db, id) == library::LinkScope::Anywhere ? platform::FollowLinks::Anywhere
                                                                               : platform::FollowLinks::InsideRoot;
  };
  auto watcher = std::make_shared<FolderWatcher>(std::move(fs), std::move(links));
  try {
    FolderWatcher* self = watcher.get();
    watcher->thread_ = std::thread([self, &app, options = std::move(options)] {
      run_guarded("folder-watch", [&] { self->run_loop(app, options); });
    });
  } catch (const std::system_error& e) {
    throw std::runtime_error(std::string("spawn folder watcher: ") + e.what());
  }
  pthread_setname_np(watcher->thread_.native_handle(), "folder-watch");
  return watcher;
}

}  // namespace glyphbarn_lib::watcher
