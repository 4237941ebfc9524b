#pragma once
// Writing into a shared team library: the groups and licence records of the families present in
// it become files in its ".glyphbarn" folder, and families' font files are copied into its
// fonts/ folder.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/system_env.h"
#include "util/env.h"
#include "util/json.h"

namespace glyphbarn_lib::db {
class Db;
}

namespace glyphbarn_lib::team {

class SharedFolder;

// The numbers of files written, per kind.
struct PublishResult {
  std::uint32_t collections = 0;
  std::uint32_t tags = 0;
  std::uint32_t licenses = 0;
};

util::json::OJson publish_result_json(const PublishResult& result);

// The root folder of the shared library with this folder id; "shared library not found" when
// no folder of kind "shared" has it, or the database error's text.
std::expected<std::string, std::string> find_shared_library(db::Db& db, std::int64_t folder_id);

// Writes one file per collection and tag that holds a family present in the shared library
// (a family with a face in that folder, or one of `also_present`), and one licence file per
// present family with a licence record. Creates the layout first; deletes nothing. The files'
// flushes go through `env`.
std::expected<PublishResult, std::string> publish_shared_metadata(db::Db& db, std::int64_t folder_id,
                                                                  const std::filesystem::path& root,
                                                                  const std::vector<std::string>& also_present = {},
                                                                  util::Env& env = platform::system_env());

// Copies a file to `name` in `folder` unless something exists there: through a hidden temporary
// file beside it, flushed to the disk and moved in without replacing anything, so a failed copy
// leaves nothing behind and an existing file is never overwritten. Answers true when copied,
// false when the target existed; the error text when the copy failed.
std::expected<bool, std::string> copy_file_no_replace(const std::filesystem::path& source, const SharedFolder& folder,
                                                      const std::string& name);

// Copies the non-system font files of each family into fonts/<slug of the name as given> of the
// shared library, keeping what is there, then publishes. Answers the number of files copied.
std::expected<std::uint64_t, std::string> copy_to_shared(db::Db& db, std::int64_t folder_id,
                                                         const std::vector<std::string>& families);

}  // namespace glyphbarn_lib::team
