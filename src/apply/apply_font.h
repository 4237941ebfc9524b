#pragma once
// Apply Font: putting one library face into the current selection of a running design
// application by running a generated Apple Events script with `osascript`.
#include <expected>
#include <string>
#include <string_view>

#include "apply/design_apps.h"
#include "util/process.h"

namespace glyphbarn_lib {
class AppHandle;
}

namespace glyphbarn_lib::apply {

inline constexpr std::string_view kUnsupportedApp = "This app isn't supported for Apply Font.";
inline constexpr std::string_view kNotAllowed =
    "Glyphbarn isn't allowed to control that app. Allow it in System Settings → Privacy & Security → Automation.";

// The table row of a bundle id (exact, case-sensitive), or null.
const DesignAppRow* find_design_app(std::string_view bundle_id);

// "…" with every backslash and quotation mark escaped by a backslash; nothing else changes.
std::string applescript_quote(std::string_view text);
// A JSON string literal of `text` with U+2028 and U+2029 removed first.
std::string js_string_literal(std::string_view text);

// What a script puts into the selection.
struct FaceNames {
  std::string family, style, ps_name;
};

// The whole script for one application row: lines joined by line feeds, none after the last.
std::string build_apply_script(const DesignAppRow& app, const FaceNames& face);

// Runs `osascript -e <script>` on the blocking pool and waits: the outcome, or the text of a
// failure to start it (or of the pool task itself).
std::expected<util::ProcessResult, std::string> run_osascript_task(AppHandle& app, const std::string& script);

// The command's answer from a finished run: empty on success, otherwise the error text.
std::expected<void, std::string> osascript_outcome(const util::ProcessResult& run);

}  // namespace glyphbarn_lib::apply
