/*
 * Serves one font file of a web family as a preview. fontshare_preview picks a style from the
 * catalogue and caches the downloaded file in the cache folder. fontsquirrel_preview takes the
 * file from the family's archive, through fetch_fontsquirrel_zip and extract_zip_fonts.
 */
#include "webfonts/previews.h"

#include <algorithm>

#include "util/files.h"
#include "util/log.h"
#include "webfonts/catalog_text.h"
#include "webfonts/fontshare.h"
#include "webfonts/fontsquirrel.h"
#include "webfonts/web_client.h"
#include "webfonts/zip_fonts.h"

namespace glyphbarn_lib::webfonts {

bool begins_with_font_tag(std::string_view bytes) {
  // An input shorter than four bytes gives a shorter head, so it never matches.
  const std::string_view head = bytes.substr(0, 4);
  // The first tag is built with an explicit length because a plain literal would end at its first
  // NUL byte.
  return head == std::string_view("\0\1\0\0", 4) || head == "OTTO" || head == "true" || head == "ttcf";
}

std::expected<std::string, std::string> fontshare_preview(const std::filesystem::path& cache_dir, std::string_view id,
                                                          std::string_view variant, const platform::Clock& clock) {
  auto fonts = load_fontshare_fonts(cache_dir, false, clock);
  if (!fonts) return std::unexpected(std::move(fonts.error()));
  auto font = std::find_if(fonts->begin(), fonts->end(), [&](const FsFont& f) { return f.slug == id; });
  if (font == fonts->end()) return std::unexpected(std::string("unknown Fontshare family"));
  const auto pairs = fontshare_variants(font->styles);
  if (pairs.empty()) return std::unexpected(std::string("no styles"));
  auto chosen = std::find_if(pairs.begin(), pairs.end(), [&](const StylePair& p) { return p.first == variant; });
  // An unknown variant falls back to the first style in variant order.
  if (chosen == pairs.end()) chosen = pairs.begin();
  // The id is checked only after it has matched a catalogue slug, and before it becomes part of
  // the cache file name.
  if (auto valid = validate_font_id(id); !valid) return std::unexpected(std::move(valid.error()));

  // Named after the variant asked for, even when the first style stands in for it.
  const std::string name_variant = validate_font_id(variant) ? std::string(variant) : std::string("400");
  const auto path = cache_dir / ("fontshare-" + std::string(id) + "-" + name_variant + ".ttf");
  if (auto cached = util::read_regular_file(path, kMaxBodyBytes)) return std::move(*cached);

  auto bytes = download_bytes(chosen->second);
  if (!bytes) return bytes;
  // Written whole (never a torn file), and only when it is a font: an error page answered
  // with status 200 is served this once, not for ever.
  if (begins_with_font_tag(*bytes)) {
    if (auto written = util::atomic_write(path, *bytes); !written)
      log::get()->warn("can't cache the Fontshare preview {}: {}", util::path_text(path), written.error());
  }
  return bytes;
}

std::expected<std::string, std::string> fontsquirrel_preview(const std::filesystem::path& cache_dir,
                                                             std::string_view id, std::string_view variant) {
  auto archive = fetch_fontsquirrel_zip(cache_dir, id);
  if (!archive) return std::unexpected(std::move(archive.error()));
  auto files = extract_zip_fonts(std::move(*archive));
  if (files.empty()) return std::unexpected(std::string("no font files"));
  auto chosen = std::find_if(files.begin(), files.end(), [&](const DownloadedFile& f) { return f.name == variant; });
  // The files come sorted by name, so the fallback is the first name.
  if (chosen == files.end()) chosen = files.begin();
  return std::move(chosen->data);
}

}  // namespace glyphbarn_lib::webfonts
