/*
 * Parses and orders version strings in the semantic-version form, fills the update endpoint's
 * placeholders, and reads the updater's JSON answer into a Release when it offers a version newer
 * than the running one. parse_version drops an optional `v`, checks and discards build metadata
 * after `+`, keeps pre-release identifiers after `-`, and requires three numeric core parts;
 * compare_versions orders the results. read_manifest uses both, then picks the entry for
 * update_target when a `platforms` object is present. Target and architecture come from the
 * processor being compiled for, and any other processor fails to compile.
 */
#include "updater/release.h"
#include "util/json.h"

#include <charconv>

namespace glyphbarn_lib::updater {
namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool identifier_chars(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  return true;
}

// A numeric part: digits, no leading zero (but "0" itself), within 64 bits.
std::optional<std::uint64_t> number_part(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  // A value above 64 bits, such as 18446744073709551616, ends as result_out_of_range and gives
  // nullopt.
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// Keeps empty parts: "a..b" gives [a, "", b] and an empty input gives one empty part, which
// identifier_chars and number_part reject.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  while (true) {
    auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

}  // namespace

std::expected<Version, std::string> parse_version(std::string_view text) {
  auto bad = [&] { return std::unexpected("invalid version `" + std::string(text) + "`"); };
  std::string_view s = text;
  if (s.starts_with('v')) s.remove_prefix(1);
  // The build metadata after the first `+` is only validated and then dropped, so `1.0.0+a` and
  // `1.0.0` parse to equal values.
  if (auto plus = s.find('+'); plus != std::string_view::npos) {
    for (auto part : split(s.substr(plus + 1), '.'))
      if (!identifier_chars(part)) return bad();
    s = s.substr(0, plus);
  }
  Version v;
  // Only the first `-` splits, so `1.0.0-rc-1` keeps `rc-1` as one identifier; an all-digit
  // identifier may not have a leading zero.
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    for (auto part : split(s.substr(dash + 1), '.')) {
      if (!identifier_chars(part) || (all_digits(part) && !number_part(part))) return bad();
      v.pre.emplace_back(part);
    }
    s = s.substr(0, dash);
  }
  auto core = split(s, '.');
  if (core.size() != 3) return bad();
  auto major = number_part(core[0]), minor = number_part(core[1]), patch = number_part(core[2]);
  if (!major || !minor || !patch) return bad();
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

// Core numbers first; then a version without pre-release ranks above one with it, so 1.0.0-alpha <
// 1.0.0-alpha.1 < 1.0.0-beta < 1.0.0.
std::strong_ordering compare_versions(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre.empty() || b.pre.empty()) {
    if (a.pre.empty() && b.pre.empty()) return std::strong_ordering::equal;
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const bool an = all_digits(a.pre[i]), bn = all_digits(b.pre[i]);
    if (an && bn) {
      // Numbers have no leading zeros, so the longer digit string is larger and equal lengths
      // compare byte by byte: "9" < "10".
      if (auto c = a.pre[i].size() <=> b.pre[i].size(); c != 0) return c;  // no leading zeros
      if (auto c = a.pre[i] <=> b.pre[i]; c != 0) return c;
    } else if (an != bn) {
      // A numeric identifier always ranks below an alphanumeric one, so `1` < `alpha`.
      return an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = a.pre[i] <=> b.pre[i]; c != 0) {
      return c;
    }
  }
  // When all shared identifiers are equal, the shorter list ranks lower.
  return a.pre.size() <=> b.pre.size();
}

std::string_view update_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
#error "no release packages for this processor"
#endif
}

std::string_view update_target() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#endif
}

// Scans left to right; at each position the first matching placeholder is replaced and skipped,
// and inserted values are never rescanned. `{{target}}/{{arch}}` gives `linux/x86_64` on x86_64,
// and an unknown `{{x}}` is copied as is.
std::string fill_endpoint(std::string_view endpoint, std::string_view current_version) {
  const std::pair<std::string_view, std::string_view> vars[] = {{"{{current_version}}", current_version},
                                                                {"{{target}}", "linux"},
                                                                {"{{arch}}", update_arch()},
                                                                {"{{bundle_type}}", "tar.gz"}};
  std::string out;
  std::size_t i = 0;
  while (i < endpoint.size()) {
    bool replaced = false;
    for (const auto& [name, value] : vars) {
      if (endpoint.substr(i).starts_with(name)) {
        out += value;
        i += name.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += endpoint[i++];
  }
  return out;
}

// Returns nullopt when the offered version is not newer. That test runs before `notes`, `url` and
// `signature` are read, so an older answer with a bad url still gives nullopt.
std::expected<std::optional<Release>, std::string> read_manifest(std::string_view text, std::string_view current) {
  namespace json = util::json;
  auto manifest = json::parse_strict(text);
  if (!manifest) return std::unexpected("the updater response is not valid JSON: " + manifest.error());
  if (!manifest->is_object()) return std::unexpected(std::string("the updater response is not a JSON object"));
  const json::Json& m = *manifest;
  auto text_field = [&](const json::Json& obj,
                        const char* key) -> std::expected<std::optional<std::string>, std::string> {
    auto it = obj.find(key);
    // A null field counts as missing; a present value that is not a string is an error.
    if (it == obj.end() || it->is_null()) return std::nullopt;
    auto s = json::read_string(*it);
    if (!s) return std::unexpected("the `" + std::string(key) + "` field of the updater response: " + s.error());
    return *s;
  };

  auto version_text = text_field(m, "version");
  if (!version_text) return std::unexpected(version_text.error());
  if (!*version_text) return std::unexpected(std::string("the `version` field was not set on the updater response"));
  auto version = parse_version(**version_text);
  if (!version) return std::unexpected(version.error() + " in the updater response");
  auto running = parse_version(current);
  if (!running) return std::unexpected(running.error() + " of the running application");
  if (compare_versions(*version, *running) != std::strong_ordering::greater) return std::nullopt;

  Release r;
  r.version = **version_text;
  r.current = std::string(current);
  auto notes = text_field(m, "notes");
  if (!notes) return std::unexpected(notes.error());
  r.notes = *notes;

  // Without a `platforms` object, `url` and `signature` are read from the top level of the answer.
  const json::Json* package = &m;
  if (auto platforms = m.find("platforms"); platforms != m.end()) {
    if (!platforms->is_object())
      return std::unexpected(std::string("the `platforms` field of the updater response is not an object"));
    auto entry = platforms->find(std::string(update_target()));
    if (entry == platforms->end())
      return std::unexpected("the platform `" + std::string(update_target()) +
                             "` was not found in the updater response");
    if (!entry->is_object())
      return std::unexpected("the platform `" + std::string(update_target()) +
                             "` of the updater response is not an object");
    package = &*entry;
  }
  auto url = text_field(*package, "url");
  if (!url) return std::unexpected(url.error());
  if (!*url) return std::unexpected(std::string("the `url` field was not set on the updater response"));
  auto signature = text_field(*package, "signature");
  if (!signature) return std::unexpected(signature.error());
  if (!*signature) return std::unexpected(std::string("the `signature` field was not set on the updater response"));
  r.url = std::move(**url);
  r.signature = std::move(**signature);
  // `m` and `package` refer into `*manifest`, so it is moved only after every field has been read.
  r.manifest = std::move(*manifest);
  return r;
}

}  // namespace glyphbarn_lib::updater
