#pragma once
// What the application does when it ends: withdraw the library's activations unless the user
// keeps them active after quitting.
#include <chrono>

namespace glyphbarn_lib {

class AppHandle;

// How long quitting waits for the writer to reach and finish the withdrawal.
inline constexpr std::chrono::milliseconds kExitWithdrawWait{15'000};

// Unless keepActiveOnQuit is on: takes a place in the writer's queue, after every change received
// before it, where every active library file is unregistered (in chunks of 200) and the files the
// font manager no longer has are recorded as inactive (a file still registered keeps its flag, so
// it can be deactivated later); sends no event. Waits for that at most `wait`: whether it ended in
// time. Quitting goes on either way, so a queue held by a long write cannot hold the window's end
// for good; a withdrawal not reached in time withdraws nothing.
bool withdraw_activations_at_exit(AppHandle& app, std::chrono::milliseconds wait = kExitWithdrawWait);

}  // namespace glyphbarn_lib
