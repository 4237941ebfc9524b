#pragma once
// The web-font kit export: chosen library families written as a folder a web developer copies
// into a site ("{name}-webfonts" with fonts/*.woff2, fonts.css and index.html), optionally cut
// down to chosen character subsets. Reads the library and the font files; changes nothing else.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/command_args.h"
#include "util/json.h"

namespace glyphbarn_lib {
class AppHandle;
}

namespace glyphbarn_lib::kit {

struct KitRequest {
  std::vector<std::string> families;  // matched without regard to case
  std::vector<std::string> subsets;   // subset table names, or "all"
  std::string extra_chars;            // kept in addition to the subsets
  std::string dest;                   // the folder the kit folder is made in
};

// The request as the page sends it: an object with `families`, `subsets`, `dest` (required)
// and `extraChars` (optional; null counts as absent), other keys ignored; or an array of the
// four in that order; a `dest` holding NUL is refused. The error is the reason for the
// invalid-argument text.
std::expected<KitRequest, std::string> read_kit_request(const util::json::Json& value);

struct KitResult {
  std::filesystem::path dir;
  std::uint64_t files = 0;
  std::uint64_t bytes_in = 0;         // face data converted (collection faces cut out, before subsetting)
  std::uint64_t bytes_out = 0;        // WOFF2 bytes written
  std::vector<std::string> skipped;   // "{family} {style}: {reason}"
  std::vector<std::string> warnings;  // families without a web licence, as requested
};
util::json::OJson kit_result_json(const KitResult& result);

inline constexpr std::size_t kMaxExtraChars = 2000;

// The whole export, on the calling thread (the faces are converted on the data-parallel pool,
// everything observable happens in face order). Sends "kit://progress" [done, total] after
// every face. Errors end the export: validation, the kit folder, the database, the two text
// files; a face that cannot be converted or written is listed in `skipped` instead.
std::expected<KitResult, std::string> export_kit_task(AppHandle& app, const KitRequest& request);

}  // namespace glyphbarn_lib::kit
