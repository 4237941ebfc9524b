/*
 * Turns name-table records into UTF-8 text for a face. font_localized_string walks the records of
 * each requested name ID and ranks them by the language that language_of resolves, either a
 * Windows or Macintosh ID through language_tag or a format-1 language-tag record. It hands the
 * chosen record's bytes to decode_name. decode_name widens those bytes to code points through
 * utf16be or the Mac Roman high-half table, trims White_Space with ICU, and re-encodes each code
 * point with append_utf8. Every read is bounded by slice or by the count of records that fit, so a
 * short or cut table gives empty text rather than a read past its end.
 */
#include "fontfile/sfnt_name.h"

#include <unicode/uchar.h>

#include <optional>
#include <vector>

namespace glyphbarn_lib::library::sfnt {

namespace {

// Encodes one code point as one to four UTF-8 bytes, chosen by its magnitude; U+00E9 gives 0x80 +
// ... no: 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
void append_utf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// Reads big-endian 16-bit units, and a trailing odd byte is ignored. A high surrogate followed by
// a low one is combined and both units are consumed: D83D DE00 gives 0x10000 + (0x3D << 10) +
// 0x200 = U+1F600. Any other surrogate unit becomes U+FFFD, including a high one in the last
// position.
std::vector<char32_t> utf16be(Bytes raw) {
  std::vector<char32_t> out;
  out.reserve(raw.size() / 2);
  std::size_t n = raw.size() / 2;
  for (std::size_t i = 0; i < n; ++i) {
    char32_t u = be16(raw.data() + 2 * i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      char32_t v = be16(raw.data() + 2 * i + 2);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        out.push_back(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        ++i;
        continue;
      }
    }
    out.push_back(u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
  }
  return out;
}

// Only A–Z are folded, so "EN-us" equals "en-US", while bytes outside ASCII letters must match
// exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// One 12-byte name record, with its six big-endian fields in table order.
struct NameRecord {
  std::uint16_t platform, encoding, language, name_id, length, offset;
};

}  // namespace

std::string decode_name(std::uint16_t platform_id, std::uint16_t encoding_id, Bytes raw) {
  std::vector<char32_t> chars;
  // Unicode-platform records are decoded as UTF-16BE whatever their encoding ID.
  if (platform_id == 0 || (platform_id == 3 && (encoding_id == 0 || encoding_id == 1 || encoding_id == 10))) {
    chars = utf16be(raw);
  } else if (platform_id == 1 && encoding_id == 0) {
    chars.reserve(raw.size());
    // Bytes below 0x80 stand as ASCII; higher ones index kMacRomanHigh at b - 0x80.
    for (std::uint8_t b : raw) chars.push_back(b < 0x80 ? char32_t(b) : kMacRomanHigh[b - 0x80]);
  } else {
    return {};
  }
  // begin and end close in from both sides, so text that is all White_Space ends empty. The trim
  // works on code points, before UTF-8 encoding.
  std::size_t begin = 0, end = chars.size();
  while (begin < end && u_hasBinaryProperty(UChar32(chars[begin]), UCHAR_WHITE_SPACE)) ++begin;
  while (end > begin && u_hasBinaryProperty(UChar32(chars[end - 1]), UCHAR_WHITE_SPACE)) --end;
  std::string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) append_utf8(chars[i], out);
  return out;
}

std::string font_localized_string(const FontFace& face, std::span<const std::uint16_t> ids) {
  auto name = face.table(make_tag('n', 'a', 'm', 'e'));
  // The six-byte header holds the format, the record count and the offset of string storage.
  if (!name || name->size() < 6) return {};
  std::uint16_t format = be16(name->data());
  std::uint16_t count = be16(name->data() + 2);
  std::uint64_t storage = be16(name->data() + 4);
  // Records that fit; a format-1 table's language-tag records follow them.
  std::uint32_t fitting = std::uint32_t(std::min<std::uint64_t>(count, (name->size() - 6) / 12));
  // Record i starts at 6 + 12·i. Only indices below fitting are passed, so a read never runs past
  // the table; for example, a 100-byte table claiming 10 records reads (100 - 6) / 12 = 7.
  auto record = [&](std::uint32_t i) {
    const std::uint8_t* p = name->data() + 6 + 12ull * i;
    return NameRecord{be16(p), be16(p + 2), be16(p + 4), be16(p + 6), be16(p + 8), be16(p + 10)};
  };
  // storage + offset is relative to the table start. A string that runs past the table yields
  // empty bytes, and so an empty result instead of a failure.
  auto string_of = [&](std::uint16_t length, std::uint16_t offset) -> Bytes {
    return slice(*name, storage + offset, length).value_or(Bytes());
  };
  // Format-1 language IDs from 0x8000 up index the language-tag records, which start after all
  // count records and carry their own 16-bit count. ID 0x8002 reads the 4-byte (length, offset)
  // record at at + 2 + 8. Tags are UTF-16BE, hence decode_name(0, 0, …). An index past the tag
  // count gives an empty, unidentified language.
  auto language_of = [&](const NameRecord& r) -> std::string {
    if (format == 1 && r.language >= 0x8000) {
      if (fitting < count) return {};  // the tag records lie beyond a record list that is cut
      std::uint64_t at = 6 + 12ull * count;
      auto tag_count = u16(*name, at);
      std::uint32_t k = r.language - 0x8000u;
      if (!tag_count || k >= *tag_count) return {};
      auto tag_rec = slice(*name, at + 2 + 4ull * k, 4);
      if (!tag_rec) return {};
      return decode_name(0, 0, string_of(be16(tag_rec->data()), be16(tag_rec->data() + 2)));
    }
    return std::string(language_tag(r.platform, r.language));
  };
  // IDs are tried in the order given, and an ID with no record falls through to the next. When no
  // ID has a record, the result is empty.
  for (std::uint16_t id : ids) {
    std::optional<NameRecord> first, english, unidentified;
    for (std::uint32_t i = 0; i < fitting; ++i) {
      NameRecord r = record(i);
      if (r.name_id != id) continue;
      if (!first) first = r;
      std::string lang = language_of(r);
      // An en-US record ends the search at once. The other kinds are only remembered, each as the
      // first of its kind in table order.
      if (ascii_iequals(lang, "en-US")) {
        return decode_name(r.platform, r.encoding, string_of(r.length, r.offset));
      }
      if (!english && ascii_iequals(lang, "en")) english = r;
      if (!unidentified && lang.empty()) unidentified = r;
    }
    if (!first) continue;
    // With records in "de", "en-GB" and "en", the "en" one is chosen. With only "de" and "en-GB",
    // "de" is chosen as the first record, since "en-GB" counts neither as "en" nor as
    // unidentified.
    const NameRecord& r = english ? *english : unidentified ? *unidentified : *first;
    return decode_name(r.platform, r.encoding, string_of(r.length, r.offset));
  }
  return {};
}

// Lets callers pass a braced list of IDs; the span views that list, which lives until the call
// returns.
std::string font_localized_string(const FontFace& face, std::initializer_list<std::uint16_t> ids) {
  return font_localized_string(face, std::span<const std::uint16_t>(ids.begin(), ids.size()));
}

}  // namespace glyphbarn_lib::library::sfnt
