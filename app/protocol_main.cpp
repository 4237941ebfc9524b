// `glyphbarn-protocol <file>`: writes the page protocol (command table and events, see
// src/app/protocol.h) as JSON. Run by the build; the page's tests read the file.
#include <cstdio>

#include "app/protocol.h"
#include "util/files.h"
#include "util/json.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: glyphbarn-protocol <output.json>\n");
    return 2;
  }
  auto protocol = glyphbarn_lib::protocol_json();
  if (!protocol) {
    std::fprintf(stderr, "glyphbarn-protocol: %s\n", protocol.error().c_str());
    return 1;
  }
  auto written = glyphbarn_lib::util::atomic_write(argv[1], glyphbarn_lib::util::json::dump(*protocol, 1) + "\n");
  if (!written) {
    std::fprintf(stderr, "glyphbarn-protocol: %s: %s\n", argv[1], written.error().c_str());
    return 1;
  }
  return 0;
}
