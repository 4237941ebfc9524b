#pragma once
// Keeps fontconfig's caches of the registration folders current. Fontconfig keeps a cache of
// what each font folder holds; a folder changed since its cache was written is read again, font
// by font, by the next program that starts fontconfig, and this application's own window is one:
// its first line of text waits for it (seconds after thousands of activations). Once
// registrations have changed and the changes have been quiet for a moment, the folders' caches
// are brought up to date here on a thread of their own, as `fc-cache` would; a folder whose cache
// still holds costs a look at its cache.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace glyphbarn_lib::platform {

class FontconfigCacheRefresher {
 public:
  // `roots`: the folders to keep current, each with its subfolders (not theirs).
  explicit FontconfigCacheRefresher(std::vector<std::filesystem::path> roots,
                                    std::chrono::milliseconds quiet = std::chrono::milliseconds(300));
  // Stops between two folders and waits for the thread.
  ~FontconfigCacheRefresher();
  FontconfigCacheRefresher(const FontconfigCacheRefresher&) = delete;
  FontconfigCacheRefresher& operator=(const FontconfigCacheRefresher&) = delete;

  // Registrations under the roots changed: a refresh follows once changes have been quiet for
  // `quiet`. The thread starts at the first call.
  void changed();
  // Waits until no refresh is asked for or running.
  void wait_idle();

 private:
  void run();
  std::size_t refresh();

  const std::vector<std::filesystem::path> roots_;
  const std::chrono::milliseconds quiet_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::chrono::steady_clock::time_point last_change_{};
  bool pending_ = false;
  bool running_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace glyphbarn_lib::platform
