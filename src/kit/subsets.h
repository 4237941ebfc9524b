#pragma once
// The character subsets a kit can be cut to: the fixed table of named ranges, the choice made
// from a request, the code point set handed to the subsetter and the unicode-range text of the
// style sheet. Both come from the same range texts, so the files and the rules agree.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glyphbarn_lib::kit {

struct SubsetRow {
  std::string_view name;
  std::string_view ranges;  // CSS unicode-range text
};

// The table, in its own order.
extern const SubsetRow kSubsetTable[5];

// The chosen range texts in table order, or nothing for no subsetting (an empty list or one
// that holds "all"). Names are compared exactly; unknown names are ignored, repeats count once.
std::optional<std::vector<std::string_view>> choose_subsets(const std::vector<std::string>& names);

// Every code point of the range texts plus every character of `extra` (white space included),
// ascending and without duplicates. Items that do not start with "U+" or do not parse as
// hexadecimal are skipped; a range whose end lies below its start adds nothing.
std::vector<std::uint32_t> code_point_set(const std::vector<std::string_view>& ranges, std::string_view extra);

// The range texts joined with ", ", followed by "U+XXXX" for every character of `extra` that is
// not white space, in typed order with repeats.
std::string range_text(const std::vector<std::string_view>& ranges, std::string_view extra);

// The characters (Unicode scalar values) of a UTF-8 text; an invalid sequence is U+FFFD.
std::vector<char32_t> scalars(std::string_view utf8);

}  // namespace glyphbarn_lib::kit
