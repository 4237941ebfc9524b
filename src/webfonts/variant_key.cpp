/*
 * Parses, orders and sorts variant keys. sort_variant_keys parses each key once and orders the
 * pairs with variant_before.
 */
#include "webfonts/variant_key.h"

#include <algorithm>

#include "webfonts/catalog_text.h"

namespace glyphbarn_lib::webfonts {

VariantKey parse_variant_key(std::string_view key) {
  VariantKey v;
  v.italic = key.ends_with('i');
  while (key.ends_with('i')) key.remove_suffix(1);
  if (auto w = parse_u32_text(key)) v.weight = *w;
  return v;
}

bool variant_before(const VariantKey& a, const VariantKey& b) {
  // When the italic flags differ, the result is true only when a is upright and b is italic.
  if (a.italic != b.italic) return !a.italic;
  return a.weight < b.weight;
}

void sort_variant_keys(std::vector<std::string>& keys) {
  std::vector<std::pair<VariantKey, std::string>> parsed;
  parsed.reserve(keys.size());
  // The keys are moved out here and moved back after the stable sort.
  for (auto& k : keys) parsed.emplace_back(parse_variant_key(k), std::move(k));
  std::stable_sort(parsed.begin(), parsed.end(),
                   [](const auto& a, const auto& b) { return variant_before(a.first, b.first); });
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = std::move(parsed[i].second);
}

}  // namespace glyphbarn_lib::webfonts
