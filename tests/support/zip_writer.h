#pragma once
// A minimal ZIP writer for tests, whose header fields a test can falsify: wrong CRC, wrong
// recorded size, unknown method, flags, or a body compressed once and reused by many entries.
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gbtest {

struct ZipEntry {
  std::string name;
  std::string data;
  int method = 8;                     // 0 stored, 8 deflated, anything else written as is
  std::optional<std::uint32_t> crc;   // recorded CRC (default: the true one)
  std::optional<std::uint32_t> size;  // recorded uncompressed size (default: the true one)
  std::uint16_t flags = 0;            // general purpose flags (bit 11: name in UTF-8)
  std::optional<std::string> body;    // the bytes written as is (then data is ignored)
};

inline void zip_put16(std::string& s, std::uint32_t v) {
  s.push_back(char(v & 0xff));
  s.push_back(char((v >> 8) & 0xff));
}
inline void zip_put32(std::string& s, std::uint32_t v) {
  zip_put16(s, v & 0xffff);
  zip_put16(s, v >> 16);
}

inline std::uint32_t crc_of(const std::string& data) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

inline std::string deflate_raw(const std::string& in, int level = 9) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// One deflate stream of `head`, `copies` times `block`, then `tail`, the block compressed once:
// a full flush ends each part's output on a byte boundary with no history, so the block's copies
// join into one valid stream. Gives an entry of gigabytes from a few megabytes of work.
inline std::string deflate_repeated(const std::string& block, std::uint32_t copies, const std::string& head = "",
                                    const std::string& tail = "") {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  auto part = [&z](const std::string& in, int flush) {
    std::string out(deflateBound(&z, in.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, flush);
    out.resize(out.size() - z.avail_out);
    return out;
  };
  std::string out = part(head, Z_FULL_FLUSH);
  const std::string once = part(block, Z_FULL_FLUSH);
  const std::string end = part(tail, Z_FINISH);
  deflateEnd(&z);
  out.reserve(out.size() + once.size() * copies + end.size());
  for (std::uint32_t i = 0; i < copies; ++i) out += once;
  return out + end;
}

// The CRC-32 of what deflate_repeated compressed.
inline std::uint32_t crc_of_repeated(const std::string& block, std::uint32_t copies, const std::string& head = "",
                                     const std::string& tail = "") {
  const uLong one = crc_of(block);
  uLong crc = crc_of(head);
  for (std::uint32_t i = 0; i < copies; ++i) crc = crc32_combine(crc, one, static_cast<z_off_t>(block.size()));
  return static_cast<std::uint32_t>(crc32_combine(crc, crc_of(tail), static_cast<z_off_t>(tail.size())));
}

// An entry whose body was compressed beforehand (the same body may serve many entries).
inline ZipEntry deflated_entry(std::string name, std::string body, std::uint32_t crc, std::uint32_t size) {
  ZipEntry e;
  e.name = std::move(name);
  e.crc = crc;
  e.size = size;
  e.body = std::move(body);
  return e;
}

inline std::string make_zip(const std::vector<ZipEntry>& entries) {
  std::string out, central;
  for (const auto& e : entries) {
    std::string body = e.body ? *e.body : e.method == 8 ? deflate_raw(e.data) : e.data;
    std::uint32_t crc = e.crc.value_or(crc_of(e.data));
    std::uint32_t size = e.size.value_or(static_cast<std::uint32_t>(e.data.size()));
    std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    auto fields = [&](std::string& s) {
      zip_put16(s, e.flags);
      zip_put16(s, static_cast<std::uint32_t>(e.method));
      zip_put16(s, 0);
      zip_put16(s, 0x21);  // time, date (1980-01-01)
      zip_put32(s, crc);
      zip_put32(s, static_cast<std::uint32_t>(body.size()));
      zip_put32(s, size);
      zip_put16(s, static_cast<std::uint32_t>(e.name.size()));
      zip_put16(s, 0);
    };
    zip_put32(out, 0x04034b50);
    zip_put16(out, 20);
    fields(out);
    out += e.name;
    out += body;
    zip_put32(central, 0x02014b50);
    zip_put16(central, 20);
    zip_put16(central, 20);
    fields(central);
    zip_put16(central, 0);
    zip_put16(central, 0);
    zip_put16(central, 0);
    zip_put32(central, 0);  // comment, disk, attrs
    zip_put32(central, offset);
    central += e.name;
  }
  std::uint32_t cd_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  zip_put32(out, 0x06054b50);
  zip_put16(out, 0);
  zip_put16(out, 0);
  zip_put16(out, static_cast<std::uint32_t>(entries.size()));
  zip_put16(out, static_cast<std::uint32_t>(entries.size()));
  zip_put32(out, static_cast<std::uint32_t>(central.size()));
  zip_put32(out, cd_offset);
  zip_put16(out, 0);
  return out;
}

}  // namespace gbtest
