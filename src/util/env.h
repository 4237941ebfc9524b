#pragma once
// The world outside the process as the library, the font manager and the commands use it:
// folders, files, the clock and other programs behind one narrow interface. The real one lives in
// platform/system_env.h; tests wrap it to fail any one call (a full disk, an I/O error, a file
// that vanishes between a walk and its read) and check that nothing is left half done.
//
// Errors are errno values (0 for success) so callers keep their own texts and decisions.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/files.h"
#include "util/process.h"

namespace glyphbarn_lib::util {

// What a stat call tells.
struct FileStat {
  enum class Kind { File, Folder, Link, Other };
  Kind kind = Kind::Other;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;     // whole seconds since 1970 (may be negative)
  std::int64_t ctime = 0;     // last status change, the same way
  std::int64_t ctime_ns = 0;  // the same in nanoseconds (a folder's changes with its entries)
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint64_t links = 0;  // hard links to the inode
  mode_t mode = 0;
  uid_t uid = 0;
};

// One entry of a folder listing. `kind_hint` is the listing's own type (DT_*): Other when the
// file system does not tell.
struct FolderEntry {
  std::string_view name;
  FileStat::Kind kind_hint = FileStat::Kind::Other;
  bool kind_known = false;
};

// A regular file open for reading at any offset, as an archive reader wants it.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // The file's size when it was opened.
  virtual std::uint64_t size() const = 0;
  // Up to `n` bytes at `offset` into `into` (fewer only at the end of the file): their count,
  // or the errno.
  virtual std::expected<std::size_t, int> read_at(std::uint64_t offset, char* into, std::size_t n) = 0;
};

// A regular file read with pread through a descriptor it owns.
class DescriptorFile final : public ReadableFile {
 public:
  DescriptorFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  std::uint64_t size() const override { return size_; }
  std::expected<std::size_t, int> read_at(std::uint64_t offset, char* into, std::size_t n) override;

 private:
  UniqueFd fd_;
  std::uint64_t size_;
};

class Env {
 public:
  virtual ~Env() = default;

  // Calls `each` for every entry of `folder` but "." and "..", in listing order. 0, or the errno
  // of opening the folder (an error in the middle ends the listing early and is returned).
  virtual int list_folder(const std::filesystem::path& folder, const std::function<void(const FolderEntry&)>& each) = 0;

  // stat (links followed) or lstat (`follow_links` false).
  virtual std::expected<FileStat, int> stat(const std::filesystem::path& path, bool follow_links = true) = 0;

  // Reads a whole regular file of at most `cap` bytes into `into` (replacing its content), as
  // read_regular_file does. The buffer is the caller's so that it can be reused.
  virtual std::expected<void, ReadFailure> read_file(const std::filesystem::path& path, std::uint64_t cap,
                                                     std::string& into) = 0;

  // Opens a regular file for reading (links followed; a FIFO or device is refused without
  // blocking on it).
  virtual std::expected<std::unique_ptr<ReadableFile>, ReadFailure> open_readable(
      const std::filesystem::path& path) = 0;

  // The target of the symbolic link `path` as recorded, or the errno.
  virtual std::expected<std::string, int> read_link(const std::filesystem::path& path) = 0;

  // The canonical absolute path of `path` (every link resolved; it must exist), or the errno.
  virtual std::expected<std::string, int> real_path(const std::filesystem::path& path) = 0;

  // Replaces `target` through a temporary file and a rename, as util::atomic_write does.
  virtual std::expected<void, std::string> atomic_write(const std::filesystem::path& target, std::string_view data,
                                                        mode_t mode = 0644) = 0;

  // Creates `path` exclusively (no link followed) and writes `data` into it. 0, or the errno
  // (EEXIST when the name is taken); on failure nothing stays at `path` that this call made.
  virtual int create_exclusive(const std::filesystem::path& path, std::string_view data, mode_t mode = 0666) = 0;

  // Creates a folder and its missing parents (mode for new ones). 0 or errno.
  virtual int create_folders(const std::filesystem::path& folder, mode_t mode = 0777) = 0;

  // mkdir(2) of the one folder `folder` (its parent must exist). 0 or errno (EEXIST when the
  // name is taken, whatever by).
  virtual int create_folder(const std::filesystem::path& folder, mode_t mode = 0777) = 0;

  // A symbolic link at `at` whose target is `target`, taken as it stands. 0 or errno.
  virtual int symlink(const std::string& target, const std::filesystem::path& at) = 0;

  // rename(2); with `no_replace`, fails with EEXIST when `to` exists (file systems that cannot
  // do that answer EINVAL, ENOSYS or ENOTSUP). 0 or errno.
  virtual int rename(const std::filesystem::path& from, const std::filesystem::path& to, bool no_replace = false) = 0;

  // unlink(2) of a file or link. 0 or errno.
  virtual int remove(const std::filesystem::path& path) = 0;

  // A hard link `to` of the file `from` (links in `from` followed). 0 or errno.
  virtual int link(const std::filesystem::path& from, const std::filesystem::path& to) = 0;

  // rmdir(2) of an empty folder. 0 or errno (ENOTEMPTY when something is in it).
  virtual int remove_folder(const std::filesystem::path& folder) = 0;

  // Waits until what was written reaches the disk: with Path, fsync(2) of `path` (a file's
  // bytes, or a folder's entries: the names created, renamed or removed in it); with
  // FileSystem, syncfs(2) of the whole file system that holds `path`, one wait for many files.
  // 0 or errno.
  enum class SyncScope { Path, FileSystem };
  virtual int sync(const std::filesystem::path& path, SyncScope scope = SyncScope::Path) = 0;
  // fsync(2) of an open file or folder (one opened below a root that others write, never by
  // path). 0 or errno.
  virtual int sync_descriptor(int fd);

  // Bytes an unprivileged writer may still use on the file system holding `path` (its nearest
  // existing folder when `path` does not exist yet), or the errno.
  virtual std::expected<std::uint64_t, int> free_space(const std::filesystem::path& path) = 0;

  // The wall clock.
  virtual std::chrono::system_clock::time_point now() = 0;

  // The time the file system holding `path` stamps a change with now, in nanoseconds since 1970:
  // the status-change time that setting the access time of `path` (a file or folder of ours,
  // links not followed; nothing else of it changes) to now gives it. A change made on that file
  // system after this call is stamped at it or later, at the file system's own resolution (whole
  // seconds on some), so a time read there before the call and found older than it shows any
  // later change as a new time. Or the errno.
  virtual std::expected<std::int64_t, int> file_system_now(const std::filesystem::path& path) = 0;

  // Other programs, as util::run_process, util::spawn_detached and util::spawn_watched.
  virtual std::expected<ProcessResult, StartFailure> run_process(const std::vector<std::string>& argv,
                                                                 const ProcessOptions& options = {}) = 0;
  virtual std::expected<void, StartFailure> spawn_detached(const std::vector<std::string>& argv) = 0;
  virtual std::expected<std::optional<ProcessResult>, StartFailure> spawn_watched(const std::vector<std::string>& argv,
                                                                                  std::chrono::milliseconds wait) = 0;
};

// Whole seconds since 1970 of the last modification as the library records it: links
// followed, 0 when the metadata cannot be read or the time lies before 1970.
std::int64_t recorded_mtime(Env& env, const std::filesystem::path& path);

}  // namespace glyphbarn_lib::util
