#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/test_app.h"
#include "util/hash.h"
#include "util/process.h"

// The BLAKE3 library is built from its C sources with the x86-64 assembly; the sizes below
// cross the chunk (1 KiB) and parallel-hashing boundaries, so every SIMD path that the machine
// dispatches to is compared with Debian's b3sum.
TEST(Blake3Build, MatchesB3sum) {
  gbtest::TempDir dir;
  for (std::size_t size : {0u, 1u, 64u, 1023u, 1024u, 1025u, 4096u, 16385u, 65536u, 1u << 20}) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 31 + i / 251) & 0xFF);
    const auto path = dir.path() / ("d" + std::to_string(size));
    std::ofstream(path, std::ios::binary) << data;
    auto r = glyphbarn_lib::util::run_process({"b3sum", "--no-names", path.string()});
    ASSERT_TRUE(r) << r.error().text;
    ASSERT_EQ(r->exit_code, 0) << r->err;
    EXPECT_EQ(glyphbarn_lib::util::blake3_hex(data) + "\n", r->out) << size;
  }
}
