/*
 * Sorts paths handed to the running application into design documents and everything else.
 * Documents are appended to the shared pending-documents state and announced to the page, and the
 * rest go to the library import. Launch arguments are first filtered to existing entries, then
 * handed over by a delayed task to the same split.
 */
#include "app/opened_files.h"

#include <sys/stat.h>

#include <utility>

#include "core/app_handle.h"
#include "docscan/document_path.h"
#include "library/import.h"
#include "util/json.h"
#include "util/unicode.h"

namespace glyphbarn_lib {

void handle_opened_paths(AppHandle& app, const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> documents;
  std::vector<std::filesystem::path> others;
  for (const auto& path : paths) {
    if (docscan::is_document_path(path.native()))
      documents.push_back(util::unicode::to_valid_utf8(path.native()));
    else
      others.push_back(path);
  }
  if (!documents.empty()) {
    commands::pending_docs_of(app)->append(documents);
    (void)app.emit("open-documents", util::json::Json(documents));  // a failed emit is dropped
  }
  if (!others.empty()) library::import_opened_files(app, std::move(others));
}

void spawn_open_documents_task(AppHandle& app, std::vector<std::string> paths, std::chrono::milliseconds delay) {
  // The task keeps `app` by reference, so the handle must outlive the delay; the path list is
  // moved into the task.
  app.runtime().after(delay, [&app, paths = std::move(paths)] {
    handle_opened_paths(app, std::vector<std::filesystem::path>(paths.begin(), paths.end()));
  });
}

void open_launch_documents_after_setup(AppHandle& app, const std::vector<std::string>& process_args) {
  auto paths = collect_launch_paths(process_args);
  if (!paths.empty()) spawn_open_documents_task(app, std::move(paths));
}

std::vector<std::string> existing_path_args(const std::vector<std::string>& args) {
  std::vector<std::string> kept;
  for (const auto& arg : args) {
    struct stat st {};
    // An empty argument is skipped before stat; stat follows links, so a link to a missing target
    // is dropped.
    if (!arg.empty() && ::stat(arg.c_str(), &st) == 0) kept.push_back(arg);
  }
  return kept;
}

std::vector<std::string> collect_launch_paths(const std::vector<std::string>& process_args) {
  // Index 0 is the program itself, so a command line without further arguments yields an empty
  // list.
  if (process_args.size() <= 1) return {};
  return existing_path_args({process_args.begin() + 1, process_args.end()});
}

}  // namespace glyphbarn_lib
