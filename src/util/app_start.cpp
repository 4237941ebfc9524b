/*
 * Handles the start report, a pipe descriptor named in the environment, and builds the no-display
 * sentence. take_start_report checks the descriptor and stores it in one atomic.
 * report_start_failure and close_start_report each take it out by exchanging in -1, so whichever
 * runs first closes it and the other does nothing. start_report_line tidies, on the reading side,
 * what a started program wrote.
 */
#include "util/app_start.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>

namespace glyphbarn_lib::util {
namespace {

// -1 means no report is open.
std::atomic<int> g_report{-1};

bool set(const char* value) { return value != nullptr && *value != '\0'; }

}  // namespace

bool display_named() { return set(std::getenv("DISPLAY")) || set(std::getenv("WAYLAND_DISPLAY")); }

std::string no_display_text(const char* display, const char* wayland_display) {
  const char* name = set(display) ? display : set(wayland_display) ? wayland_display : nullptr;
  if (name == nullptr) return "glyphbarn: no display found (set DISPLAY or WAYLAND_DISPLAY), so the app can't start";
  return std::string("glyphbarn: can't open display ") + name + ", so the app can't start";
}

void take_start_report() {
  const char* value = std::getenv(kStartReportVariable);
  if (value == nullptr) return;
  const std::string_view text(value);
  int fd = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), fd);
  // Only a whole decimal number above 2 counts, which keeps standard input, output and error out;
  // "7x" or "2" is rejected.
  const bool number = ec == std::errc() && end == text.data() + text.size() && fd > 2;
  ::unsetenv(kStartReportVariable);
  struct stat st {};
  // Only a pipe counts: a stale number must never make the start write into some other file.
  if (!number || ::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  g_report.store(fd);
}

bool start_report_open() { return g_report.load() >= 0; }

void report_start_failure(std::string_view line) {
  const int fd = g_report.exchange(-1);
  if (fd < 0) return;
  std::string text(line);
  text.push_back('\n');
  std::string_view rest = text;
  while (!rest.empty()) {
    // Loops over partial writes and retries after EINTR.
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the reader has gone: nothing more to tell
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
}

void close_start_report() {
  const int fd = g_report.exchange(-1);
  if (fd >= 0) ::close(fd);
}

std::optional<std::string> start_report_line(std::string_view written) {
  std::string_view line = written.substr(0, written.find('\n'));
  // Only the first line counts: a report that begins with a line break gives none, even if more
  // text follows.
  if (line.empty()) return std::nullopt;
  constexpr std::string_view kPrefix = "glyphbarn: ";
  // "disk full" becomes "glyphbarn: disk full"; a line that already has the prefix is kept as it
  // is.
  return line.starts_with(kPrefix) ? std::string(line) : std::string(kPrefix) + std::string(line);
}

}  // namespace glyphbarn_lib::util
