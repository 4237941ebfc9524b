#pragma once
// What the application does when it ends: withdraw the library's activations unless the user
// keeps them active after quitting.
#include <chrono>

namespace glyphbarn_lib {

class AppHandle;

// How long quitting waits for the writer to reach and finish the withdrawal.
inline constexpr std::chrono::milliseconds kExitWithdrawWait{15'000};

// Unless keepActiveOnQuit is on: notes in the data folder that the withdrawal is due, then takes
// a place in the writer's queue, after every change received before it, where every active
// library file is unregistered (in chunks of 200) and the files the font manager no longer has
// are recorded as inactive (a file still registered keeps its flag, so it can be deactivated
// later), and the note goes; sends no event. Waits for that at most `wait`: whether it ended in
// time. Quitting goes on either way, so a queue held by a long write cannot hold the window's end
// for good; a withdrawal not done in time is left noted for the next start.
bool withdraw_activations_at_exit(AppHandle& app, std::chrono::milliseconds wait = kExitWithdrawWait);

// In the writer's queue, at start before the activations are restored: when the last quit left
// its withdrawal noted, does it now (as that quit would have) and drops the note. Whether it did.
bool finish_withdrawal_left_at_quit(AppHandle& app);

}  // namespace glyphbarn_lib
