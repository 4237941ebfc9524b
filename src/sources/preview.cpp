/*
 * Fetches a preview for one catalogue entry, choosing the provider by its exact name. Google
 * previews are built from the requested text, while Fontshare and Font Squirrel previews use the
 * cache directory and ignore the text. Any other provider fails as an unknown font source.
 */
#include "sources/preview.h"

#include "google/google_preview.h"
#include "webfonts/catalog_entry.h"
#include "webfonts/previews.h"

namespace glyphbarn_lib::sources {

std::expected<std::string, std::string> fetch_preview(std::string_view provider, std::string_view id,
                                                      std::string_view variant, std::string_view text,
                                                      const std::filesystem::path& cache_dir,
                                                      const platform::Clock& clock) {
  if (provider == webfonts::kGoogle) return google::google_preview(id, variant, text);
  if (provider == webfonts::kFontshare) return webfonts::fontshare_preview(cache_dir, id, variant, clock);
  if (provider == webfonts::kFontsquirrel) return webfonts::fontsquirrel_preview(cache_dir, id, variant);
  return std::unexpected("unknown font source " + std::string(provider));
}

}  // namespace glyphbarn_lib::sources
