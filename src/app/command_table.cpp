// The page's commands, one row each.
//
// Wiring a command body
// ---------------------
// 1. Write the body in src/commands/, in the file of its subject, with the signature
//        CommandResult my_command(CommandCall& call);
//    in namespace glyphbarn_lib::commands, declared in that file's header (e.g.
//    src/commands/set_active_command.h: `glyphbarn_lib::commands::set_active_command`). A body
//    reads the call and answers it; the work it calls lives in the module of that work. Read
//    the arguments by key with the accessors of CommandCall (`call.texts("families")`,
//    `call.flag("on")`, `call.opt_integer("id")`, `call.record("filter")`, ...): they were read
//    and checked before the body runs. A record argument arrives as raw JSON; read it with the
//    record's reader and answer `call.invalid("filter", reason)` when it cannot be read. Shared
//    state comes from `call.app().state<T>()`. Answer with `json_result(...)`, `null_result()`
//    or `std::unexpected(error_text)`.
// 2. Add the command's row to the table below (one line, in name order) and include your
//    header in the block of includes. The row's answer is the shape of what the body answers
//    (a record the page reads has a name in app/answer_shapes.h); the tests hold every answer
//    to it, and the page's tests hold its normaliser's reads to it.
// Keys and types are fixed: the page relies on them. Main is only for bodies that take neither
// database mutex and whose cost does not grow with the library: the window waits for them, and
// a mutex can be held by a scan batch or a long read. The third column says what the command
// writes (see Writes in command_table.h): a command that changes flags, face rows,
// registrations, stored files, groups, stars, licences or smart filters is Queue (quick) or
// Staged (it reads or writes outside bytes), so that its writes go through the library's one
// writer in the order they were sent. The build writes
// this table into the page protocol (src/app/protocol.h); the page's tests check every call of
// web/src/bridge/commands.ts against it, so a new command is also one line there.
#include "app/command_table.h"

#include <algorithm>
#include <array>
#include <exception>
#include <unordered_map>

#include "app/answer_shapes.h"
#include "library/writer.h"

// Command bodies (one include per module that wires bodies).
#include "commands/apply_font_command.h"
#include "commands/document_commands.h"
#include "commands/file_commands.h"
#include "commands/folder_commands.h"
#include "commands/health_commands.h"
#include "commands/import_paths.h"
#include "commands/kit_commands.h"
#include "commands/library_commands.h"
#include "commands/pending_documents.h"
#include "commands/quick_commands.h"
#include "commands/remove_families.h"
#include "commands/rescan_commands.h"
#include "commands/rightfont_import.h"
#include "commands/set_active_command.h"
#include "commands/settings_commands.h"
#include "commands/shared_libraries.h"
#include "commands/similar_commands.h"
#include "commands/update_commands.h"
#include "commands/webfont_commands.h"
#include "util/json.h"

namespace glyphbarn_lib {

namespace {

using enum ArgType;
constexpr Runs Main = Runs::Main;
constexpr Runs Task = Runs::Task;
constexpr Runs Net = Runs::Network;
constexpr Runs Read = Runs::Read;
constexpr Writes None = Writes::None;
constexpr Writes Queue = Writes::Queue;
constexpr Writes Staged = Writes::Staged;

const std::vector<CommandSpec>& rows() {
  static const std::vector<CommandSpec> table = {
      {"add_folder", Task, Staged, {{"path", Path}}, "int", commands::add_folder_command},
      {"add_shared_library", Task, Staged, {{"path", Path}}, "int", commands::add_shared_library_command},
      {"app_info", Main, None, {}, "AppInfo", commands::app_info_command},
      {"apply_font", Task, Staged, {{"id", Int}, {"bundleId", Text}}, "null", commands::apply_font_command},
      {"cache_info", Main, None, {}, "int", commands::cache_info_command},
      {"check_for_update", Net, None, {}, "UpdateInfo|null", commands::check_for_update_command},
      {"clear_cache", Main, None, {}, "int", commands::clear_cache_command},
      {"copy_to_shared", Task, Staged, {{"id", Int}, {"families", TextList}}, "int", commands::copy_to_shared_command},
      {"counts", Read, None, {}, "LibraryCounts", commands::counts_command},
      {"create_group",
       Task,
       Queue,
       {{"kind", Text}, {"name", Text}, {"color", OptText}},
       "int",
       commands::create_group_command},
      {"delete_group", Task, Queue, {{"kind", Text}, {"id", Int}}, "null", commands::delete_group_command},
      {"detect_rightfont", Main, None, {}, "RightFontLibrary[]", commands::detect_rightfont_command},
      {"export_kit", Task, None, {{"req", Record}}, "KitResult", commands::export_kit_command},
      {"face_chars", Task, None, {{"id", Int}}, "int[]", commands::face_chars_command},
      {"family_faces",
       Task,
       None,
       {{"family", Text}, {"system", OptBool}},
       "FaceInfo[]",
       commands::family_faces_command},
      {"family_memberships", Task, None, {{"family", Text}}, "Memberships", commands::family_memberships_command},
      {"folders", Read, None, {}, "FolderInfo[]", commands::folders_command},
      {"font_pairings", Task, None, {{"family", Text}}, "SimilarFamily[]", commands::font_pairings_command},
      {"get_settings", Main, None, {}, "Settings", commands::get_settings_command},
      {"groups", Read, None, {{"kind", Text}}, "GroupSummary[]", commands::groups_command},
      {"import_paths", Task, Staged, {{"paths", PathsArg}}, "ImportProgress", commands::import_paths_command},
      {"import_rightfont", Task, Staged, {{"paths", PathsArg}}, "int", commands::import_rightfont_command},
      {"install_update", Net, None, {}, "null", commands::install_update_command},
      {"library_health", Task, None, {}, "HealthReport", commands::library_health_command},
      {"license_info", Task, None, {{"family", Text}}, "LicenseInfo", commands::license_info_command},
      {"link_group",
       Task,
       Queue,
       {{"kind", Text}, {"id", Int}, {"families", TextList}, {"on", Bool}},
       "null",
       commands::link_group_command},
      {"list_families", Read, None, {{"filter", Record}}, "FamilySummary[]", commands::list_families_command},
      {"print_window", Main, None, {}, "null", commands::print_window_command},
      {"publish_shared", Task, Staged, {{"id", Int}}, "PublishResult", commands::publish_shared_command},
      {"reindex", Task, Staged, {}, "null", commands::reindex_command},
      {"remove_families", Task, Queue, {{"families", TextList}}, "null", commands::remove_families_command},
      {"remove_folder", Task, Queue, {{"id", Int}}, "null", commands::remove_folder_command},
      {"remove_font_files", Task, Queue, {{"paths", TextList}}, "int", commands::remove_font_files_command},
      {"rename_group",
       Task,
       Queue,
       {{"kind", Text}, {"id", Int}, {"name", Text}},
       "null",
       commands::rename_group_command},
      {"rescan_folder", Task, Staged, {{"id", Int}}, "null", commands::rescan_folder_command},
      {"reveal", Task, None, {{"id", Int}}, "null", commands::reveal_command},
      {"reveal_path", Task, None, {{"path", Path}}, "null", commands::reveal_path_command},
      {"running_design_apps", Main, None, {}, "DesignApp[]", commands::running_design_apps_command},
      {"save_smart_filter",
       Task,
       Queue,
       {{"id", OptInt}, {"name", Text}, {"rules", Record}},
       "int",
       commands::save_smart_filter_command},
      {"scan_documents", Task, None, {{"paths", PathsArg}}, "DocumentReport[]", commands::scan_documents_command},
      {"set_active", Task, Queue, {{"families", TextList}, {"on", Bool}}, "int", commands::set_active_command},
      {"set_license", Task, Queue, {{"family", Text}, {"license", OptRecord}}, "null", commands::set_license_command},
      {"set_settings", Main, None, {{"settings", Record}}, "null", commands::set_settings_command},
      {"shared_libraries", Read, None, {}, "FolderInfo[]", commands::shared_libraries_command},
      {"similar_fonts", Task, None, {{"family", Text}}, "SimilarFamily[]", commands::similar_fonts_command},
      {"smart_filters", Read, None, {}, "SmartFilterInfo[]", commands::smart_filters_command},
      {"star", Task, Queue, {{"families", TextList}, {"on", Bool}}, "null", commands::star_command},
      {"take_pending_documents", Main, None, {}, "text[]", commands::take_pending_documents_command},
      {"webfont_catalog",
       Net,
       None,
       {{"provider", Text}, {"refresh", OptBool}},
       "CatalogEntry[]",
       commands::webfont_catalog_command},
      {"webfont_install",
       Net,
       Staged,
       {{"provider", Text}, {"ids", TextList}},
       "text[]",
       commands::webfont_install_command},
      {"webfont_styles", Net, None, {{"provider", Text}, {"id", Text}}, "text[]", commands::webfont_styles_command},
  };
  return table;
}

}  // namespace

std::span<const CommandSpec> command_table() { return rows(); }

const CommandSpec* find_command(std::string_view name) {
  static const auto index = [] {
    std::unordered_map<std::string_view, const CommandSpec*> m;
    for (const auto& row : rows()) m.emplace(row.name, &row);
    return m;
  }();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

namespace {

// Runs a body or the rest of one: its answer checked, every exception as its text.
template <class F>
CommandResult answer_of(const CommandSpec& spec, F&& run) {
  try {
    CommandResult result = run();
    if (result) check_answer(spec, *result);
    return result;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string(spec.name) + " failed");
  }
}

}  // namespace

CommandResult run_command(AppHandle& app, const CommandSpec& spec, const util::json::Json& args, std::uint64_t ticket,
                          CommandRest* rest) {
  CommandRest later;
  CommandResult result = answer_of(spec, [&]() -> CommandResult {
    std::vector<std::pair<std::string_view, ArgValue>> values;
    values.reserve(spec.args.size());
    for (const auto& arg : spec.args) {
      auto v = read_arg(args, spec.name, arg);
      if (!v) return std::unexpected(std::move(v.error()));
      values.emplace_back(arg.key, std::move(*v));
    }
    CommandCall call(app, spec.name, args, std::move(values));
    call.set_ticket(ticket);
    CommandResult answer = spec.body(call);
    if (answer) later = call.take_rest();
    return answer;
  });
  if (!later) return result;
  CommandRest finish = [&spec, later = std::move(later)] { return answer_of(spec, later); };
  if (rest == nullptr) return finish();
  *rest = std::move(finish);
  return result;
}

CommandResult run_command_in_order(AppHandle& app, const CommandSpec& spec, const util::json::Json& args) {
  auto& writer = library::writer_of(app);
  switch (spec.writes) {
    case Writes::None:
      return run_command(app, spec, args);
    case Writes::Queue: {
      CommandRest rest;
      CommandResult first = writer.run([&] { return run_command(app, spec, args, 0, &rest); });
      return rest ? rest() : first;
    }
    case Writes::Staged: {
      const library::StagedTicket ticket = writer.stage();
      return run_command(app, spec, args, ticket.id());
    }
  }
  return run_command(app, spec, args);
}

}  // namespace glyphbarn_lib
