#include "util/squash.h"

#include <unicode/utf8.h>

#include "util/unicode.h"

namespace glyphbarn_lib::util {

std::string squash_text(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  int32_t length = static_cast<int32_t>(utf8.size());
  int32_t i = 0;
  while (i < length) {
    // ASCII needs no tables: its only alphanumerics are letters and digits, lower-cased one to one.
    if (const auto b = s[i]; b < 0x80) {
      if (b >= 'A' && b <= 'Z')
        out.push_back(static_cast<char>(b - 'A' + 'a'));
      else if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9'))
        out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) continue;  // not a character
    if (unicode::is_alnum(static_cast<char32_t>(c))) unicode::append_lower_per_char(static_cast<char32_t>(c), out);
  }
  return out;
}

}  // namespace glyphbarn_lib::util
