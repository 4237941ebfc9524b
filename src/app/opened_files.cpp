// Files handed to the running application: design documents wait for the page's document
// check, everything else goes into the library.
#include <utility>

#include "app/pending_docs.h"
#include "core/app_handle.h"
#include "docscan/document_path.h"
#include "library/import.h"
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
    pending_docs_of(app)->append(documents);
    (void)app.emit("open-documents", util::json::Json(documents));  // a failed emit is dropped
  }
  if (!others.empty()) library::import_opened_files(app, std::move(others));
}

void spawn_open_documents_task(AppHandle& app, std::vector<std::string> paths, std::chrono::milliseconds delay) {
  app.runtime().after(delay, [&app, paths = std::move(paths)] {
    handle_opened_paths(app, std::vector<std::filesystem::path>(paths.begin(), paths.end()));
  });
}

void open_launch_documents_after_setup(AppHandle& app, const std::vector<std::string>& process_args) {
  auto paths = collect_launch_paths(process_args);
  if (!paths.empty()) spawn_open_documents_task(app, std::move(paths));
}

}  // namespace glyphbarn_lib
