/*
 * Declares the Env that the program uses outside tests. SystemEnv overrides util::Env's file,
 * folder, link, clock and process operations, and it holds no fields of its own. system_env()
 * returns the one process-wide instance. env_of(app) returns an Env registered on the application
 * handle in its place when there is one. Most operations that return a bare int give 0 on success
 * and an error number otherwise, and set_settings passes that number to util::os_error_text.
 */
#pragma once
// The real Env: the Linux system calls behind util::Env.
#include "util/env.h"

namespace glyphbarn_lib {
// Only a forward declaration is needed here, since env_of takes the handle by reference.
class AppHandle;
}

namespace glyphbarn_lib::platform {

// Marked final, so overrides go through util::Env and no class derives further from this one.
class SystemEnv final : public util::Env {
 public:
  // Calls `each` once per entry of `folder`. The int is the operation's status.
  int list_folder(const std::filesystem::path& folder,
                  const std::function<void(const util::FolderEntry&)>& each) override;
  std::expected<util::FileStat, int> stat(const std::filesystem::path& path, bool follow_links) override;
  // Reads at most `cap` bytes of `path` into `into`. A failure is reported as a util::ReadFailure
  // instead of an int.
  std::expected<void, util::ReadFailure> read_file(const std::filesystem::path& path, std::uint64_t cap,
                                                   std::string& into) override;
  std::expected<std::unique_ptr<util::ReadableFile>, util::ReadFailure> open_readable(
      const std::filesystem::path& path) override;
  std::expected<std::string, int> read_link(const std::filesystem::path& path) override;
  std::expected<std::string, int> real_path(const std::filesystem::path& path) override;
  std::expected<void, std::string> atomic_write(const std::filesystem::path& target, std::string_view data,
                                                mode_t mode) override;
  int create_exclusive(const std::filesystem::path& path, std::string_view data, mode_t mode) override;
  // Returns 0 on success and an error number otherwise. set_settings calls it with mode 0700 on
  // the config folder's parent path.
  int create_folders(const std::filesystem::path& folder, mode_t mode) override;
  int create_folder(const std::filesystem::path& folder, mode_t mode) override;
  int symlink(const std::string& target, const std::filesystem::path& at) override;
  // With `no_replace` set, an existing `to` is not overwritten.
  int rename(const std::filesystem::path& from, const std::filesystem::path& to, bool no_replace) override;
  int remove(const std::filesystem::path& path) override;
  int link(const std::filesystem::path& from, const std::filesystem::path& to) override;
  int remove_folder(const std::filesystem::path& folder) override;
  int sync(const std::filesystem::path& path, SyncScope scope) override;
  std::expected<std::uint64_t, int> free_space(const std::filesystem::path& path) override;
  std::chrono::system_clock::time_point now() override;
  // Unlike now(), this gives an integer time for the file system that holds `path`, or an error
  // number.
  std::expected<std::int64_t, int> file_system_now(const std::filesystem::path& path) override;
  std::expected<util::ProcessResult, util::StartFailure> run_process(const std::vector<std::string>& argv,
                                                                     const util::ProcessOptions& options) override;
  std::expected<void, util::StartFailure> spawn_detached(const std::vector<std::string>& argv) override;
  // Starts `argv` and waits up to `wait`. The result is empty when the process has not finished by
  // then.
  std::expected<std::optional<util::ProcessResult>, util::StartFailure> spawn_watched(
      const std::vector<std::string>& argv, std::chrono::milliseconds wait) override;
};

// The process's one SystemEnv: what callers use when they are given no other.
util::Env& system_env();

// The Env registered on `app` (tests register a faulting one), else the system's.
util::Env& env_of(AppHandle& app);

}  // namespace glyphbarn_lib::platform
