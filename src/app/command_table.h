#pragma once
// The table of the page's commands: for each name, whether it runs on the main thread or as a
// task, its argument keys with their types (in the body's parameter order), the shape of its
// answer (app/answer_shapes.h) and its body.
// The rows live in command_table.cpp; how to wire a body is described at its top.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch.h"
#include "core/command_args.h"

namespace glyphbarn_lib {

// Main: runs inside the call on the main thread and answers before invoke_handler returns; only
// for bodies that never wait on the database mutexes and whose cost does not grow with the
// library.
// Task: the call moves into a task on the worker pool, which reads the arguments, runs the body
// and posts the answer to the main thread.
// Network: a task as above, run on the network pool, so a slow server never holds a worker
// (the page sees it as a task).
// Read: the reads of the page's list reload (family list, counts, groups, smart filters,
// folders, shared libraries). A task as above, so the window keeps drawing while they run and
// the family list, asked first, answers without waiting for the others' work on the main thread.
enum class Runs { Main, Task, Network, Read };

// What a command changes of the library's state (the `active` flags, the face rows, the font
// manager's registrations, the stored files, groups, stars, licences, smart filters): every row
// says it, and the dispatcher hands a writing command to the library's one writer
// (library::Writer), so that writes take effect in the order they were sent, whoever sends them.
// None: changes none of it (a Main command is always None).
// Queue: quick writes; the whole body runs in the writer's queue, in its place (a Task row). A
// long one hands the rest of its work on to later bodies of the queue (CommandCall::then).
// Staged: the body reads or writes outside bytes (imports, scans, downloads, shared folders):
// it starts once every write received before it has taken effect, runs on its pool outside the
// queue, and commits through the writer with the ticket in its call (CommandCall::ticket()).
enum class Writes { None, Queue, Staged };

// A command body: gets the call with its arguments already read; answers the result as JSON
// text or the error text. May throw: the exception's text becomes the answer.
using CommandBody = CommandResult (*)(CommandCall& call);

struct CommandSpec {
  std::string_view name;
  Runs runs;
  Writes writes;
  std::vector<ArgSpec> args;  // reading order
  std::string_view answer;    // shape of the answer (notation in core/events.h)
  CommandBody body;
};

// Every command, sorted by name.
std::span<const CommandSpec> command_table();
// The row of `name` (compared exactly, case-sensitive), or nullptr.
const CommandSpec* find_command(std::string_view name);

// Reads the call's arguments in the row's order and runs the body;
// the first argument that cannot be read answers its error and the body does not run. The
// body's answer goes to check_answer (app/answer_shapes.h). Never throws. Runs on the calling
// thread; `ticket` is the writer's ticket of a Staged command (0 otherwise).
// A body that hands on the rest of its work (CommandCall::then) answers through it: with `rest`
// given, the rest is handed back there (the caller runs it off the queue, and the answer
// returned now is to be dropped); without, it runs here before the answer.
using CommandRest = std::function<CommandResult()>;
CommandResult run_command(AppHandle& app, const CommandSpec& spec, const util::json::Json& args,
                          std::uint64_t ticket = 0, CommandRest* rest = nullptr);

// Runs the command on the calling thread (a thread that may wait: an agent's request) in its
// place among the writes: a Queue body in the writer's queue, a Staged body once the writes
// received before it have taken effect. The answer as run_command gives it.
CommandResult run_command_in_order(AppHandle& app, const CommandSpec& spec, const util::json::Json& args);

}  // namespace glyphbarn_lib
