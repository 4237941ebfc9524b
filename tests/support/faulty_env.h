#pragma once
// An Env for tests that forwards every call to another one and fails one chosen call, the way
// storage engines test their error paths: run an operation with the 1st call failing, then the
// 2nd, ... until a run completes without reaching the fault, checking after each failed run that
// nothing was left half done.
#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/env.h"

namespace gbtest {

class FaultyEnv : public glyphbarn_lib::util::Env {
 public:
  enum class Fault {
    NoSpace,  // the k-th call that writes (create, folders, rename, link, symlink, atomic write, sync) fails
              // with ENOSPC
    Io,       // the k-th call of any kind (a read of an opened file included) fails with EIO
    Vanish,   // the file of the k-th read or open is removed just before it is read
    Sync,     // the k-th sync fails with EIO (the disk could not take the bytes)
  };

  explicit FaultyEnv(glyphbarn_lib::util::Env& base) : base_(base) {}

  // Fails the k-th counted call from now on (1 for the first); 0 fails none.
  void arm(std::size_t k, Fault fault);
  // Whether the armed fault was reached, and which call it hit ("rename /a/b", ...).
  bool fired() const { return fired_.load(); }
  std::string fired_call() const;
  // Every call since the last arm(), in order, as "<call> <path>" ("rename /a/b", "fsync /a").
  std::vector<std::string> calls() const;

  int list_folder(const std::filesystem::path& folder,
                  const std::function<void(const glyphbarn_lib::util::FolderEntry&)>& each) override;
  std::expected<glyphbarn_lib::util::FileStat, int> stat(const std::filesystem::path& path, bool follow_links) override;
  std::expected<void, glyphbarn_lib::util::ReadFailure> read_file(const std::filesystem::path& path, std::uint64_t cap,
                                                                  std::string& into) override;
  std::expected<std::unique_ptr<glyphbarn_lib::util::ReadableFile>, glyphbarn_lib::util::ReadFailure> open_readable(
      const std::filesystem::path& path) override;
  std::expected<std::string, int> read_link(const std::filesystem::path& path) override;
  std::expected<std::string, int> real_path(const std::filesystem::path& path) override;
  std::expected<void, std::string> atomic_write(const std::filesystem::path& target, std::string_view data,
                                                mode_t mode) override;
  int create_exclusive(const std::filesystem::path& path, std::string_view data, mode_t mode) override;
  int create_folders(const std::filesystem::path& folder, mode_t mode) override;
  int create_folder(const std::filesystem::path& folder, mode_t mode) override;
  int symlink(const std::string& target, const std::filesystem::path& at) override;
  int rename(const std::filesystem::path& from, const std::filesystem::path& to, bool no_replace) override;
  int remove(const std::filesystem::path& path) override;
  int link(const std::filesystem::path& from, const std::filesystem::path& to) override;
  int remove_folder(const std::filesystem::path& folder) override;
  int sync(const std::filesystem::path& path, SyncScope scope) override;
  // The base's answer, or after set_free_space what was set less the bytes written through
  // this Env since (counted as a read).
  std::expected<std::uint64_t, int> free_space(const std::filesystem::path& path) override;
  void set_free_space(std::uint64_t bytes) {
    written_ = 0;
    free_space_ = bytes;
  }
  std::chrono::system_clock::time_point now() override;
  // Moves the clock by `by` from now on (the base clock plus this).
  void advance_clock(std::chrono::seconds by) { clock_offset_ += by.count(); }
  // From now on every file's times, and the file system's present time, read as the whole second
  // this was called in: a file system whose times are whole seconds, with every later change of
  // the test made within that second.
  void stamp_files_in_one_second();
  std::expected<std::int64_t, int> file_system_now(const std::filesystem::path& path) override;
  std::expected<glyphbarn_lib::util::ProcessResult, glyphbarn_lib::util::StartFailure> run_process(
      const std::vector<std::string>& argv, const glyphbarn_lib::util::ProcessOptions& options) override;
  std::expected<void, glyphbarn_lib::util::StartFailure> spawn_detached(const std::vector<std::string>& argv) override;
  std::expected<std::optional<glyphbarn_lib::util::ProcessResult>, glyphbarn_lib::util::StartFailure> spawn_watched(
      const std::vector<std::string>& argv, std::chrono::milliseconds wait) override;

 private:
  class FaultyFile;
  enum class Op { Read, ReadFile, Write, Sync, Other };
  // The errno this call fails with, or 0 to forward it.
  int fault_for(Op op, const char* name, const std::filesystem::path& path);

  glyphbarn_lib::util::Env& base_;
  std::atomic<std::size_t> target_{0};
  std::atomic<std::size_t> counted_{0};
  std::atomic<bool> fired_{false};
  std::atomic<std::int64_t> clock_offset_{0};
  std::atomic<std::int64_t> file_second_{-1};  // -1: file times as the base answers them
  std::optional<std::uint64_t> free_space_;
  std::atomic<std::uint64_t> written_{0};
  Fault fault_ = Fault::Io;
  mutable std::mutex mutex_;
  std::string fired_call_;
  std::vector<std::string> calls_;
};

}  // namespace gbtest
