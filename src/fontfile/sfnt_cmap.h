#pragma once
// The character map: one preferred subtable of the face's cmap, read in place.
#include <cstdint>
#include <optional>
#include <vector>

#include "fontfile/sfnt.h"

namespace glyphbarn_lib::library::sfnt {

class CharMap {
 public:
  // The first readable subtable of (3,10), (0,6), (0,4), (3,1), (0,3), (0,2), (0,1), (0,0),
  // then (3,0), which alone is symbol-encoded. Macintosh subtables are never used. Formats
  // 0, 4, 6, 10, 12 and 13 are read. Nothing when the face has no usable character map.
  static std::optional<CharMap> read(const FontFace& face);

  // Glyph of a code point; 0 when it is not mapped.
  std::uint32_t glyph(char32_t c) const;
  bool maps(char32_t c) const;
  // With a symbol-encoded map, a code point that is not mapped is tried again at 0xF000 + it.
  std::uint32_t glyph_with_symbol_retry(char32_t c) const;

  bool symbol() const { return symbol_; }
  std::uint16_t platform_id() const { return platform_; }
  std::uint16_t encoding_id() const { return encoding_; }
  std::uint16_t format() const { return format_; }

  // Number of distinct code points mapped to a glyph other than 0.
  std::uint64_t count() const;
  // Number of those that lie in [lo, hi].
  std::uint64_t count_in(char32_t lo, char32_t hi) const;

  struct Range {
    char32_t lo, hi;  // inclusive
  };
  // The mapped code points as sorted, disjoint, non-adjacent ranges.
  const std::vector<Range>& ranges() const { return ranges_; }

 private:
  std::uint32_t lookup(char32_t c) const;
  void build_ranges();

  Bytes sub_;  // the subtable, to the end of the cmap table
  std::uint16_t platform_ = 0, encoding_ = 0, format_ = 0;
  bool symbol_ = false;
  std::vector<Range> ranges_;
};

}  // namespace glyphbarn_lib::library::sfnt
