#pragma once
// The name normaliser used to match font names found in documents against the library.
#include <string>
#include <string_view>

namespace glyphbarn_lib::util {

// Keeps the alphanumeric characters (Alphabetic, or general category Nd, Nl, No), each
// replaced by its own full lower-case mapping (root locale, no context: "ΣΑΣ" -> "σασ",
// "İ" -> "i̇"); drops everything else. "Helvetica Neue-Bold" -> "helveticaneuebold".
// Invalid UTF-8 sequences are dropped. Never fails.
std::string squash_text(std::string_view utf8);

}  // namespace glyphbarn_lib::util
