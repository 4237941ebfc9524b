// Fuzz target for the font reader: every face of the input is read, each face is cut out of the
// data as a collection member would be, and the 'I' outline is counted. Built with AFL++
// (afl-g++-fast, persistent mode) by tests/fuzz/run; without AFL it replays the files named on
// the command line, which is how a crash found once is checked again.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <unistd.h>  // read(), used by the AFL++ persistent-mode macros

#include "kit/collection.h"
#include "library/face_reader.h"
#include "library/glyph_outline.h"

namespace {

void exercise(std::string_view data) {
  namespace lib = glyphbarn_lib::library;
  auto faces = lib::read_faces(data);
  if (auto opened = lib::sfnt::open_faces(lib::sfnt::as_bytes(data))) {
    for (const auto& face : *opened) {
      (void)lib::count_glyph_points(face, U'a');
      auto cut = glyphbarn_lib::kit::extract_collection_face(data, face.index());
      if (cut) (void)lib::read_faces(*cut);
    }
  }
  (void)glyphbarn_lib::kit::extract_collection_face(data, 1);
}

}  // namespace

#ifdef __AFL_FUZZ_TESTCASE_LEN
__AFL_FUZZ_INIT();

int main() {
  __AFL_INIT();
  const unsigned char* buf = __AFL_FUZZ_TESTCASE_BUF;
  while (__AFL_LOOP(10000)) {
    std::size_t len = __AFL_FUZZ_TESTCASE_LEN;
    // A copy of exactly the input's size, so the sanitizer sees every read past its end.
    std::string data(reinterpret_cast<const char*>(buf), len);
    exercise(data);
  }
  return 0;
}
#else
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    exercise(ss.str());
    std::printf("%s: ok\n", argv[i]);
  }
  return 0;
}
#endif
