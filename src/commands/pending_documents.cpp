/*
 * Keeps document paths handed to the application until the page takes them. append and take lock
 * the same mutex, and the command answers what was taken as JSON.
 */
#include "commands/pending_documents.h"

#include <utility>

#include "core/app_handle.h"
#include "util/json.h"

namespace glyphbarn_lib::commands {

void PendingDocs::append(const std::vector<std::string>& paths) {
  std::lock_guard lock(mutex_);
  paths_.insert(paths_.end(), paths.begin(), paths.end());
}

std::vector<std::string> PendingDocs::take() {
  std::lock_guard lock(mutex_);
  // exchange returns the old contents and empties `paths_` in one locked step, so no path is taken
  // twice or lost between reading and clearing.
  return std::exchange(paths_, {});
}

std::shared_ptr<PendingDocs> pending_docs_of(AppHandle& app) {
  if (auto pending = app.try_state<PendingDocs>()) return pending;
  app.manage(std::make_shared<PendingDocs>());
  return app.state<PendingDocs>();
}

CommandResult take_pending_documents_command(CommandCall& call) {
  auto pending = pending_docs_of(call.app());
  return json_result(util::json::Json(pending->take()));
}

}  // namespace glyphbarn_lib::commands
