#include "library/store.h"

#include <fcntl.h>
#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <random>
#include <system_error>

#include <unicode/utf8.h>

#include "db/db.h"
#include "library/face_reader.h"
#include "library/scan.h"
#include "util/files.h"
#include "util/hash.h"
#include "util/unicode.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace glyphbarn_lib::library {

namespace fs = std::filesystem;

std::mutex& store_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string sanitize_file_name(std::string_view text) {
  std::string mapped;
  mapped.reserve(text.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);  // an invalid sequence gives a negative value
    bool keep = c >= 0 && (util::unicode::is_alnum(static_cast<char32_t>(c)) || c == ' ' || c == '-' || c == '_');
    if (keep) {
      util::unicode::append_utf8(static_cast<char32_t>(c), mapped);
    } else {
      mapped.push_back('_');
    }
  }
  // Only plain spaces can remain as white space: every other kind became "_".
  std::size_t first = mapped.find_first_not_of(' ');
  if (first == std::string::npos) return "Untitled";
  std::size_t last = mapped.find_last_not_of(' ');
  std::string_view trimmed = std::string_view(mapped).substr(first, last - first + 1);

  constexpr std::size_t kMaxChars = 100;
  constexpr std::size_t kMaxBytes = 200;
  std::size_t chars = 0, cut = 0;
  const auto* t = reinterpret_cast<const std::uint8_t*>(trimmed.data());
  std::int32_t tlen = static_cast<std::int32_t>(trimmed.size());
  for (std::int32_t i = 0; i < tlen && chars < kMaxChars;) {
    std::int32_t next = i;
    U8_FWD_1(t, next, tlen);
    if (static_cast<std::size_t>(next) > kMaxBytes) break;
    i = next;
    cut = static_cast<std::size_t>(i);
    ++chars;
  }
  return std::string(trimmed.substr(0, cut));
}

namespace {

struct TargetName {
  std::string stem;  // sanitized
  std::string ext;   // lower-case ASCII
};

// Stem and extension of the given name by the store's rules.
TargetName target_name(std::string_view name) {
  std::string last = util::last_component(name);
  std::string_view stem_raw, ext_raw;
  bool usable = !last.empty() && last != "." && last != "..";
  if (usable) {
    std::size_t dot = last.rfind('.');
    if (dot == std::string::npos || dot == 0) {
      stem_raw = last;  // no dot, or a leading only dot: all stem
    } else {
      stem_raw = std::string_view(last).substr(0, dot);
      ext_raw = std::string_view(last).substr(dot + 1);
    }
  }
  TargetName out;
  out.stem = (usable && util::unicode::is_valid_utf8(stem_raw)) ? sanitize_file_name(stem_raw) : "font";
  if (!ext_raw.empty() && util::unicode::is_valid_utf8(ext_raw)) {
    out.ext.reserve(ext_raw.size());
    for (char c : ext_raw) out.ext.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
  } else {
    out.ext = "ttf";
  }
  return out;
}

// The n-th name of the sequence: stem.ext, stem-<8 hex>.ext, stem-<8 hex>-2.ext, ...
std::string candidate(const TargetName& name, std::string_view hash8, int n) {
  if (n == 0) return name.stem + "." + name.ext;
  std::string s = name.stem + "-" + std::string(hash8);
  if (n >= 2) s += "-" + std::to_string(n);
  return s + "." + name.ext;
}

std::string random_hex(std::size_t digits) {
  static std::atomic<std::uint64_t> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}() ^ (counter.fetch_add(1) * 0x9e3779b97f4a7c15ull)};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  std::uint64_t bits = rng();
  for (std::size_t i = 0; i < digits; ++i) {
    if (i % 16 == 0 && i != 0) bits = rng();
    out.push_back(kHex[bits & 15]);
    bits >>= 4;
  }
  return out;
}

// Writes `bytes` to a new hidden file in `folder` (created exclusively); its path, or nothing
// (and no file left behind) on failure.
std::optional<fs::path> write_temporary(const fs::path& folder, const std::string& stem, std::string_view bytes) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    fs::path tmp = folder / ("." + stem + "." + random_hex(16) + ".tmp");
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::nullopt;
    }
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    bool ok = true;
    while (left > 0) {
      ssize_t n = ::write(fd, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) ok = false;
    if (!ok) {
      ::unlink(tmp.c_str());
      return std::nullopt;
    }
    return tmp;
  }
  return std::nullopt;
}

enum class MoveResult { Moved, Exists, Error };

// Moves `tmp` to `target` unless `target` exists (as anything, a dangling link included).
MoveResult move_no_replace(const fs::path& tmp, const fs::path& target) {
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
    return MoveResult::Moved;
  if (errno == EEXIST) return MoveResult::Exists;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP) return MoveResult::Error;
  // The file system cannot rename without replacing: a hard link is created only when the
  // name is free.
  if (::link(tmp.c_str(), target.c_str()) != 0) return errno == EEXIST ? MoveResult::Exists : MoveResult::Error;
  ::unlink(tmp.c_str());
  return MoveResult::Moved;
}

constexpr int kMaxNameAttempts = 1000;

}  // namespace

bool is_store_temporary_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp";
  constexpr std::size_t kHex = 16;
  if (name.size() < 1 + 1 + 1 + kHex + kSuffix.size() || name.front() != '.' || !name.ends_with(kSuffix))
    return false;
  std::string_view rest = name.substr(1, name.size() - 1 - kSuffix.size());  // <stem>.<hex>
  std::string_view hex = rest.substr(rest.size() - kHex);
  std::string_view stem = rest.substr(0, rest.size() - kHex);
  if (!stem.ends_with('.')) return false;
  stem.remove_suffix(1);
  if (stem.empty() || stem.find('.') != std::string_view::npos || stem.find('/') != std::string_view::npos)
    return false;
  return std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::size_t remove_stale_store_temporaries(const fs::path& dir, std::chrono::seconds max_age,
                                           std::chrono::system_clock::time_point now) {
  const auto cutoff = std::chrono::system_clock::to_time_t(now - max_age);
  std::size_t removed = 0;
  int top = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) return 0;
  DIR* families = ::fdopendir(top);
  if (families == nullptr) {
    ::close(top);
    return 0;
  }
  // Only the family folders hold temporaries; a link to a folder elsewhere is not followed.
  while (const dirent* family = ::readdir(families)) {
    std::string_view fname(family->d_name);
    if (fname == "." || fname == "..") continue;
    int fd = ::openat(top, family->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    DIR* folder = ::fdopendir(fd);
    if (folder == nullptr) {
      ::close(fd);
      continue;
    }
    while (const dirent* entry = ::readdir(folder)) {
      if (!is_store_temporary_name(entry->d_name)) continue;
      struct stat st {};
      if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
      if (st.st_mtim.tv_sec >= cutoff) continue;
      if (::unlinkat(fd, entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(folder);
  }
  ::closedir(families);
  return removed;
}

StoreOutcome store_font_file(db::Db& db, const StoreDestination& destination, std::string_view name,
                             std::string_view bytes) {
  // Hashing and parsing run before the store lock, so parallel stores overlap there.
  std::string hash = util::blake3_hex(bytes);
  auto faces = read_faces(bytes);
  if (!faces || faces->empty()) return StoreOutcome::failed();

  std::lock_guard store_lock(store_mutex());

  bool known = db.with([&](db::Connection& c) {
    auto found = c.query_i64("SELECT 1 FROM font WHERE hash = ?1 AND source != 'system' LIMIT 1", hash);
    return found.has_value();  // no row and a failing query both count as no duplicate
  });
  if (known) return StoreOutcome::duplicate();

  TargetName target = target_name(name);
  fs::path folder = destination.dir / sanitize_file_name(faces->front().family);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return StoreOutcome::failed();

  auto tmp = write_temporary(folder, target.stem, bytes);
  if (!tmp) return StoreOutcome::failed();

  std::string_view hash8 = std::string_view(hash).substr(0, 8);
  std::optional<fs::path> written;
  for (int n = 0; n < kMaxNameAttempts && !written; ++n) {
    fs::path path = folder / candidate(target, hash8, n);
    switch (move_no_replace(*tmp, path)) {
      case MoveResult::Moved: written = path; break;
      case MoveResult::Exists: break;
      case MoveResult::Error: n = kMaxNameAttempts; break;
    }
  }
  if (!written) {
    ::unlink(tmp->c_str());
    return StoreOutcome::failed();
  }

  auto inserted = insert_faces(db, util::path_text(*written), hash, target.ext, *faces, destination.source,
                                  destination.folder_id, file_mtime(*written));
  if (inserted && *inserted > 0) return StoreOutcome::added(faces->front().family);
  ::unlink(written->c_str());  // this call created it; nothing else refers to it
  return inserted ? StoreOutcome::duplicate() : StoreOutcome::failed();
}

}  // namespace glyphbarn_lib::library
