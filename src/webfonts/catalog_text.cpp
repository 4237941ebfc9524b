/*
 * Small text helpers for the catalogue readers: font ids checked against a plain ASCII alphabet,
 * free-form categories folded into seven fixed labels, UTF-8 text cut to a number of code points,
 * and strict parsing of unsigned 32-bit numbers.
 */
#include "webfonts/catalog_text.h"

#include "util/unicode.h"

namespace glyphbarn_lib::webfonts {

std::expected<void, std::string> validate_font_id(std::string_view id) {
  // Only 1 to 120 characters from A-Z, a-z, 0-9, '-' and '_' pass; any other byte, including every
  // non-ASCII one, is refused.
  if (id.empty() || id.size() > 120) return std::unexpected(std::string("invalid font id"));
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return std::unexpected(std::string("invalid font id"));
  }
  return {};
}

std::string map_category(std::string_view category) {
  const std::string t = util::unicode::lower_full(category);
  auto has = [&](std::string_view s) { return t.find(s) != std::string::npos; };
  // The order of the tests settles overlaps: "Sans Mono" gives Monospace and "Slab Serif" gives
  // Slab Serif before the prefix tests run.
  if (has("mono") || has("typewriter") || has("programming")) return "Monospace";
  if (has("slab")) return "Slab Serif";
  if (has("script") || has("hand") || has("callig")) return "Script";
  if (has("dingbat") || has("symbol")) return "Symbol";
  if (t.starts_with("sans")) return "Sans Serif";
  if (t.starts_with("serif")) return "Serif";
  return "Display";
}

std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t i = 0, n = 0;
  while (i < text.size()) {
    // Counts lead bytes only and stops at the lead byte after the last one kept, so the last
    // character keeps all its continuation bytes; "héllo" with count 2 gives "hé", three bytes.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (n == count) break;
      ++n;
    }
    ++i;
  }
  return std::string(text.substr(0, i));
}

std::expected<std::uint32_t, std::monostate> parse_u32_text(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::unexpected(std::monostate{});
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::unexpected(std::monostate{});
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after every digit keeps v below ten times 2^32, so it never overflows; "4294967296"
    // is refused at its last digit.
    if (v > 0xFFFFFFFFu) return std::unexpected(std::monostate{});
  }
  return static_cast<std::uint32_t>(v);
}

}  // namespace glyphbarn_lib::webfonts
