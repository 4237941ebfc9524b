#include "team/shared_sync.h"

namespace glyphbarn_lib::team {

std::expected<SyncCounts, std::string> sync_shared_library(db::Db&, const std::filesystem::path&) {
  return SyncCounts{};
}

}  // namespace glyphbarn_lib::team
