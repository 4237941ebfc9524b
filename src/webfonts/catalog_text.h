#pragma once
// Small rules shared by the catalogue readers: the check of a web font id and the mapping of a
// catalogue's category to the program's classification.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace glyphbarn_lib::webfonts {

// 1 to 120 bytes of ASCII letters, digits, "-" and "_"; anything else fails with
// "invalid font id". Every id or variant that becomes part of a file name or an address is
// checked with it first.
std::expected<void, std::string> validate_font_id(std::string_view id);

// The category text (fully lower-cased) by the first rule that matches: "Monospace",
// "Slab Serif", "Script", "Symbol", "Sans Serif", "Serif", else "Display".
std::string map_category(std::string_view category);

// The first `count` characters of a UTF-8 text (all of it when shorter).
std::string first_chars(std::string_view text, std::size_t count);

// A decimal unsigned 32-bit number: digits only with an optional leading "+", no overflow.
std::expected<std::uint32_t, std::monostate> parse_u32_text(std::string_view text);

}  // namespace glyphbarn_lib::webfonts
