#include "docscan/pdf_fonts.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "util/unicode.h"

namespace glyphbarn_lib::docscan {
namespace {

constexpr std::string_view kBaseFont = "/BaseFont";
constexpr std::string_view kStream = "stream";
constexpr std::string_view kEndStream = "endstream";
constexpr std::size_t kMaxNameBytes = 127;
constexpr std::array<std::string_view, 14> kStandard = {
    "Times-Roman", "Times-Bold",     "Times-Italic",      "Times-BoldItalic",
    "Helvetica",   "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
    "Courier",     "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique",
    "Symbol",      "ZapfDingbats"};

bool is_standard(std::string_view name) { return std::ranges::find(kStandard, name) != kStandard.end(); }

std::size_t find(std::string_view haystack, std::string_view needle, std::size_t from) {
  if (from >= haystack.size()) return std::string_view::npos;
  const void* hit = ::memmem(haystack.data() + from, haystack.size() - from, needle.data(), needle.size());
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - haystack.data()) : std::string_view::npos;
}

// NUL is no white space here, unlike in the PDF syntax proper.
bool is_space(unsigned char c) { return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20; }
bool is_delimiter(unsigned char c) { return std::memchr("/[]<>()%{}", c, 10) != nullptr; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "#xx" escapes decoded; a '#' without two hex digits stays as written.
std::string decode_name(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t k = 0; k < raw.size(); ++k) {
    if (raw[k] == '#' && k + 2 < raw.size()) {
      int hi = hex_value(static_cast<unsigned char>(raw[k + 1]));
      int lo = hex_value(static_cast<unsigned char>(raw[k + 2]));
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        k += 2;
        continue;
      }
    }
    out.push_back(raw[k]);
  }
  return out;
}

// Subset fonts carry a tag of six capitals and '+' before the real name ("ABCDEF+Minion").
void drop_subset_tag(std::string& name) {
  if (name.size() < 8 || name[6] != '+') return;
  for (std::size_t k = 0; k < 6; ++k)
    if (name[k] < 'A' || name[k] > 'Z') return;
  name.erase(0, 7);
}

enum class Inflated { Clean, Cut, Failed };

// Inflates one zlib stream (header and Adler-32 included) into `out`, producing at most `limit`
// bytes. Bytes after the stream's end are ignored. `produced` counts every byte inflated.
Inflated inflate_stream(std::string_view data, std::uint64_t limit, std::string& out, std::uint64_t& produced) {
  out.clear();
  produced = 0;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return Inflated::Failed;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  // Streams over 4 GiB cannot occur: documents are read only up to 1 GiB.
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(data.size(), UINT32_MAX));
  // One byte of room beyond the limit tells a stream that ends exactly there from a longer one.
  const std::uint64_t room = limit + 1;
  Inflated result = Inflated::Failed;
  for (;;) {
    if (produced == out.size()) {
      std::uint64_t grown = std::max<std::uint64_t>(64 * 1024, out.size() * 2);
      out.resize(static_cast<std::size_t>(std::min(grown, room)));
    }
    std::uint64_t space = std::min<std::uint64_t>(out.size() - produced, UINT32_MAX);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    z.avail_out = static_cast<uInt>(space);
    int rc = inflate(&z, Z_NO_FLUSH);
    produced += space - z.avail_out;
    if (produced > limit) {
      produced = limit;
      result = Inflated::Cut;
      break;
    }
    if (rc == Z_STREAM_END) {
      result = Inflated::Clean;
      break;
    }
    // Z_NEED_DICT (a preset dictionary we cannot know), corrupt data, a failed checksum, or
    // input that ends before the stream does.
    if (rc != Z_OK && !(rc == Z_BUF_ERROR && z.avail_out == 0)) break;
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;  // truncated
  }
  inflateEnd(&z);
  out.resize(static_cast<std::size_t>(produced));
  return result;
}

// The names after every "/BaseFont" of `bytes`, until the set is over its bound. With
// `skip_standard` the standard fonts are not added, so they take no place under the bound.
void add_names(std::string_view bytes, NameSet& names, bool skip_standard) {
  std::size_t i = 0;
  while (!names.over() && bytes.size() - i >= kBaseFont.size()) {
    std::size_t hit = find(bytes, kBaseFont, i);
    if (hit == std::string_view::npos) return;
    i = hit + kBaseFont.size();
    std::size_t j = i;
    while (j < bytes.size() && is_space(static_cast<unsigned char>(bytes[j]))) ++j;
    if (j >= bytes.size() || bytes[j] != '/') continue;
    i = j;  // the next search starts at this '/'
    std::size_t end = j + 1;
    while (end < bytes.size() && !is_space(static_cast<unsigned char>(bytes[end])) &&
           !is_delimiter(static_cast<unsigned char>(bytes[end])))
      ++end;
    std::string_view raw = bytes.substr(j + 1, end - j - 1);
    if (raw.empty()) continue;
    std::string name = util::unicode::to_valid_utf8(decode_name(raw));
    drop_subset_tag(name);
    if (name.empty() || name.size() > kMaxNameBytes) continue;
    if (skip_standard && is_standard(name)) continue;
    names.add(std::move(name));
  }
}

}  // namespace

void parse_pdf_name(std::string_view bytes, NameSet& names) { add_names(bytes, names, false); }

void drop_standard_pdf_fonts(NameSet& names) {
  for (auto name : kStandard) {
    if (auto it = names.find(std::string(name)); it != names.end()) names.erase(it);
  }
}

NameSet scan_pdf_fonts(std::string_view bytes, const PdfLimits& limits, PdfScanStats* stats) {
  NameSet names;
  add_names(bytes, names, true);
  PdfScanStats local;
  PdfScanStats& st = stats ? *stats : local;
  std::uint64_t budget = limits.budget;
  std::string out;
  std::size_t p = 0;
  while (!names.over() && budget > 0 && st.decoded < limits.work && bytes.size() - p > 5) {
    std::size_t at = find(bytes, kStream, p);
    if (at == std::string_view::npos) break;
    std::size_t data = at + kStream.size();
    if (data < bytes.size() && bytes[data] == '\r') ++data;
    if (data < bytes.size() && bytes[data] == '\n') ++data;
    if (data > bytes.size() || bytes.size() - data < 9) break;
    std::size_t end = find(bytes, kEndStream, data);
    if (end == std::string_view::npos) break;
    p = end + kEndStream.size();

    const std::uint64_t work_left = limits.work - st.decoded;
    const bool budget_binds = budget <= work_left;
    std::uint64_t produced = 0;
    Inflated result = inflate_stream(bytes.substr(data, end - data), std::min(budget, work_left), out, produced);
    st.decoded += produced;
    // Output cut by the work cap is not known to be clean: nothing more is decoded or searched.
    if (result == Inflated::Failed || (result == Inflated::Cut && !budget_binds)) continue;
    if (produced == 0) continue;
    budget -= produced;
    st.searched += produced;
    ++st.streams_ok;
    add_names(out, names, true);
  }
  drop_standard_pdf_fonts(names);
  return names;
}

}  // namespace glyphbarn_lib::docscan
