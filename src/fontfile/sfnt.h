#pragma once
// The sfnt container: single fonts and "ttcf" collections, read in place from the file's bytes.
// Every offset is checked in 64-bit arithmetic; a table whose record runs past the end of the
// file is treated as absent, never truncated.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace glyphbarn_lib::library::sfnt {

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint32_t make_tag(char a, char b, char c, char d) {
  return (std::uint32_t(std::uint8_t(a)) << 24) | (std::uint32_t(std::uint8_t(b)) << 16) |
         (std::uint32_t(std::uint8_t(c)) << 8) | std::uint32_t(std::uint8_t(d));
}

// Bounds-checked big-endian reads: nothing when the value does not fit in the data.
std::optional<std::uint8_t> u8(Bytes data, std::uint64_t offset);
std::optional<std::uint16_t> u16(Bytes data, std::uint64_t offset);
std::optional<std::uint32_t> u32(Bytes data, std::uint64_t offset);
// Unchecked reads: the caller has checked that the bytes are there.
inline std::uint16_t be16(const std::uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }
inline std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}
// `length` bytes at `offset`, or nothing when they do not all lie inside the data.
std::optional<Bytes> slice(Bytes data, std::uint64_t offset, std::uint64_t length);
// The bytes from `offset` to the end (empty when offset is past the end).
Bytes tail(Bytes data, std::uint64_t offset);

// A tag as text: printable ASCII bytes as themselves, any other byte as "{0xNN}".
std::string tag_text(std::uint32_t tag);

struct TableRecord {
  std::uint32_t tag = 0;
  std::uint32_t checksum = 0;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};

// One face of a font file: its place in the file and its table directory.
class FontFace {
 public:
  // Opens the face whose offset table starts at `offset`; nothing when the 12-byte header does
  // not fit or its version tag is not one of the font tags. Table records that do not fit in
  // the file are left out.
  static std::optional<FontFace> open(Bytes file, std::uint64_t offset, std::uint32_t index);

  // The table's bytes, or nothing when the face has no such table or its record runs past the
  // end of the file. The first record with the tag counts.
  std::optional<Bytes> table(std::uint32_t tag) const;
  bool has_table(std::uint32_t tag) const { return table(tag).has_value(); }

  Bytes file() const { return file_; }
  std::uint32_t index() const { return index_; }
  std::uint64_t offset() const { return offset_; }
  std::uint32_t version() const { return version_; }
  const std::vector<TableRecord>& records() const { return records_; }

 private:
  Bytes file_;
  std::uint64_t offset_ = 0;
  std::uint32_t index_ = 0;
  std::uint32_t version_ = 0;
  std::vector<TableRecord> records_;
};

bool is_font_tag(std::uint32_t tag);  // 0x00010000, "OTTO" or "true"

// Where the faces of a file start. A single font has one member at offset 0.
struct Container {
  bool collection = false;
  std::vector<std::uint32_t> member_offsets;  // offset table order
};

// The container check: "not a font: ..." when the data is shorter than the 12-byte header or
// its signature is unknown, "empty font collection" when a collection lists no member or its
// offset table does not fit.
std::expected<Container, std::string> read_container(Bytes file);

// A collection's members past this many are not read. Real collections hold a few dozen faces;
// without a limit a crafted file of a few hundred megabytes listing tens of millions of
// members (all pointing at one tiny header) would need tens of gigabytes of face records.
constexpr std::uint32_t kMaxCollectionMembers = 65536;

// Every member that opens, in offset-table order (face index = position in that table), up to
// kMaxCollectionMembers; "empty font collection" when none opens.
std::expected<std::vector<FontFace>, std::string> open_faces(Bytes file);

inline Bytes as_bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

}  // namespace glyphbarn_lib::library::sfnt
