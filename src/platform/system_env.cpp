/*
 * SystemEnv implements util::Env with direct POSIX calls, and some methods just forward to util
 * helpers. Most methods report failure as the errno value, either returned as an int (0 on
 * success) or carried in std::expected. system_env hands out one function-local static instance.
 * env_of prefers an Env registered as state on the application handle and falls back to that
 * instance.
 */
#include "platform/system_env.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/app_handle.h"
#include "util/files.h"

#ifndef RENAME_NOREPLACE
// Linux's value for the flag, for system headers that lack it.
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace glyphbarn_lib::platform {

namespace fs = std::filesystem;

namespace {

// FIFOs, sockets and devices all map to Other.
util::FileStat::Kind kind_of(mode_t mode) {
  using Kind = util::FileStat::Kind;
  if (S_ISREG(mode)) return Kind::File;
  if (S_ISDIR(mode)) return Kind::Folder;
  if (S_ISLNK(mode)) return Kind::Link;
  return Kind::Other;
}

}  // namespace

// Skips "." and ".." and calls `each` for every other entry as it is read. Returns 0 at the end,
// or the errno from opendir (before any callback) or from readdir (after the earlier entries were
// already delivered).
int SystemEnv::list_folder(const fs::path& folder, const std::function<void(const util::FolderEntry&)>& each) {
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return errno;
  int error = 0;
  for (;;) {
    // readdir returns null both at the end and on failure; only a reset errno tells them apart.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      error = errno;
      break;
    }
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    util::FolderEntry entry{name};
    switch (e->d_type) {
      case DT_REG:
        entry.kind_hint = util::FileStat::Kind::File;
        entry.kind_known = true;
        break;
      case DT_DIR:
        entry.kind_hint = util::FileStat::Kind::Folder;
        entry.kind_known = true;
        break;
      case DT_LNK:
        entry.kind_hint = util::FileStat::Kind::Link;
        entry.kind_known = true;
        break;
      // The file system gave no type, so kind_known stays false and the caller has to stat the
      // entry.
      case DT_UNKNOWN:
        break;
      // FIFOs, sockets and devices are known, but kind_hint keeps its default.
      default:
        entry.kind_known = true;
        break;
    }
    each(entry);
  }
  ::closedir(d);
  return error;
}

std::expected<util::FileStat, int> SystemEnv::stat(const fs::path& path, bool follow_links) {
  struct stat st {};
  // With follow_links false, a link is described itself (kind Link), not its target.
  if ((follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return std::unexpected(errno);
  util::FileStat out;
  out.kind = kind_of(st.st_mode);
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  out.ctime = static_cast<std::int64_t>(st.st_ctim.tv_sec);
  // Seconds and nanoseconds merged: 2 s and 5 ns give 2'000'000'005.
  out.ctime_ns = out.ctime * 1'000'000'000 + static_cast<std::int64_t>(st.st_ctim.tv_nsec);
  out.dev = static_cast<std::uint64_t>(st.st_dev);
  out.ino = static_cast<std::uint64_t>(st.st_ino);
  out.links = static_cast<std::uint64_t>(st.st_nlink);
  out.mode = st.st_mode;
  out.uid = st.st_uid;
  return out;
}

std::expected<void, util::ReadFailure> SystemEnv::read_file(const fs::path& path, std::uint64_t cap,
                                                            std::string& into) {
  return util::read_regular_file_into(path, cap, into);
}

std::expected<std::unique_ptr<util::ReadableFile>, util::ReadFailure> SystemEnv::open_readable(const fs::path& path) {
  using Kind = util::ReadFailure::Kind;
  // Non-blocking, so a FIFO never hangs the caller; it is refused below.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  // ENOENT and ENOTDIR mean NotFound; any other error is Io.
  if (fd < 0) {
    int e = errno;
    return std::unexpected(
        util::ReadFailure{(e == ENOENT || e == ENOTDIR) ? Kind::NotFound : Kind::Io, util::os_error_text(e)});
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return std::unexpected(util::ReadFailure{Kind::Io, util::os_error_text(e)});
  }
  // Each failure path closes the descriptor. On success the DescriptorFile takes it, with the size
  // taken at open.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(util::ReadFailure{Kind::NotRegular, "not a regular file"});
  }
  return std::make_unique<util::DescriptorFile>(fd, static_cast<std::uint64_t>(st.st_size));
}

// readlink neither ends the text with NUL nor reports truncation. A result that fills the whole
// buffer may be cut, so the buffer doubles (PATH_MAX, then twice that) until the result is
// shorter.
std::expected<std::string, int> SystemEnv::read_link(const fs::path& path) {
  std::string buf(PATH_MAX, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return std::unexpected(errno);
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

std::expected<std::string, int> SystemEnv::real_path(const fs::path& path) {
  // With a null buffer, realpath allocates with malloc, so the copy is taken before free.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::unexpected(errno);
  std::string out(resolved);
  std::free(resolved);
  return out;
}

std::expected<void, std::string> SystemEnv::atomic_write(const fs::path& target, std::string_view data, mode_t mode) {
  return util::atomic_write(target, data, mode);
}

// O_EXCL fails with EEXIST when anything already exists at the path. After a failed write or close
// the file is unlinked, so no partial file remains; a write error is the one reported over a close
// error.
int SystemEnv::create_exclusive(const fs::path& path, std::string_view data, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return errno;
  int error = util::write_all(fd, data);
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) ::unlink(path.c_str());
  return error;
}

int SystemEnv::create_folders(const fs::path& folder, mode_t mode) { return util::create_folders(folder, mode); }

int SystemEnv::create_folder(const fs::path& folder, mode_t mode) {
  return ::mkdir(folder.c_str(), mode) == 0 ? 0 : errno;
}

int SystemEnv::symlink(const std::string& target, const fs::path& at) {
  return ::symlink(target.c_str(), at.c_str()) == 0 ? 0 : errno;
}

int SystemEnv::rename(const fs::path& from, const fs::path& to, bool no_replace) {
  // With no_replace, an existing target makes the call fail with EEXIST instead of being
  // overwritten.
  int rc = no_replace ? ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE)
                      : ::rename(from.c_str(), to.c_str());
  return rc == 0 ? 0 : errno;
}

int SystemEnv::remove(const fs::path& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

int SystemEnv::link(const fs::path& from, const fs::path& to) {
  // AT_SYMLINK_FOLLOW makes the new name a hard link to the file a link points at, not to the link
  // itself.
  return ::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

int SystemEnv::remove_folder(const fs::path& folder) { return ::rmdir(folder.c_str()) == 0 ? 0 : errno; }

int SystemEnv::sync(const fs::path& path, SyncScope scope) {
  // A folder opens read-only; so does a file, as fsync needs no write access.
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return errno;
  // FileSystem flushes the whole file system that holds the path; otherwise only that file or
  // folder.
  int rc = scope == SyncScope::FileSystem ? ::syncfs(fd.get()) : ::fsync(fd.get());
  return rc == 0 ? 0 : errno;
}

// A missing path is walked up to its nearest existing ancestor: for /a/b/c, /a/b is tried, then
// /a. The walk stops at the root with the error. The result is the bytes available to unprivileged
// users.
std::expected<std::uint64_t, int> SystemEnv::free_space(const fs::path& path) {
  fs::path at = path;
  for (;;) {
    struct statvfs st {};
    if (::statvfs(at.c_str(), &st) == 0) return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    const int e = errno;
    if (e != ENOENT || !at.has_relative_path()) return std::unexpected(e);
    at = at.parent_path();
  }
}

std::chrono::system_clock::time_point SystemEnv::now() { return std::chrono::system_clock::now(); }

// Returns the file system's clock in nanoseconds, which can differ from now(). As a side effect
// the access time becomes now and the modification time is kept; a link is touched itself. The
// path must exist.
std::expected<std::int64_t, int> SystemEnv::file_system_now(const fs::path& path) {
  // Setting a time stamps the status change with the file system's present time.
  const struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
  auto st = stat(path, false);
  if (!st) return std::unexpected(st.error());
  return st->ctime_ns;
}

std::expected<util::ProcessResult, util::StartFailure> SystemEnv::run_process(const std::vector<std::string>& argv,
                                                                              const util::ProcessOptions& options) {
  return util::run_process(argv, options);
}

std::expected<void, util::StartFailure> SystemEnv::spawn_detached(const std::vector<std::string>& argv) {
  return util::spawn_detached(argv);
}

std::expected<std::optional<util::ProcessResult>, util::StartFailure> SystemEnv::spawn_watched(
    const std::vector<std::string>& argv, std::chrono::milliseconds wait) {
  return util::spawn_watched(argv, wait);
}

// Created at the first call and shared by every caller after that.
util::Env& system_env() {
  static SystemEnv env;
  return env;
}

// An Env managed on the handle takes precedence over the system one.
util::Env& env_of(AppHandle& app) {
  if (auto env = app.try_state<util::Env>()) return *env;
  return system_env();
}

}  // namespace glyphbarn_lib::platform
