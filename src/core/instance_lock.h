#pragma once
// One application per library. The application holds a lock on a file for as long as it lives
// (the kernel lets go of it when the process ends, however it ends); a second start, and the
// command-line client, look at that lock to find the application already there, with or without
// a session bus. The lock file lives in the data folder; when the data folder is not a folder
// (a start that is about to fail because of it), in a private folder of the runtime folder,
// named after the data folder's path. An application whose start failed and that still shows
// why writes the reason into the lock file, so a later client can say it instead of starting
// another.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace glyphbarn_lib {

// Where the lock of this library lives; none without a home folder or a usable fallback folder.
std::optional<std::filesystem::path> instance_lock_path();

struct RunningInstance {
  bool held = false;                  // an application is starting or running for this library
  std::optional<std::string> reason;  // its start failed: the reason it reports (first line)
};

// Looks without taking the lock and without creating anything.
RunningInstance running_instance();

enum class InstanceLock {
  Taken,        // this process serves the library now, until it ends
  Held,         // another application does
  Unavailable,  // no lock file could be made: the start goes on without one
};

// Takes the lock for the rest of this process's life (close-on-exec: a restart takes it afresh,
// no started program keeps it). Creates the data folder, or the fallback folder, when needed.
InstanceLock take_instance_lock();

// The start failed and the application goes on showing why: later clients read `reason`.
void report_failure_to_later_clients(std::string_view reason);

}  // namespace glyphbarn_lib
