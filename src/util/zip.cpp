#include "util/zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <zip.h>

#include "util/env.h"
#include "util/files.h"

namespace glyphbarn_lib::util::zip {

namespace {

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// The first buffer of an entry; it doubles from there as bytes arrive.
constexpr std::size_t kFirstChunk = 64 * 1024;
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

// A libzip source that reads through an opened ReadableFile.
struct FileSource {
  std::unique_ptr<ReadableFile> file;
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

  // Lists the central directory; names in UTF-8 when flag bit 11 is set, else in code page 437.
  void list() {
    zip_int64_t count = zip_get_num_entries(zip.get(), 0);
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
  int code = 0;
  zip_t* z = zip_fdopen(fd, ZIP_RDONLY, &code);
  if (z == nullptr) {
    ::close(fd);
    return std::unexpected(open_error_text(code));
  }
  auto impl = std::make_unique<Impl>();
  impl->zip.reset(z);
  impl->limits = limits;
  impl->list();
  return Archive(std::move(impl));
}

std::expected<Archive, std::string> Archive::open_file(const std::filesystem::path& path, Limits limits) {
  // Non-blocking, so a FIFO named x.zip never hangs the caller; open_fd refuses it.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  return open_fd(fd, limits);
}

std::expected<Archive, std::string> Archive::open_readable(std::unique_ptr<ReadableFile> file, Limits limits) {
  auto* state = new FileSource(std::move(file));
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
  impl->list();
  // A listing that met a read error may lack entries: the archive was not read.
  if (state->read_failed) return std::unexpected(open_error_text(ZIP_ER_READ));
  return Archive(std::move(impl));
}

std::expected<Archive, std::string> Archive::open_memory(std::string bytes, Limits limits) {
  auto impl = std::make_unique<Impl>();
  impl->memory = std::move(bytes);
  impl->limits = limits;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(impl->memory.data(), impl->memory.size(), 0, &error);
  if (source == nullptr) return std::unexpected(take_error_text(error));
  auto z = open_source(source, error);
  if (!z) return std::unexpected(z.error());
  impl->zip.reset(*z);
  impl->list();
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
  for (;;) {
    if (have == most) {
      ok = false;  // more bytes than recorded
      break;
    }
    if (have == data.size()) {
      std::uint64_t grown = std::max<std::uint64_t>(kFirstChunk, data.size() * 2);
      data.resize(static_cast<std::size_t>(std::min(grown, most)));
    }
    // Pieces of at most 1 MiB: libzip 1.7 inflates a single large request many times slower.
    const std::size_t piece = std::min<std::size_t>(data.size() - have, kReadPiece);
    zip_int64_t n = zip_fread(file.get(), data.data() + have, piece);
    if (n < 0) {
      ok = false;  // read error, bad deflate stream or CRC mismatch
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
