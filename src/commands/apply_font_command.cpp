/*
 * Puts one library face into a supported design application. The target comes from the bundle
 * identifier and the face from the database. A face that is neither a system face nor active has
 * its family activated first. An apply script is then built from family, style and PostScript name
 * and run.
 */
#include "commands/apply_font_command.h"

#include <string>

#include "apply/apply_font.h"
#include "core/app_handle.h"
#include "db/db.h"
#include "library/activation.h"
#include "library/faces.h"
#include "library/writer.h"

namespace glyphbarn_lib::commands {

CommandResult apply_font_command(CommandCall& call) {
  AppHandle& app = call.app();
  const std::int64_t id = call.integer("id");
  const auto* target = apply::find_design_app(call.text("bundleId"));
  if (target == nullptr) return std::unexpected(std::string(apply::kUnsupportedApp));

  auto face = library::face_by_id(*app.state<db::Db>(), id);
  if (!face) return std::unexpected(face.error());

  // Activation comes before the script, so the family is already active when the application looks
  // it up; system faces skip this step.
  if (face->source != "system" && !face->active) {
    if (auto on = library::set_families_active(app, {face->family}, true); !on) return std::unexpected(on.error());
  }

  const auto script = apply::build_apply_script(*target, {face->family, face->style, face->ps_name});
  auto run = apply::run_osascript_task(app, script);
  if (!run) return std::unexpected(run.error());
  // A run that completed can still carry a failing script outcome, which is checked separately.
  if (auto outcome = apply::osascript_outcome(*run); !outcome) return std::unexpected(outcome.error());
  return null_result();
}

}  // namespace glyphbarn_lib::commands
