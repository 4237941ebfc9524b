/*
 * Turns JSON messages from the page into calls and builds the JSON envelopes of their answers,
 * alongside small parsers for the shell's commands. parse_page_call checks a message's shape.
 * split_shell_command splits a plugin command name, and is_granted matches it against granted
 * keys. The dialog option readers take the arguments and word their errors through invalid_arg.
 * utf8_pieces cuts text without splitting a character. The remaining functions map URIs to paths:
 * app_asset_path and media_type for bundled assets, file_url_to_path and paths_from_uri_list for
 * file URLs.
 */
#include "platform/shell/bridge.h"
#include "util/json.h"

#include <algorithm>
#include <cctype>

namespace glyphbarn_lib::platform {
namespace json = util::json;
namespace {

// Lowercases ASCII byte by byte; the cast to unsigned char keeps std::tolower defined for bytes
// above 127.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; nullopt for a broken escape or a NUL.
std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Two hex digits must follow the percent sign: "%4" at the end, or "%4G", gives none.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // A decoded %00 is refused just like a literal NUL.
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

std::string invalid_arg(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

// Optional key of an argument object: absent or null gives nullptr.
const json::Json* optional_key(const json::Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(std::string(key));
  if (it == args.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

// Checks run in order: strict JSON, an object, a string id of 1 to kMaxCallIdLength bytes, a
// string cmd, then args. The error carries the id only once the id has passed, so a bad id is
// answered with an empty one.
std::expected<PageCall, PageCallError> parse_page_call(std::string_view json_text) {
  auto fail = [](std::string id, std::string text) {
    return std::unexpected(PageCallError{std::move(id), "invalid message: " + std::move(text)});
  };
  auto parsed = json::parse_strict(json_text);
  if (!parsed) return fail({}, parsed.error());
  const auto& v = *parsed;
  if (!v.is_object()) return fail({}, "expected an object");
  auto id = v.find("id");
  if (id == v.end() || !id->is_string()) return fail({}, "missing call id");
  PageCall call;
  call.id = id->get<std::string>();
  if (call.id.empty() || call.id.size() > kMaxCallIdLength) return fail({}, "the call id is empty or too long");
  auto cmd = v.find("cmd");
  if (cmd == v.end() || !cmd->is_string()) return fail(call.id, "missing command name");
  call.cmd = cmd->get<std::string>();
  auto args = v.find("args");
  // Absent or null args become an empty object; an array or a string fails.
  if (args == v.end() || args->is_null()) {
    call.args = json::Json::object();
  } else if (args->is_object()) {
    call.args = *args;
  } else {
    return fail(call.id, "the arguments of `" + call.cmd + "` are not an object");
  }
  return call;
}

// value_json is spliced in unchecked, so it must already be JSON; an empty one gives {"ok":null}.
std::string ok_envelope(std::string_view value_json) {
  std::string out = "{\"ok\":";
  out += value_json.empty() ? std::string_view("null") : value_json;
  out += "}";
  return out;
}

// Built through the JSON writer, so quotes and control characters in the text are escaped.
std::string err_envelope(std::string_view text) {
  json::Json j = json::Json::object();
  j["err"] = std::string(text);
  return json::dump(j);
}

// Cuts text into pieces of at most max bytes, moving each cut back to a character's first byte:
// "aé" (61 C3 A9) with max 2 gives "a" then "é". Empty text still gives one empty piece.
std::vector<std::string_view> utf8_pieces(std::string_view text, std::size_t max) {
  std::vector<std::string_view> pieces;
  do {
    std::size_t cut = std::min(max, text.size());
    if (cut < text.size()) {
      auto continues = [&](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
      std::size_t at = cut;
      while (at > 0 && continues(at)) --at;
      // When every byte before the cut is a continuation byte, it cuts at max anyway rather than
      // give an empty piece.
      if (at > 0) cut = at;
    }
    pieces.push_back(text.substr(0, cut));
    text.remove_prefix(cut);
  } while (!text.empty());
  return pieces;
}

// Strips the prefix and splits at the first bar: "fonts|open" gives plugin fonts and command open.
// No bar, or an empty side, gives none.
std::optional<ShellCommand> split_shell_command(std::string_view cmd) {
  if (!cmd.starts_with(kShellCommandPrefix)) return std::nullopt;
  cmd.remove_prefix(kShellCommandPrefix.size());
  auto bar = cmd.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == cmd.size()) return std::nullopt;
  return ShellCommand{std::string(cmd.substr(0, bar)), std::string(cmd.substr(bar + 1))};
}

// Underscores in the command become hyphens, then "plugin|name" must equal a grant exactly:
// command show_item of plugin x matches the grant x|show-item.
bool is_granted(const std::vector<std::string>& granted, const ShellCommand& command) {
  std::string name = command.command;
  std::replace(name.begin(), name.end(), '_', '-');
  const std::string key = command.plugin + "|" + name;
  return std::find(granted.begin(), granted.end(), key) != granted.end();
}

// Each key is optional and null counts as absent. The first wrong type stops with an error naming
// its key, and every filter problem is reported under filters.
std::expected<OpenDialogOptions, std::string> read_open_options(const json::Json& args) {
  constexpr std::string_view cmd = "open";
  OpenDialogOptions o;
  if (auto* v = optional_key(args, "title")) {
    auto s = json::read_string(*v);
    if (!s) return std::unexpected(invalid_arg("title", cmd, s.error()));
    o.title = *s;
  }
  if (auto* v = optional_key(args, "multiple")) {
    auto b = json::read_bool(*v);
    if (!b) return std::unexpected(invalid_arg("multiple", cmd, b.error()));
    o.multiple = *b;
  }
  if (auto* v = optional_key(args, "directory")) {
    auto b = json::read_bool(*v);
    if (!b) return std::unexpected(invalid_arg("directory", cmd, b.error()));
    o.directory = *b;
  }
  if (auto* v = optional_key(args, "filters")) {
    if (!v->is_array())
      return std::unexpected(
          invalid_arg("filters", cmd, "invalid type: " + json::describe(*v) + ", expected a sequence"));
    for (const auto& f : *v) {
      if (!f.is_object())
        return std::unexpected(
            invalid_arg("filters", cmd, "invalid type: " + json::describe(f) + ", expected a filter"));
      FileFilter filter;
      if (auto* n = optional_key(f, "name")) {
        auto s = json::read_string(*n);
        if (!s) return std::unexpected(invalid_arg("filters", cmd, s.error()));
        filter.name = *s;
      }
      if (auto* e = optional_key(f, "extensions")) {
        auto list = json::read_string_list(*e);
        if (!list) return std::unexpected(invalid_arg("filters", cmd, list.error()));
        filter.extensions = *list;
      }
      o.filters.push_back(std::move(filter));
    }
  }
  return o;
}

// message is required. kind is matched case-insensitively and stored lowercased, so Warning
// becomes warning, while the error quotes it as given. Labels stay unset when absent.
std::expected<MessageDialogOptions, std::string> read_message_options(const json::Json& args) {
  constexpr std::string_view cmd = "message";
  MessageDialogOptions o;
  auto text = [&](std::string_view key) -> std::expected<std::optional<std::string>, std::string> {
    if (auto* v = optional_key(args, key)) {
      auto s = json::read_string(*v);
      if (!s) return std::unexpected(invalid_arg(key, cmd, s.error()));
      return std::optional<std::string>(*s);
    }
    return std::optional<std::string>();
  };
  auto message = text("message");
  if (!message) return std::unexpected(message.error());
  if (!*message) return std::unexpected(invalid_arg("message", cmd, "command message missing required key message"));
  o.message = **message;
  auto title = text("title");
  if (!title) return std::unexpected(title.error());
  if (*title) o.title = **title;
  auto kind = text("kind");
  if (!kind) return std::unexpected(kind.error());
  if (*kind) {
    auto k = lower(**kind);
    if (k != "info" && k != "warning" && k != "error")
      return std::unexpected(invalid_arg("kind", cmd, "unknown kind \"" + **kind + "\""));
    o.kind = k;
  }
  auto ok = text("okLabel");
  if (!ok) return std::unexpected(ok.error());
  o.ok_label = *ok;
  auto cancel = text("cancelLabel");
  if (!cancel) return std::unexpected(cancel.error());
  o.cancel_label = *cancel;
  return o;
}

// Null when nothing was chosen; a list when multiple, else only the first path.
json::Json open_dialog_answer(const OpenDialogOptions& options, const std::vector<std::string>& paths) {
  if (paths.empty()) return nullptr;
  if (options.multiple) return json::Json(paths);
  return json::Json(paths.front());
}

// Compares the text after the last dot, ignoring case and a leading dot in the wanted extension:
// Font.TTF matches .ttf. A name with no dot matches nothing, not even *.
bool extension_matches(std::string_view file_name, const std::vector<std::string>& extensions) {
  auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const auto ext = lower(file_name.substr(dot + 1));
  for (const auto& e : extensions) {
    std::string_view want = e;
    if (want.starts_with('.')) want.remove_prefix(1);
    if (want == "*") return true;
    if (lower(want) == ext) return true;
  }
  return false;
}

// Decodes, drops leading slashes and maps an empty path to index.html. Every remaining segment
// must be non-empty and not . or ..: /css/%61.css gives css/a.css, while css//a.css, css/ and ../x
// give none.
std::optional<std::string> app_asset_path(std::string_view uri_path) {
  auto decoded = percent_decode(uri_path);
  if (!decoded) return std::nullopt;
  std::string_view p = *decoded;
  while (p.starts_with('/')) p.remove_prefix(1);
  if (p.empty()) return std::string("index.html");
  std::size_t start = 0;
  // The <= lets a trailing slash produce an empty last part, which is then rejected.
  while (start <= p.size()) {
    auto slash = p.find('/', start);
    auto part = p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::string(p);
}

// Looks up the lowercased extension of the last segment only, so a dot in a folder name is
// ignored. An unknown or missing extension gives application/octet-stream.
std::string media_type(std::string_view path) {
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr Entry kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"txt", "text/plain; charset=utf-8"},
      {"wasm", "application/wasm"},
  };
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    auto ext = lower(name.substr(dot + 1));
    for (const auto& e : kTypes)
      if (e.ext == ext) return std::string(e.type);
  }
  return "application/octet-stream";
}

bool has_origin(std::string_view uri, std::string_view origin) {
  if (origin.empty() || !uri.starts_with(origin)) return false;
  if (uri.size() == origin.size()) return true;
  char next = uri[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

std::optional<std::string> file_url_to_path(std::string_view url) {
  constexpr std::string_view kScheme = "file://";
  if (url.size() < kScheme.size() || lower(url.substr(0, kScheme.size())) != kScheme) return std::nullopt;
  auto rest = url.substr(kScheme.size());
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto host = lower(rest.substr(0, slash));
  if (!host.empty() && host != "localhost") return std::nullopt;
  auto path = rest.substr(slash);
  // A query or fragment is not part of the file's path.
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  return percent_decode(path);
}

// One URL per line. Trailing CR, spaces and NULs and leading spaces are trimmed, blank and # lines
// are skipped, and lines that are not local file URLs are dropped without error.
std::vector<std::string> paths_from_uri_list(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? text.size() : end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\0')) line.remove_suffix(1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    if (auto p = file_url_to_path(line)) out.push_back(std::move(*p));
  }
  return out;
}

}  // namespace glyphbarn_lib::platform
