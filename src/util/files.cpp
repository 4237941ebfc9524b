/*
 * Implements the shared file helpers: errno texts, write loops for files and sockets, capped
 * whole-file reads, replacement through a temporary file, path-text checks and private-folder
 * checks. Both path-based read entry points open a descriptor and pass it to one reader that tests
 * the opened file with fstat, so the type and size checked belong to what is then read.
 * atomic_write runs write, chmod, fsync, close and rename in that order and removes its temporary
 * file on any failure before the rename. path_within and last_component work on text alone and
 * touch no file system.
 */
#include "util/files.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "util/unicode.h"

namespace glyphbarn_lib::util {
namespace {}  // namespace

std::string os_error_text(int errnum) {
  // The description without the process locale, so texts look the same everywhere.
  const char* desc = ::strerrordesc_np(errnum);
  // strerrordesc_np answers null for a number it does not know; the fallback keeps the same
  // suffix, so 9999 gives "Unknown error 9999 (os error 9999)".
  std::string text = desc ? desc : "Unknown error " + std::to_string(errnum);
  return text + " (os error " + std::to_string(errnum) + ")";
}

std::string os_error_text(const std::error_code& ec) {
  // Only codes of the system or generic category hold errno values; a code of any other category
  // keeps its own message.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return os_error_text(ec.value());
  return ec.message();
}

namespace {

template <typename Step>
int write_fully(std::string_view data, Step step) {
  while (!data.empty()) {
    ssize_t n = step(data);
    if (n < 0) {
      // An interrupted call is retried with the same remaining data.
      if (errno == EINTR) continue;
      return errno;
    }
    // A step that reports zero bytes without an error would repeat forever; it ends the loop as
    // EIO instead.
    if (n == 0) return EIO;
    // A short write drops only what was written, and the next step sends the rest.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

int write_all(int fd, std::string_view data) {
  return write_fully(data, [fd](std::string_view d) { return ::write(fd, d.data(), d.size()); });
}

int send_all(int fd, std::string_view data) {
  return write_fully(data, [fd](std::string_view d) { return ::send(fd, d.data(), d.size(), MSG_NOSIGNAL); });
}

std::expected<std::string, ReadFailure> read_regular_file(const std::filesystem::path& path, std::uint64_t cap) {
  std::string data;
  if (auto read = read_regular_file_into(path, cap, data); !read) return std::unexpected(std::move(read.error()));
  return data;
}

namespace {

// Reads the whole regular file open at `fd` (the rules of read_regular_file_into).
std::expected<void, ReadFailure> read_open_file(const UniqueFd& fd, std::uint64_t cap, std::string& data) {
  using Kind = ReadFailure::Kind;
  struct stat st {};
  // fstat on the open descriptor, not stat on the path, so the file checked is the file read even
  // if the name is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(ReadFailure{Kind::Io, os_error_text(errno)});
  if (!S_ISREG(st.st_mode)) return std::unexpected(ReadFailure{Kind::NotRegular, "not a regular file"});
  if (static_cast<std::uint64_t>(st.st_size) > cap)
    return std::unexpected(ReadFailure{Kind::TooLarge, "file too large"});

  // The size may change under us (or be 0 for generated files): read until the end, but never
  // more than cap + 1 bytes.
  const std::uint64_t limit = cap == UINT64_MAX ? cap : cap + 1;
  data.clear();
  // Grown without filling: every byte up to `used` comes from read(), the rest is cut off below.
  auto grow_to = [&data](std::size_t size) { grow_unfilled(data, size); };
  // The first buffer is the stat size plus one, so a file still at that size reaches end of file
  // without growing: a 10-byte file with cap 100 gets 11 bytes, read returns 10, then 0.
  grow_to(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size) + 1, limit)));
  std::size_t used = 0;
  for (;;) {
    if (used == data.size()) {
      // At cap + 1 bytes the loop stops: one byte past the cap is enough to tell a file that grew
      // beyond it from one exactly at it.
      if (used >= limit) break;
      // Each growth at least doubles the buffer, by no less than 64 KiB, and never passes limit.
      std::size_t grow = std::max<std::size_t>(data.size(), 64 * 1024);
      grow_to(static_cast<std::size_t>(std::min<std::uint64_t>(used + grow, limit)));
    }
    ssize_t n = ::read(fd.get(), data.data() + used, data.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ReadFailure{Kind::Io, os_error_text(errno)});
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  // used exceeds cap only when more than cap bytes were there to read.
  if (used > cap) return std::unexpected(ReadFailure{Kind::TooLarge, "file too large"});
  // Cuts off the grown bytes that read never filled.
  data.resize(used);
  return {};
}

ReadFailure open_failure(int e) {
  using Kind = ReadFailure::Kind;
  // ENOENT and ENOTDIR both mean that nothing is at the path; every other errno counts as an I/O
  // failure.
  if (e == ENOENT || e == ENOTDIR) return ReadFailure{Kind::NotFound, os_error_text(e)};
  return ReadFailure{Kind::Io, os_error_text(e)};
}

}  // namespace

std::expected<void, ReadFailure> read_regular_file_into(const std::filesystem::path& path, std::uint64_t cap,
                                                        std::string& data) {
  // O_NONBLOCK keeps open from waiting on a FIFO without a writer; O_NOCTTY keeps a terminal from
  // becoming the controlling one.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return std::unexpected(open_failure(errno));
  return read_open_file(fd, cap, data);
}

std::expected<std::string, ReadFailure> read_regular_file_at(int folder, const std::string& name, std::uint64_t cap) {
  UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
  if (fd.get() < 0) {
    // With O_NOFOLLOW a link as the last component fails with ELOOP, which is answered as not a
    // regular file rather than an I/O error.
    if (errno == ELOOP) return std::unexpected(ReadFailure{ReadFailure::Kind::NotRegular, "not a regular file"});
    return std::unexpected(open_failure(errno));
  }
  std::string data;
  if (auto read = read_open_file(fd, cap, data); !read) return std::unexpected(std::move(read.error()));
  return data;
}

std::string last_component(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::expected<void, std::string> atomic_write(const std::filesystem::path& target, std::string_view data, mode_t mode) {
  std::filesystem::path dir = target.parent_path();
  // A bare name such as "fonts.json" has no parent, so the temporary file goes into the current
  // folder.
  if (dir.empty()) dir = ".";
  std::string name = last_component(target.native());
  if (name.empty() || name == "." || name == "..") return std::unexpected("not a file path: " + path_text(target));

  struct stat st {};
  // An existing target's permission bits replace `mode`, so a replaced file keeps its permissions.
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;

  // The temporary file sits in the target's folder so the rename stays within one file system;
  // mkostemp replaces the six X's with a unique suffix.
  std::string temp = (dir / ("." + name + ".tmp-XXXXXX")).native();
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(os_error_text(errno));
  auto fail = [&](int e) -> std::expected<void, std::string> {
    // Closes before unlinking; from here on every failure removes the temporary file.
    fd.reset();
    ::unlink(temp.c_str());
    return std::unexpected(os_error_text(e));
  };

  if (int e = write_all(fd.get(), data); e != 0) return fail(e);
  if (::fchmod(fd.get(), mode) != 0) return fail(errno);
  // The data is flushed before the rename so the target name never points at bytes not yet on
  // disk.
  if (::fsync(fd.get()) != 0) return fail(errno);
  // A close error is a failure too, since close can be the first call to report a failed write.
  if (fd.reset() != 0) return fail(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);

  // Make the rename itself durable; a folder that cannot be synced is no failure of the write.
  UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() >= 0) ::fsync(dfd.get());
  return {};
}

std::string path_text(const std::filesystem::path& p) { return unicode::to_valid_utf8(p.native()); }

namespace {

// The next non-empty component of `p` from `pos` on (repeated separators are one).
std::string_view next_component(std::string_view p, std::size_t& pos) {
  while (pos < p.size() && p[pos] == '/') ++pos;
  // pos ends on the separator after the component or at the end; an empty view means no component
  // is left.
  std::size_t start = pos;
  while (pos < p.size() && p[pos] != '/') ++pos;
  return p.substr(start, pos - start);
}

}  // namespace

bool path_within(std::string_view path, std::string_view dir) {
  if (dir.empty()) return false;
  // Both absolute or both relative; otherwise "a/b" would match "/a/b" component by component.
  if (path.starts_with('/') != dir.starts_with('/')) return false;
  std::size_t pi = 0, di = 0;
  while (true) {
    std::string_view d = next_component(dir, di);
    if (d.empty()) return true;  // every component of the folder matched
    // A path out of components gives an empty view, which never equals a non-empty d: "/a" is not
    // within "/a/Fonts", and "/a/Fonts2" fails on "Fonts2" against "Fonts".
    if (next_component(path, pi) != d) return false;
  }
}

std::string check_private_folder(const std::filesystem::path& dir) {
  struct stat st {};
  // lstat, so a link to a folder is refused as not a folder rather than followed.
  if (::lstat(dir.c_str(), &st) != 0) return os_error_text(errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
    return "the folder " + path_text(dir) + " is not a private folder of this user";
  // Group or other bits are cleared by setting 0700, not refused; only a failing chmod makes the
  // folder unfit.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return os_error_text(errno);
  return {};
}

bool is_private_folder(const std::filesystem::path& dir) {
  struct stat st {};
  // Unlike check_private_folder, any group or other bit answers false and nothing is changed.
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

}  // namespace glyphbarn_lib::util
