#pragma once
// Small text writers shared by modules that build scripts and style sheets.
#include <string>
#include <string_view>

namespace glyphbarn_lib::util {

// A copy of `text` (UTF-8) in which every character equal to `a` or `b` is replaced by
// `replacement`; bytes of invalid sequences are copied as they are.
std::string replace_chars(std::string_view text, char32_t a, char32_t b, std::string_view replacement);

// `text` made safe inside HTML or XML text and double-quoted attributes: & < > " become
// entities, and ' too when `apostrophe` (for single-quoted XML attributes).
std::string markup_escape(std::string_view text, bool apostrophe = false);

}  // namespace glyphbarn_lib::util

namespace glyphbarn_lib::util::json {

// Appends `s` as a JSON string literal, exactly as the JSON writers write strings (invalid
// UTF-8 becomes U+FFFD); for callers that write large JSON texts directly.
void append_string_literal(std::string_view s, std::string& out);

}  // namespace glyphbarn_lib::util::json
