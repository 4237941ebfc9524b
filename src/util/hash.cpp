/*
 * Hashes a byte range with BLAKE3 in one update and writes the 32-byte digest as lower-case
 * hexadecimal, high nibble first; the string_view overload passes its characters as bytes.
 */
#include "util/hash.h"

#include <blake3.h>

namespace glyphbarn_lib::util {

std::string blake3_hex(std::span<const std::uint8_t> bytes) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  std::uint8_t out[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, out, BLAKE3_OUT_LEN);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex(2 * BLAKE3_OUT_LEN, '0');
  for (std::size_t i = 0; i < BLAKE3_OUT_LEN; ++i) {
    // A byte 0xa7 becomes "a" from its high nibble, then "7" from its low one.
    hex[2 * i] = kHex[out[i] >> 4];
    hex[2 * i + 1] = kHex[out[i] & 15];
  }
  return hex;
}

std::string blake3_hex(std::string_view bytes) {
  return blake3_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace glyphbarn_lib::util
