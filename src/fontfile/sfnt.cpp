/*
 * Reads the outer layers of an sfnt file in place. read_container decides between a single font
 * and a "ttcf" collection and lists where the faces start, FontFace::open reads one face's table
 * directory, and open_faces combines the two. Tables come back as spans into the caller's buffer,
 * so that buffer must outlive every FontFace and every span.
 */
#include "fontfile/sfnt.h"

#include <algorithm>
#include <cstdio>

namespace glyphbarn_lib::library::sfnt {

std::optional<Bytes> slice(Bytes data, std::uint64_t offset, std::uint64_t length) {
  // Testing offset against size first keeps size - offset from wrapping. Example: size 10, offset
  // 8, length 4 fails because 4 > 2; offset 10 with length 0 gives an empty span.
  if (offset > data.size() || length > data.size() - offset) return std::nullopt;
  return data.subspan(offset, length);
}

Bytes tail(Bytes data, std::uint64_t offset) {
  if (offset >= data.size()) return {};
  return data.subspan(offset);
}

std::optional<std::uint8_t> u8(Bytes data, std::uint64_t offset) {
  if (offset >= data.size()) return std::nullopt;
  return data[offset];
}

std::optional<std::uint16_t> u16(Bytes data, std::uint64_t offset) {
  if (offset > data.size() || data.size() - offset < 2) return std::nullopt;
  return be16(data.data() + offset);
}

std::optional<std::uint32_t> u32(Bytes data, std::uint64_t offset) {
  if (offset > data.size() || data.size() - offset < 4) return std::nullopt;
  return be32(data.data() + offset);
}

// Example: the tag of 'w','g','h','t' gives "wght", and a byte 0x01 gives "{0x01}".
std::string tag_text(std::uint32_t tag) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    auto b = std::uint8_t(tag >> shift);
    if (b >= 0x20 && b <= 0x7E) {
      out += char(b);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "{0x%02X}", b);
      out += buf;
    }
  }
  return out;
}

bool is_font_tag(std::uint32_t tag) {
  return tag == 0x00010000 || tag == make_tag('O', 'T', 'T', 'O') || tag == make_tag('t', 'r', 'u', 'e');
}

std::optional<FontFace> FontFace::open(Bytes file, std::uint64_t offset, std::uint32_t index) {
  auto header = slice(file, offset, 12);
  if (!header) return std::nullopt;
  std::uint32_t version = be32(header->data());
  if (!is_font_tag(version)) return std::nullopt;
  FontFace face;
  // The whole file is kept because table record offsets count from the start of the file, not from
  // this face.
  face.file_ = file;
  face.offset_ = offset;
  face.index_ = index;
  face.version_ = version;
  std::uint16_t count = be16(header->data() + 4);
  face.records_.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    // 16-byte records follow this face's 12-byte header. Reading stops at the first record that
    // does not fit and keeps those before it.
    auto rec = slice(file, offset + 12 + 16ull * i, 16);
    if (!rec) break;
    const std::uint8_t* p = rec->data();
    face.records_.push_back({be32(p), be32(p + 4), be32(p + 8), be32(p + 12)});
  }
  return face;
}

std::optional<Bytes> FontFace::table(std::uint32_t tag) const {
  for (const auto& rec : records_) {
    if (rec.tag == tag) return slice(file_, rec.offset, rec.length);
  }
  return std::nullopt;
}

std::expected<Container, std::string> read_container(Bytes file) {
  if (file.size() < 12) {
    return std::unexpected("not a font: the data is shorter than the 12-byte header (" + std::to_string(file.size()) +
                           " bytes)");
  }
  std::uint32_t tag = be32(file.data());
  Container c;
  if (is_font_tag(tag)) {
    c.member_offsets.push_back(0);
    return c;
  }
  if (tag != make_tag('t', 't', 'c', 'f')) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "not a font: unknown signature 0x%08X", tag);
    return std::unexpected(std::string(buf));
  }
  c.collection = true;
  std::uint32_t count = be32(file.data() + 8);
  // The count is at byte 8 and the offsets start at byte 12; the 64-bit size test cannot wrap.
  // Example: 3 members need 24 bytes.
  if (count == 0 || 12 + 4ull * count > file.size()) {
    return std::unexpected(std::string("empty font collection"));
  }
  c.member_offsets.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) c.member_offsets.push_back(be32(file.data() + 12 + 4ull * i));
  return c;
}

std::expected<std::vector<FontFace>, std::string> open_faces(Bytes file) {
  auto container = read_container(file);
  if (!container) return std::unexpected(container.error());
  std::vector<FontFace> faces;
  const auto& offsets = container->member_offsets;
  const std::size_t n = std::min<std::size_t>(offsets.size(), kMaxCollectionMembers);
  // A member that fails to open is skipped, while the others keep their position as their index:
  // if member 1 fails, the indexes are 0 and 2.
  for (std::uint32_t i = 0; i < n; ++i) {
    if (auto face = FontFace::open(file, offsets[i], i)) faces.push_back(std::move(*face));
  }
  if (faces.empty()) return std::unexpected(std::string("empty font collection"));
  return faces;
}

}  // namespace glyphbarn_lib::library::sfnt
