#pragma once
// Licence records: what the user bought for a family, and the judgement licensed / open /
// unknown for the family list, the inspector, the kit export and the agent tools.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace glyphbarn_lib::db {
class Db;
}

namespace glyphbarn_lib::library {

struct License {
  std::string kind;
  bool desktop = false;
  bool web = false;
  bool app = false;
  std::uint32_t seats = 0;
  std::string vendor, url, invoice, purchased, expires, notes;
  bool operator==(const License&) const = default;
};

struct LicenseInfo {
  std::string status;  // "licensed", "open" or "unknown"
  std::optional<License> record;
  std::string embedded;
};

inline constexpr std::size_t kLicenseFieldLimit = 2000;
inline constexpr std::size_t kLicenseNotesLimit = 20000;

// A License from a parsed JSON value: an object (unknown keys skipped, absent keys defaulted)
// or an array of the eleven fields in order. An invoice path holding NUL is refused.
std::expected<License, std::string> license_from_json(const util::json::Json& value);
// The same from a JSON text (licence files of shared libraries); duplicate keys refused.
std::expected<License, std::string> read_license(std::string_view json_text);
util::json::OJson license_json(const License& license);
util::json::OJson license_info_json(const LicenseInfo& info);

std::expected<LicenseInfo, std::string> load_license_info(db::Db& db, const std::string& family);
// Every licence record by the key it is stored under (the family in lower case), in one read; a
// record with a value of the wrong type is left out (logged), as load_license_info reads it.
std::expected<std::map<std::string, License>, std::string> load_license_records(db::Db& db);
// With a record: insert or replace; without: delete. "License fields are too long." when a
// field is over its limit (nothing written).
std::expected<void, std::string> store_license(db::Db& db, const std::string& family,
                                               const std::optional<License>& license);

}  // namespace glyphbarn_lib::library
