#pragma once
// The one rule for names the user gives groups, smart filters and folders: trimmed of Unicode
// white space, then 1 to 200 characters (Unicode scalar values).
#include <expected>
#include <string>
#include <string_view>

namespace glyphbarn_lib::library {

inline constexpr const char* kNameLengthError = "Name must be 1\u2013200 characters";

// The trimmed name, or kNameLengthError.
std::expected<std::string, std::string> checked_name(std::string_view name);

}  // namespace glyphbarn_lib::library
