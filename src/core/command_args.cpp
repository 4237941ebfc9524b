/*
 * Reads a command's JSON arguments against their declared types into tagged values, then lets the
 * body fetch them by key. read_arg checks one ArgSpec and turns missing keys, nulls, wrong types
 * and NUL bytes in paths into invalid-args texts for the page. CommandCall keeps the resulting
 * key-value pairs. Its getters throw logic_error when a body asks for an undeclared key or reads a
 * value with the wrong type, which is a programming error rather than bad input.
 */
#include "core/command_args.h"

#include <algorithm>
#include <stdexcept>

#include "util/files.h"
#include "util/json.h"

namespace glyphbarn_lib {

namespace json = util::json;

CommandCall::CommandCall(AppHandle& app, std::string_view command, const json::Json& raw,
                         std::vector<std::pair<std::string_view, ArgValue>> values)
    : app_(app), command_(command), raw_(raw), values_(std::move(values)) {}

CommandCall::~CommandCall() = default;

// Both overloads answer compact JSON text; the OJson overload keeps record keys in the order they
// were declared.
CommandResult json_result(const json::Json& v) { return json::dump(v); }
CommandResult json_result(const json::OJson& v) { return json::dump(v); }

// For key "on", command "set_active" and reason "expected a bool" this gives: invalid args `on`
// for command `set_active`: expected a bool.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

// Used alone when a `paths` key is missing, and as the reason inside invalid_args_text for every
// other missing key.
std::string missing_key_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

namespace {

// The value under `key`, or nullptr when the key is absent. A call whose arguments are not an
// object has no keys.
const json::Json* lookup(const json::Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  if (it == args.end()) return nullptr;
  return &*it;
}

// Optional types accept an absent key or a null value as no value.
bool is_optional(ArgType type) {
  return type == ArgType::OptText || type == ArgType::OptBool || type == ArgType::OptInt || type == ArgType::OptRecord;
}

// Lifts a reader's result into an ArgValue, giving any reader error the invalid-args wording with
// this key and command.
template <class T>
std::expected<ArgValue, std::string> wrap(std::expected<T, std::string> r, std::string_view key,
                                          std::string_view command) {
  if (!r) return std::unexpected(invalid_args_text(key, command, r.error()));
  return ArgValue(std::move(*r));
}

// A text read as a file path (or a list of them) with no NUL byte in any.
std::expected<std::string, std::string> nul_free_path(std::expected<std::string, std::string> text) {
  // An error from the reader passes through untouched; only a text that was read is checked for
  // NUL.
  if (text && util::holds_nul(*text)) return std::unexpected(std::string(util::kNulInPathText));
  return text;
}
std::expected<std::vector<std::string>, std::string> nul_free_paths(
    std::expected<std::vector<std::string>, std::string> texts) {
  // One NUL in any entry refuses the whole list.
  if (texts && std::any_of(texts->begin(), texts->end(), [](const std::string& t) { return util::holds_nul(t); }))
    return std::unexpected(std::string(util::kNulInPathText));
  return texts;
}

}  // namespace

std::string_view arg_type_name(ArgType type) {
  switch (type) {
    case ArgType::Text:
      return "text";
    case ArgType::OptText:
      return "opt_text";
    case ArgType::Bool:
      return "bool";
    case ArgType::OptBool:
      return "opt_bool";
    case ArgType::Int:
      return "int";
    case ArgType::OptInt:
      return "opt_int";
    case ArgType::TextList:
      return "text_list";
    case ArgType::Path:
      return "path";
    case ArgType::PathList:
      return "path_list";
    case ArgType::PathsArg:
      return "paths";
    case ArgType::Record:
      return "record";
    case ArgType::OptRecord:
      return "opt_record";
  }
  return "unknown";
}

std::expected<std::vector<std::filesystem::path>, std::string> read_paths_arg(const json::Json& args,
                                                                              std::string_view command,
                                                                              std::string_view key) {
  const json::Json* v = lookup(args, key);
  // An absent key answers the bare missing-key text, not wrapped as invalid args.
  if (v == nullptr) return std::unexpected(missing_key_text(command, key));
  auto texts = nul_free_paths(json::read_string_list(*v));
  if (!texts) return std::unexpected(invalid_args_text(key, command, texts.error()));
  std::vector<std::filesystem::path> out;
  out.reserve(texts->size());
  for (auto& t : *texts) out.emplace_back(std::move(t));
  return out;
}

std::expected<ArgValue, std::string> read_arg(const json::Json& args, std::string_view command, const ArgSpec& spec) {
  const json::Json* v = lookup(args, spec.key);
  // PathsArg is read before the missing-key test below, so its absence gives the plain missing-key
  // text rather than the nested invalid-args one.
  if (spec.type == ArgType::PathsArg) {
    auto paths = read_paths_arg(args, command, spec.key);
    if (!paths) return std::unexpected(paths.error());
    std::vector<std::string> texts;
    texts.reserve(paths->size());
    // Stored back as texts in a string list; paths() turns them into paths again.
    for (auto& p : *paths) texts.push_back(p.native());
    return ArgValue(std::move(texts));
  }
  // For OptInt, a missing key and a null both give an empty value. For Int, a missing key gives
  // "invalid args `k` for command `c`: command c missing required key k", and a null falls through
  // to read_i64, whose error is wrapped.
  if (v == nullptr || (v->is_null() && is_optional(spec.type))) {
    if (is_optional(spec.type)) return ArgValue();
    return std::unexpected(invalid_args_text(spec.key, command, missing_key_text(command, spec.key)));
  }
  switch (spec.type) {
    case ArgType::Text:
    case ArgType::OptText:
      return wrap(json::read_string(*v), spec.key, command);
    case ArgType::Path:
      return wrap(nul_free_path(json::read_string(*v)), spec.key, command);
    case ArgType::Bool:
    case ArgType::OptBool:
      return wrap(json::read_bool(*v), spec.key, command);
    case ArgType::Int:
    case ArgType::OptInt:
      return wrap(json::read_i64(*v), spec.key, command);
    case ArgType::TextList:
      return wrap(json::read_string_list(*v), spec.key, command);
    case ArgType::PathList:
      return wrap(nul_free_paths(json::read_string_list(*v)), spec.key, command);
    case ArgType::Record:
    case ArgType::OptRecord:
      // Only Record can reach this test, because a null OptRecord already returned an empty value
      // above.
      if (v->is_null())
        return std::unexpected(invalid_args_text(spec.key, command, "invalid type: null, expected a record"));
      // The record is kept as one whole JSON value; the command reads its fields later.
      return ArgValue(*v);
    case ArgType::PathsArg:
      break;  // handled above
  }
  // Reached only for a value outside the enum.
  return std::unexpected(invalid_args_text(spec.key, command, "unknown argument type"));
}

const ArgValue& CommandCall::value(std::string_view key) const {
  // Linear search over the declared pairs; a key not declared for the command is a programming
  // error, so it throws instead of answering an error.
  for (const auto& [k, v] : values_)
    if (k == key) return v;
  throw std::logic_error("command " + std::string(command_) + " has no argument " + std::string(key));
}

namespace {
template <class T>
const T& get_as(const ArgValue& v, std::string_view command, std::string_view key) {
  // Another alternative, such as an integer argument read as text, throws logic_error.
  if (const T* p = std::get_if<T>(&v)) return *p;
  throw std::logic_error("argument " + std::string(key) + " of command " + std::string(command) +
                         " read with the wrong type");
}
template <class T>
std::optional<T> get_opt(const ArgValue& v, std::string_view command, std::string_view key) {
  // monostate marks an optional argument that was absent or null.
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  return get_as<T>(v, command, key);
}
}  // namespace

const std::string& CommandCall::text(std::string_view key) const {
  return get_as<std::string>(value(key), command_, key);
}
std::optional<std::string> CommandCall::opt_text(std::string_view key) const {
  return get_opt<std::string>(value(key), command_, key);
}
bool CommandCall::flag(std::string_view key) const { return get_as<bool>(value(key), command_, key); }
std::optional<bool> CommandCall::opt_flag(std::string_view key) const {
  return get_opt<bool>(value(key), command_, key);
}
std::int64_t CommandCall::integer(std::string_view key) const {
  return get_as<std::int64_t>(value(key), command_, key);
}
std::optional<std::int64_t> CommandCall::opt_integer(std::string_view key) const {
  return get_opt<std::int64_t>(value(key), command_, key);
}
const std::vector<std::string>& CommandCall::texts(std::string_view key) const {
  return get_as<std::vector<std::string>>(value(key), command_, key);
}
// Built from the stored text, so it throws just as text() does when the key holds another type.
std::filesystem::path CommandCall::path(std::string_view key) const { return std::filesystem::path(text(key)); }
std::vector<std::filesystem::path> CommandCall::paths(std::string_view key) const {
  // Copies the stored texts into paths on each call.
  const auto& list = texts(key);
  return {list.begin(), list.end()};
}
const json::Json* CommandCall::record(std::string_view key) const {
  const ArgValue& v = value(key);
  // nullptr means an absent or null optional record; a present record points into the call's
  // stored values.
  if (std::holds_alternative<std::monostate>(v)) return nullptr;
  return &get_as<json::Json>(v, command_, key);
}

}  // namespace glyphbarn_lib
