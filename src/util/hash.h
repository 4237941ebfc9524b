#pragma once
// BLAKE3 content hashes as 64 lower-case hexadecimal digits.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace glyphbarn_lib::util {

std::string blake3_hex(std::string_view bytes);
std::string blake3_hex(std::span<const std::uint8_t> bytes);

}  // namespace glyphbarn_lib::util
