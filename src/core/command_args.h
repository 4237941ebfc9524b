#pragma once
// The page's command calls as a body sees them: the argument types of the command table, the
// readers that turn one call's JSON object into typed values (with the texts the page gets when
// an argument cannot be read), and `CommandCall`, the read call handed to a command body.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/app_handle.h"
#include "core/command_result.h"
#include "util/json_fwd.h"

namespace glyphbarn_lib {

// How one argument's JSON value is read. "Opt" types accept the key absent or null (none).
enum class ArgType {
  Text,       // string
  OptText,    // string, null or absent
  Bool,       // true / false
  OptBool,    // true / false, null or absent
  Int,        // integer number in the signed 64-bit range (no fraction, no exponent)
  OptInt,     // integer as above, null or absent
  TextList,   // array of strings
  Path,       // string, read as a file-system path (one holding NUL is refused)
  PathList,   // array of strings, read as file-system paths (as Path)
  PathsArg,   // array of strings read by read_paths_arg: a missing key answers the bare
              // missing-key text instead of wrapping it in the invalid-args text
  Record,     // any value but null; the body reads it with its record's reader
  OptRecord,  // a record, null or absent
};

struct ArgSpec {
  std::string_view key;
  ArgType type;
};

// The type's name in the protocol file the page's tests read: "text", "opt_text", "bool",
// "opt_bool", "int", "opt_int", "text_list", "path", "path_list", "paths", "record", "opt_record".
std::string_view arg_type_name(ArgType type);

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
// "command {command} missing required key {key}"
std::string missing_key_text(std::string_view command, std::string_view key);

// Reads the argument `key` of a call that must be a JSON array of texts. An absent
// key answers the bare missing-key text; any other shape, or a text holding NUL, the
// invalid-args text.
std::expected<std::vector<std::filesystem::path>, std::string> read_paths_arg(const util::json::Json& args,
                                                                              std::string_view command,
                                                                              std::string_view key);

// One read value: none (an optional argument left out), a flag, an integer, a text (also a
// path), a list of texts (also paths) or a record's raw JSON.
using ArgValue =
    std::variant<std::monostate, bool, std::int64_t, std::string, std::vector<std::string>, util::json::Json>;

// Reads one argument by its spec. The error is the full text the page gets.
std::expected<ArgValue, std::string> read_arg(const util::json::Json& args, std::string_view command,
                                              const ArgSpec& spec);

// A call whose page arguments were read successfully. Accessors name the key as the command
// table does; asking for a key the row does not declare, or with the wrong accessor, is a
// programming error (std::logic_error, answered as the call's error text).
class CommandCall {
 public:
  CommandCall(AppHandle& app, std::string_view command, const util::json::Json& raw,
              std::vector<std::pair<std::string_view, ArgValue>> values);
  ~CommandCall();

  AppHandle& app() const { return app_; }
  std::string_view command() const { return command_; }
  const util::json::Json& raw_args() const { return raw_; }

  const std::string& text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  bool flag(std::string_view key) const;
  std::optional<bool> opt_flag(std::string_view key) const;
  std::int64_t integer(std::string_view key) const;
  std::optional<std::int64_t> opt_integer(std::string_view key) const;
  const std::vector<std::string>& texts(std::string_view key) const;
  std::filesystem::path path(std::string_view key) const;
  std::vector<std::filesystem::path> paths(std::string_view key) const;
  // A record's raw JSON (never null for Record; nullptr for an OptRecord left out).
  const util::json::Json* record(std::string_view key) const;

  // The library writer's ticket of a Staged command: its place among the writes, which its
  // commits hand back (library::Writer); 0 for any other command. Work that goes on after the
  // body (a scan, a sync) keeps the place with library::Writer::held.
  std::uint64_t ticket() const { return ticket_; }
  void set_ticket(std::uint64_t ticket) { ticket_ = ticket; }

  // A queue body whose work goes on in later bodies of the writer's queue (so that quick edits
  // received meanwhile wait for one short body, not the whole): `rest` runs off the queue once
  // this body has returned, takes each of its turns through the writer, and answers the call in
  // place of the body's own answer.
  void then(std::function<CommandResult()> rest) { rest_ = std::move(rest); }
  std::function<CommandResult()> take_rest() { return std::exchange(rest_, {}); }

  // The invalid-args text for a record this call's body could not read.
  std::string invalid(std::string_view key, std::string_view reason) const {
    return invalid_args_text(key, command_, reason);
  }

 private:
  const ArgValue& value(std::string_view key) const;
  AppHandle& app_;
  std::string_view command_;
  const util::json::Json& raw_;
  std::vector<std::pair<std::string_view, ArgValue>> values_;
  std::uint64_t ticket_ = 0;
  std::function<CommandResult()> rest_;
};

// Result helpers for bodies.
CommandResult json_result(const util::json::Json& v);
CommandResult json_result(const util::json::OJson& v);
inline CommandResult null_result() { return std::string("null"); }

}  // namespace glyphbarn_lib
