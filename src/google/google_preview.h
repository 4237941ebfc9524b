#pragma once
// Google Fonts previews: one style of a family, cut down to the characters wanted, kept in a
// process-wide memory cache keyed by family, variant and character set.
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace glyphbarn_lib::google {

// Holds at most kMaxEntries + 1 fonts: an insertion into a cache of more than kMaxEntries
// empties it first. The lock is held only to look up, or to clear and insert.
class PreviewCache {
 public:
  static constexpr std::size_t kMaxEntries = 600;
  std::optional<std::string> get(const std::string& key) const;
  void insert(const std::string& key, std::string bytes);
  std::size_t size() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const std::string>> fonts_;
};

// The process's one cache.
PreviewCache& preview_cache();

// The first 200 characters, sorted by code point, repeats removed ("cba", "aabbcc" -> "abc").
std::string normalise_preview_text(std::string_view text);

// id NUL variant NUL normalised text.
std::string preview_cache_key(std::string_view id, std::string_view variant, std::string_view normalised);

// 1 to 100 bytes, each character a Unicode letter or digit or U+0020.
bool is_google_family_id(std::string_view id);

// The preview font: from the cache, else the style sheet for the one variant (and the
// characters, when any) and the first font it names. Errors: "invalid family" (before any
// request), the client's text, "no preview font", "preview too large". Blocks on the network.
std::expected<std::string, std::string> google_preview(std::string_view id, std::string_view variant,
                                                       std::string_view text);

}  // namespace glyphbarn_lib::google
