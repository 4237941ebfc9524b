#pragma once
// The answer to one page command call, and the functions that deliver it.
#include <expected>
#include <functional>
#include <string>

namespace glyphbarn_lib {

// The answer to one call: the result as JSON text, or the error text.
using CommandResult = std::expected<std::string, std::string>;

// Delivers an answer: called on the main thread, exactly once per handled call.
using ReplyFn = std::function<void(CommandResult)>;

// A reply in two steps, for an answer worth making ready off the main thread (the page's
// message for the whole family list): the builder runs on the thread that ran the command and
// returns the delivery, which runs on the main thread, exactly once per handled call, in the
// order the answers were built.
using Delivery = std::function<void()>;
using BuildReplyFn = std::function<Delivery(CommandResult)>;

}  // namespace glyphbarn_lib
