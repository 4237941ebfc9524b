#pragma once
// What the application does when it ends: withdraw the library's activations unless the user
// keeps them active after quitting.
namespace glyphbarn_lib {

class AppHandle;

// Blocks until every chunk of 200 active library files has been unregistered, then records as
// inactive the files the font manager no longer has (a file still registered keeps its flag, so
// it can be deactivated later). Sends no event. Does nothing when keepActiveOnQuit is on or the
// active files cannot be read.
void withdraw_activations_at_exit(AppHandle& app);

}  // namespace glyphbarn_lib
