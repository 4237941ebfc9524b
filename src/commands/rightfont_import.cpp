#include "commands/rightfont_import.h"

#include <exception>
#include <string>
#include <vector>

#include "autoactivate/auto_activator.h"
#include "commands/watch_first.h"
#include "library/activation.h"
#include "library/writer.h"
#include "migrate/rightfont.h"
#include "util/json.h"
#include "util/text.h"

namespace glyphbarn_lib::commands {

CommandResult detect_rightfont_command(CommandCall&) {
  util::json::OJson out = util::json::OJson::array();
  for (const auto& library : migrate::detect_rightfont_libraries())
    out.push_back(migrate::rightfont_library_json(library));
  return json_result(out);
}

CommandResult import_rightfont_command(CommandCall& call) {
  AppHandle& app = call.app();
  const auto paths = call.paths("paths");
  // Each font folder is watched before its first scan; the watches this call added are taken
  // back when the import fails, so a failed import leaves nothing watched.
  std::vector<std::string> added;
  // Its scans and links hold the command's place among the writes.
  auto work = app.runtime().blocking([&app, &paths, &added, place = library::writer_of(app).held(call.ticket())] {
    return migrate::import_rightfont_task(
        app, paths,
        [&](std::int64_t id, const std::string& folder) {
          if (watch_if_new(app, id, folder)) added.push_back(folder);
        },
        place);
  });
  std::expected<migrate::ImportResult, std::string> result;
  try {
    result = work.get();
  } catch (...) {
    result = std::unexpected(util::exception_text(std::current_exception()));
  }
  if (!result) {
    for (const auto& folder : added) unwatch(app, folder);
    return std::unexpected(result.error());
  }
  autoactivate::rebuild_auto_activation_index(app);
  library::emit_fonts_changed(app);
  return json_result(util::json::Json(result->created));
}

}  // namespace glyphbarn_lib::commands
