#pragma once
// The library health report (duplicate PostScript names, names shared with installed system
// fonts, faces whose file is gone) and removing faces by file path.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace glyphbarn_lib::db {
class Db;
}

namespace glyphbarn_lib::health {

struct HealthFace {
  std::int64_t id = 0;
  std::string family, style, version, source;
  bool active = false;
  std::string path;
};

struct DuplicateGroup {
  std::string ps_name;
  std::vector<HealthFace> faces;
};

struct HealthReport {
  std::vector<DuplicateGroup> duplicates;
  std::vector<DuplicateGroup> conflicts;
  std::vector<HealthFace> missing;
};

// The statement the report reads: every non-system face, and every system face whose
// PostScript name occurs in more than one distinct file.
extern const char* const kHealthQuery;

// Builds the report; holds the database mutex over the query only and checks that every
// non-system file exists after releasing it. A database error's text when the query fails.
std::expected<HealthReport, std::string> library_health(db::Db& db);

// JSON writers (keys psName, faces; id, family, style, version, source, active, path).
void write_duplicate_groups(const std::vector<DuplicateGroup>& groups, std::string& out);
void write_health_faces(const std::vector<HealthFace>& faces, std::string& out);
// {"duplicates":[...],"conflicts":[...],"missing":[...]}
std::string write_health_report(const HealthReport& report);

// Deletes the non-system rows of each path (a path counts once, when it had such rows), all
// under one hold of the database mutex; the paths whose rows were deleted, or the error text of
// a failed deletion (rows of earlier paths stay deleted).
std::expected<std::vector<std::string>, std::string> delete_path_rows(db::Db& db,
                                                                      const std::vector<std::string>& paths);

}  // namespace glyphbarn_lib::health
