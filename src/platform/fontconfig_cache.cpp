#include "platform/fontconfig_cache.h"

#include <fontconfig/fontconfig.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <system_error>

#include "util/files.h"
#include "util/log.h"
#include "util/process.h"
#include "util/text.h"

namespace glyphbarn_lib::platform {

namespace fs = std::filesystem;

FontconfigCacheRefresher::FontconfigCacheRefresher(std::vector<fs::path> roots, std::chrono::milliseconds quiet)
    : roots_(std::move(roots)), quiet_(quiet) {}

FontconfigCacheRefresher::~FontconfigCacheRefresher() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void FontconfigCacheRefresher::changed() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    pending_ = true;
    last_change_ = std::chrono::steady_clock::now();
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_all();
}

void FontconfigCacheRefresher::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return (!pending_ && !running_) || stopping_; });
}

void FontconfigCacheRefresher::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return pending_ || stopping_; });
    if (stopping_) break;
    // Changes come in batches (an activation of many families registers them in turns): the
    // refresh waits for a quiet moment.
    if (const auto due = last_change_ + quiet_; std::chrono::steady_clock::now() < due) {
      wake_.wait_until(lock, due, [this] { return stopping_; });
      continue;
    }
    pending_ = false;
    running_ = true;
    lock.unlock();
    const auto started = std::chrono::steady_clock::now();
    const std::size_t folders = refresh();
    log::get("glyphbarn_lib::platform")
        ->debug("fontconfig's caches of {} registration folders looked at in {:.1f} ms", folders,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    lock.lock();
    running_ = false;
    idle_.notify_all();
  }
  running_ = false;
  idle_.notify_all();
}

std::size_t FontconfigCacheRefresher::refresh() {
  // The user's configuration without its fonts: it names where the caches are written.
  FcConfig* config = FcInitLoadConfig();
  if (config == nullptr) return 0;
  std::set<fs::path> folders;
  for (const fs::path& root : roots_) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) continue;
    folders.insert(root);
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec)) folders.insert(it->path());
  }
  std::size_t looked = 0;
  for (const fs::path& folder : folders) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
    }
    // A cache that still holds is only read; otherwise the folder is read and its cache written.
    if (FcCache* cache = FcDirCacheRead(reinterpret_cast<const FcChar8*>(folder.c_str()), FcFalse, config))
      FcDirCacheUnload(cache);
    ++looked;
  }
  FcConfigDestroy(config);
  return looked;
}

std::optional<std::string> own_fontconfig(const FontFolders& folders) {
  // A glob knows only * and ?: a folder whose name holds one would reject more than it.
  std::string rejected;
  for (const fs::path& folder : {folders.persistent, folders.session}) {
    const std::string text = folder.string();
    if (text.find_first_of("*?") != std::string::npos) return std::nullopt;
    rejected += "    <glob>" + util::markup_escape(text + "/*", false) + "</glob>\n";
  }
  return "<?xml version=\"1.0\"?>\n"
         "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
         "<!-- Glyphbarn's own processes: the user's fonts without those Glyphbarn registers for other "
         "applications. -->\n"
         "<fontconfig>\n"
         // Named as fontconfig names its default: found along FONTCONFIG_PATH and its own folder.
         // (Asking fontconfig for the name would load every font here, on this thread.)
         "  <include>fonts.conf</include>\n"
         "  <selectfont><rejectfont>\n" +
         rejected +
         "  </rejectfont></selectfont>\n"
         "</fontconfig>\n";
}

std::string keep_registrations_out_of_this_process(const FontFolders& folders, const fs::path& file) {
  constexpr const char* kVariable = "FONTCONFIG_FILE";
  if (const char* own = std::getenv(kVariable); own != nullptr && *own != '\0') return {};
  const std::optional<std::string> content = own_fontconfig(folders);
  if (!content) return "a registration folder's name holds * or ?";
  std::string current;
  if (std::ifstream in(file, std::ios::binary); in) current.assign(std::istreambuf_iterator<char>(in), {});
  if (current != *content) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return ec.message();
    if (auto written = util::atomic_write(file, *content); !written) return written.error();
  }
  ::setenv(kVariable, file.c_str(), 1);
  util::withhold_from_children(kVariable);
  return {};
}

}  // namespace glyphbarn_lib::platform
