#pragma once
// The font that shows a web family before it is installed, for the `webfont` scheme.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace glyphbarn_lib::sources {

// By provider: Google (cut down to `text` when it is not empty, kept in memory), Fontshare (one
// style, kept in the cache folder), Font Squirrel (one file of the cached archive). Any other
// provider: "unknown font source {}". Blocks on the network: run it on the network pool.
std::expected<std::string, std::string> fetch_preview(std::string_view provider, std::string_view id,
                                                      std::string_view variant, std::string_view text,
                                                      const std::filesystem::path& cache_dir,
                                                      const platform::Clock& clock);

}  // namespace glyphbarn_lib::sources
