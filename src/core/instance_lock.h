#pragma once
// One application per library. The application holds a lock on a file for as long as it lives
// (the kernel lets go of it when the process ends, however it ends); a second start, and the
// command-line client, look at that lock to find the application already there, with or without
// a session bus, and a second start hands its files over through a socket beside it. The lock file lives in the data
// folder; when the data folder is not a folder (a start that is about to fail because of it), in a private folder of
// the runtime folder, named after the data folder's path. An application whose start failed and that still shows why
// writes the reason into the lock file, so a later client can say it instead of starting another.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace glyphbarn_lib {

// Where the lock of this library lives; none without a home folder or a usable fallback folder.
std::optional<std::filesystem::path> instance_lock_path();

// Where the application holding that lock takes the files of later starts: "open.sock" beside
// the lock in the data folder, or the lock's name with ".sock" in the fallback folder.
std::optional<std::filesystem::path> instance_socket_path();

struct RunningInstance {
  bool held = false;                  // an application is starting or running for this library
  std::optional<std::string> reason;  // its start failed: the reason it reports (first line)
};

// Looks without taking the lock and without creating anything. A lock this process holds counts
// as held too: ask holds_instance_lock first.
RunningInstance running_instance();

// Whether this process holds the library's lock.
bool holds_instance_lock();

enum class InstanceLock {
  Taken,        // this process serves the library now, until it ends
  Held,         // another application does
  Unavailable,  // no lock file could be made: the start goes on without one
};

// Takes the lock for the rest of this process's life (close-on-exec: a restart takes it afresh,
// no started program keeps it). Creates the data folder, or the fallback folder, when needed.
InstanceLock take_instance_lock();

// The same when it needs nothing made: the data folder and its lock file are there already. A
// start takes it so before it knows whether it has a display, so a client finds the start from
// its first moment; without a display the process ends and the kernel lets go of the lock, and
// nothing was written (but a failed start's stale reason, cleared). None when the lock file is
// not there, or cannot be used: take_instance_lock decides then.
std::optional<InstanceLock> take_existing_instance_lock();

// The environment variable that names the lock's descriptor in the program this one becomes.
inline constexpr const char* kInstanceLockVariable = "GLYPHBARN_LOCK_FD";

// Before this process becomes another program (the command line becoming the application): a
// lock it took passes to that program, named in the environment.
void hand_on_instance_lock();

// At the very start of the application: takes over the lock the program it was handed on, once
// the descriptor is found to be this library's lock file and its lock this process's own. The
// variable leaves the environment.
void adopt_instance_lock();

// The start failed and the application goes on showing why: later clients read `reason`.
void report_failure_to_later_clients(std::string_view reason);

}  // namespace glyphbarn_lib
