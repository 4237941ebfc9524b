#pragma once
// Whether the system's font stack loads a font file: FreeType opens its first face the way
// fontconfig's file query does. A file it cannot load is never listed to any application,
// however its first bytes look, so the font manager registers none such.

namespace glyphbarn_lib::util {
class ReadableFile;
}

namespace glyphbarn_lib::platform {

// True when FreeType opens the first face of `file`, the bytes coming from `file` alone.
// fontconfig lists a file's faces in order and stops at the first that does not open, so a
// collection whose first face is damaged is listed not at all; once a face of a font file
// opens, fontconfig's own query of it fails only for lack of memory, so opening decides.
// Safe to call from several threads at once.
bool fontconfig_loads(util::ReadableFile& file);

}  // namespace glyphbarn_lib::platform
