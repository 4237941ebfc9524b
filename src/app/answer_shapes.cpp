/*
 * Parses each command row's declared answer shape once and checks a command's JSON answer text
 * against it, reporting any mismatch through a function pointer that can be swapped. check_answer
 * does nothing while the pointer is null, so an answer is parsed and walked only when a reporter
 * is set; on_answer_mismatch swaps the pointer atomically and returns the previous one.
 */
#include "app/answer_shapes.h"

#include <atomic>
#include <unordered_map>

#include "app/command_table.h"
#include "util/json.h"
#include "util/log.h"

namespace glyphbarn_lib {

namespace {

using Shape = std::expected<util::json::OJson, std::string>;

// Every row's shape, read once.
const Shape& declared_shape(const CommandSpec& spec) {
  static const auto shapes = [] {
    std::unordered_map<std::string_view, Shape> m;
    for (const auto& row : command_table()) m.emplace(row.name, payload_shape::parse(row.answer, kAnswerRecords));
    return m;
  }();
  if (auto it = shapes.find(spec.name); it != shapes.end()) return it->second;
  // A row built outside the table (tests): read each time.
  static thread_local Shape other;
  other = payload_shape::parse(spec.answer, kAnswerRecords);
  return other;
}

#ifdef NDEBUG
std::atomic<AnswerMismatchFn> report{nullptr};
#else
void log_mismatch(std::string_view command, const std::string& why) {
  log::get()->error("the answer of {} is not its declared shape: {}", command, why);
}
std::atomic<AnswerMismatchFn> report{&log_mismatch};
#endif

}  // namespace

std::optional<std::string> answer_mismatch(const CommandSpec& spec, std::string_view answer) {
  const Shape& shape = declared_shape(spec);
  if (!shape) return "the declared answer " + shape.error();
  // With exceptions turned off, malformed text yields a discarded value instead of throwing.
  auto value = util::json::Json::parse(answer, nullptr, false);
  if (value.is_discarded()) return std::string("the answer is not JSON");
  if (auto why = payload_shape::mismatch(*shape, value))
    return "answered " + std::string(answer.substr(0, 200)) + ", not " + std::string(spec.answer) + ": " + *why;
  return std::nullopt;
}

AnswerMismatchFn on_answer_mismatch(AnswerMismatchFn fn) { return report.exchange(fn); }

void check_answer(const CommandSpec& spec, std::string_view answer) {
  AnswerMismatchFn fn = report.load(std::memory_order_relaxed);
  if (fn == nullptr) return;
  if (auto why = answer_mismatch(spec, answer)) fn(spec.name, *why);
}

}  // namespace glyphbarn_lib
