#pragma once
// Design documents handed to the running application that the page has not taken yet, and the
// command that takes them.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/command_args.h"

namespace glyphbarn_lib {
class AppHandle;
}

namespace glyphbarn_lib::commands {

// Document paths not yet taken by the page, in arrival order.
class PendingDocs {
 public:
  void append(const std::vector<std::string>& paths);
  std::vector<std::string> take();

 private:
  std::mutex mutex_;
  std::vector<std::string> paths_;
};

// The list registered on `app` (registered empty on first use when the shell has not).
std::shared_ptr<PendingDocs> pending_docs_of(AppHandle& app);

// Command take_pending_documents: the whole pending list, which is left empty.
CommandResult take_pending_documents_command(CommandCall& call);

}  // namespace glyphbarn_lib::commands
