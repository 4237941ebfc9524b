/*
 * Checks the design documents at the given paths against the library and answers the reports as
 * JSON, or the check's error text.
 */
#include "commands/document_commands.h"

#include "docscan/document_check.h"

namespace glyphbarn_lib::commands {

CommandResult scan_documents_command(CommandCall& call) {
  auto reports = docscan::check_documents(call.app(), call.texts("paths"));
  if (!reports) return std::unexpected(reports.error());
  return docscan::reports_json(*reports);
}

}  // namespace glyphbarn_lib::commands
