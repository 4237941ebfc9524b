/*
 * Keeps the web catalogue texts on disk and decides when to reuse them, judging a file's age by
 * its modification time against the given clock. fetch_cached_catalog ties the helpers together: a
 * fresh cached text comes first, then a download turned into valid UTF-8 and written atomically
 * when `accepts` takes it, then the cached file at any age as a fallback.
 */
#include "webfonts/catalog_cache.h"

#include <sys/stat.h>

#include "util/files.h"
#include "util/log.h"
#include "util/unicode.h"
#include "webfonts/web_client.h"

namespace glyphbarn_lib::webfonts {

namespace {
// A cached text is a body of at most 64 MiB after conversion to UTF-8, which may have turned
// single bytes into three.
constexpr std::uint64_t kMaxCacheText = 3 * kMaxBodyBytes;
}  // namespace

bool cache_is_fresh(std::optional<TimePoint> modified, TimePoint now, bool refresh) {
  if (refresh || !modified) return false;
  // A future time would give a negative age that the test below would pass, so it counts as stale
  // instead.
  if (*modified > now) return false;
  // The cast truncates toward zero, which is how an age of 604,799.9 s becomes 604,799 and stays
  // fresh.
  const auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *modified).count();
  return whole_seconds <= kFreshSeconds;
}

std::optional<TimePoint> cache_modified(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // The nanosecond part is kept so that an age just under the limit is not rounded up to the
  // limit.
  const auto since_epoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(since_epoch));
}

std::optional<std::string> read_cache_text(const std::filesystem::path& path) {
  auto data = util::read_regular_file(path, kMaxCacheText);
  // Texts are stored only after body_text has made them valid UTF-8, so a file that fails this
  // check is treated like a missing one.
  if (!data || !util::unicode::is_valid_utf8(*data)) return std::nullopt;
  return std::move(*data);
}

void write_cache_file(const std::filesystem::path& path, std::string_view data) {
  if (auto written = util::atomic_write(path, data); !written)
    log::get()->warn("can't write the cache file {}: {}", util::path_text(path), written.error());
}

std::string body_text(std::string_view bytes) {
  if (util::unicode::is_valid_utf8(bytes)) return std::string(bytes);
  return util::unicode::to_valid_utf8(bytes);
}

std::expected<std::string, std::string> fetch_cached_catalog(const std::filesystem::path& path, std::string_view url,
                                                             bool refresh,
                                                             const std::function<bool(std::string_view)>& accepts,
                                                             const platform::Clock& clock) {
  if (cache_is_fresh(cache_modified(path), clock.now(), refresh)) {
    // A fresh file that `accepts` refuses falls through to the download rather than failing.
    if (auto text = read_cache_text(path); text && accepts(*text)) return std::move(*text);
  }
  std::string failure;
  if (auto bytes = download_bytes(url)) {
    std::string text = body_text(*bytes);
    bytes->clear();
    if (accepts(text)) {
      write_cache_file(path, text);
      return text;
    }
    failure = "unexpected response";
  } else {
    failure = std::move(bytes.error());
  }
  // This fallback ignores both age and `refresh`: old text is better than no catalogue.
  if (auto text = read_cache_text(path); text && accepts(*text)) return std::move(*text);
  return std::unexpected("Couldn't load the catalog: " + failure);
}

}  // namespace glyphbarn_lib::webfonts
