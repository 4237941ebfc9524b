/*
 * Matches the supported applications against a listing of running processes and writes the matches
 * as JSON for the page. The result follows DESIGN_APPS table order, not the listing's order.
 */
#include "apply/design_apps.h"

#include "util/json.h"

namespace glyphbarn_lib::apply {

std::vector<DesignApp> match_running_apps(std::string_view listing) {
  std::vector<DesignApp> running;
  for (const auto& row : DESIGN_APPS) {
    // The closing quote keeps an id from matching a longer id that begins with it.
    std::string marker = "bundleID=\"" + std::string(row.bundle_id) + "\"";
    if (listing.find(marker) != std::string_view::npos)
      running.push_back({std::string(row.bundle_id), std::string(row.name)});
  }
  return running;
}

std::string write_design_apps_json(const std::vector<DesignApp>& apps) {
  util::json::OJson list = util::json::OJson::array();
  for (const auto& app : apps) {
    util::json::OJson o;
    o["bundleId"] = app.bundle_id;
    o["name"] = app.name;
    list.push_back(std::move(o));
  }
  return util::json::dump(list);
}

}  // namespace glyphbarn_lib::apply
