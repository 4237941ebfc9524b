#pragma once
// Connects the library's change notices to the auto-activation index, the folder watcher and
// the shared team libraries.
#include "core/app_handle.h"

namespace glyphbarn_lib {

// Registers library::LibraryHooks on `app`: faces changed rebuilds the auto-activation index; a
// scanned folder is watched (by its canonical path) and, when it is a shared library, its
// files are read into the database.
void connect_library_hooks(AppHandle& app);

}  // namespace glyphbarn_lib
