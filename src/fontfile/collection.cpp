#include "fontfile/collection.h"

#include "fontfile/sfnt.h"

namespace glyphbarn_lib::kit {

namespace sfnt = library::sfnt;

namespace {

void put16(std::string& out, std::uint16_t v) {
  out += char(v >> 8);
  out += char(v & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, std::uint16_t(v >> 16));
  put16(out, std::uint16_t(v & 0xFFFF));
}

}  // namespace

std::optional<std::string> extract_collection_face(std::string_view data, std::uint32_t index) {
  sfnt::Bytes file = sfnt::as_bytes(data);
  auto container = sfnt::read_container(file);
  if (!container || index >= container->member_offsets.size()) return std::nullopt;
  std::uint64_t at = container->member_offsets[index];
  auto header = sfnt::slice(file, at, 12);
  if (!header || !sfnt::is_font_tag(sfnt::be32(header->data()))) return std::nullopt;

  std::uint32_t version = sfnt::be32(header->data());
  std::uint16_t num_tables = sfnt::be16(header->data() + 4);
  // A record list that does not fit leaves the face without tables.
  if (!sfnt::slice(file, at, 12 + 16ull * num_tables)) num_tables = 0;

  std::uint16_t power = 1, log2 = 0;
  while (num_tables >= 2 * power) {
    power = std::uint16_t(power * 2);
    ++log2;
  }
  std::uint16_t search_range = std::uint16_t(16 * power);

  std::string out;
  out.reserve(data.size());
  put32(out, version);
  put16(out, num_tables);
  put16(out, search_range);
  put16(out, log2);
  put16(out, std::uint16_t(num_tables * 16 - search_range));

  // Records first (offsets follow from the padded lengths), then the table data.
  const std::uint8_t* records = file.data() + at + 12;
  std::uint64_t placed = 12 + 16ull * num_tables;
  for (std::uint32_t i = 0; i < num_tables; ++i) {
    const std::uint8_t* rec = records + 16 * i;
    std::uint32_t offset = sfnt::be32(rec + 8), length = sfnt::be32(rec + 12);
    if (std::uint64_t(offset) + length > file.size()) return std::nullopt;
    out.append(reinterpret_cast<const char*>(rec), 8);  // tag and checksum, unchanged
    put32(out, std::uint32_t(placed));
    put32(out, length);
    placed += (std::uint64_t(length) + 3) / 4 * 4;
    // Offsets are 32-bit: a face whose tables would not fit below 4 GiB cannot be written.
    if (placed > UINT32_MAX) return std::nullopt;
  }
  for (std::uint32_t i = 0; i < num_tables; ++i) {
    const std::uint8_t* rec = records + 16 * i;
    std::uint32_t offset = sfnt::be32(rec + 8), length = sfnt::be32(rec + 12);
    out.append(data.substr(offset, length));
    out.append((4 - length % 4) % 4, '\0');
  }
  return out;
}

}  // namespace glyphbarn_lib::kit
