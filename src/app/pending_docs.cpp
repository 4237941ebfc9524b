/*
 * Keeps the launch arguments after the first that name an existing entry: for {prog, "/a.otf",
 * ""}, only "/a.otf" survives, and only if stat finds it.
 */
#include "app/pending_docs.h"

#include <sys/stat.h>

namespace glyphbarn_lib {

std::vector<std::string> existing_path_args(const std::vector<std::string>& args) {
  std::vector<std::string> kept;
  for (const auto& arg : args) {
    struct stat st {};
    if (!arg.empty() && ::stat(arg.c_str(), &st) == 0) kept.push_back(arg);
  }
  return kept;
}

std::vector<std::string> collect_launch_paths(const std::vector<std::string>& process_args) {
  if (process_args.size() <= 1) return {};
  return existing_path_args({process_args.begin() + 1, process_args.end()});
}

}  // namespace glyphbarn_lib
