#pragma once
// The entry of a fuzz target: include it after defining `void exercise(std::string_view data)`.
// Built with AFL++ (tests/fuzz/run) it runs AFL's persistent loop; built without AFL it replays
// the files named on the command line, which is how `make test` replays each seed corpus and how
// an input found once is checked again.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <unistd.h>  // read(), used by the AFL++ persistent-mode macros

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
    if (!in) {
      std::fprintf(stderr, "%s: can't read\n", argv[i]);
      return 1;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    exercise(ss.str());
    std::printf("%s: ok\n", argv[i]);
  }
  return 0;
}
#endif
