#include "util/text.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define GB_TEXT_AVX2 1
#endif

namespace glyphbarn_lib::util {

namespace {

constexpr unsigned char ascii_lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
constexpr bool ascii_letter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// Whether text[0..n) equals the lower-cased needle[0..n), ASCII letters in either case.
bool equal_folded(const unsigned char* text, const unsigned char* lowered, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (ascii_lower(text[i]) != lowered[i]) return false;
  return true;
}

#if defined(GB_TEXT_AVX2)
// The 32-byte form of the candidate search in find_folded, for processors with AVX2: from
// position `i` on, whole blocks only; `i` is left at the first start not yet looked at.
__attribute__((target("avx2"))) std::size_t find_folded_avx2(const unsigned char* text, std::size_t end,
                                                             const unsigned char* lowered, std::size_t n,
                                                             std::size_t& i) {
  const unsigned char first = lowered[0];
  const unsigned char last = lowered[n - 1];
  const __m256i first_v = _mm256_set1_epi8(static_cast<char>(first));
  const __m256i last_v = _mm256_set1_epi8(static_cast<char>(last));
  const __m256i first_case = _mm256_set1_epi8(ascii_letter(first) ? 0x20 : 0);
  const __m256i last_case = _mm256_set1_epi8(ascii_letter(last) ? 0x20 : 0);
  for (; i + 32 <= end; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i + n - 1));
    const __m256i hits = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(a, first_case), first_v),
                                          _mm256_cmpeq_epi8(_mm256_or_si256(b, last_case), last_v));
    unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(hits));
    while (mask != 0) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
      if (n <= 2 || equal_folded(text + at + 1, lowered + 1, n - 2)) return at;
      mask &= mask - 1;
    }
  }
  return std::string_view::npos;
}

bool has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

// The first position at which the text holds the needle, ASCII letters in either case, or
// npos. `lowered` is the needle lower-cased, at least one byte.
std::size_t find_folded(const unsigned char* text, std::size_t size, const unsigned char* lowered, std::size_t n) {
  if (size < n) return std::string_view::npos;
  const unsigned char first = lowered[0];
  const unsigned char last = lowered[n - 1];
  const std::size_t end = size - n + 1;  // candidate starts are below this
  std::size_t i = 0;
#if defined(GB_TEXT_AVX2)
  if (end >= 32 && has_avx2()) {
    if (std::size_t at = find_folded_avx2(text, end, lowered, n, i); at != std::string_view::npos) return at;
  }
#endif
#if defined(__SSE2__)
  // Candidates are the starts whose first and last bytes both match; letters compare with the
  // case bit set, other bytes as they are. Only candidates are compared in full.
  const __m128i first_v = _mm_set1_epi8(static_cast<char>(first));
  const __m128i last_v = _mm_set1_epi8(static_cast<char>(last));
  const __m128i first_case = _mm_set1_epi8(ascii_letter(first) ? 0x20 : 0);
  const __m128i last_case = _mm_set1_epi8(ascii_letter(last) ? 0x20 : 0);
  for (; i + 16 <= end; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + n - 1));
    const __m128i hits = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, first_case), first_v),
                                       _mm_cmpeq_epi8(_mm_or_si128(b, last_case), last_v));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    while (mask != 0) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
      if (n <= 2 || equal_folded(text + at + 1, lowered + 1, n - 2)) return at;
      mask &= mask - 1;
    }
  }
#endif
  for (; i < end; ++i)
    if (ascii_lower(text[i]) == first && equal_folded(text + i, lowered, n)) return i;
  return std::string_view::npos;
}

}  // namespace

bool is_like_literal(std::string_view needle) {
  for (unsigned char c : needle)
    if (c == 0 || c >= 0x80 || c == '%' || c == '_') return false;
  return true;
}

bool like_contains(std::string_view text, std::string_view needle) {
  if (needle.empty()) return true;
  unsigned char small[64];
  std::string large;
  unsigned char* lowered = small;
  if (needle.size() > sizeof small) {
    large.resize(needle.size());
    lowered = reinterpret_cast<unsigned char*>(large.data());
  }
  for (std::size_t i = 0; i < needle.size(); ++i) lowered[i] = ascii_lower(static_cast<unsigned char>(needle[i]));
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t at = find_folded(p, text.size(), lowered, needle.size());
  if (at == std::string_view::npos) return false;
  // The text ends at a NUL byte: the first match counts only when no NUL comes before its end
  // (and when one does, no earlier match exists either).
  return std::memchr(p, 0, at + needle.size()) == nullptr;
}

std::string replace_chars(std::string_view text, char32_t a, char32_t b, std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char lead = p[i];
    std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    char32_t c = 0;
    bool valid = len != 0 && i + len <= n;
    if (valid) {
      c = len == 1 ? lead : lead & (0x7F >> len);
      for (std::size_t k = 1; k < len; ++k) {
        if ((p[i + k] & 0xC0) != 0x80) {
          valid = false;
          break;
        }
        c = (c << 6) | (p[i + k] & 0x3F);
      }
    }
    if (!valid) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    if (c == a || c == b)
      out += replacement;
    else
      out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

std::string markup_escape(std::string_view text, bool apostrophe) {
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        if (apostrophe) {
          out += "&apos;";
          break;
        }
        [[fallthrough]];
      default:
        out += c;
    }
  }
  return out;
}

std::string exception_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "task failed";
  }
}

}  // namespace glyphbarn_lib::util
