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
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux_font_manager.h"

namespace glyphbarn_lib::platform {

// The file of that configuration in the cache folder. Clearing the cache keeps it: a page
// process started later reads it.
inline constexpr const char* kOwnFontconfigName = "fontconfig.conf";

// The fontconfig configuration for the application's own processes (below); none when a
// registration folder's name cannot be put in a glob.
std::optional<std::string> own_fontconfig(const FontFolders& folders);

// The application reads its fonts from their files: this process and the web engine's processes
// it starts need none of the fonts it registers for other applications, which fontconfig would
// otherwise load into each of them at start (tens of milliseconds on the window's thread per
// thousand). Writes `file`, a configuration that includes the one fontconfig reads by default and
// rejects every font below the registration folders, and points FONTCONFIG_FILE at it, withheld
// from the programs the application starts for the user. A FONTCONFIG_FILE the user set is left
// as it is. Call before GTK starts and before other threads run. An error text when nothing was
// changed for another reason than the user's own setting.
std::string keep_registrations_out_of_this_process(const FontFolders& folders, const std::filesystem::path& file);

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
