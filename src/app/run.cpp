#include "app/run.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/dispatch.h"
#include "app/exit_handling.h"
#include "app/font_scheme.h"
#include "app/hand_over.h"
#include "app/menu.h"
#include "app/opened_files.h"
#include "app/quiet_trim.h"
#include "app/setup.h"
#include "app/webfont_scheme.h"
#include "core/app_config.h"
#include "core/instance_lock.h"
#include "core/paths.h"
#include "db/db.h"
#include "platform/fontconfig_cache.h"
#include "platform/launch_arguments.h"
#include "platform/shell/bridge.h"
#include "platform/shell/menu.h"
#include "platform/shell/raster_mode.h"
#include "platform/shell/shell.h"
#include "platform/shell/test_features.h"
#include "updater/updater.h"
#include "util/app_start.h"
#include "util/files.h"
#include "util/log.h"

namespace glyphbarn_lib {

namespace {

// The `font` scheme, answered from the blocking pool: the face lookup can wait behind a list
// read on the library's reader connection, and a face's file can be tens of megabytes.
void font_protocol(AppHandle& app, const platform::SchemeRequest& request,
                   std::shared_ptr<platform::SchemeResponder> responder) {
  auto db = app.try_state<db::Db>();
  if (!db) return responder->respond(platform::SchemeResponse::not_found());
  app.runtime().spawn_blocking([db = std::move(db), path = request.path, responder = std::move(responder)] {
    auto r = handle_font_request(*db, path);
    responder->respond({r.status, std::move(r.headers), std::move(r.body)});
  });
}

// The updater's options: the built-in ones, the executable captured now. The test build may
// replace the public key, the running version and the loop's delays from its environment.
std::shared_ptr<updater::UpdaterOptions> updater_options() {
  auto options = std::make_shared<updater::UpdaterOptions>(updater::default_updater_options());
  if (!platform::test_features_enabled()) return options;
  auto env = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v && *v ? std::optional<std::string>(v) : std::nullopt;
  };
  auto millis = [&](const char* name, std::chrono::milliseconds& out) {
    if (auto v = env(name)) {
      try {
        out = std::chrono::milliseconds(std::stoll(*v));
      } catch (const std::exception&) {
      }
    }
  };
  if (auto v = env("GLYPHBARN_TEST_UPDATE_PUBKEY")) options->pubkey = *v;
  if (auto v = env("GLYPHBARN_TEST_UPDATE_VERSION")) options->version = *v;
  millis("GLYPHBARN_TEST_UPDATE_FIRST_CHECK_MS", options->first_check);
  millis("GLYPHBARN_TEST_UPDATE_INTERVAL_MS", options->interval);
  return options;
}

[[noreturn]] void end_start(int code, const std::string& said) {
  if (!said.empty()) std::fprintf(stderr, "%s\n", said.c_str());
  if (code == 0)
    util::close_start_report();
  else
    util::report_start_failure(said);
  log::flush_all();
  std::fflush(nullptr);
  _exit(code);
}

// Another application serves this library: its files go there, and this start ends. Returns
// only when that application has ended meanwhile, so this one may serve the library.
void hand_over_or_end(const std::vector<std::string>& args) {
  auto request = hand_over_from_arguments(args);
  if (!request) end_start(1, request.error());
  // A start in the background for a command-line verb: the verb waits for the running
  // application's agent socket; a window shown would be in the way.
  if (request->paths.empty() && util::start_report_open()) end_start(0, "Glyphbarn is already running.");
  const HandOverResult handed = hand_over_to_running_app(*request);
  switch (handed.outcome) {
    case HandOverResult::Outcome::Taken:
      log::get()->info("handed {} path(s) to the running application", request->paths.size());
      end_start(0, request->paths.empty() ? "Glyphbarn is already running." : "");
    case HandOverResult::Outcome::Refused:
      end_start(1, handed.reason);
    case HandOverResult::Outcome::NobodyServes:
      return;
  }
}

// One application per library, with or without a session bus. The library's lock is taken as
// soon as that writes nothing (its file is there: every start but a library's first) and a
// display is named, else right after the display is found, so a command-line client finds a
// start in progress from then on; a start that finds the lock held hands over and ends. A start
// that names no display never takes it before it looks for the display: it would keep the
// library from one starting beside it that has one. Whether this process took the lock.
bool serve_the_library_or_hand_over(const std::vector<std::string>& args) {
  // The library may change hands while this start looks: a few looks, then it says so.
  for (int look = 0; look < 8; ++look) {
    if (!holds_instance_lock() && running_instance().held) hand_over_or_end(args);
    const std::optional<InstanceLock> early = util::display_named() ? take_existing_instance_lock() : std::nullopt;
    if (early == InstanceLock::Held) continue;
    // A start that cannot open its window writes nothing at all; its lock goes with it.
    if (!platform::open_display()) {
      // Unless an application took the library meanwhile: then the files go to it.
      if (early != InstanceLock::Taken && running_instance().held) continue;
      platform::end_without_display();
    }
    switch (take_instance_lock()) {
      case InstanceLock::Held:
        continue;
      case InstanceLock::Taken:
        log::get()->info("this application serves the library (lock {})",
                         util::path_text(instance_lock_path().value_or(std::filesystem::path())));
        return true;
      case InstanceLock::Unavailable:
        log::get()->warn("no lock for the library could be made: a second application would not find this one");
        return false;
    }
  }
  end_start(1, "glyphbarn: Glyphbarn kept starting and ending for this library; try again");
}

// Later starts of this library hand their files over here; they are taken on the main thread
// once the window's start is through.
void serve_later_starts(platform::Shell& shell) {
  auto path = instance_socket_path();
  if (!path) return;
  auto served = serve_hand_overs(*path, [&shell](HandOver request, std::function<void(std::string)> answer) {
    shell.handle().post_main([&shell, request = std::move(request), answer = std::move(answer)] {
      std::string taken = "the files could not be taken";
      run_guarded("handed-over files", [&] { taken = shell.take_hand_over(request.paths); });
      answer(taken);
    });
  });
  if (!served)
    log::get()->error("later starts can't hand their files over at {}: {}", util::path_text(*path), served.error());
}

// The `webfont` scheme: decoded here, answered later from the network pool.
void webfont_protocol(AppHandle& app, const platform::SchemeRequest& request,
                      std::shared_ptr<platform::SchemeResponder> responder) {
  handle_webfont_request(app, request, std::move(responder));
}

}  // namespace

void run(int argc, char** argv) {
  log::init_from_env();
  // Before any thread runs and before WebKit starts its processes, which inherit the setting.
  const platform::RasterChoice raster = platform::apply_raster_mode();
  log::get()->info("page rasterised on the {}, {} ({})", raster.mode == platform::RasterMode::Cpu ? "CPU" : "GPU",
                   raster.composited ? "composited" : "not composited", raster.reason);
  std::vector<std::string> args(argv, argv + argc);
  if (auto refused = platform::refused_test_option(args)) {
    std::fprintf(stderr, "%s\n", refused->c_str());
    util::report_start_failure(*refused);
    log::flush_all();
    std::exit(2);
  }
  platform::ShellOptions options = platform::take_test_options(args);
  options.composited = raster.composited;
#ifdef GLYPHBARN_DEV_SERVER
  options.dev_url = app_config().dev_url;
#endif
  {
    std::vector<char*> kept;
    for (auto& a : args) kept.push_back(a.data());
    platform::set_launch_arguments(static_cast<int>(kept.size()), kept.data());
  }

  const bool serving = serve_the_library_or_hand_over(platform::launch_arguments());
  platform::require_display();
  if (auto cache = app_cache_dir()) {
    if (auto why = platform::keep_registrations_out_of_this_process(platform::font_folders_from_environment(),
                                                                    *cache / platform::kOwnFontconfigName);
        !why.empty())
      log::get()->info("this process's fontconfig reads the fonts registered for other applications too: {}", why);
  }

  const AppConfig& config = app_config();

  platform::ShellBuilder builder;
  builder.plugin("dialog");
  builder.plugin("updater");
  builder.plugin("autostart");
  builder.manage(std::make_shared<commands::PendingDocs>());
  builder.manage(std::make_shared<QuietTrim>());
  builder.manage(std::make_shared<updater::Pending>());
  builder.manage(updater_options());
  builder.register_uri_scheme("font", font_protocol);
  builder.register_uri_scheme("webfont", webfont_protocol);
  builder.menu(build_menu);
  builder.on_menu_event(on_menu_event);
  builder.invoke_handler([](AppHandle& app, std::string_view name, const util::json::Json& args, BuildReplyFn build) {
    return invoke_handler(app, name, args, std::move(build));
  });
  builder.setup(setup_app);

  auto shell = builder.build(config, std::move(options));
  if (!shell) {
    std::fprintf(stderr, "error while building Glyphbarn: %s\n", shell.error().c_str());
    util::report_start_failure("error while building Glyphbarn: " + shell.error());
    log::flush_all();
    std::exit(1);
  }
  if (serving) serve_later_starts(**shell);
  (*shell)->run(handle_run_event);
  std::abort();  // run never returns
}

void handle_run_event(AppHandle& app, const platform::RunEvent& event) {
  switch (event.kind) {
    case platform::RunEvent::Kind::Exit:
      log::get()->info("exit");
      withdraw_activations_at_exit(app);
      break;
    case platform::RunEvent::Kind::Opened: {
      auto paths = opened_paths(event.urls);
      log::get()->info("opened paths: {}", paths.size());
      handle_opened_paths(app, std::vector<std::filesystem::path>(paths.begin(), paths.end()));
      break;
    }
    default:
      break;
  }
}

std::vector<std::string> opened_paths(const std::vector<std::string>& urls) {
  std::vector<std::string> out;
  for (const auto& url : urls)
    if (auto path = platform::file_url_to_path(url)) out.push_back(std::move(*path));
  return out;
}

}  // namespace glyphbarn_lib
