#include "app/pending_docs.h"

#include <sys/stat.h>

#include "core/app_handle.h"

namespace glyphbarn_lib {

void PendingDocs::append(const std::vector<std::string>& paths) {
  std::lock_guard lock(mutex_);
  paths_.insert(paths_.end(), paths.begin(), paths.end());
}

std::vector<std::string> PendingDocs::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(paths_, {});
}

std::shared_ptr<PendingDocs> pending_docs_of(AppHandle& app) {
  if (auto pending = app.try_state<PendingDocs>()) return pending;
  app.manage(std::make_shared<PendingDocs>());
  return app.state<PendingDocs>();
}

std::vector<std::string> existing_path_args(const std::vector<std::string>& args) {
  std::vector<std::string> kept;
  for (const auto& arg : args) {
    struct stat st{};
    if (!arg.empty() && ::stat(arg.c_str(), &st) == 0) kept.push_back(arg);
  }
  return kept;
}

std::vector<std::string> collect_launch_paths(const std::vector<std::string>& process_args) {
  if (process_args.size() <= 1) return {};
  return existing_path_args({process_args.begin() + 1, process_args.end()});
}

CommandResult take_pending_documents_command(CommandCall& call) {
  auto pending = pending_docs_of(call.app());
  return json_result(util::json::Json(pending->take()));
}

}  // namespace glyphbarn_lib
