#include "kit/convert.h"

#include <cstdarg>
#include <cstdio>
#include <memory>

#include <hb-subset.h>
#include <hb.h>
#include <woff2/encode.h>

#include "fontfile/sfnt.h"

namespace glyphbarn_lib::kit {
namespace {

// Set while this thread is inside the WOFF2 encoder (see __fprintf_chk below).
thread_local bool t_in_woff2_encoder = false;

}  // namespace

EncoderReportQuiet::EncoderReportQuiet() : was_(t_in_woff2_encoder) { t_in_woff2_encoder = true; }
EncoderReportQuiet::~EncoderReportQuiet() { t_in_woff2_encoder = was_; }

namespace sfnt = library::sfnt;

bool embedding_restricted(std::string_view data, std::uint32_t index) {
  sfnt::Bytes file = sfnt::as_bytes(data);
  auto container = sfnt::read_container(file);
  if (!container || index >= container->member_offsets.size()) return false;
  auto face = sfnt::FontFace::open(file, container->member_offsets[index], index);
  if (!face) return false;
  auto os2 = face->table(sfnt::make_tag('O', 'S', '/', '2'));
  if (!os2 || os2->size() < 78) return false;
  return (sfnt::be16(os2->data() + 8) & 0x000F) == 0x0002;
}

std::optional<std::string> sfnt_header_fault(std::string_view data) {
  sfnt::Bytes bytes = sfnt::as_bytes(data);
  if (bytes.size() < 12)
    return "the data is shorter than the 12-byte sfnt header (" + std::to_string(bytes.size()) + " bytes)";
  std::uint32_t version = sfnt::be32(bytes.data());
  if (!sfnt::is_font_tag(version)) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "unknown sfnt version 0x%08X", version);
    return std::string(buf);
  }
  std::uint64_t tables = sfnt::be16(bytes.data() + 4);
  if (12 + 16 * tables > bytes.size())
    return "the table directory of " + std::to_string(tables) + " tables runs past the end of the data";
  return std::nullopt;
}

const char* const kKeptLayoutFeatures[67] = {
    "rvrn", "ccmp", "liga", "locl", "mark", "mkmk", "rlig", "frac", "numr", "dnom", "calt", "clig", "curs", "kern",
    "rclt", "valt", "vert", "vkrn", "vpal", "vrt2", "ltra", "ltrm", "rtla", "rtlm", "rand", "jalt", "chws", "vchw",
    "halt", "vhal", "Harf", "HARF", "Buzz", "BUZZ", "init", "medi", "fina", "isol", "med2", "fin2", "fin3", "cswh",
    "mset", "stch", "ljmo", "vjmo", "tjmo", "abvs", "blws", "abvm", "blwm", "nukt", "akhn", "rphf", "rkrf", "pref",
    "blwf", "half", "abvf", "pstf", "cfar", "vatu", "cjct", "pres", "psts", "haln", "dist",
};

namespace {

template <class T, void (*Destroy)(T*)>
struct HbFree {
  void operator()(T* p) const { Destroy(p); }
};
using BlobPtr = std::unique_ptr<hb_blob_t, HbFree<hb_blob_t, hb_blob_destroy>>;
using FacePtr = std::unique_ptr<hb_face_t, HbFree<hb_face_t, hb_face_destroy>>;
using InputPtr = std::unique_ptr<hb_subset_input_t, HbFree<hb_subset_input_t, hb_subset_input_destroy>>;

}  // namespace

std::expected<std::string, std::string> subset_font(std::string_view font,
                                                    const std::vector<std::uint32_t>& code_points) {
  if (font.size() > UINT32_MAX) return std::unexpected(std::string("the font is larger than 4 GiB"));
  // The blob points into `font`, which the caller keeps alive until the result is copied out.
  BlobPtr blob(hb_blob_create(font.data(), unsigned(font.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr));
  FacePtr face(hb_face_create(blob.get(), 0));
  if (hb_face_get_glyph_count(face.get()) == 0)
    return std::unexpected(std::string("the font has no glyphs the subsetter can read"));

  InputPtr input(hb_subset_input_create_or_fail());
  if (!input) return std::unexpected(std::string("out of memory"));
  hb_set_t* unicodes = hb_subset_input_unicode_set(input.get());
  // Consecutive code points go in as ranges: the Latin tables are a few dozen runs.
  for (std::size_t i = 0; i < code_points.size();) {
    std::size_t j = i;
    while (j + 1 < code_points.size() && code_points[j + 1] == code_points[j] + 1) ++j;
    hb_set_add_range(unicodes, code_points[i], code_points[j]);
    i = j + 1;
  }
  hb_subset_input_set_flags(input.get(), HB_SUBSET_FLAGS_DEFAULT);
  hb_set_clear(hb_subset_input_set(input.get(), HB_SUBSET_SETS_DROP_TABLE_TAG));
  hb_set_clear(hb_subset_input_set(input.get(), HB_SUBSET_SETS_NAME_ID));
  hb_set_clear(hb_subset_input_set(input.get(), HB_SUBSET_SETS_NAME_LANG_ID));
  hb_set_t* features = hb_subset_input_set(input.get(), HB_SUBSET_SETS_LAYOUT_FEATURE_TAG);
  hb_set_clear(features);
  for (const char* tag : kKeptLayoutFeatures) hb_set_add(features, hb_tag_from_string(tag, 4));
  if (hb_set_allocation_successful(unicodes) == 0 || hb_set_allocation_successful(features) == 0)
    return std::unexpected(std::string("out of memory"));

  FacePtr subset(hb_subset_or_fail(face.get(), input.get()));
  if (!subset)
    return std::unexpected(std::string("HarfBuzz could not rebuild the font's tables (damaged or unsupported data)"));
  BlobPtr out(hb_face_reference_blob(subset.get()));
  unsigned length = 0;
  const char* bytes = hb_blob_get_data(out.get(), &length);
  if (bytes == nullptr || length == 0) return std::unexpected(std::string("the subset font came out empty"));
  return std::string(bytes, length);
}

std::optional<std::string> encode_woff2(std::string_view font) {
  woff2::WOFF2Params params;
  params.extended_metadata.clear();
  params.brotli_quality = 11;
  params.allow_transforms = true;
  const auto* data = reinterpret_cast<const std::uint8_t*>(font.data());
  std::size_t capacity = woff2::MaxWOFF2CompressedSize(data, font.size(), params.extended_metadata);
  std::string out(capacity, '\0');
  std::size_t length = capacity;
  bool converted = false;
  {
    // The encoder throws std::bad_alloc on a large font, among others: the guard still ends.
    EncoderReportQuiet quiet;
    converted =
        woff2::ConvertTTFToWOFF2(data, font.size(), reinterpret_cast<std::uint8_t*>(out.data()), &length, params);
  }
  if (!converted) return std::nullopt;
  out.resize(length);
  return out;
}

}  // namespace glyphbarn_lib::kit

// Debian's WOFF2 encoder is built as its command-line tool is, and so prints "Compressed N to
// M." on standard error for every font it converts, from whichever thread converts it (a kit
// export runs several at once). Standard error is the program's log, and the line says nothing
// a user needs. Sending the whole stream elsewhere around the call would also swallow, or hold
// back, what other threads and started programs write meanwhile; instead this definition stands
// in for the C library's checked fprintf, which the encoder calls for that line (the linker
// binds the encoder's call to it before the C library's), and drops only what a thread writes
// to standard error while an EncoderReportQuiet lives on it (inside encode_woff2). Every other
// call goes on to the C library unchanged.
extern "C" int __vfprintf_chk(FILE* stream, int flag, const char* format, va_list args);

extern "C" int __fprintf_chk(FILE* stream, int flag, const char* format, ...) {
  if (glyphbarn_lib::kit::t_in_woff2_encoder && stream == stderr) return 0;
  va_list args;
  va_start(args, format);
  const int written = __vfprintf_chk(stream, flag, format, args);
  va_end(args);
  return written;
}
