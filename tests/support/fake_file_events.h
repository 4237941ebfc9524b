#pragma once
// A file-event service for tests: records watch/unwatch calls, refuses roots whose path holds
// "missing", throws for roots whose path holds "throws", reports changes on request and hands out
// scripted re-armed roots.
// Inject it with `app.manage<glyphbarn_lib::platform::FileEvents>(fake)`.
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_events.h"

namespace gbtest {

class FakeFileEvents : public glyphbarn_lib::platform::FileEvents {
 public:
  void set_handler(Handler h) override {
    std::lock_guard lock(mutex_);
    handler_ = std::move(h);
  }
  std::expected<void, std::string> watch(const std::string& root, glyphbarn_lib::platform::FollowLinks links) override {
    std::unique_lock lock(mutex_);
    calls_.push_back("watch " + root);
    links_.push_back(links);
    released_.wait(lock, [&] { return !held_; });
    if (root.find("missing") != std::string::npos)
      return std::unexpected(std::string("No such file or directory (os error 2)"));
    if (root.find("throws") != std::string::npos) throw std::runtime_error("the watch itself failed");
    return {};
  }
  void unwatch(const std::string& root) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("unwatch " + root);
  }
  std::vector<std::string> rearm_lost_roots() override {
    std::lock_guard lock(mutex_);
    return std::exchange(rearm_, {});
  }

  // Reports a changed path as the watcher's thread would.
  void change(const std::string& path) {
    Handler h;
    {
      std::lock_guard lock(mutex_);
      h = handler_;
    }
    if (h) h(path);
  }
  // The next rearm_lost_roots() answers these.
  void script_rearm(std::vector<std::string> roots) {
    std::lock_guard lock(mutex_);
    rearm_ = std::move(roots);
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The link rule of each watch call, in order.
  std::vector<glyphbarn_lib::platform::FollowLinks> links() const {
    std::lock_guard lock(mutex_);
    return links_;
  }
  // While held, watch() waits (a registration that takes long).
  void hold_watches(bool on) {
    {
      std::lock_guard lock(mutex_);
      held_ = on;
    }
    released_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  Handler handler_;
  std::condition_variable released_;
  bool held_ = false;
  std::vector<std::string> calls_;
  std::vector<glyphbarn_lib::platform::FollowLinks> links_;
  std::vector<std::string> rearm_;
};

}  // namespace gbtest
