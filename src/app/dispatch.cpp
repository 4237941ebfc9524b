#include "app/dispatch.h"

#include <utility>

#include "app/command_table.h"
#include "app/quiet_trim.h"

namespace glyphbarn_lib {

namespace {

// Once the answer and everything built for it are freed.
void answered(AppHandle& app) {
  if (auto trim = app.try_state<QuietTrim>()) trim->touch(app.runtime());
}

}  // namespace

bool invoke_handler(AppHandle& app, std::string_view name, const util::json::Json& args, ReplyFn reply) {
  const CommandSpec* spec = find_command(name);
  if (spec == nullptr) return false;
  if (spec->runs == Runs::Main) {
    reply(run_command(app, *spec, args));
    answered(app);
    return true;
  }
  // The task owns the call (its arguments and reply) until it answers; the answer goes back
  // through the main thread, where the shell's reply channel lives.
  auto task = [&app, spec, args, reply = std::move(reply)]() mutable {
    CommandResult result = run_command(app, *spec, args);
    app.post_main([&app, reply = std::move(reply), result = std::move(result)]() mutable {
      reply(std::move(result));
      answered(app);
    });
  };
  if (spec->runs == Runs::Network)
    app.runtime().spawn_network(std::move(task));
  else
    app.runtime().spawn(std::move(task));
  return true;
}

}  // namespace glyphbarn_lib
