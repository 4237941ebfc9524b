#include "platform/font_load_check.h"

// In this order: fcfreetype.h needs both before it.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <fontconfig/fcfreetype.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "util/env.h"

namespace glyphbarn_lib::platform {

namespace {

// One FreeType library per thread: faces are opened and queried on the thread that made them.
class FreeTypeLibrary {
 public:
  FreeTypeLibrary() {
    if (FT_Init_FreeType(&library_) != 0) library_ = nullptr;
  }
  ~FreeTypeLibrary() {
    if (library_ != nullptr) FT_Done_FreeType(library_);
  }
  FreeTypeLibrary(const FreeTypeLibrary&) = delete;
  FreeTypeLibrary& operator=(const FreeTypeLibrary&) = delete;
  FT_Library get() const { return library_; }

 private:
  FT_Library library_ = nullptr;
};

// FreeType reads a face in many small pieces (a name record, a cmap segment): they are served
// from a window of the file read ahead, so a face costs a few reads instead of thousands, and
// nothing is mapped into memory. The window's memory is the thread's, kept between files.
struct WindowedFile {
  static constexpr std::size_t kWindow = 64 * 1024;
  util::ReadableFile& file;
  std::vector<char>& window;
  std::uint64_t start = 0;
  std::size_t length = 0;

  // Up to `n` bytes at `offset`; fewer at the end of the file or on a read error.
  std::size_t read(std::uint64_t offset, char* into, std::size_t n) {
    if (n > kWindow / 2) {
      std::size_t done = 0;
      while (done < n) {
        auto got = file.read_at(offset + done, into + done, n - done);
        if (!got || *got == 0) break;
        done += *got;
      }
      return done;
    }
    if (offset < start || offset + n > start + length) {
      start = offset;
      length = 0;
      while (length < kWindow) {
        auto got = file.read_at(start + length, window.data() + length, kWindow - length);
        if (!got || *got == 0) break;
        length += *got;
      }
    }
    const std::size_t have =
        offset >= start && offset < start + length ? std::min<std::uint64_t>(n, start + length - offset) : 0;
    if (have > 0) std::memcpy(into, window.data() + (offset - start), have);
    return have;
  }
};

unsigned long read_stream(FT_Stream stream, unsigned long offset, unsigned char* into, unsigned long count) {
  auto* source = static_cast<WindowedFile*>(stream->descriptor.pointer);
  if (count == 0) return offset <= stream->size ? 0 : 1;  // a seek: 0 when it lands in the file
  return source->read(offset, reinterpret_cast<char*>(into), count);
}

void close_stream(FT_Stream) {}

}  // namespace

bool fontconfig_loads(util::ReadableFile& file, const std::string& path) {
  thread_local FreeTypeLibrary library;
  if (library.get() == nullptr) return false;
  thread_local std::vector<char> window(WindowedFile::kWindow);
  WindowedFile source{file, window};
  FT_StreamRec stream{};
  stream.size = static_cast<unsigned long>(file.size());
  stream.descriptor.pointer = &source;
  stream.read = read_stream;
  stream.close = close_stream;
  FT_Open_Args args{};
  args.flags = FT_OPEN_STREAM;
  args.stream = &stream;
  // What fontconfig's file query does for each face, until one face gives a font.
  FT_Long faces = 1;
  for (FT_Long index = 0; index < faces; ++index) {
    FT_Face face = nullptr;
    if (FT_Open_Face(library.get(), &args, index, &face) != 0) {
      if (index > 0) continue;
      // The first face does not open: ask for the count alone, as a damaged first member of a
      // collection must not hide the others.
      if (FT_Open_Face(library.get(), &args, -1, &face) != 0) return false;
      faces = face->num_faces;
      FT_Done_Face(face);
      continue;
    }
    faces = face->num_faces;
    FcPattern* pattern = FcFreeTypeQueryFace(face, reinterpret_cast<const FcChar8*>(path.c_str()),
                                             static_cast<unsigned>(index), nullptr);
    FT_Done_Face(face);
    if (pattern != nullptr) {
      FcPatternDestroy(pattern);
      return true;
    }
  }
  return false;
}

}  // namespace glyphbarn_lib::platform
