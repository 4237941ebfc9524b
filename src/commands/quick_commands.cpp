#include "commands/quick_commands.h"

#include <sys/stat.h>

#include <system_error>

#include "apply/design_apps.h"
#include "commands/file_commands.h"
#include "core/app_config.h"
#include "core/paths.h"
#include "platform/command_line_client.h"
#include "platform/fontconfig_cache.h"
#include "platform/system_env.h"
#include "util/files.h"
#include "util/json.h"
#include "util/process.h"
#include "util/unicode.h"

namespace glyphbarn_lib::commands {

CommandResult app_info_command(CommandCall& call) {
  auto paths = call.app().state<Paths>();
  util::json::OJson info;
  info["version"] = app_config().version;
  info["library"] = util::unicode::to_valid_utf8(paths->library_dir.string());
  info["platform"] = kPlatformName;
  // The agent command on the page names this client; without one it says so instead.
  auto client = platform::command_line_client();
  info["cli"] = client ? util::json::OJson(util::unicode::to_valid_utf8(*client)) : util::json::OJson(nullptr);
  return json_result(info);
}

CommandResult clear_cache_command(CommandCall& call) {
  auto paths = call.app().state<Paths>();
  const auto& cache = paths->cache_dir;
  const std::uint64_t before = directory_size(cache);
  std::error_code ec;
  std::filesystem::directory_iterator it(cache, ec), end;
  if (ec) return std::unexpected(util::os_error_text(ec));
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const auto entry = cache / it->path().filename();
    // The web engine's processes read their fonts through it, also those started after this.
    if (it->path().filename() == platform::kOwnFontconfigName) continue;
    std::error_code rm;
    struct stat own {};
    struct stat target {};
    // A link is removed itself, never what it points to (a folder elsewhere stays whole).
    bool is_link = ::lstat(entry.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
    if (!is_link && ::stat(entry.c_str(), &target) == 0 && S_ISDIR(target.st_mode))
      std::filesystem::remove_all(entry, rm);
    else
      std::filesystem::remove(entry, rm);
  }
  const std::uint64_t after = directory_size(cache);
  return json_result(util::json::Json(after > before ? 0 : before - after));
}

CommandResult running_design_apps_command(CommandCall& call) {
  std::string listing;
  if (auto run = platform::env_of(call.app()).run_process({"lsappinfo", "list"}); run)
    listing = util::unicode::to_valid_utf8(run->out);
  return apply::write_design_apps_json(apply::match_running_apps(listing));
}

}  // namespace glyphbarn_lib::commands
