#pragma once
// Installing web families: each id of one source downloaded, its files stored in the source's
// download folder, its progress reported, then the families activated for every application.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "webfonts/zip_fonts.h"

namespace glyphbarn_lib {
class AppHandle;
}

namespace glyphbarn_lib::sources {

// The payload of "webfont://progress", keys in this order.
struct WebfontProgress {
  std::string family;                // the catalogue entry's family
  std::uint64_t done = 0;            // 1-based position of its id in the request
  std::uint64_t total = 0;           // ids in the request, skipped ones included
  std::optional<std::string> error;  // none: installed
  util::json::OJson json() const;
};

// The family's files failed to land in the library although they were downloaded.
inline constexpr std::string_view kNothingStored = "None of the family's files could be added to the library.";
inline constexpr std::string_view kNoFontFiles = "The source returned no font files.";

struct StoredFamily {
  std::set<std::string> families;  // the first face's family of every file that reads as a font
  bool stored = false;             // at least one file added, or already in the library
};

// Stores each file into `dir` with `source` and `folder_id`, committing through the library's
// writer with `ticket` (the install's place among the writes). Blocking: run it on the blocking
// pool.
StoredFamily store_web_fonts_task(AppHandle& app, const std::vector<webfonts::DownloadedFile>& files,
                                  const std::filesystem::path& dir, const std::string& source, std::int64_t folder_id,
                                  std::uint64_t ticket = 0);

// The ids installed, in request order; an id not in the catalogue is skipped silently, a family
// that fails is reported by its event only. Whole-call errors: "unknown font source" (a
// provider without a download folder), the catalogue's text, a storing task that failed, the
// activation's text. Blocks on the network: run it on the network pool or a plain thread.
std::expected<std::vector<std::string>, std::string> install_web_fonts(AppHandle& app, std::string_view provider,
                                                                       const std::vector<std::string>& ids,
                                                                       std::uint64_t ticket = 0);

}  // namespace glyphbarn_lib::sources
