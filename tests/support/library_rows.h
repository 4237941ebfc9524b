#pragma once
// Direct inserts of face rows for query tests: no font files needed.
#include <cstdint>
#include <memory>
#include <string>

#include "db/db.h"

namespace gbtest {

struct FaceRow {
  std::string family = "Family";
  std::string style = "Regular";
  std::string path;  // default: unique per row
  std::int64_t face_index = 0;
  std::string source = "library";
  std::int64_t folder_id = 0;
  std::string full_name, ps_name, designer, foundry, license, license_url;
  std::string format = "ttf";
  int weight = 400, width = 100;
  bool italic = false, variable = false, color = false, active = false, starred = false;
  std::string classification = "Sans Serif";
  std::string scripts = "[\"Latin\"]";
  std::string axes = "[]";
  std::string features = "[]";
  std::int64_t added = 1'700'000'000;
};

// Opens a fresh library database in `dir`.
std::shared_ptr<glyphbarn_lib::db::Db> open_test_db(const std::string& dir);
// Inserts one face row; returns its id (aborts the test on a database error).
std::int64_t insert_face(glyphbarn_lib::db::Db& db, const FaceRow& row);

}  // namespace gbtest
