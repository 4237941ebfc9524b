#pragma once
// Whether the system's font stack loads a font file: fontconfig's query, through FreeType, of
// each face in turn until one gives a font. A file it cannot load is never listed to any
// application, however its first bytes look, so the font manager registers none such.
#include <string>

namespace glyphbarn_lib::util {
class ReadableFile;
}

namespace glyphbarn_lib::platform {

// True when fontconfig makes a font of at least one face of `file` (every face of a collection
// is tried). `path` only names the file in fontconfig's answer; the bytes come from `file`.
// Safe to call from several threads at once.
bool fontconfig_loads(util::ReadableFile& file, const std::string& path);

}  // namespace glyphbarn_lib::platform
