/*
 * Builds and runs the Apple Events scripts behind Apply Font. A caller finds the application's row
 * with find_design_app, builds the script for the face with build_apply_script, runs it with
 * run_osascript_task and turns the finished run into an answer with osascript_outcome. The quoting
 * helpers nest: a face name becomes a JavaScript literal inside script text, and that text in turn
 * becomes an AppleScript string literal.
 */
#include "apply/apply_font.h"

#include <exception>
#include <utility>
#include <vector>

#include "core/app_handle.h"
#include "core/runtime.h"
#include "platform/system_env.h"
#include "util/json.h"
#include "util/text.h"
#include "util/unicode.h"

namespace glyphbarn_lib::apply {

const DesignAppRow* find_design_app(std::string_view bundle_id) {
  for (const auto& row : DESIGN_APPS)
    if (row.bundle_id == bundle_id) return &row;
  return nullptr;
}

std::string applescript_quote(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (char c : text) {
    // Only these two characters are escaped; for example, a"b gives "a\"b".
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string js_string_literal(std::string_view text) {
  // JavaScript before ES2019 ends a string literal at U+2028 and U+2029.
  std::string out;
  // A JSON string literal is also a JavaScript string literal, so a name containing quotes or
  // backslashes reaches the script intact.
  util::json::append_string_literal(util::replace_chars(text, U'\u2028', U'\u2029', ""), out);
  return out;
}

namespace {

// The template's one "{}" replaced by `value`.
std::string fill(std::string_view templ, const std::string& value) {
  // The first "{}" is the placeholder. The templates' other braces are always followed by a space
  // or another character, as in "{ 'Open", so they are left alone.
  const auto at = templ.find("{}");
  return std::string(templ.substr(0, at)) + value + std::string(templ.substr(at + 2));
}

}  // namespace

std::string build_apply_script(const DesignAppRow& app, const FaceNames& face) {
  std::vector<std::string> lines;
  lines.push_back("tell application id " + applescript_quote(app.bundle_id));
  lines.push_back("activate");
  // Photoshop and Illustrator receive the PostScript name, InDesign receives family and style
  // joined by a tab, and Word receives only the family name.
  switch (app.kind) {
    case ScriptKind::Photoshop: {
      // Each JavaScript template ends with an expression that evaluates to 'ok' or to a message;
      // osascript prints that value and osascript_outcome reads it back.
      const std::string js = fill(
          "var n = {}; if (!app.documents.length) { 'Open a document first.' } else { var l = "
          "app.activeDocument.activeLayer; if (l.kind == LayerKind.TEXT) { l.textItem.font = n; 'ok' } else { "
          "'Select a text layer first.' } }",
          js_string_literal(face.ps_name));
      lines.push_back("do javascript " + applescript_quote(js));
      break;
    }
    case ScriptKind::Illustrator: {
      const std::string js = fill(
          "var f = app.textFonts.getByName({}); var n = 0; if (app.documents.length) { var s = "
          "app.activeDocument.selection; if (s && s.typename == 'TextRange') { s.characterAttributes.textFont = f; n "
          "= 1 } else if (s) { for (var i = 0; i < s.length; i++) { if (s[i].typename == 'TextFrame') { "
          "s[i].textRange.characterAttributes.textFont = f; n++ } } } } n > 0 ? 'ok' : 'Select text or text "
          "frames first.'",
          js_string_literal(face.ps_name));
      lines.push_back("do javascript " + applescript_quote(js));
      break;
    }
    case ScriptKind::InDesign: {
      const std::string js = fill(
          "var f = {}; var s = app.selection; var n = 0; for (var i = 0; i < s.length; i++) { if "
          "(s[i].hasOwnProperty('appliedFont')) { s[i].appliedFont = f; n++ } else if (s[i].hasOwnProperty('texts')) "
          "{ s[i].texts.everyItem().appliedFont = f; n++ } } n > 0 ? 'ok' : 'Select text or text frames first.'",
          js_string_literal(face.family + "\t" + face.style));
      // InDesign rows, which include InCopy, run their JavaScript through "do script … language
      // javascript" instead of "do javascript".
      lines.push_back("do script " + applescript_quote(js) + " language javascript");
      break;
    }
    case ScriptKind::Word:
      lines.push_back("set name of font object of selection to " + applescript_quote(face.family));
      // The explicit "ok" gives Word the same answer as the JavaScript branches.
      lines.push_back("return \"ok\"");
      break;
  }
  lines.push_back("end tell");
  std::string script;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) script += '\n';
    script += lines[i];
  }
  return script;
}

std::expected<util::ProcessResult, std::string> run_osascript_task(AppHandle& app, const std::string& script) {
  util::Env& env = platform::env_of(app);
  // The script is copied into the task, while env is captured by reference; future.get() below
  // blocks until the task ends, so env is still in use only during that wait.
  auto future = app.runtime().blocking([script, &env] { return env.run_process({"osascript", "-e", script}); });
  // future.get() rethrows anything the task threw. Both catch clauses turn it into error text, so
  // no exception leaves this function.
  try {
    auto run = future.get();
    if (!run) return std::unexpected(run.error().text);
    return std::move(*run);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("the osascript task failed"));
  }
}

std::expected<void, std::string> osascript_outcome(const util::ProcessResult& run) {
  if (run.exit_code == 0) {
    auto answer = util::unicode::trim_white_space(util::unicode::to_valid_utf8(run.out));
    // An empty answer counts as success, just like "ok". Any other printed text is the
    // application's own message, for example "Select a text layer first.".
    if (answer.empty() || answer == "ok") return {};
    return std::unexpected(std::move(answer));
  }
  const auto err = util::unicode::to_valid_utf8(run.err);
  // Either mark in the error output is reported with kNotAllowed's guidance instead of the raw
  // text.
  if (err.find("-1743") != std::string::npos || err.find("Not authorized") != std::string::npos)
    return std::unexpected(std::string(kNotAllowed));
  return std::unexpected("The app reported an error: " + util::unicode::trim_white_space(err));
}

}  // namespace glyphbarn_lib::apply
