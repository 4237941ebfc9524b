/*
 * Trims a given name and accepts it only when 1 to 200 scalar values remain.
 */
#include "library/names.h"

#include "util/unicode.h"

namespace glyphbarn_lib::library {

std::expected<std::string, std::string> checked_name(std::string_view name) {
  std::string trimmed = util::unicode::trim_white_space(name);
  auto length = util::unicode::count_scalars(trimmed);
  // Counted after trimming, so an all-white-space name has length 0 and is refused.
  if (length == 0 || length > 200) return std::unexpected(kNameLengthError);
  return trimmed;
}

}  // namespace glyphbarn_lib::library
