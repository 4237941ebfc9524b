#pragma once
// Headless application handle for tests: records every event, keeps a main-thread queue that
// the test drains, and owns a private runtime. Also a temporary HOME with XDG folders, so no
// test ever touches the real user's folders.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app_handle.h"
#include "util/json.h"

namespace gbtest {

struct RecordedEvent {
  std::string name;
  glyphbarn_lib::util::json::Json payload;
};

class TestApp : public glyphbarn_lib::AppHandle {
 public:
  TestApp();
  ~TestApp() override;

  void post_main(std::function<void()> fn) override;
  bool on_main_thread() const override;

  // Runs queued main-thread work on the calling thread (which counts as the main thread)
  // until the queue is empty. Returns the number of items run.
  int drain();
  // Drains repeatedly until `done()` holds or the timeout passes; returns done().
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20));

  std::vector<RecordedEvent> events() const;
  std::vector<RecordedEvent> events_named(const std::string& name) const;
  void clear_events();

 protected:
  void deliver_event(std::string name, std::string payload_json) override;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<RecordedEvent> events_;
  std::thread::id main_thread_;
};

// A temporary folder set as HOME with XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and
// XDG_RUNTIME_DIR inside it; the previous environment comes back on destruction.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data() const { return root_ / "data"; }
  std::filesystem::path config() const { return root_ / "config"; }
  std::filesystem::path cache() const { return root_ / "cache"; }
  std::filesystem::path runtime() const { return root_ / "runtime"; }

 private:
  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A fresh empty temporary folder, removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::filesystem::path fixture(const std::string& name);  // tests/fixtures/<name>

// Every file below `dir` (hidden ones included), relative to it, sorted; empty when `dir` is absent.
std::vector<std::string> tree(const std::filesystem::path& dir);

}  // namespace gbtest
