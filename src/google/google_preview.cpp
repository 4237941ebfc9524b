/*
 * Fetches and caches preview fonts from Google Fonts. google_preview validates the family,
 * normalises the preview text and builds a cache key from the id, variant and that text; a hit in
 * the process-wide PreviewCache is returned at once. On a miss, it asks /css2 for the one variant
 * restricted to those characters and takes the first url( address on the static host. It fetches
 * that address with a per-thread client and caches the body when it begins with a font tag.
 * PreviewCache guards a map of shared, immutable font strings with one mutex.
 */
#include "google/google_preview.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <vector>

#include "google/css2.h"
#include "util/unicode.h"
#include "webfonts/catalog_cache.h"
#include "webfonts/previews.h"
#include "webfonts/web_client.h"

namespace glyphbarn_lib::google {
namespace {

// Caps on the scalars of preview text kept and on the bytes of a family id.
constexpr std::size_t kMaxPreviewChars = 200;
constexpr std::size_t kMaxIdBytes = 100;

// Decodes UTF-8, an invalid sequence giving U+FFFD; `take` returns false to stop.
template <class F>
void for_each_scalar(std::string_view text, F&& take) {
  std::int32_t i = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  while (i < length) {
    UChar32 c = 0;
    // ICU's U8_NEXT advances i past one sequence and reports an ill-formed one with a negative c.
    U8_NEXT(text.data(), i, length, c);
    if (c < 0) c = 0xFFFD;
    if (!take(static_cast<char32_t>(c))) return;
  }
}

}  // namespace

std::optional<std::string> PreviewCache::get(const std::string& key) const {
  // The shared pointer is copied under the lock, so the string stays alive even if insert or clear
  // drops the entry meanwhile.
  std::shared_ptr<const std::string> found;
  {
    std::lock_guard lock(mutex_);
    auto it = fonts_.find(key);
    if (it == fonts_.end()) return std::nullopt;
    found = it->second;
  }
  return *found;  // copied outside the lock
}

void PreviewCache::insert(const std::string& key, std::string bytes) {
  auto shared = std::make_shared<const std::string>(std::move(bytes));
  std::shared_ptr<const std::string> replaced;
  std::unordered_map<std::string, std::shared_ptr<const std::string>> dropped;
  {
    std::lock_guard lock(mutex_);
    // Past kMaxEntries, the whole map is swapped out rather than evicted entry by entry. dropped
    // and replaced are declared before the lock, so they are destroyed after it is released.
    if (fonts_.size() > kMaxEntries) dropped.swap(fonts_);
    auto [it, inserted] = fonts_.try_emplace(key, shared);
    if (!inserted) {
      replaced = std::move(it->second);
      it->second = std::move(shared);
    }
  }
  // The fonts dropped are freed here, outside the lock.
}

std::size_t PreviewCache::size() const {
  std::lock_guard lock(mutex_);
  return fonts_.size();
}

void PreviewCache::clear() {
  // dropped is declared before the lock, so it is destroyed after the lock is released and the
  // fonts are freed outside it.
  std::unordered_map<std::string, std::shared_ptr<const std::string>> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(fonts_);
}

PreviewCache& preview_cache() {
  static PreviewCache cache;
  return cache;
}

std::string normalise_preview_text(std::string_view text) {
  std::vector<char32_t> chars;
  for_each_scalar(text, [&](char32_t c) {
    chars.push_back(c);
    // Collection stops at 200 scalars, before sorting and deduplication. Repeats count toward the
    // cap, so "aab…" of 250 characters keeps its first 200, which may leave fewer than 200
    // distinct ones.
    return chars.size() < kMaxPreviewChars;
  });
  std::sort(chars.begin(), chars.end());
  chars.erase(std::unique(chars.begin(), chars.end()), chars.end());
  std::string out;
  for (char32_t c : chars) util::unicode::append_utf8(c, out);
  return out;
}

std::string preview_cache_key(std::string_view id, std::string_view variant, std::string_view normalised) {
  std::string key;
  key.reserve(id.size() + variant.size() + normalised.size() + 2);
  // The NUL separators keep fields apart: id "ab" with variant "c" cannot collide with id "a" with
  // variant "bc".
  key.append(id).push_back('\0');
  key.append(variant).push_back('\0');
  key.append(normalised);
  return key;
}

bool is_google_family_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdBytes) return false;
  bool ok = true;
  for_each_scalar(id, [&](char32_t c) {
    // Invalid UTF-8 decodes to U+FFFD, which is rejected explicitly. The first rejected character
    // stops the scan.
    ok = c == U' ' || (c != 0xFFFD && util::unicode::is_alnum(c));
    return ok;
  });
  return ok;
}

std::expected<std::string, std::string> google_preview(std::string_view id, std::string_view variant,
                                                       std::string_view text) {
  if (!is_google_family_id(id)) return std::unexpected(std::string("invalid family"));
  const std::string normalised = normalise_preview_text(text);
  const std::string key = preview_cache_key(id, variant, normalised);
  // A cache hit returns before any client is made.
  if (auto cached = preview_cache().get(key)) return std::move(*cached);

  // One client per network thread, kept between previews: a scrolling grid asks for dozens at
  // once, and each would otherwise pay two TLS handshakes.
  thread_local std::optional<platform::http::Client> kept;
  if (!kept) {
    auto made = webfonts::catalog_client();
    // A failed construction leaves kept empty, so the next call on this thread tries again.
    if (!made) return std::unexpected(std::move(made.error()));
    kept.emplace(std::move(*made));
  }
  platform::http::Client* client = &*kept;
  // The single variant goes through css2_axis_spec, so one without a readable weight, such as
  // "regular", yields just "ital,wght@". Text is sent only when normalised is not empty.
  auto sheet = client->get(css2_url(id, css2_axis_spec({std::string(variant)}), normalised));
  if (!sheet) return std::unexpected(webfonts::catalog_failure_text(sheet.error()));
  const std::string css = webfonts::body_text(sheet->body);
  // Only the first url( in the sheet is used, and its address runs up to the next ")".
  const auto start = css.find("url(");
  if (start == std::string::npos) return std::unexpected(std::string("no preview font"));
  std::string_view url = std::string_view(css).substr(start + 4);
  url = url.substr(0, url.find(')'));
  if (!url.starts_with(kStaticRoot)) return std::unexpected(std::string("no preview font"));

  auto font = client->get(url);
  if (!font) {
    if (font.error().kind == platform::http::Failure::Kind::TooLarge)
      return std::unexpected(std::string("preview too large"));
    return std::unexpected(std::move(font.error().text));
  }
  // Only a font is kept: an error page answered with a success status is served this once.
  if (webfonts::begins_with_font_tag(font->body)) preview_cache().insert(key, font->body);
  return std::move(font->body);
}

}  // namespace glyphbarn_lib::google
