#pragma once
// The parts of the page bridge that need no window: reading a page call, the reply envelopes,
// shell-command grants, dialog options, the embedded files' paths and media types, and the
// paths of files dragged in from outside.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/shell.h"
#include "util/json.h"

namespace glyphbarn_lib::platform {

inline constexpr std::string_view kAppOrigin = "glyphbarn://localhost";
inline constexpr std::string_view kShellCommandPrefix = "plugin:";

struct PageCall {
  std::string id;  // the page's tag for the call; its reply carries it back
  std::string cmd;
  util::json::Json args;  // an object (absent or null args read as {})
};

// A call that cannot be read: `id` is its tag when that much could be read (the error is then
// answered to it), else empty (nobody can be answered).
struct PageCallError {
  std::string id;
  std::string text;
};

// The longest call tag the page may choose.
inline constexpr std::size_t kMaxCallIdLength = 128;

// Reads {id: string, cmd: string, args: object} sent by the page.
std::expected<PageCall, PageCallError> parse_page_call(std::string_view json_text);

// {"ok":<value>} from the JSON text of a value (empty text: null), and {"err":"<text>"}.
std::string ok_envelope(std::string_view value_json);
std::string err_envelope(std::string_view text);

// `text` cut into pieces of at most `max` bytes (max > 0), each cut made before the first byte
// of a UTF-8 character, so every piece of valid text is valid text; an empty text is one empty
// piece. A run of `max` bytes that never starts a character is cut where it must.
std::vector<std::string_view> utf8_pieces(std::string_view text, std::size_t max);

struct ShellCommand {
  std::string plugin, command;
};
// "plugin:dialog|open" -> {dialog, open}; nullopt for a program command name.
std::optional<ShellCommand> split_shell_command(std::string_view cmd);
// Whether "<plugin>|<command>" is granted; underscores in the command compare as hyphens.
bool is_granted(const std::vector<std::string>& granted, const ShellCommand& command);

std::expected<OpenDialogOptions, std::string> read_open_options(const util::json::Json& args);
std::expected<MessageDialogOptions, std::string> read_message_options(const util::json::Json& args);
// The page's answer: null when cancelled, a list when `multiple`, else the one path.
util::json::Json open_dialog_answer(const OpenDialogOptions& options, const std::vector<std::string>& paths);
// Whether a file name ends in "." + one of `extensions`, without regard to letter case.
bool extension_matches(std::string_view file_name, const std::vector<std::string>& extensions);

// The embedded file for a path of the application scheme ("/" -> "index.html"); nullopt for
// a path that can never name one (a ".." or empty component, a NUL).
std::optional<std::string> app_asset_path(std::string_view uri_path);
// Media type by extension ("text/html; charset=utf-8", "text/javascript", ...).
std::string media_type(std::string_view path);

// Whether `uri` belongs to `origin` ("scheme://host[:port]"): equal, or followed by "/", "?"
// or "#".
bool has_origin(std::string_view uri, std::string_view origin);

// Local paths of a text/uri-list (comments and non-file URIs skipped), percent-decoded.
std::vector<std::string> paths_from_uri_list(std::string_view text);
// A local file URL ("file:///x", "file://localhost/x") -> its percent-decoded absolute path.
std::optional<std::string> file_url_to_path(std::string_view url);

}  // namespace glyphbarn_lib::platform
