#pragma once
// Small text writers shared by modules that build scripts and style sheets, and the text of a
// failed task.
#include <exception>
#include <string>
#include <string_view>

namespace glyphbarn_lib::util {

// A copy of `text` (UTF-8) in which every character equal to `a` or `b` is replaced by
// `replacement`; bytes of invalid sequences are copied as they are.
std::string replace_chars(std::string_view text, char32_t a, char32_t b, std::string_view replacement);

// `text` made safe inside HTML or XML text and double-quoted attributes: & < > " become
// entities, and ' too when `apostrophe` (for single-quoted XML attributes).
std::string markup_escape(std::string_view text, bool apostrophe = false);

// Whether `text` LIKE '%' || `needle` || '%' in SQLite's sense, for a needle of ASCII
// characters other than NUL, % and _ (check with `is_like_literal`): ASCII letters match in
// either case, every other byte only itself, and the text ends at its first NUL byte. Many
// times faster than the LIKE operator on long texts.
bool like_contains(std::string_view text, std::string_view needle);
// Whether `needle` may be given to `like_contains`: ASCII, without NUL, % or _.
bool is_like_literal(std::string_view needle);

// The description of the exception `e` holds (what()), or "task failed" for one that is not a
// std::exception: the error a command answers when its task threw.
std::string exception_text(std::exception_ptr e);

}  // namespace glyphbarn_lib::util

namespace glyphbarn_lib::util::json {

// Appends `s` as a JSON string literal, exactly as the JSON writers write strings (invalid
// UTF-8 becomes U+FFFD); for callers that write large JSON texts directly.
void append_string_literal(std::string_view s, std::string& out);

}  // namespace glyphbarn_lib::util::json
