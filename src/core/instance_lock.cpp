#include "core/instance_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "core/app_config.h"
#include "core/paths.h"
#include "util/files.h"
#include "util/hash.h"

namespace glyphbarn_lib {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLockName = "glyphbarn.lock";

std::atomic<int> g_lock{-1};

bool is_folder(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The private folder for libraries whose data folder is not a folder.
fs::path fallback_folder() {
  const char* base = nullptr;
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* v = std::getenv(name);
    if (v && v[0] == '/') {
      base = v;
      break;
    }
  }
  return fs::path(base ? base : "/tmp") / (app_config().identifier + "-" + std::to_string(::getuid()));
}

fs::path fallback_lock(const fs::path& data) {
  return fallback_folder() / ("library-" + util::blake3_hex(data.native()).substr(0, 32) + ".lock");
}

// A lock test on the whole file: an open file description's lock, which a test never takes.
flock whole_file(short type) {
  flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  return fl;
}

}  // namespace

std::optional<fs::path> instance_lock_path() {
  auto data = app_data_dir();
  if (!data) return std::nullopt;
  if (is_folder(*data)) return *data / kLockName;
  return fallback_lock(*data);
}

std::optional<fs::path> instance_socket_path() {
  auto lock = instance_lock_path();
  if (!lock) return std::nullopt;
  if (lock->filename() == kLockName) return lock->parent_path() / "open.sock";
  return fs::path(*lock).replace_extension(".sock");
}

bool holds_instance_lock() { return g_lock.load() >= 0; }

RunningInstance running_instance() {
  RunningInstance out;
  auto path = instance_lock_path();
  if (!path) return out;
  // The fallback must be a folder of ours that nobody else writes.
  if (path->parent_path() != app_data_dir().value_or(fs::path()) && !util::is_private_folder(path->parent_path()))
    return out;
  util::UniqueFd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return out;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return out;
  flock fl = whole_file(F_WRLCK);
  if (::fcntl(fd.get(), F_OFD_GETLK, &fl) != 0 || fl.l_type == F_UNLCK) return out;
  out.held = true;
  char buf[1024];
  ssize_t n;
  do n = ::pread(fd.get(), buf, sizeof buf, 0);
  while (n < 0 && errno == EINTR);
  if (n > 0) {
    std::string_view text(buf, static_cast<std::size_t>(n));
    text = text.substr(0, text.find('\n'));
    if (!text.empty()) out.reason = std::string(text);
  }
  return out;
}

namespace {

// Locks the file open at `fd`: Taken (the descriptor kept for the process's life), Held or
// Unavailable. What an earlier application wrote is not this one's to report: cleared.
InstanceLock lock_file(util::UniqueFd fd) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return InstanceLock::Unavailable;
  flock fl = whole_file(F_WRLCK);
  if (::fcntl(fd.get(), F_OFD_SETLK, &fl) != 0)
    return errno == EAGAIN || errno == EACCES ? InstanceLock::Held : InstanceLock::Unavailable;
  if (st.st_size != 0 && ::ftruncate(fd.get(), 0) != 0) return InstanceLock::Unavailable;
  g_lock.store(fd.release());
  return InstanceLock::Taken;
}

}  // namespace

InstanceLock take_instance_lock() {
  if (g_lock.load() >= 0) return InstanceLock::Taken;
  auto data = app_data_dir();
  if (!data) return InstanceLock::Unavailable;
  // Made as the set-up makes it: it holds the licence records, so only its user may enter it. A
  // folder that is there keeps its mode; one that cannot be made leaves the lock to the fallback.
  (void)util::create_folders(*data, 0700);
  fs::path path;
  if (is_folder(*data)) {
    path = *data / kLockName;
  } else {
    const fs::path folder = fallback_folder();
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return InstanceLock::Unavailable;
    if (!util::is_private_folder(folder)) return InstanceLock::Unavailable;
    path = fallback_lock(*data);
  }
  util::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (fd.get() < 0) return InstanceLock::Unavailable;
  return lock_file(std::move(fd));
}

std::optional<InstanceLock> take_existing_instance_lock() {
  if (g_lock.load() >= 0) return InstanceLock::Taken;
  auto data = app_data_dir();
  if (!data || !is_folder(*data)) return std::nullopt;
  util::UniqueFd fd(::open((*data / kLockName).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  const InstanceLock taken = lock_file(std::move(fd));
  if (taken == InstanceLock::Unavailable) return std::nullopt;
  return taken;
}

void hand_on_instance_lock() {
  const int fd = g_lock.load();
  if (fd < 0) return;
  if (::fcntl(fd, F_SETFD, 0) != 0) return;
  ::setenv(kInstanceLockVariable, std::to_string(fd).c_str(), 1);
}

void adopt_instance_lock() {
  const char* value = std::getenv(kInstanceLockVariable);
  if (value == nullptr) return;
  const std::string_view text(value);
  int fd = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), fd);
  const bool number = ec == std::errc() && end == text.data() + text.size() && fd > 2;
  ::unsetenv(kInstanceLockVariable);
  if (!number || g_lock.load() >= 0) return;
  // Only this library's lock file counts: a stale number must never make this process keep or
  // close some other file.
  auto path = instance_lock_path();
  struct stat held {
  }, named{};
  if (!path || ::fstat(fd, &held) != 0 || ::stat(path->c_str(), &named) != 0 || !S_ISREG(held.st_mode) ||
      held.st_dev != named.st_dev || held.st_ino != named.st_ino)
    return;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  // A lock already held through this descriptor is taken again at once; another's is not.
  flock fl = whole_file(F_WRLCK);
  if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    ::close(fd);
    return;
  }
  g_lock.store(fd);
}

void report_failure_to_later_clients(std::string_view reason) {
  const int fd = g_lock.load();
  if (fd < 0) return;
  std::string text(reason.substr(0, reason.find('\n')));
  text.push_back('\n');
  std::string_view rest = text;
  off_t at = 0;
  while (!rest.empty()) {
    ssize_t n = ::pwrite(fd, rest.data(), rest.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
    at += n;
  }
}

}  // namespace glyphbarn_lib
