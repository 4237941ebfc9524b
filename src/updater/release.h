#pragma once
// The release feed's manifest: the release it offers, read strictly, and the version order.
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace glyphbarn_lib::updater {

// A Semantic Versioning version ("1.2.0-beta.1+build"), an optional leading "v" allowed.
struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers; empty for a release
};
std::expected<Version, std::string> parse_version(std::string_view text);
// Precedence: a pre-release sorts below its release; build metadata does not count.
std::strong_ordering compare_versions(const Version& a, const Version& b);

// The package target of this build ("linux-x86_64", "linux-aarch64") and its processor.
std::string_view update_target();
std::string_view update_arch();
// Fills "{{current_version}}", "{{target}}", "{{arch}}" and "{{bundle_type}}" in an endpoint.
std::string fill_endpoint(std::string_view endpoint, std::string_view current_version);

// A newer release of the feed, as the check reports it.
struct Release {
  std::string version;  // as the manifest writes it
  std::string current;  // the running version
  std::optional<std::string> notes;
  util::json::Json manifest;  // the parsed manifest (its "pub_date" is passed on as written)
  std::string url;
  std::string signature;
};

// Reads a manifest; none when its version is not newer than `current`. Every problem is an
// error text.
std::expected<std::optional<Release>, std::string> read_manifest(std::string_view text, std::string_view current);

}  // namespace glyphbarn_lib::updater
