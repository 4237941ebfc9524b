// Fuzz target for the update package unpacker: the input as a downloaded package, installed over
// an install folder in a temporary folder of its own (under $TMPDIR), removed at exit.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "updater/package.h"

namespace {

namespace fs = std::filesystem;

struct Workspace {
  fs::path base;
  Workspace() {
    const char* tmp = ::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/glyphbarn-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data())) base = pattern;
  }
  ~Workspace() {
    std::error_code ec;
    if (!base.empty()) fs::remove_all(base, ec);
  }
};

void exercise(std::string_view data) {
  static Workspace workspace;
  if (workspace.base.empty()) return;
  const fs::path install = workspace.base / "glyphbarn";
  std::error_code ec;
  fs::create_directory(install, ec);
  (void)glyphbarn_lib::updater::install_package(data, install, "glyphbarn", "1.0.1");
}

}  // namespace

#include "fuzz_main.h"
