#pragma once
// The font files inside a ZIP archive held in memory (Font Squirrel delivers each family as
// one archive). Failures are silent: a damaged archive or entry gives fewer files.
#include <cstdint>
#include <string>
#include <vector>

namespace glyphbarn_lib::webfonts {

// One font file fetched from a web source.
struct DownloadedFile {
  std::string name;  // file name without folder
  std::string data;
};

// At most this many bytes per entry, by the size the archive records (exactly this passes)...
inline constexpr std::uint64_t kMaxZipEntryBytes = 67'108'864;
// ...and at most this many extracted bytes per archive: an entry that would pass it, and every
// entry after it, is left out.
inline constexpr std::uint64_t kMaxZipArchiveBytes = 268'435'456;

// The font files (ttf, otf, ttc, otc; hidden names left out) of the archive, named by the last
// component of their path and sorted by name bytes (equal names in archive order). Entries with
// unsafe paths (NUL, absolute, climbing above the top), other compression methods than stored
// and deflated, encryption, a wrong CRC or size, or too many bytes are left out.
std::vector<DownloadedFile> extract_zip_fonts(std::string archive);

// The names extract_zip_fonts would give, in its order; each entry is still read whole (so a
// damaged one is left out) but its bytes are dropped at once.
std::vector<std::string> zip_font_names(std::string archive);

// Whether the bytes open as a ZIP archive (its central directory reads).
bool opens_as_zip(std::string archive);

}  // namespace glyphbarn_lib::webfonts
