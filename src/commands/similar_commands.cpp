/*
 * Both similarity commands share one path: a ranking function runs on the blocking pool with the
 * database, the writer and the `family` text, and the list it returns is written as the answer.
 */
#include "commands/similar_commands.h"

#include <exception>
#include <memory>

#include "core/app_handle.h"
#include "db/db.h"
#include "library/writer.h"
#include "similar/similar.h"

namespace glyphbarn_lib::commands {

namespace {

using Ranking = std::expected<std::vector<similar::SimilarFamily>, std::string> (*)(db::Db&, library::Writer&,
                                                                                    std::string_view);

CommandResult run_on_blocking_pool(CommandCall& call, Ranking rank) {
  std::shared_ptr<db::Db> db = call.app().state<db::Db>();
  library::Writer& writer = library::writer_of(call.app());
  // The db pointer is captured by value, so the database stays alive for the task; the family text
  // is copied into the task.
  auto task = call.app().runtime().blocking(
      [db, &writer, family = call.text("family"), rank] { return rank(*db, writer, family); });
  // get() waits and rethrows; a standard exception answers its own description, and anything else
  // a fixed text.
  try {
    auto families = task.get();
    if (!families) return std::unexpected(families.error());
    return similar::write_similar_families(*families);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("the similarity task failed"));
  }
}

}  // namespace

CommandResult similar_fonts_command(CommandCall& call) {
  return run_on_blocking_pool(call, similar::similar_to_family);
}

CommandResult font_pairings_command(CommandCall& call) {
  return run_on_blocking_pool(call, similar::pairings_for_family);
}

}  // namespace glyphbarn_lib::commands
