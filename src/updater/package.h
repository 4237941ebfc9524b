#pragma once
// Our release package on Linux: `glyphbarn-<version>-<target>.tar.gz`, one top folder
// `glyphbarn/` holding the install folder's contents (the executables and a `release.json`
// naming `version` and `target`). It is downloaded into a temporary file beside the install
// folder, unpacked into a new sibling folder, checked, and swapped in with one rename.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace glyphbarn_lib::updater {

// A temporary file beside the install folder (".glyphbarn-download-XXXXXX"), removed with the
// object. While it lives, clean-ups of other installs leave it alone.
class DownloadFile {
 public:
  static std::expected<DownloadFile, std::string> create(const std::filesystem::path& install_dir);
  DownloadFile(DownloadFile&&) noexcept;
  DownloadFile& operator=(DownloadFile&&) = delete;
  ~DownloadFile();

  // Appends the whole piece; an error text when the disk refuses.
  std::expected<void, std::string> write(std::string_view piece);
  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_; }

 private:
  DownloadFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::filesystem::path path_;
  int fd_ = -1;
};

// A read-only mapping of a whole file (empty for an empty file).
class MappedFile {
 public:
  static std::expected<MappedFile, std::string> map(int fd);
  MappedFile(MappedFile&&) noexcept;
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile();
  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

 private:
  MappedFile(void* data, std::size_t size) : data_(data), size_(size) {}
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

// True when `install_dir` was installed from a release package (it holds `release.json`).
bool is_release_install(const std::filesystem::path& install_dir);

// Removes what killed installs left beside the install folder (".glyphbarn-update-*" folders,
// ".glyphbarn-download-*" files), except the downloads of this process still running.
void remove_install_leftovers(const std::filesystem::path& install_dir);

// Unpacks `package` (gzip-compressed tar) into a new sibling of `install_dir`, checks that it
// is the release `version` for this build with the executable `executable_name`, and swaps it
// in place of `install_dir`; the old tree is removed. On failure `install_dir` is untouched and
// nothing is left behind. The error says what was wrong.
std::expected<void, std::string> install_package(std::string_view package, const std::filesystem::path& install_dir,
                                                 std::string_view executable_name, std::string_view version);

}  // namespace glyphbarn_lib::updater
