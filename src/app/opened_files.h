#pragma once
// Files handed to the running application (opened with it, or named on its command line):
// design documents wait in `PendingDocs` for the page's document check and are announced with
// "open-documents" (commands/pending_documents.h); everything else is imported into the library.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands/pending_documents.h"

namespace glyphbarn_lib {

class AppHandle;

// Delay between the set-up hook and handing over the launch arguments.
inline constexpr std::chrono::milliseconds kLaunchHandOverDelay{800};

// Documents are queued and announced; the other paths are imported as a task (not awaited).
// An empty list does nothing.
void handle_opened_paths(AppHandle& app, const std::vector<std::filesystem::path>& paths);

// The arguments after the first that name an existing file-system entry (links followed).
std::vector<std::string> existing_path_args(const std::vector<std::string>& args);
std::vector<std::string> collect_launch_paths(const std::vector<std::string>& process_args);

// Starts a task that waits `delay`, then calls handle_opened_paths with `paths`; returns at once.
void spawn_open_documents_task(AppHandle& app, std::vector<std::string> paths,
                               std::chrono::milliseconds delay = kLaunchHandOverDelay);

// The launch hand-over of the set-up hook: only when some argument names an existing entry.
void open_launch_documents_after_setup(AppHandle& app, const std::vector<std::string>& process_args);

}  // namespace glyphbarn_lib
