// Fuzz target for the font reader: every face of the input is read, each face is cut out of the
// data as a collection member would be, and the 'I' outline is counted. Built with AFL++
// (afl-g++-fast, persistent mode) by tests/fuzz/run; see fuzz_main.h.
#include <string>
#include <string_view>

#include "fontfile/collection.h"
#include "fontfile/face_reader.h"
#include "fontfile/glyph_outline.h"

namespace {

void exercise(std::string_view data) {
  namespace lib = glyphbarn_lib::library;
  auto faces = lib::read_faces(data);
  if (auto opened = lib::sfnt::open_faces(lib::sfnt::as_bytes(data))) {
    for (const auto& face : *opened) {
      (void)lib::count_glyph_points(face, U'a');
      auto cut = glyphbarn_lib::kit::extract_collection_face(data, face.index());
      if (cut) (void)lib::read_faces(*cut);
    }
  }
  (void)glyphbarn_lib::kit::extract_collection_face(data, 1);
}

}  // namespace

#include "fuzz_main.h"
