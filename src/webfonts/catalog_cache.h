#pragma once
// The cache files of the web catalogues in the application cache folder: the raw text of the
// last good answer, reused while it is younger than seven days, and the fallback when a fetch
// fails. Its age is the file's modification time.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace glyphbarn_lib::webfonts {

using TimePoint = std::chrono::system_clock::time_point;

// Seven days less one second: the oldest a fresh file may be, in whole seconds.
inline constexpr std::int64_t kFreshSeconds = 604'799;

// Fresh: not a refresh, the modification time known and not in the future, and at most
// kFreshSeconds whole seconds ago (604,799.9 s is fresh, 604,800 s is stale).
bool cache_is_fresh(std::optional<TimePoint> modified, TimePoint now, bool refresh);

// The file's modification time, or none when its metadata cannot be read.
std::optional<TimePoint> cache_modified(const std::filesystem::path& path);

// The file's whole text when it is a regular file of valid UTF-8; none otherwise.
std::optional<std::string> read_cache_text(const std::filesystem::path& path);

// Replaces the file whole (temporary file and rename), so a crash, a full disk or two loads at
// once never leave a torn file. A failure is logged and otherwise ignored.
void write_cache_file(const std::filesystem::path& path, std::string_view data);

// Received bytes as text: invalid UTF-8 sequences become U+FFFD.
std::string body_text(std::string_view bytes);

// The cache-and-fetch procedure of Fontshare and Font Squirrel: a fresh file whose text the
// `accepts` test takes; else the download, cached when `accepts` takes it; else, after a failed
// or unaccepted download, the file whatever its age (also on a refresh) when `accepts` takes it;
// else "Couldn't load the catalog: {}" with the download's text or "unexpected response".
std::expected<std::string, std::string> fetch_cached_catalog(const std::filesystem::path& path, std::string_view url,
                                                             bool refresh,
                                                             const std::function<bool(std::string_view)>& accepts,
                                                             const platform::Clock& clock);

}  // namespace glyphbarn_lib::webfonts
