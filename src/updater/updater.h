#pragma once
// Updates: the release feed is checked 30 s after start and then every six hours while
// `autoUpdate` is on; a newer release is announced to the page ("update://available"), and on
// request downloaded, verified, swapped in and restarted into ("update://progress").
#include <chrono>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/command_args.h"
#include "core/command_result.h"
#include "updater/release.h"
#include "util/json.h"

namespace glyphbarn_lib {
class AppHandle;
}

namespace glyphbarn_lib::updater {

// An available release as the page sees it (keys in this order).
struct UpdateInfo {
  std::string version;
  std::string current;
  std::optional<std::string> notes;
  std::optional<std::string> date;  // the manifest's "pub_date" when it is a text, as written
  bool operator==(const UpdateInfo&) const = default;
};

// The release last seen by a check, so a release is announced once.
class Pending {
 public:
  // Stores `info` (none empties it) and answers whether it is a release not held before;
  // compared and replaced in one hold of the lock.
  bool replace(std::optional<UpdateInfo> info);
  std::optional<UpdateInfo> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<UpdateInfo> info_;
};

// What the updater works with: the feed and key of the built-in configuration, the running
// version, the install folder (the folder of the executable captured at start) and the loop's
// delays. The test build and the tests replace them; the release executable never does.
struct UpdaterOptions {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of a minisign public-key file
  std::string version;
  std::filesystem::path executable;  // the running executable, captured at start
  std::chrono::milliseconds first_check{30'000};
  std::chrono::milliseconds interval{21'600'000};
};
UpdaterOptions default_updater_options();

// Text of the feed that pre-release versions ask instead of the configured one.
std::string beta_endpoint(const std::vector<std::string>& endpoints);

UpdateInfo update_info_from(const Release& release);
util::json::OJson update_info_json(const UpdateInfo& info);
std::string serialize_update_info(const UpdateInfo& info);

// Asks the feed: an error text, none (nothing newer) or the newer release. Keeps `Pending`
// and announces a release not announced before. A feed that no server answered for gives
// "couldn't reach {host}. Check your connection." after the prefix, and the transfer's own
// text goes to the log (at info level for the background loop, as an error otherwise).
std::expected<std::optional<Release>, std::string> check_update(AppHandle& app, bool background = false);

// Starts the background loop on the runtime and returns at once.
void spawn_update_loop(AppHandle& app);
// One turn of the loop (the check when `autoUpdate` is on), then the next turn is scheduled.
void background_update_loop(AppHandle& app);

// Downloads the newer release (verified as it streams, with "update://progress" events),
// installs it and asks the window to restart. Answers the error text the page gets in every
// case: "Glyphbarn is up to date.", why the download or the install failed, or that the update
// is installed and why the restart did not happen.
std::string install_update(AppHandle& app);

}  // namespace glyphbarn_lib::updater
