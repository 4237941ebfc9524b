#include "webfonts/zip_fonts.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string_view>

#include "library/scan.h"
#include "util/unicode.h"
#include "util/zip.h"

namespace glyphbarn_lib::webfonts {
namespace {

// The last component of an entry's path, or none when the path is unsafe (NUL, absolute,
// climbing above the archive's top) or has no last component.
std::optional<std::string> safe_file_name(std::string_view path) {
  if (path.find('\0') != std::string_view::npos || path.starts_with('/')) return std::nullopt;
  int depth = 0;
  std::string_view last;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (--depth < 0) return std::nullopt;
    } else {
      ++depth;
    }
    last = part;
  }
  if (last.empty() || last == "..") return std::nullopt;
  return std::string(last);
}

// Calls `take(name, bytes)` for each font entry read, in archive order.
void for_each_font(std::string archive, const std::function<void(std::string, std::string)>& take) {
  util::zip::Limits limits;
  limits.max_entry_size = kMaxZipEntryBytes;
  limits.max_total = kMaxZipArchiveBytes;
  auto opened = util::zip::Archive::open_memory(std::move(archive), limits);
  if (!opened) return;
  for (const util::zip::Entry& entry : opened->entries()) {
    if (entry.encrypted || (entry.method != util::zip::kStored && entry.method != util::zip::kDeflated)) continue;
    auto name = safe_file_name(util::unicode::to_valid_utf8(entry.name));
    if (!name || name->starts_with('.') || !library::is_font_file(*name) || entry.size > kMaxZipEntryBytes) continue;
    auto bytes = opened->read(entry);
    if (!bytes) {
      // Past the archive's total: this entry and every later one are left out.
      if (bytes.error() == util::zip::ReadError::TotalLimit) break;
      continue;
    }
    take(std::move(*name), std::move(*bytes));
  }
}

}  // namespace

std::vector<DownloadedFile> extract_zip_fonts(std::string archive) {
  std::vector<DownloadedFile> files;
  for_each_font(std::move(archive), [&](std::string name, std::string data) {
    files.push_back(DownloadedFile{std::move(name), std::move(data)});
  });
  std::stable_sort(files.begin(), files.end(),
                   [](const DownloadedFile& a, const DownloadedFile& b) { return a.name < b.name; });
  return files;
}

std::vector<std::string> zip_font_names(std::string archive) {
  std::vector<std::string> names;
  for_each_font(std::move(archive), [&](std::string name, std::string) { names.push_back(std::move(name)); });
  std::stable_sort(names.begin(), names.end());
  return names;
}

bool opens_as_zip(std::string archive) {
  // The library takes no bytes at all for an empty archive.
  return !archive.empty() && util::zip::Archive::open_memory(std::move(archive), util::zip::Limits{}).has_value();
}

}  // namespace glyphbarn_lib::webfonts
