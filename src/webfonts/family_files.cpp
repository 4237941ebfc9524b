/*
 * Gathers a family's font files for installation from either provider. The Fontshare path reads
 * the catalogue without forcing a refresh, finds the family by slug and downloads each style that
 * fontshare_variants gives. The Font Squirrel path fetches the family's archive and keeps the
 * fonts extracted from it.
 */
#include "webfonts/family_files.h"

#include <algorithm>

#include "webfonts/fontshare.h"
#include "webfonts/fontsquirrel.h"
#include "webfonts/web_client.h"

namespace glyphbarn_lib::webfonts {

std::expected<std::vector<DownloadedFile>, std::string> fontshare_family_files(const std::filesystem::path& cache_dir,
                                                                               std::string_view id,
                                                                               const platform::Clock& clock) {
  auto fonts = load_fontshare_fonts(cache_dir, false, clock);
  if (!fonts) return std::unexpected(std::move(fonts.error()));
  auto font = std::find_if(fonts->begin(), fonts->end(), [&](const FsFont& f) { return f.slug == id; });
  if (font == fonts->end()) return std::unexpected(std::string("unknown Fontshare family"));
  // Only spaces are dropped from the family name: a name "Ab Cd" with the key "700i" gives
  // "AbCd-700i.ttf".
  std::string stem;
  for (char c : font->name)
    if (c != ' ') stem += c;
  std::vector<DownloadedFile> files;
  for (const auto& [key, url] : fontshare_variants(font->styles)) {
    auto bytes = download_bytes(url);
    // One failed download ends the call, and the files already downloaded are dropped with it.
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    files.push_back(DownloadedFile{stem + "-" + key + ".ttf", std::move(*bytes)});
  }
  return files;
}

std::expected<std::vector<DownloadedFile>, std::string> fontsquirrel_family_files(
    const std::filesystem::path& cache_dir, std::string_view id) {
  auto archive = fetch_fontsquirrel_zip(cache_dir, id);
  if (!archive) return std::unexpected(std::move(archive.error()));
  return extract_zip_fonts(std::move(*archive));
}

}  // namespace glyphbarn_lib::webfonts
