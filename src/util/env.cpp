#include "util/env.h"

namespace glyphbarn_lib::util {

std::int64_t recorded_mtime(Env& env, const std::filesystem::path& path) {
  auto st = env.stat(path);
  if (!st || st->mtime < 0) return 0;
  return st->mtime;
}

}  // namespace glyphbarn_lib::util
