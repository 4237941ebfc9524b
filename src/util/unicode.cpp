/*
 * Lower-cases, classifies, trims, counts and repairs UTF-8 text, with ICU supplying case mappings
 * and character properties. Most functions walk the text through for_each_scalar, which hands each
 * decoded scalar value and its byte range to a callback, with a negative value for each invalid
 * sequence. Where one is found, lower_per_char and to_valid_utf8 write U+FFFD, and append_utf8
 * does the same for surrogates and values above U+10FFFF.
 */
#include "util/unicode.h"
#include <algorithm>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace glyphbarn_lib::util::unicode {
namespace {

// The root locale by name: "" is ICU's root, whereas a null locale would mean ICU's default.
constexpr const char* kRoot = "";

// Calls f(c, start, end) in order; U8_NEXT moves i past one character, or past the maximal invalid
// part with c negative, so every byte lies in exactly one range.
template <typename F>
void for_each_scalar(std::string_view s, F&& f) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const std::int32_t len = static_cast<std::int32_t>(s.size());
  std::int32_t i = 0;
  while (i < len) {
    std::int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, len, c);
    f(c, start, i);  // c < 0: an invalid sequence (its maximal part), bytes [start, i)
  }
}

}  // namespace

void append_utf8(char32_t c, std::string& out) {
  // Surrogates and values above U+10FFFF have no UTF-8 form, so they become U+FFFD.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // For U+00E9: 0xC0 | 0x03 gives 0xC3, then 0x80 | 0x29 gives 0xA9, so the bytes are C3 A9.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string lower_full(std::string_view utf8) {
  // ASCII text (most family names) lower-cases byte by byte with the same result.
  if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(utf8);
    for (auto& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return out;
  }
  // Non-ASCII text goes to ICU whole, so context-dependent mappings such as final sigma apply.
  icu::UnicodeString s =
      icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
  s.toLower(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

void append_lower_per_char(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
    return;
  }
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    append_utf8(0xFFFD, out);
    return;
  }
  // u_strToLower works on UTF-16, so the code point becomes one unit, or a surrogate pair above
  // U+FFFF.
  UChar src[2];
  std::int32_t src_len = 0;
  U16_APPEND_UNSAFE(src, src_len, static_cast<UChar32>(c));
  UChar dest[16];  // full case mappings are at most three characters
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t n = u_strToLower(dest, 16, src, src_len, kRoot, &status);
  // When ICU fails or its result does not fit, the character is kept unchanged.
  if (U_FAILURE(status) || n > 16) {
    append_utf8(c, out);
    return;
  }
  for (std::int32_t i = 0; i < n;) {
    UChar32 d;
    U16_NEXT(dest, i, n, d);
    append_utf8(static_cast<char32_t>(d), out);
  }
}

std::string lower_per_char(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  // Each maximal invalid sequence becomes a single U+FFFD.
  for_each_scalar(utf8, [&](UChar32 c, std::int32_t, std::int32_t) {
    append_lower_per_char(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c), out);
  });
  return out;
}

bool is_white_space(char32_t c) { return c <= 0x10FFFF && u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool is_alnum(char32_t c) {
  if (c > 0x10FFFF) return false;
  auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string trim_white_space(std::string_view utf8) {
  // first starts at the size to mark that nothing but white space has been seen; for " a b ",
  // first becomes 1 and last 4, giving "a b".
  std::size_t first = utf8.size(), last = 0;
  for_each_scalar(utf8, [&](UChar32 c, std::int32_t start, std::int32_t end) {
    // Invalid sequences count as non-space and are kept.
    if (c >= 0 && is_white_space(static_cast<char32_t>(c))) return;
    if (first == utf8.size()) first = static_cast<std::size_t>(start);
    last = static_cast<std::size_t>(end);
  });
  // Empty or all-white-space text leaves first at the size and last at 0, giving an empty string.
  if (first >= last) return {};
  return std::string(utf8.substr(first, last - first));
}

std::size_t count_scalars(std::string_view utf8) {
  std::size_t n = 0;
  for_each_scalar(utf8, [&](UChar32, std::int32_t, std::int32_t) { ++n; });
  return n;
}

bool is_valid_utf8(std::string_view bytes) {
  bool valid = true;
  for_each_scalar(bytes, [&](UChar32 c, std::int32_t, std::int32_t) {
    if (c < 0) valid = false;
  });
  return valid;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Valid sequences are copied byte for byte.
  for_each_scalar(bytes, [&](UChar32 c, std::int32_t start, std::int32_t end) {
    if (c < 0)
      append_utf8(0xFFFD, out);
    else
      out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
  });
  return out;
}

}  // namespace glyphbarn_lib::util::unicode
