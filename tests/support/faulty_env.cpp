/*
 * Wraps another Env. Each override first passes its call name and path to fault_for, which logs
 * the call and decides whether it is the armed one. A nonzero errno is returned in the method's
 * own error shape; zero forwards the call to the base. Only the operations that match the fault
 * kind advance the count. Opened files are wrapped so their reads are counted too, and the clock,
 * file-time and free-space overrides adjust the base's answers without being faults.
 */
#include "support/faulty_env.h"

#include <algorithm>
#include <cerrno>

#include "util/files.h"

namespace gbtest {

namespace util = glyphbarn_lib::util;

// Resetting the count and the fired flag lets each run of a fault sweep start again from the first
// call.
void FaultyEnv::arm(std::size_t k, Fault fault) {
  fault_ = fault;
  counted_ = 0;
  fired_ = false;
  target_ = k;
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::vector<std::string> FaultyEnv::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::string FaultyEnv::fired_call() const {
  std::lock_guard lock(mutex_);
  return fired_call_;
}

int FaultyEnv::fault_for(Op op, const char* name, const std::filesystem::path& path) {
  {
    std::lock_guard lock(mutex_);
    // Every call is logged, including those made with no fault armed or of a kind that does not
    // count.
    calls_.push_back(std::string(name) + " " + util::path_text(path));
  }
  // A target_ of 0 means disarmed: counted_ stays as it is and nothing fires.
  if (target_ == 0) return 0;
  bool counts = false;
  int error = 0;
  // Io counts every op, NoSpace counts writes and syncs, Sync counts only syncs, and Vanish counts
  // only whole-file reads and opens (ReadFile), not read_at on a file already open.
  switch (fault_) {
    case Fault::Io:
      counts = true;
      error = EIO;
      break;
    case Fault::NoSpace:
      counts = op == Op::Write || op == Op::Sync;
      error = ENOSPC;
      break;
    case Fault::Sync:
      counts = op == Op::Sync;
      error = EIO;
      break;
    case Fault::Vanish:
      counts = op == Op::ReadFile;
      error = ENOENT;
      break;
  }
  // The pre-increment counts this call first. With target 2, the first counted call makes counted_
  // 1 and passes, and the second makes it 2 and fails. Later calls make it 3, 4, … and never
  // match, so at most one call fires per arm().
  if (!counts || ++counted_ != target_) return 0;
  fired_ = true;
  {
    std::lock_guard lock(mutex_);
    fired_call_ = std::string(name) + " " + util::path_text(path);
  }
  // Removing through base_ keeps the removal out of calls_ and out of the count.
  if (fault_ == Fault::Vanish) {
    (void)base_.remove(path);  // gone between the walk and the read: the read itself goes on
    return 0;
  }
  return error;
}

// An opened file whose reads count as calls of their own.
class FaultyEnv::FaultyFile final : public util::ReadableFile {
 public:
  // Holds a reference to the FaultyEnv, so the env must outlive every file it opened.
  FaultyFile(FaultyEnv& env, std::unique_ptr<util::ReadableFile> base, std::filesystem::path path)
      : env_(env), base_(std::move(base)), path_(std::move(path)) {}
  std::uint64_t size() const override { return base_->size(); }
  // Each read counts as Op::Read: Io can fail it, but Vanish cannot.
  std::expected<std::size_t, int> read_at(std::uint64_t offset, char* into, std::size_t n) override {
    if (int e = env_.fault_for(Op::Read, "read_at", path_)) return std::unexpected(e);
    return base_->read_at(offset, into, n);
  }

 private:
  FaultyEnv& env_;
  std::unique_ptr<util::ReadableFile> base_;
  std::filesystem::path path_;
};

std::expected<std::uint64_t, int> FaultyEnv::free_space(const std::filesystem::path& path) {
  if (int e = fault_for(Op::Read, "free_space", path)) return std::unexpected(e);
  // Bytes written since set_free_space are subtracted and the result is clamped at zero: set 100
  // and write 150, and this answers 100 - min(100, 150) = 0 rather than wrapping.
  if (free_space_) return *free_space_ - std::min(*free_space_, written_.load());
  return base_.free_space(path);
}

std::chrono::system_clock::time_point FaultyEnv::now() {
  // clock_offset_ holds whole seconds; advance_clock only adds to it.
  return base_.now() + std::chrono::seconds(clock_offset_.load());
}

int FaultyEnv::list_folder(const std::filesystem::path& folder,
                           const std::function<void(const util::FolderEntry&)>& each) {
  if (int e = fault_for(Op::Read, "list_folder", folder)) return e;
  return base_.list_folder(folder, each);
}

std::expected<util::FileStat, int> FaultyEnv::stat(const std::filesystem::path& path, bool follow_links) {
  if (int e = fault_for(Op::Read, "stat", path)) return std::unexpected(e);
  auto st = base_.stat(path, follow_links);
  // Only a successful stat is stamped, and only once stamping is on (file_second_ >= 0). mtime and
  // ctime both become that second, and ctime_ns the same second in nanoseconds.
  if (const std::int64_t second = file_second_.load(); st && second >= 0) {
    st->mtime = st->ctime = second;
    st->ctime_ns = second * 1'000'000'000;
  }
  return st;
}

void FaultyEnv::stamp_files_in_one_second() {
  // Reads the base clock, not now(), so an advance_clock offset does not shift the stamped second.
  file_second_ = std::chrono::duration_cast<std::chrono::seconds>(base_.now().time_since_epoch()).count();
}

std::expected<std::int64_t, int> FaultyEnv::file_system_now(const std::filesystem::path& path) {
  if (int e = fault_for(Op::Other, "file_system_now", path)) return std::unexpected(e);
  auto now = base_.file_system_now(path);
  // Nanoseconds, to match ctime_ns from stat, so the file system's present equals the change time
  // of every file.
  if (const std::int64_t second = file_second_.load(); now && second >= 0) return second * 1'000'000'000;
  return now;
}

std::expected<void, util::ReadFailure> FaultyEnv::read_file(const std::filesystem::path& path, std::uint64_t cap,
                                                            std::string& into) {
  // The injected errno is wrapped as Kind::Io with its OS text.
  if (int e = fault_for(Op::ReadFile, "read_file", path))
    return std::unexpected(util::ReadFailure{util::ReadFailure::Kind::Io, util::os_error_text(e)});
  return base_.read_file(path, cap, into);
}

std::expected<std::unique_ptr<util::ReadableFile>, util::ReadFailure> FaultyEnv::open_readable(
    const std::filesystem::path& path) {
  if (int e = fault_for(Op::ReadFile, "open_readable", path))
    return std::unexpected(util::ReadFailure{util::ReadFailure::Kind::Io, util::os_error_text(e)});
  auto file = base_.open_readable(path);
  if (!file) return std::unexpected(std::move(file.error()));
  // Wrapping the opened file sends its later reads through fault_for under this path.
  return std::make_unique<FaultyFile>(*this, std::move(*file), path);
}

std::expected<std::string, int> FaultyEnv::read_link(const std::filesystem::path& path) {
  if (int e = fault_for(Op::Read, "read_link", path)) return std::unexpected(e);
  return base_.read_link(path);
}

std::expected<std::string, int> FaultyEnv::real_path(const std::filesystem::path& path) {
  if (int e = fault_for(Op::Read, "real_path", path)) return std::unexpected(e);
  return base_.real_path(path);
}

std::expected<void, std::string> FaultyEnv::atomic_write(const std::filesystem::path& target, std::string_view data,
                                                         mode_t mode) {
  if (int e = fault_for(Op::Write, "atomic_write", target)) return std::unexpected(util::os_error_text(e));
  auto written = base_.atomic_write(target, data, mode);
  // Only successful writes add to written_, so a faulted or failed write does not lower
  // free_space.
  if (written) written_ += data.size();
  return written;
}

int FaultyEnv::create_exclusive(const std::filesystem::path& path, std::string_view data, mode_t mode) {
  if (int e = fault_for(Op::Write, "create_exclusive", path)) return e;
  const int e = base_.create_exclusive(path, data, mode);
  if (e == 0) written_ += data.size();
  return e;
}

int FaultyEnv::create_folders(const std::filesystem::path& folder, mode_t mode) {
  if (int e = fault_for(Op::Write, "create_folders", folder)) return e;
  return base_.create_folders(folder, mode);
}

int FaultyEnv::create_folder(const std::filesystem::path& folder, mode_t mode) {
  if (int e = fault_for(Op::Write, "create_folder", folder)) return e;
  return base_.create_folder(folder, mode);
}

int FaultyEnv::symlink(const std::string& target, const std::filesystem::path& at) {
  if (int e = fault_for(Op::Write, "symlink", at)) return e;
  return base_.symlink(target, at);
}

int FaultyEnv::rename(const std::filesystem::path& from, const std::filesystem::path& to, bool no_replace) {
  // rename and link log, and are reported by, their source path only.
  if (int e = fault_for(Op::Write, "rename", from)) return e;
  return base_.rename(from, to, no_replace);
}

int FaultyEnv::remove(const std::filesystem::path& path) {
  if (int e = fault_for(Op::Other, "remove", path)) return e;
  return base_.remove(path);
}

int FaultyEnv::link(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (int e = fault_for(Op::Write, "link", from)) return e;
  return base_.link(from, to);
}

int FaultyEnv::remove_folder(const std::filesystem::path& folder) {
  if (int e = fault_for(Op::Other, "remove_folder", folder)) return e;
  return base_.remove_folder(folder);
}

int FaultyEnv::sync(const std::filesystem::path& path, SyncScope scope) {
  // The logged name tells a file-system sync from a file sync; both count as Op::Sync.
  if (int e = fault_for(Op::Sync, scope == SyncScope::FileSystem ? "syncfs" : "fsync", path)) return e;
  return base_.sync(path, scope);
}

std::expected<util::ProcessResult, util::StartFailure> FaultyEnv::run_process(const std::vector<std::string>& argv,
                                                                              const util::ProcessOptions& options) {
  // Process calls log the program path, or an empty path when argv is empty.
  if (int e = fault_for(Op::Other, "run_process", argv.empty() ? "" : argv.front()))
    return std::unexpected(util::StartFailure{util::os_error_text(e)});
  return base_.run_process(argv, options);
}

std::expected<void, util::StartFailure> FaultyEnv::spawn_detached(const std::vector<std::string>& argv) {
  if (int e = fault_for(Op::Other, "spawn_detached", argv.empty() ? "" : argv.front()))
    return std::unexpected(util::StartFailure{util::os_error_text(e)});
  return base_.spawn_detached(argv);
}

std::expected<std::optional<util::ProcessResult>, util::StartFailure> FaultyEnv::spawn_watched(
    const std::vector<std::string>& argv, std::chrono::milliseconds wait) {
  if (int e = fault_for(Op::Other, "spawn_watched", argv.empty() ? "" : argv.front()))
    return std::unexpected(util::StartFailure{util::os_error_text(e)});
  return base_.spawn_watched(argv, wait);
}

}  // namespace gbtest
