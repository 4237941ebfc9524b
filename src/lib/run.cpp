#include "lib/run.h"

#include <cstdio>
#include <cstdlib>

#include "lib/app_config.h"
#include "util/log.h"

namespace glyphbarn_lib {

// Placeholder until the window shell lands: logs and ends.
void run(int, char**) {
  log::init_from_env();
  const auto& config = app_config();
  std::fprintf(stderr, "%s %s: the window is not available in this build yet\n",
               config.product_name.c_str(), config.version.c_str());
  log::flush_all();
  std::exit(0);
}

}  // namespace glyphbarn_lib
