/*
 * Implements the non-virtual parts of the environment: the modification time as recorded, a pread
 * loop for descriptor files, and the default descriptor sync.
 */
#include "util/env.h"

#include <unistd.h>

#include <cerrno>

namespace glyphbarn_lib::util {

std::int64_t recorded_mtime(Env& env, const std::filesystem::path& path) {
  auto st = env.stat(path);
  // A failed stat and a time before 1970 both give 0, so callers see one value for unknown times.
  if (!st || st->mtime < 0) return 0;
  return st->mtime;
}

std::expected<std::size_t, int> DescriptorFile::read_at(std::uint64_t offset, char* into, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd_.get(), into + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    // Zero bytes means end of file: the count read so far is returned, less than n.
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

int Env::sync_descriptor(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

}  // namespace glyphbarn_lib::util
