/*
 * Counts the segments of one glyph by drawing it through HarfBuzz with a pen whose callbacks only
 * add one to a counter. count_glyph_points turns a character into a glyph id through CharMap.
 * count_glyph_segments then checks the id and the outline tables, wraps the file's bytes in a
 * HarfBuzz blob, face and font, and draws once.
 */
#include "fontfile/glyph_outline.h"

#include <hb.h>

#include <memory>

#include "fontfile/sfnt_cmap.h"

namespace glyphbarn_lib::library {

namespace {

// The draw data is the caller's counter; the coordinates are ignored.
void count_segment(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float, float, void*) {
  ++*static_cast<std::uint32_t*>(data);
}
void count_quadratic(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float, float, float, float, void*) {
  ++*static_cast<std::uint32_t*>(data);
}
void count_cubic(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float, float, float, float, float, float, void*) {
  ++*static_cast<std::uint32_t*>(data);
}

// Created once on first use, which C++ makes thread-safe for local statics, and made immutable so
// concurrent draws can share it. It has no move-to callback, so moves count nothing.
hb_draw_funcs_t* counting_pen() {
  static hb_draw_funcs_t* funcs = [] {
    hb_draw_funcs_t* f = hb_draw_funcs_create();
    hb_draw_funcs_set_line_to_func(f, count_segment, nullptr, nullptr);
    hb_draw_funcs_set_quadratic_to_func(f, count_quadratic, nullptr, nullptr);
    hb_draw_funcs_set_cubic_to_func(f, count_cubic, nullptr, nullptr);
    hb_draw_funcs_make_immutable(f);
    return f;
  }();
  return funcs;
}

std::uint32_t glyph_count(const sfnt::FontFace& face) {
  auto maxp = face.table(sfnt::make_tag('m', 'a', 'x', 'p'));
  if (!maxp || maxp->size() < 6) return 0;
  return sfnt::be16(maxp->data() + 4);
}

bool has_outlines(const sfnt::FontFace& face) {
  using sfnt::make_tag;
  return (face.has_table(make_tag('g', 'l', 'y', 'f')) && face.has_table(make_tag('l', 'o', 'c', 'a'))) ||
         face.has_table(make_tag('C', 'F', 'F', ' ')) || face.has_table(make_tag('C', 'F', 'F', '2'));
}

}  // namespace

std::optional<std::uint32_t> count_glyph_segments(const sfnt::FontFace& face, std::uint32_t glyph_id) {
  if (glyph_id >= glyph_count(face) || !has_outlines(face)) return std::nullopt;
  auto file = face.file();
  // The blob borrows the file's bytes; nothing here outlives this call.
  std::unique_ptr<hb_blob_t, decltype(&hb_blob_destroy)> blob(
      hb_blob_create(reinterpret_cast<const char*>(file.data()), unsigned(file.size()), HB_MEMORY_MODE_READONLY,
                     nullptr, nullptr),
      hb_blob_destroy);
  // Selected by the face's index, so a collection member draws its own glyph.
  std::unique_ptr<hb_face_t, decltype(&hb_face_destroy)> hb_face(hb_face_create(blob.get(), face.index()),
                                                                 hb_face_destroy);
  std::unique_ptr<hb_font_t, decltype(&hb_font_destroy)> font(hb_font_create(hb_face.get()), hb_font_destroy);
  std::uint32_t segments = 0;
  hb_font_get_glyph_shape(font.get(), glyph_id, counting_pen(), &segments);
  // A glyph with no contour gives nothing rather than 0.
  if (segments == 0) return std::nullopt;
  return segments;
}

std::optional<std::uint32_t> count_glyph_points(const sfnt::FontFace& face, char32_t c) {
  auto map = sfnt::CharMap::read(face);
  if (!map) return std::nullopt;
  std::uint32_t glyph = map->glyph_with_symbol_retry(c);
  if (glyph == 0) return std::nullopt;
  return count_glyph_segments(face, glyph);
}

}  // namespace glyphbarn_lib::library
