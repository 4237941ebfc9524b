#include "app/dispatch.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "app/command_table.h"
#include "app/quiet_trim.h"
#include "library/writer.h"
#include "util/json.h"

namespace glyphbarn_lib {

namespace {

// Once the answer and everything built for it are freed.
void answered(AppHandle& app) {
  if (auto trim = app.try_state<QuietTrim>()) trim->touch(app);
}

}  // namespace

bool invoke_handler(AppHandle& app, std::string_view name, const util::json::Json& args, BuildReplyFn build) {
  const CommandSpec* spec = find_command(name);
  if (spec == nullptr) return false;
  if (spec->runs == Runs::Main) {
    build(run_command(app, *spec, args))();
    answered(app);
    return true;
  }
  // The task owns the call (its arguments and builder) until it answers. It builds the answer
  // where it ran, so a large one costs the window nothing; the delivery goes back through the
  // main thread, where the shell's reply channel lives.
  // A queue body that hands on the rest of its work answers once the rest, run on a worker
  // (its turns taken through the writer), is done.
  auto task = [&app, spec, args, build = std::move(build)](std::uint64_t ticket) mutable {
    auto answer = [&app](const BuildReplyFn& reply, CommandResult result) {
      Delivery deliver = reply(std::move(result));
      app.post_main([&app, deliver = std::move(deliver)] {
        deliver();
        answered(app);
      });
    };
    CommandRest rest;
    CommandResult result = run_command(app, *spec, args, ticket, spec->writes == Writes::Queue ? &rest : nullptr);
    if (!rest) return answer(build, std::move(result));
    app.runtime().spawn([answer, build = std::move(build), rest = std::move(rest)] { answer(build, rest()); });
  };
  auto spawn = [&app, spec](std::function<void()> fn) {
    if (spec->runs == Runs::Network)
      app.runtime().spawn_network(std::move(fn));
    else
      app.runtime().spawn(std::move(fn));
  };
  // A writing command takes its place among the writes here, in call order.
  auto& writer = library::writer_of(app);
  switch (spec->writes) {
    case Writes::None:
      spawn([task = std::move(task)]() mutable { task(0); });
      break;
    case Writes::Queue:
      writer.post([task = std::move(task)]() mutable { task(0); });
      break;
    case Writes::Staged:
      // The task keeps the ticket until it has answered.
      writer.post_staged([spawn, task = std::make_shared<decltype(task)>(std::move(task))](
                             library::StagedTicket ticket) { spawn([task, ticket] { (*task)(ticket.id()); }); });
      break;
  }
  return true;
}

bool invoke_handler(AppHandle& app, std::string_view name, const util::json::Json& args, ReplyFn reply) {
  return invoke_handler(app, name, args, BuildReplyFn([reply = std::move(reply)](CommandResult result) -> Delivery {
                          return [reply, result = std::move(result)]() mutable { reply(std::move(result)); };
                        }));
}

}  // namespace glyphbarn_lib
