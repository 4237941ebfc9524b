/*
 * Turns requested subset names into range texts from a fixed table, then either expands them into
 * a sorted code point list or joins them into one unicode-range string, each with the extra
 * characters appended. code_point_set splits each text at commas and parses every "U+start-end"
 * item with trim and hex, while range_text copies the texts unparsed. Both decode the extra
 * characters with scalars, which uses ICU's U8_NEXT.
 */
#include "kit/subsets.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include <unicode/utf8.h>

#include "util/unicode.h"

namespace glyphbarn_lib::kit {

// Rows overlap, for example U+0304 in latin and vietnamese; code_point_set removes the repeats.
const SubsetRow kSubsetTable[5] = {
    {"latin",
     "U+0000-00FF, U+0131, U+0152-0153, U+02BB-02BC, U+02C6, U+02DA, U+02DC, U+0304, U+0308, U+0329, "
     "U+2000-206F, U+20AC, U+2122, U+2191, U+2193, U+2212, U+2215, U+FEFF, U+FFFD"},
    {"latin-ext",
     "U+0100-02BA, U+02BD-02C5, U+02C7-02CC, U+02CE-02D7, U+02DD-02FF, U+1D00-1DBF, U+1E00-1E9F, "
     "U+1EF2-1EFF, U+2020, U+20A0-20AB, U+20AD-20C0, U+2113, U+2C60-2C7F, U+A720-A7FF"},
    {"cyrillic", "U+0400-052F, U+1C80-1C8A, U+20B4, U+2116, U+2DE0-2DFF, U+A640-A69F, U+FE2E-FE2F"},
    {"greek", "U+0370-0377, U+037A-037F, U+0384-038A, U+038C, U+038E-03A1, U+03A3-03FF, U+1F00-1FFF"},
    {"vietnamese",
     "U+0102-0103, U+0110-0111, U+0128-0129, U+0168-0169, U+01A0-01A1, U+01AF-01B0, U+0300-0301, "
     "U+0303-0304, U+0308-0309, U+0323, U+0329, U+1EA0-1EF9, U+20AB"},
};

std::optional<std::vector<std::string_view>> choose_subsets(const std::vector<std::string>& names) {
  // "all" anywhere in the list wins over every other name.
  if (names.empty() || std::ranges::find(names, "all") != names.end()) return std::nullopt;
  std::vector<std::string_view> chosen;
  // Walking the table rather than the names gives table order and counts a repeated name once;
  // names that match no row give an empty list, not nullopt.
  for (const auto& row : kSubsetTable)
    if (std::ranges::find(names, row.name) != names.end()) chosen.push_back(row.ranges);
  return chosen;
}

std::vector<char32_t> scalars(std::string_view utf8) {
  std::vector<char32_t> out;
  out.reserve(utf8.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
  // ICU's macros take 32-bit offsets, so the length is capped at INT32_MAX and bytes beyond it are
  // not read.
  const std::int32_t length = std::int32_t(std::min<std::size_t>(utf8.size(), INT32_MAX));
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    // U8_NEXT moves i past one sequence and sets c negative for an ill-formed one, which becomes
    // U+FFFD; a lone continuation byte therefore yields one U+FFFD.
    U8_NEXT(s, i, length, c);
    out.push_back(c < 0 ? U'\uFFFD' : char32_t(c));
  }
  return out;
}

namespace {

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Accepts only hex digits with no sign or "0x", fails on empty text and on values past 32 bits;
// "1F00" gives 0x1F00.
std::optional<std::uint32_t> hex(std::string_view s) {
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

}  // namespace

std::vector<std::uint32_t> code_point_set(const std::vector<std::string_view>& ranges, std::string_view extra) {
  std::vector<std::uint32_t> out;
  for (std::string_view text : ranges) {
    while (true) {
      // The last item has no comma, so substr takes the rest of the text and the loop ends after
      // it.
      std::size_t comma = text.find(',');
      std::string_view item = trim(text.substr(0, comma));
      if (item.starts_with("U+")) {
        item.remove_prefix(2);
        std::size_t dash = item.find('-');
        auto start = hex(item.substr(0, dash));
        // Without a dash the item is a single code point: "U+038C" adds 0x38C alone.
        auto end = dash == std::string_view::npos ? start : hex(item.substr(dash + 1));
        if (start && end)
          for (std::uint64_t c = *start; c <= *end; ++c) out.push_back(std::uint32_t(c));
      }
      if (comma == std::string_view::npos) break;
      text.remove_prefix(comma + 1);
    }
  }
  // Extra characters go in as typed, white space included, and the sort and unique below merge
  // them with the table ranges.
  for (char32_t c : scalars(extra)) out.push_back(std::uint32_t(c));
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string range_text(const std::vector<std::string_view>& ranges, std::string_view extra) {
  std::string out;
  for (std::string_view r : ranges) {
    if (!out.empty()) out += ", ";
    out += r;
  }
  for (char32_t c : scalars(extra)) {
    if (util::unicode::is_white_space(c)) continue;
    char buf[16];
    // At least four upper-case hex digits: é gives U+00E9, 😀 gives U+1F600.
    std::snprintf(buf, sizeof buf, "U+%04X", unsigned(c));
    if (!out.empty()) out += ", ";
    out += buf;
  }
  return out;
}

}  // namespace glyphbarn_lib::kit
