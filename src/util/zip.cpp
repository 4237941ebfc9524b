#include "util/zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <utility>

#include <zip.h>
#include <zlib.h>

#include "util/env.h"
#include "util/files.h"
#include "util/unicode.h"

namespace glyphbarn_lib::util::zip {

namespace {

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// The first buffer of an entry; it doubles from there as bytes arrive.
constexpr std::size_t kReadPiece = 1024 * 1024;

std::string open_error_text(int code) {
  switch (code) {
    case ZIP_ER_NOZIP:
      return "not a ZIP archive";
    case ZIP_ER_INCONS:
      return "damaged ZIP archive";
    case ZIP_ER_MEMORY:
      return "out of memory";
    default:
      break;
  }
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = std::string("can't read the ZIP archive: ") + zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// The error a libzip call left in `error`, as text; `error` is released.
std::string take_error_text(zip_error_t& error) {
  int code = zip_error_code_zip(&error);
  zip_error_fini(&error);
  return open_error_text(code);
}

// Opens the archive `source` reads (read only), or frees the source and gives the error text.
// `error` holds nothing to release afterwards.
std::expected<zip_t*, std::string> open_source(zip_source_t* source, zip_error_t& error) {
  zip_t* z = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (z == nullptr) {
    zip_source_free(source);
    return std::unexpected(take_error_text(error));
  }
  zip_error_fini(&error);
  return z;
}

// ---- the central directory as recorded ----
//
// libzip refuses a whole archive when one entry flagged UTF-8 (general purpose bit 11) has a
// name or comment that is not, and it shows a NUL in a name as a blank. So the directory is
// also read here, raw: the bytes of each name, and where the flag of each entry libzip would
// refuse lies, so that libzip is shown the archive with those flags cleared. Only the flags
// change: every entry is still read, size- and CRC-checked, by libzip.

constexpr std::uint32_t kEndMagic = 0x06054b50;
constexpr std::uint32_t kEnd64LocatorMagic = 0x07064b50;
constexpr std::uint32_t kEnd64Magic = 0x06064b50;
constexpr std::uint32_t kDirMagic = 0x02014b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kEnd64LocatorSize = 20;
constexpr std::size_t kEnd64Size = 56;
constexpr std::size_t kDirSize = 46;
// How far from the end libzip looks for the end record: the longest comment, the record and
// the ZIP64 locator before it.
constexpr std::uint64_t kEndSearch = 65535 + kEndSize + kEnd64LocatorSize;
constexpr std::uint16_t kUtf8Flag = 0x0800;
constexpr std::uint16_t kUnicodePathField = 0x7075;

std::uint64_t get_le(std::string_view bytes, std::size_t at, int size) {
  std::uint64_t v = 0;
  for (int i = size - 1; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return v;
}

// libzip's own test of a text flagged UTF-8: printable ASCII, tab, CR, LF, and well-formed
// multi-byte sequences (by their lead and continuation bytes only).
bool libzip_takes_as_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c > 31 && c < 128) || c == '\r' || c == '\n' || c == '\t') continue;
    const std::size_t more = (c & 0xe0) == 0xc0 ? 1 : (c & 0xf0) == 0xe0 ? 2 : (c & 0xf8) == 0xf0 ? 3 : 0;
    if (more == 0 || i + more >= s.size()) return false;
    for (std::size_t k = 1; k <= more; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    i += more;
  }
  return true;
}

// One entry of the directory as recorded.
struct RawEntry {
  std::string shown;     // the name as libzip gives it raw: NUL as a blank, or the Unicode path field
  std::string name;      // the recorded bytes the name is read from
  bool utf8 = false;     // flagged UTF-8 and not replaced by a Unicode path field
  bool has_nul = false;  // the name holds a NUL
};

struct RawDirectory {
  // One listing per end record found whose directory could be read (nearly always one):
  // libzip's choice among them is the one whose names match its own.
  std::vector<std::vector<RawEntry>> listings;
  // Offsets of the bytes holding the UTF-8 flag of entries libzip would refuse.
  std::vector<std::uint64_t> flag_bytes;
};

// The `n` bytes at `offset` (valid until the next call), or none when they are not all there.
using ReadRange = std::function<std::optional<std::string_view>(std::uint64_t offset, std::size_t n)>;

// The entries of the directory of `count` records in `dir` (found at `dir_offset`), or none
// when the records do not fit; the flags libzip would refuse are added to `flag_bytes`.
std::optional<std::vector<RawEntry>> read_records(std::string_view dir, std::uint64_t dir_offset, std::uint64_t count,
                                                  std::vector<std::uint64_t>& flag_bytes) {
  std::vector<RawEntry> entries;
  entries.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, dir.size() / kDirSize)));
  std::vector<std::uint64_t> flags;
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (dir.size() - at < kDirSize || get_le(dir, at, 4) != kDirMagic) return std::nullopt;
    const auto bits = static_cast<std::uint16_t>(get_le(dir, at + 8, 2));
    const std::size_t name_len = get_le(dir, at + 28, 2), extra_len = get_le(dir, at + 30, 2),
                      comment_len = get_le(dir, at + 32, 2);
    if (dir.size() - at - kDirSize < name_len + extra_len + comment_len) return std::nullopt;
    RawEntry e;
    e.name = std::string(dir.substr(at + kDirSize, name_len));
    e.has_nul = e.name.find('\0') != std::string::npos;
    e.shown = e.name;
    std::replace(e.shown.begin(), e.shown.end(), '\0', ' ');
    const std::string_view comment = dir.substr(at + kDirSize + name_len + extra_len, comment_len);
    e.utf8 = (bits & kUtf8Flag) != 0;
    if (e.utf8 && !(libzip_takes_as_utf8(e.shown) && libzip_takes_as_utf8(comment)))
      flags.push_back(dir_offset + at + 9);
    // The Info-ZIP Unicode path field replaces the name when its check sum matches, as in libzip.
    std::string_view extra = dir.substr(at + kDirSize + name_len, extra_len);
    while (extra.size() >= 4) {
      const std::size_t id = get_le(extra, 0, 2), len = get_le(extra, 2, 2);
      if (len > extra.size() - 4) break;
      if (id == kUnicodePathField) {
        const std::string_view field = extra.substr(4, len);
        const auto sum = ::crc32(0, reinterpret_cast<const Bytef*>(e.shown.data()), static_cast<uInt>(e.shown.size()));
        if (field.size() >= 5 && field[0] == 1 && get_le(field, 1, 4) == sum && libzip_takes_as_utf8(field.substr(5))) {
          e.name = std::string(field.substr(5));
          e.shown = e.name.substr(0, e.name.find('\0'));
          e.has_nul = e.has_nul || e.name.find('\0') != std::string::npos;
          e.utf8 = false;  // libzip gives it as UTF-8 itself
        }
        break;
      }
      extra.remove_prefix(4 + len);
    }
    entries.push_back(std::move(e));
    at += kDirSize + name_len + extra_len + comment_len;
  }
  flag_bytes.insert(flag_bytes.end(), flags.begin(), flags.end());
  return entries;
}

// The directory of an archive of `size` bytes, for every end record in its last bytes.
RawDirectory read_raw_directory(std::uint64_t size, const ReadRange& read) {
  RawDirectory raw;
  if (size < kEndSize) return raw;
  const std::uint64_t tail_start = size - std::min(size, kEndSearch);
  auto tail_read = read(tail_start, static_cast<std::size_t>(size - tail_start));
  if (!tail_read) return raw;
  const std::string tail(*tail_read);
  for (std::size_t at = 0; at + kEndSize <= tail.size(); ++at) {
    if (get_le(tail, at, 4) != kEndMagic) continue;
    const std::uint64_t end_at = tail_start + at;
    std::uint64_t count = get_le(tail, at + 10, 2), dir_size = get_le(tail, at + 12, 4),
                  dir_offset = get_le(tail, at + 16, 4), dir_limit = end_at;
    if (at >= kEnd64LocatorSize && get_le(tail, at - kEnd64LocatorSize, 4) == kEnd64LocatorMagic) {
      const std::uint64_t end64_at = get_le(tail, at - kEnd64LocatorSize + 8, 8);
      auto end64 = end64_at <= size - kEnd64Size ? read(end64_at, kEnd64Size) : std::nullopt;
      if (end64 && get_le(*end64, 0, 4) == kEnd64Magic) {
        count = get_le(*end64, 32, 8);
        dir_size = get_le(*end64, 40, 8);
        dir_offset = get_le(*end64, 48, 8);
        dir_limit = end64_at;
      }
    }
    if (dir_offset > dir_limit || dir_size > dir_limit - dir_offset) continue;
    auto dir = read(dir_offset, static_cast<std::size_t>(dir_size));
    if (!dir) continue;
    if (auto entries = read_records(*dir, dir_offset, count, raw.flag_bytes))
      raw.listings.push_back(std::move(*entries));
  }
  std::sort(raw.flag_bytes.begin(), raw.flag_bytes.end());
  raw.flag_bytes.erase(std::unique(raw.flag_bytes.begin(), raw.flag_bytes.end()), raw.flag_bytes.end());
  return raw;
}

// Clears the UTF-8 flag in the bytes `data` holds from `offset` on.
void clear_flags(const std::vector<std::uint64_t>& flag_bytes, std::uint64_t offset, char* data, std::size_t n) {
  auto it = std::lower_bound(flag_bytes.begin(), flag_bytes.end(), offset);
  for (; it != flag_bytes.end() && *it < offset + n; ++it) data[*it - offset] &= static_cast<char>(~(kUtf8Flag >> 8));
}

// A libzip source that reads through an opened ReadableFile, with the UTF-8 flags libzip would
// refuse cleared.
struct FileSource {
  std::unique_ptr<ReadableFile> file;
  std::vector<std::uint64_t> flag_bytes;
  std::uint64_t offset = 0;
  bool read_failed = false;  // a read of the file failed since the flag was last cleared
  zip_error_t error;

  explicit FileSource(std::unique_ptr<ReadableFile> f) : file(std::move(f)) { zip_error_init(&error); }
  ~FileSource() { zip_error_fini(&error); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  static zip_int64_t call(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* self = static_cast<FileSource*>(state);
    switch (cmd) {
      case ZIP_SOURCE_OPEN:
        self->offset = 0;
        return 0;
      case ZIP_SOURCE_READ: {
        const std::uint64_t size = self->file->size();
        const std::uint64_t left = self->offset < size ? size - self->offset : 0;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(len, left));
        if (n == 0) return 0;
        auto got = self->file->read_at(self->offset, static_cast<char*>(data), n);
        if (!got) {
          self->read_failed = true;
          zip_error_set(&self->error, ZIP_ER_READ, got.error());
          return -1;
        }
        clear_flags(self->flag_bytes, self->offset, static_cast<char*>(data), *got);
        self->offset += *got;
        return static_cast<zip_int64_t>(*got);
      }
      case ZIP_SOURCE_CLOSE:
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &self->error);
        if (st == nullptr) return -1;
        zip_stat_init(st);
        st->size = self->file->size();
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&self->error, data, len);
      case ZIP_SOURCE_FREE:
        delete self;
        return 0;
      case ZIP_SOURCE_SEEK: {
        zip_int64_t at = zip_source_seek_compute_offset(self->offset, self->file->size(), data, len, &self->error);
        if (at < 0) return -1;
        self->offset = static_cast<std::uint64_t>(at);
        return 0;
      }
      case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(self->offset);
      case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_SEEKABLE;
      default:
        zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }
};

}  // namespace

std::string_view describe(ReadError error) {
  switch (error) {
    case ReadError::Unsupported:
      return "unsupported compression method";
    case ReadError::Encrypted:
      return "encrypted entry";
    case ReadError::TooLarge:
      return "entry too large";
    case ReadError::Ratio:
      return "entry compressed beyond the allowed ratio";
    case ReadError::TotalLimit:
      return "archive gives too many bytes in all";
    case ReadError::Damaged:
      return "damaged entry";
    case ReadError::Io:
      return "read error";
  }
  return "damaged entry";
}

struct Archive::Impl {
  std::string memory;                 // the archive's bytes when opened from memory; libzip reads them in place
  FileSource* file_source = nullptr;  // when opened through a ReadableFile (owned by `zip`)
  std::unique_ptr<zip_t, ZipCloser> zip;
  Limits limits;
  std::vector<Entry> entries;
  std::uint64_t extracted = 0;

  // The recorded listing that is libzip's view of the archive: as many entries, the same names.
  const std::vector<RawEntry>* recorded_listing(const RawDirectory& raw, zip_int64_t count) const {
    for (const auto& listing : raw.listings) {
      if (static_cast<zip_int64_t>(listing.size()) != count) continue;
      bool same = true;
      for (zip_int64_t i = 0; same && i < count; ++i) {
        const char* name = zip_get_name(zip.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        same = name != nullptr && listing[static_cast<std::size_t>(i)].shown == name;
      }
      if (same) return &listing;
    }
    return nullptr;
  }

  // Lists the central directory. Names flagged UTF-8 are read as such, invalid sequences
  // replaced by U+FFFD; others are decoded from code page 437. A name holding NUL leaves its
  // entry out. (Should the recorded directory not match libzip's, libzip's names stand.)
  void list(const RawDirectory& raw) {
    zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    const std::vector<RawEntry>* recorded = recorded_listing(raw, count);
    if (count > 0) entries.reserve(static_cast<std::size_t>(std::min<zip_int64_t>(count, 1 << 16)));
    for (zip_int64_t i = 0; i < count; ++i) {
      zip_stat_t st;
      zip_stat_init(&st);
      if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_STRICT, &st) != 0) continue;
      constexpr zip_uint64_t kNeeded = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD;
      if ((st.valid & kNeeded) != kNeeded || st.name == nullptr) continue;
      Entry e;
      e.index = static_cast<std::uint64_t>(i);
      e.name = st.name;
      if (recorded != nullptr) {
        const RawEntry& r = (*recorded)[static_cast<std::size_t>(i)];
        if (r.has_nul) continue;
        if (r.utf8) e.name = unicode::to_valid_utf8(r.name);
      }
      e.size = st.size;
      e.compressed_size = st.comp_size;
      e.method = st.comp_method;
      e.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
      entries.push_back(std::move(e));
    }
  }
};

Archive::Archive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

std::expected<Archive, std::string> Archive::open_fd(int fd, Limits limits) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(os_error_text(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::string("not a regular file"));
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return open_readable(std::make_unique<DescriptorFile>(fd, static_cast<std::uint64_t>(st.st_size)), limits);
}

std::expected<Archive, std::string> Archive::open_file(const std::filesystem::path& path, Limits limits) {
  // Non-blocking, so a FIFO named x.zip never hangs the caller; open_fd refuses it.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  return open_fd(fd, limits);
}

std::expected<Archive, std::string> Archive::open_readable(std::unique_ptr<ReadableFile> file, Limits limits) {
  ReadableFile& f = *file;
  std::string scratch;
  const RawDirectory raw =
      read_raw_directory(f.size(), [&](std::uint64_t offset, std::size_t n) -> std::optional<std::string_view> {
        scratch.resize(n);
        auto got = f.read_at(offset, scratch.data(), n);
        if (!got || *got != n) return std::nullopt;
        return scratch;
      });
  auto* state = new FileSource(std::move(file));
  state->flag_bytes = raw.flag_bytes;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(&FileSource::call, state, &error);
  if (source == nullptr) {
    delete state;
    return std::unexpected(take_error_text(error));
  }
  // From here the source owns `state`.
  auto z = open_source(source, error);
  if (!z) return std::unexpected(z.error());
  auto impl = std::make_unique<Impl>();
  impl->zip.reset(*z);
  impl->file_source = state;
  impl->limits = limits;
  state->read_failed = false;
  impl->list(raw);
  // A listing that met a read error may lack entries: the archive was not read.
  if (state->read_failed) return std::unexpected(open_error_text(ZIP_ER_READ));
  return Archive(std::move(impl));
}

std::expected<Archive, std::string> Archive::open_memory(std::string bytes, Limits limits) {
  auto impl = std::make_unique<Impl>();
  impl->memory = std::move(bytes);
  impl->limits = limits;
  std::string_view memory = impl->memory;
  const RawDirectory raw = read_raw_directory(
      memory.size(), [memory](std::uint64_t offset, std::size_t n) -> std::optional<std::string_view> {
        if (offset > memory.size() || n > memory.size() - offset) return std::nullopt;
        return memory.substr(static_cast<std::size_t>(offset), n);
      });
  clear_flags(raw.flag_bytes, 0, impl->memory.data(), impl->memory.size());
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(impl->memory.data(), impl->memory.size(), 0, &error);
  if (source == nullptr) return std::unexpected(take_error_text(error));
  auto z = open_source(source, error);
  if (!z) return std::unexpected(z.error());
  impl->zip.reset(*z);
  impl->list(raw);
  return Archive(std::move(impl));
}

const std::vector<Entry>& Archive::entries() const { return impl_->entries; }

std::uint64_t Archive::extracted() const { return impl_->extracted; }

std::expected<std::string, ReadError> Archive::read(const Entry& entry) {
  const Limits& limits = impl_->limits;
  if (entry.method != kStored && entry.method != kDeflated) return std::unexpected(ReadError::Unsupported);
  if (entry.encrypted) return std::unexpected(ReadError::Encrypted);
  if (entry.size > limits.max_entry_size) return std::unexpected(ReadError::TooLarge);
  if (limits.max_ratio != 0 && entry.size > limits.ratio_min_size &&
      static_cast<unsigned __int128>(entry.compressed_size) * limits.max_ratio < entry.size)
    return std::unexpected(ReadError::Ratio);
  std::uint64_t left = limits.max_total - std::min(limits.max_total, impl_->extracted);
  if (entry.size > left) return std::unexpected(ReadError::TotalLimit);

  // A read of the archive's file that fails is an I/O error, not a damaged entry.
  auto read_failed = [this] { return impl_->file_source != nullptr && impl_->file_source->read_failed; };
  if (impl_->file_source != nullptr) impl_->file_source->read_failed = false;

  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(impl_->zip.get(), entry.index, 0));
  if (!file) return std::unexpected(read_failed() ? ReadError::Io : ReadError::Damaged);

  // At most the recorded size plus one byte: one more than recorded proves the entry lies.
  // Reading on until the end makes libzip check the CRC.
  const std::uint64_t most = entry.size + 1;
  std::string data;
  std::uint64_t have = 0;
  bool ok = true;
  // Grown without filling: every byte up to `have` comes from libzip, the rest is cut off below.
  auto grow_to = [&data](std::uint64_t size) { grow_unfilled(data, static_cast<std::size_t>(size)); };
  for (;;) {
    if (have >= most) {
      ok = false;  // more bytes than recorded
      break;
    }
    if (have == data.size()) {
      // One piece first, so that a recorded size alone never takes more memory than that; once
      // a whole piece has come, the rest of the recorded size at once, so that the entry is
      // copied at most once as it grows (its pages become memory only as they are written).
      const std::uint64_t next = have == 0 ? kReadPiece : most;
      grow_to(std::min(next, most));
    }
    // Pieces of at most 1 MiB: libzip 1.7 inflates a single large request many times slower.
    const std::size_t piece = std::min<std::size_t>(data.size() - have, kReadPiece);
    zip_int64_t n = zip_fread(file.get(), data.data() + have, piece);
    if (n < 0 || static_cast<std::uint64_t>(n) > piece) {
      ok = false;  // read error, bad deflate stream, CRC mismatch, or more than was asked for
      break;
    }
    if (n == 0) break;
    have += static_cast<std::uint64_t>(n);
  }
  impl_->extracted += std::min(have, entry.size);
  if (read_failed()) return std::unexpected(ReadError::Io);
  if (!ok || have != entry.size) return std::unexpected(ReadError::Damaged);
  data.resize(static_cast<std::size_t>(have));
  return data;
}

}  // namespace glyphbarn_lib::util::zip
