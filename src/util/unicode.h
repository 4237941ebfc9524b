#pragma once
// Unicode helpers over UTF-8 text, always in ICU's root locale (never the process or ICU
// default locale, where "tr" would turn "I" into "ı").
#include <cstddef>
#include <string>
#include <string_view>

namespace glyphbarn_lib::util::unicode {

// Full lower-casing of a whole text, with context (final sigma: "ΣΑΣ" -> "σας").
std::string lower_full(std::string_view utf8);
// Each character replaced by its own full lower-case mapping, without context
// ("ΣΑΣ" -> "σασ", "İ" -> "i̇" two characters).
std::string lower_per_char(std::string_view utf8);
void append_lower_per_char(char32_t c, std::string& out);
// Leading and trailing Unicode White_Space removed.
std::string trim_white_space(std::string_view utf8);
bool is_white_space(char32_t c);
// Alphabetic, or general category Nd, Nl or No.
bool is_alnum(char32_t c);
// Number of Unicode scalar values (invalid sequences count one each).
std::size_t count_scalars(std::string_view utf8);
bool is_valid_utf8(std::string_view bytes);
// Invalid UTF-8 sequences replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);
void append_utf8(char32_t c, std::string& out);

}  // namespace glyphbarn_lib::util::unicode
