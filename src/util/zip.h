#pragma once
// The one ZIP reader of the program: lists an archive's entries and reads them whole, under
// limits the caller chooses. Opened archives come from a file, a descriptor or bytes in memory.
//
// What it guarantees, whatever the archive says about itself:
// - only stored and deflated entries are read; other methods and encrypted entries are refused;
// - names are UTF-8: read as UTF-8 when the entry is flagged so (general purpose bit 11), with
//   invalid sequences replaced by U+FFFD, otherwise decoded from code page 437; such a flagged
//   entry does not make the rest of the archive unreadable. An entry whose name holds a NUL is
//   left out of the listing;
// - an entry is read to its end (so its CRC-32 is checked) but never past its recorded size plus
//   one byte: an entry that gives more or fewer bytes than it records, or fails its CRC, is
//   refused as damaged;
// - the buffer of an entry grows as its bytes arrive: a recorded size alone never allocates;
// - the caller's `Limits` hold: the per-entry cap, the total over the archive and the ratio rule
//   (see there) refuse an entry before any of its bytes are read when its recorded sizes break
//   them, and the total also while reading.
//
// Beyond NUL the reader does not judge names: a caller that writes entries to disk checks them
// itself (relative, no ".."). An `Archive` is used by one thread at a time.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace glyphbarn_lib::util {
class ReadableFile;
}

namespace glyphbarn_lib::util::zip {

inline constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// What one archive may give its caller.
struct Limits {
  // An entry recording more uncompressed bytes than this is refused.
  std::uint64_t max_entry_size = kNoLimit;
  // Uncompressed bytes read from the whole archive, over every read (refused ones included):
  // an entry that does not fit in what is left is refused. Later, smaller entries may still fit.
  std::uint64_t max_total = kNoLimit;
  // Ratio rule: an entry recording more than `ratio_min_size` bytes and more than `max_ratio`
  // times its compressed size is refused. `max_ratio` 0 turns the rule off.
  std::uint64_t ratio_min_size = 0;
  std::uint64_t max_ratio = 0;
};

inline constexpr std::uint16_t kStored = 0;
inline constexpr std::uint16_t kDeflated = 8;

// One entry of the central directory, as recorded.
struct Entry {
  std::uint64_t index = 0;            // position in the central directory
  std::string name;                   // UTF-8 (see above); may end with "/" for a folder
  std::uint64_t size = 0;             // recorded uncompressed size
  std::uint64_t compressed_size = 0;  // recorded compressed size
  std::uint16_t method = 0;           // compression method as recorded
  bool encrypted = false;
  bool is_folder() const { return name.ends_with('/'); }
};

// Why an entry was not read.
enum class ReadError {
  Unsupported,  // a compression method other than stored or deflated
  Encrypted,
  TooLarge,    // recorded size over the per-entry cap
  Ratio,       // broke the ratio rule
  TotalLimit,  // does not fit in what is left of the archive's total
  Damaged,     // cannot be opened or read, wrong size, or wrong CRC
  Io,          // the archive's file could not be read (an I/O error): the entry may well be sound
};
// A short English description, e.g. "damaged entry".
std::string_view describe(ReadError error);

class Archive {
 public:
  // Opens a regular file (without blocking on a FIFO or device; anything else is refused).
  static std::expected<Archive, std::string> open_file(const std::filesystem::path& path, Limits limits);
  // Takes over `fd` (closed by the archive, or at once when opening fails); it must be a
  // regular file open for reading.
  static std::expected<Archive, std::string> open_fd(int fd, Limits limits);
  // Reads through an opened file (util::Env::open_readable), which the archive keeps.
  static std::expected<Archive, std::string> open_readable(std::unique_ptr<ReadableFile> file, Limits limits);
  // Reads from bytes in memory, which the archive keeps.
  static std::expected<Archive, std::string> open_memory(std::string bytes, Limits limits);

  Archive(Archive&&) noexcept;
  Archive& operator=(Archive&&) noexcept;
  ~Archive();

  // Every entry in central-directory order (but those whose name holds NUL).
  const std::vector<Entry>& entries() const;
  // The entry's bytes, or why they were not given.
  std::expected<std::string, ReadError> read(const Entry& entry);
  // Uncompressed bytes read so far (counted against Limits::max_total).
  std::uint64_t extracted() const;

 private:
  struct Impl;
  explicit Archive(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace glyphbarn_lib::util::zip
