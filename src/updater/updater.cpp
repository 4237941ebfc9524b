#include "updater/updater.h"

#include <unistd.h>

#include <atomic>
#include <memory>

#include "core/app_config.h"
#include "core/app_handle.h"
#include "platform/http.h"
#include "platform/window_shell.h"
#include "settings/settings.h"
#include "updater/package.h"
#include "updater/signature.h"
#include "util/files.h"
#include "util/json.h"
#include "util/log.h"

namespace glyphbarn_lib::updater {
namespace fs = std::filesystem;
namespace {

// Both the announced length and the running total are held to this limit.
constexpr std::uint64_t kMaxPackage = std::uint64_t{1} << 30;  // 1 GiB

// Unpacking, the swap and the restart of one install at a time: a later install waits, and
// runs only when the earlier one did not end the process.
std::mutex g_install_mutex;

// Creates the shared record on first use; later calls get the same object, so every check compares
// against the same last release.
std::shared_ptr<Pending> pending_of(AppHandle& app) {
  if (auto p = app.try_state<Pending>()) return p;
  app.manage<Pending>(std::make_shared<Pending>());
  return app.state<Pending>();
}

// Returns a copy; the defaults are stored on the handle the first time they are asked for.
UpdaterOptions options_of(AppHandle& app) {
  if (auto o = app.try_state<UpdaterOptions>()) return *o;
  app.manage<UpdaterOptions>(std::make_shared<UpdaterOptions>(default_updater_options()));
  return *app.state<UpdaterOptions>();
}

std::string user_agent(const UpdaterOptions& options) { return "Glyphbarn/" + options.version; }

void emit_progress(AppHandle& app, std::uint64_t downloaded, std::uint64_t total, const char* state) {
  util::json::OJson payload;
  payload["downloaded"] = downloaded;
  payload["total"] = total;
  payload["state"] = state;
  app.emit("update://progress", payload);
}

void schedule_next_turn(AppHandle& app, std::chrono::milliseconds delay) {
  // Captures `app` by reference, so the AppHandle must outlive every scheduled turn; each turn
  // schedules the next one, which keeps the loop going.
  app.runtime().after(delay, [&app] { app.runtime().spawn_network([&app] { background_update_loop(app); }); });
}

}  // namespace

bool Pending::replace(std::optional<UpdateInfo> info) {
  std::lock_guard lock(mutex_);
  // Fresh only for a present release that differs from the stored one: the same release twice
  // gives true, then false, but after a check that found nothing it counts as fresh again.
  const bool fresh = info && info_ != info;
  info_ = std::move(info);
  return fresh;
}

std::optional<UpdateInfo> Pending::get() const {
  std::lock_guard lock(mutex_);
  return info_;
}

UpdaterOptions default_updater_options() {
  const AppConfig& config = app_config();
  UpdaterOptions o;
  o.endpoints = config.update_endpoints;
  o.pubkey = config.update_pubkey;
  o.version = config.version;
  std::error_code ec;
  // The install folder is derived from this path; when the link can't be read, the executable
  // stays empty.
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) o.executable = exe;
  return o;
}

std::string beta_endpoint(const std::vector<std::string>& endpoints) {
  std::string_view first = endpoints.empty() ? std::string_view() : std::string_view(endpoints.front());
  if (auto scheme = first.find("://"); scheme != std::string_view::npos) first.remove_prefix(scheme + 3);
  std::string_view authority = first.substr(0, first.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return "https://" + std::string(authority) + "/glyphbarn/beta/latest.json";
}

UpdateInfo update_info_from(const Release& release) {
  UpdateInfo info;
  info.version = release.version;
  info.current = release.current;
  info.notes = release.notes;
  // The date is taken only when "pub_date" is a string; any other type leaves it empty.
  if (auto it = release.manifest.find("pub_date"); it != release.manifest.end() && it->is_string())
    info.date = it->get_ref<const std::string&>();
  return info;
}

util::json::OJson update_info_json(const UpdateInfo& info) {
  util::json::OJson j;
  j["version"] = info.version;
  j["current"] = info.current;
  // Missing notes or date become JSON null, so the page sees all four keys every time.
  j["notes"] = info.notes ? util::json::OJson(*info.notes) : util::json::OJson(nullptr);
  j["date"] = info.date ? util::json::OJson(*info.date) : util::json::OJson(nullptr);
  return j;
}

std::string serialize_update_info(const UpdateInfo& info) { return util::json::dump(update_info_json(info)); }

namespace {

// The host of an address: no user, no port ("[::1]" keeps its brackets).
std::string feed_host(std::string_view url) {
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  std::string_view authority = url.substr(0, url.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.starts_with('[')) return std::string(authority.substr(0, authority.find(']') + 1));
  return std::string(authority.substr(0, authority.find(':')));
}

}  // namespace

std::expected<std::optional<Release>, std::string> check_update(AppHandle& app, bool background) {
  const UpdaterOptions options = options_of(app);
  // A running version with a pre-release part, such as "1.3.0-beta.2", asks only the beta feed
  // instead of the configured endpoints.
  const std::vector<std::string> endpoints = options.version.find('-') != std::string::npos
                                                 ? std::vector{beta_endpoint(options.endpoints)}
                                                 : options.endpoints;
  auto fail = [](const std::string& e) { return std::unexpected("Couldn't check for updates: " + e); };

  platform::http::Options http_options;
  http_options.user_agent = user_agent(options);
  auto client = platform::http::Client::create(http_options);
  if (!client) return fail(client.error());

  std::optional<std::expected<std::optional<Release>, std::string>> outcome;
  std::string last_error = "no updater endpoint is configured";
  // Endpoints are tried in order; the first whose manifest reads ends the loop, and when none
  // does, the error of the last one tried is reported.
  for (const auto& endpoint : endpoints) {
    const std::string url = fill_endpoint(endpoint, options.version);
    // Checked after the placeholders are filled, so it is the filled address that must start with
    // https.
    if (!url.starts_with("https://")) {
      last_error = "the updater endpoint `" + url + "` does not use https";
      continue;
    }
    auto response = client->get(url);
    if (!response) {
      last_error = response.error().text;
      // No server answered at all (offline, a name that does not resolve): the user gets the
      // host in words, the log keeps the transfer's own text.
      const auto& failure = response.error();
      // Only a transport failure with no HTTP status gets the connection sentence; a server that
      // answered with an error status keeps the transfer's own text.
      if (failure.kind == platform::http::Failure::Kind::Transport && failure.status == 0) {
        const auto level = background ? spdlog::level::info : spdlog::level::err;
        log::get("glyphbarn_lib::updater")->log(level, "update check: {}", failure.text);
        last_error = "couldn't reach " + feed_host(url) + ". Check your connection.";
      }
      continue;
    }
    auto read = read_manifest(response->body, options.version);
    if (!read) {
      last_error = read.error();
      continue;
    }
    outcome = std::move(read);
    break;
  }
  if (!outcome) return fail(last_error);

  auto pending = pending_of(app);
  // Nothing newer empties Pending, which makes a later reappearance of the same release count as
  // new.
  if (!**outcome) {
    pending->replace(std::nullopt);
    return std::optional<Release>();
  }
  const UpdateInfo info = update_info_from(***outcome);
  // The event goes out only when Pending reports a release it did not already hold, so repeated
  // checks don't announce it again.
  if (pending->replace(info)) app.emit("update://available", update_info_json(info));
  return std::move(*outcome);
}

void spawn_update_loop(AppHandle& app) { schedule_next_turn(app, options_of(app).first_check); }

void background_update_loop(AppHandle& app) {
  try {
    // The setting is read on each turn, so turning it off stops the checks but not the loop.
    if (settings::snapshot_settings(app).auto_update) {
      auto result = check_update(app, true);
      if (!result) log::get("glyphbarn_lib::updater")->info("background update check: {}", result.error());
    }
  } catch (const std::exception& e) {
    log::get("glyphbarn_lib::updater")->error("background update check: {}", e.what());
  }
  schedule_next_turn(app, options_of(app).interval);
}

std::string install_update(AppHandle& app) {
  // Asks the feed again rather than reading Pending, so the release installed is the one the feed
  // offers now.
  auto found = check_update(app);
  if (!found) return found.error();
  if (!*found) return "Glyphbarn is up to date.";
  const Release& release = **found;
  const UpdaterOptions options = options_of(app);
  const fs::path install_dir = options.executable.parent_path();

  std::uint64_t downloaded = 0;
  auto download_failed = [&](const std::string& e) {
    emit_progress(app, downloaded, 0, "error");
    return "Couldn't download the update: " + e;
  };
  auto install_failed = [&](const std::string& e) {
    emit_progress(app, downloaded, 0, "error");
    return "Couldn't install the update: " + e;
  };

  // ---- download, verified as it streams ----
  auto key = parse_public_key(options.pubkey);
  if (!key) return download_failed(key.error());
  auto sig = parse_signature(release.signature);
  if (!sig) return download_failed(sig.error());
  std::optional<DownloadFile> file;
  // An empty install folder is replaced by a path under /nonexistent rather than being passed on
  // as an empty path.
  if (auto created = DownloadFile::create(install_dir.empty() ? fs::path("/nonexistent/glyphbarn") : install_dir))
    file.emplace(std::move(*created));
  else
    return download_failed(created.error());

  platform::http::Options http_options;
  http_options.user_agent = user_agent(options);
  // No total time limit, since a large package on a slow line may take long; a stalled transfer is
  // ended by the low-speed rule.
  http_options.timeout = std::chrono::milliseconds(0);  // the low-speed limit instead
  http_options.low_speed = platform::http::LowSpeed{};
  auto client = platform::http::Client::create(http_options);
  if (!client) return download_failed(client.error());

  StreamVerifier verifier(*key, *sig);
  std::string stop_reason;
  auto response = client->get_streaming(release.url, [&](std::string_view chunk, std::optional<std::uint64_t> length) {
    // The subtraction avoids overflowing the sum: with 10 bytes left below the limit, a 20-byte
    // chunk stops the download. Returning false ends the transfer with stop_reason set.
    if ((length && *length > kMaxPackage) || chunk.size() > kMaxPackage - downloaded) {
      stop_reason = "the update package is larger than 1 GiB";
      return false;
    }
    if (auto w = file->write(chunk); !w) {
      stop_reason = w.error();
      return false;
    }
    verifier.update(chunk);
    downloaded += chunk.size();
    emit_progress(app, downloaded, length.value_or(0), "downloading");
    return true;
  });
  // Checked before the response, since a stop from the callback also ends the transfer and its own
  // reason is the more useful text.
  if (!stop_reason.empty()) return download_failed(stop_reason);
  if (!response) return download_failed(response.error().text);
  std::optional<MappedFile> mapped;
  // Mapped after the download so "Ed" signatures can be checked against the whole file without
  // reading it into a string.
  if (auto m = MappedFile::map(file->fd()))
    mapped.emplace(std::move(*m));
  else
    return download_failed(m.error());
  if (auto ok = verifier.finish(mapped->bytes()); !ok) return download_failed(ok.error());

  // ---- install and restart, one install at a time ----
  emit_progress(app, downloaded, downloaded, "installing");
  // Held until return, so the checks, unpacking and restart of one install finish before another
  // starts.
  std::lock_guard lock(g_install_mutex);
  if (!is_release_install(install_dir))
    return install_failed("this copy of Glyphbarn was not installed from a release package");
  remove_install_leftovers(install_dir);
  // The mapped bytes are checked once more, as a whole, right before they are unpacked.
  if (auto ok = verify(*key, *sig, mapped->bytes()); !ok) return install_failed(ok.error());
  if (auto ok = install_package(mapped->bytes(), install_dir, options.executable.filename().string(), release.version);
      !ok)
    return install_failed(ok.error());
  mapped.reset();  // unmapped, and the download removed, before the restart
  file.reset();
  emit_progress(app, downloaded, downloaded, "ready");

  auto shell = app.try_state<platform::WindowShell>();
  // When restart() returns, the process did not restart; its text is passed on to the page.
  const std::string error = shell ? shell->restart() : std::string("the window is not open");
  return "The update is installed; restart Glyphbarn to use it (" + error + ")";
}

}  // namespace glyphbarn_lib::updater
