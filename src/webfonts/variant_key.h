#pragma once
// Variant keys: the short text naming one style of a web family, the weight in decimal followed
// by "i" for an italic ("400", "700i"). Catalogue entries, installation and previews use them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace glyphbarn_lib::webfonts {

struct VariantKey {
  bool italic = false;
  std::uint32_t weight = 400;
};

// Italic when the last character is "i"; the weight is the rest without its trailing "i"s read
// as an unsigned 32-bit decimal number (optional leading "+"), 400 when empty or unreadable:
// "700i" -> italic 700, "i" -> italic 400, "regular" and "italic" -> upright 400.
VariantKey parse_variant_key(std::string_view key);

// The variant order: upright before italic, then weight ascending.
bool variant_before(const VariantKey& a, const VariantKey& b);

// Sorts keys into the variant order; keys that compare equal keep their order.
void sort_variant_keys(std::vector<std::string>& keys);

}  // namespace glyphbarn_lib::webfonts
