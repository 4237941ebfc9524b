#pragma once
// Counting the segments of a glyph's outline (drawn through HarfBuzz, unscaled, at the face's
// default instance): each line, quadratic and cubic segment counts one, including the segment
// that closes a contour back to its start; moves count nothing. A rectangle counts 4.
#include <cstdint>
#include <optional>

#include "fontfile/sfnt.h"

namespace glyphbarn_lib::library {

// Segments of glyph `glyph_id`; nothing when the id is not below the face's glyph count (maxp),
// the face has no glyf+loca, CFF or CFF2 outlines, or drawing gives no segment at all.
std::optional<std::uint32_t> count_glyph_segments(const sfnt::FontFace& face, std::uint32_t glyph_id);

// The character mapped through the face's character map (a symbol map is tried again at
// 0xF000 + the code), then counted as above; nothing when the face has no character map or the
// character has no glyph.
std::optional<std::uint32_t> count_glyph_points(const sfnt::FontFace& face, char32_t c);

}  // namespace glyphbarn_lib::library
