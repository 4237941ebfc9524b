#pragma once
// The name table: record choice by language and string decoding.
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "fontfile/sfnt.h"

namespace glyphbarn_lib::library::sfnt {

// The language tag of a Macintosh (1) or Windows (3) language ID; empty when unidentified.
std::string_view language_tag(std::uint16_t platform_id, std::uint16_t language_id);

extern const char16_t kMacRomanHigh[128];

// A name record's string as UTF-8: UTF-16BE for the Unicode platform and Windows encodings
// 0, 1 and 10 (unpaired surrogates as U+FFFD), Mac Roman for Macintosh encoding 0, empty for
// any other encoding; leading and trailing Unicode White_Space removed.
std::string decode_name(std::uint16_t platform_id, std::uint16_t encoding_id, Bytes raw);

// The text for the first name ID in `ids` that has at least one record (even when that text
// is empty). Among that ID's records, in table order: the first in "en-US", else the first in
// "en", else the first whose language is unidentified, else the first record.
std::string font_localized_string(const FontFace& face, std::span<const std::uint16_t> ids);
std::string font_localized_string(const FontFace& face, std::initializer_list<std::uint16_t> ids);

}  // namespace glyphbarn_lib::library::sfnt
