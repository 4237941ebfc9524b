/*
 * Forwards library changes to the LibraryHooks registered on the handle, looking them up on each
 * call; with no hooks or an empty function, nothing happens.
 */
#include "library/library_hooks.h"

namespace glyphbarn_lib::library {

void notify_faces_changed(AppHandle& app) {
  auto hooks = app.try_state<LibraryHooks>();
  if (hooks && hooks->faces_changed) hooks->faces_changed(app);
}

void notify_folder_scanned(AppHandle& app, const db::FolderInfo& folder, std::uint64_t ticket) {
  auto hooks = app.try_state<LibraryHooks>();
  if (hooks && hooks->folder_scanned) hooks->folder_scanned(app, folder, ticket);
}

}  // namespace glyphbarn_lib::library
