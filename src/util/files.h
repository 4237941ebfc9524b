#pragma once
// File helpers shared by every module.
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace glyphbarn_lib::util {

// The operating system's error text in the one form used everywhere:
// "No such file or directory (os error 2)".
std::string os_error_text(int errnum);
std::string os_error_text(const std::error_code& ec);

// Owns a file descriptor: closes it on every path out of a scope.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor now: what close answered, 0 when none was open.
  int reset() { return fd_ >= 0 ? ::close(std::exchange(fd_, -1)) : 0; }

 private:
  int fd_;
};

// Writes all of `data` to `fd`, repeating interrupted and short writes: 0, or the errno of the
// failure.
int write_all(int fd, std::string_view data);
// The same on a socket, with no broken-pipe signal when the peer has gone.
int send_all(int fd, std::string_view data);

// Sets `data`'s size to exactly `size` without filling the new bytes: the caller overwrites
// them before they are read. (libstdc++ 12 hands resize_and_overwrite's operation the new
// capacity rather than the size asked for, so an operation that returns what it is handed
// leaves a longer string than asked; this one returns the size asked for.)
inline void grow_unfilled(std::string& data, std::size_t size) {
  data.resize_and_overwrite(size, [size](char*, std::size_t) { return size; });
}

struct ReadFailure {
  enum class Kind { NotFound, NotRegular, TooLarge, Io };
  Kind kind;
  std::string text;  // user-facing, e.g. "not a regular file", "file too large", os_error_text
};

// Reads a whole regular file of at most `cap` bytes. Opens with O_NONBLOCK and checks the
// opened descriptor with fstat, so a FIFO, a device or a link to /dev/zero never blocks or
// runs away; never reads more than cap + 1 bytes (a file that grows past the cap is refused).
// Links are followed: the target's size counts.
std::expected<std::string, ReadFailure> read_regular_file(const std::filesystem::path& path, std::uint64_t cap);
// The same into the caller's buffer (its content replaced), so a reader can reuse one buffer.
std::expected<void, ReadFailure> read_regular_file_into(const std::filesystem::path& path, std::uint64_t cap,
                                                        std::string& data);

// The same for the entry `name` of the folder open at `folder`, never through a link: a link
// there is refused as not a regular file.
std::expected<std::string, ReadFailure> read_regular_file_at(int folder, const std::string& name, std::uint64_t cap);

// The last component of a path by the program's rule: trailing slashes ignored ("/a/b/" -> "b"),
// "/" -> "", "/a/.." -> "..", "/a/." -> ".", "a//b" -> "b".
std::string last_component(std::string_view path);

// Replaces `target` atomically: writes a temporary file in the same folder, flushes it and
// renames it over the target. Keeps the mode of an existing target; new files get `mode`.
std::expected<void, std::string> atomic_write(const std::filesystem::path& target, std::string_view data,
                                              mode_t mode = 0644);

// A text taken as a file path must hold no NUL byte: the system calls stop at the first NUL, so
// "/etc/passwd\0.pdf" would pass a check of the whole text and open /etc/passwd. Such a text is
// refused with this reason before any system call sees it.
inline constexpr std::string_view kNulInPathText = "path contains a NUL character";
inline bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Path as UTF-8 text, invalid sequences replaced by U+FFFD.
std::string path_text(const std::filesystem::path& p);

// Whether `dir` is a component-wise prefix of `path` (the folder itself counts):
// "/a/Fonts" holds "/a/Fonts", "/a/Fonts/x.ttf" and "/a//Fonts/", not "/a/Fonts2". Repeated
// and trailing separators do not count; an empty `dir` holds nothing; a relative path is never
// within an absolute folder, nor the other way round. Texts only: no link is followed.
bool path_within(std::string_view path, std::string_view dir);

// A folder that must be private to this user: a real folder (not a link), owned by the process's
// user. `check_private_folder` also clears group and other bits; its answer is empty when the
// folder is fit, else the reason. `is_private_folder` changes nothing and requires mode x00.
std::string check_private_folder(const std::filesystem::path& dir);
bool is_private_folder(const std::filesystem::path& dir);

}  // namespace glyphbarn_lib::util
