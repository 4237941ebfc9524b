#pragma once
// The design applications Apply Font can drive, and which of them are running.
#include <string>
#include <string_view>
#include <vector>

namespace glyphbarn_lib::apply {

enum class ScriptKind { Photoshop, Illustrator, InDesign, Word };

struct DesignAppRow {
  std::string_view bundle_id;
  std::string_view name;
  ScriptKind kind;
};

inline constexpr DesignAppRow DESIGN_APPS[] = {
    {"com.adobe.Photoshop", "Photoshop", ScriptKind::Photoshop},
    {"com.adobe.illustrator", "Illustrator", ScriptKind::Illustrator},
    {"com.adobe.InDesign", "InDesign", ScriptKind::InDesign},
    {"com.adobe.InCopy", "InCopy", ScriptKind::InDesign},
    {"com.microsoft.Word", "Microsoft Word", ScriptKind::Word},
};

// One running supported application as the page receives it (keys bundleId, name).
struct DesignApp {
  std::string bundle_id;
  std::string name;
};

// The rows, in table order, whose marker bundleID="<bundle id>" occurs in `listing`
// (exact, case-sensitive).
std::vector<DesignApp> match_running_apps(std::string_view listing);

// JSON array of DesignApp records.
std::string write_design_apps_json(const std::vector<DesignApp>& apps);

}  // namespace glyphbarn_lib::apply
