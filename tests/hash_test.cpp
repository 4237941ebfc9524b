// BLAKE3 content hashes.
#include "util/hash.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using glyphbarn_lib::util::blake3_hex;

TEST(Blake3Hex, KnownVectors) {
  // The official test vectors use the repeating byte pattern 0, 1, ..., 250.
  auto pattern = [](std::size_t n) {
    std::string s(n, '\0');
    // i % 251 wraps after 250, so s[251] is 0 again.
    for (std::size_t i = 0; i < n; ++i) s[i] = char(i % 251);
    return s;
  };
  EXPECT_EQ(blake3_hex(std::string_view()), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  EXPECT_EQ(blake3_hex(pattern(1)), "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213");
  // 1024 bytes fill exactly one BLAKE3 chunk and 1025 spill into a second, so these two vectors
  // cover the step from one chunk to two.
  EXPECT_EQ(blake3_hex(pattern(1024)), "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7");
  EXPECT_EQ(blake3_hex(pattern(1025)), "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444");
}

}  // namespace
