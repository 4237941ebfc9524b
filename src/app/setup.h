#pragma once
// The set-up hook: run once by the shell on the main thread before GTK starts and the window
// exists (so it uses no GTK), and before any page command is handled. Creates the folders, opens the library database,
// registers the managed folders, builds the shared state and starts the background work.
#include <expected>
#include <string>

#include "platform/shell/shell.h"

namespace glyphbarn_lib {

// The web-source download folders, in registration order: (source id, folder name).
struct WebSourceFolder {
  const char* id;
  const char* folder;
};
inline constexpr WebSourceFolder kWebSourceFolders[] = {
    {"google", "Google Fonts"}, {"fontshare", "Fontshare"}, {"fontsquirrel", "Font Squirrel"}};

// On error the shell ends the program with "Failed to setup app: " + the text (shown with the
// path of the file or folder concerned when a display exists). No state is registered and
// nothing is started when a folder or the database fails, and no file is changed.
platform::SetupResult setup_app(AppHandle& app);

}  // namespace glyphbarn_lib
