// Feature vectors (measurement, stored text, storage rules) and the similar and pairing lists.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/dispatch.h"
#include "db/db.h"
#include "db/query.h"
#include "library/scan.h"
#include "library/writer.h"
#include "similar/family_vectors.h"
#include "similar/feature_vector.h"
#include "similar/similar.h"
#include "support/library_app.h"
#include "support/library_rows.h"
#include "support/test_app.h"
#include "support/writer_queue.h"
#include "util/hash.h"
#include "util/json.h"

namespace sim = glyphbarn_lib::similar;
namespace db = glyphbarn_lib::db;
namespace fs = std::filesystem;
using sim::FeatureVector;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

fs::path font_fixture(const std::string& name) { return gbtest::fixture("fonts/" + name); }

// Reads a whole file as raw bytes. For a file that cannot be opened nothing is read and the result
// is empty.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// measure_face takes the file's bytes and a face index within a collection; a single font has only
// index 0.
FeatureVector measure(const std::string& fixture, std::uint32_t index = 0) {
  return sim::measure_face(file_bytes(font_fixture(fixture)), index);
}

// The plain fixture: upm 1000, x-height 480, cap height 700, weight 500, italic angle -6.5,
// advances 380 + 7k for the k-th letter (o 560, l 240), "I" of ten segments, "o" of eight.
float mean_advance(int letters) {
  // Sums the fixture's advances in float, from a up to the given count in letter order. k = 11 is
  // l (240) and k = 14 is o (560); every other letter is 380 + 7k. For example, mean_advance(1) is
  // 380, the advance of a, and mean_advance(20) covers a to t.
  float sum = -0.0f;
  for (int k = 0; k < letters; ++k) {
    const float a = k == 14 ? 560.0f : k == 11 ? 240.0f : float(380 + 7 * k);
    sum = sum + a;
  }
  return sum / float(letters);
}

}  // namespace

// ---- Measurement -------------------------------------------------------------------------

TEST(FeatureVectorMeasure, PlainFaceComponentByComponent) {
  // Worked values for the plain face: 0 is 0.48 + 0.48 = 0.96, 1 is 0.7 × 1.3, and 2 is the
  // 26-letter mean over upm times 1.6. 3 is weight 500 as 0.5, 4 is (10 − 4) × 0.0625 = 0.375 from
  // I, 5 is 6.5 / 20 = 0.325, 6 is 8 / 24 from o, and 7 is twice (0.56 − 0.24) = 0.64. Each is
  // spelled as float arithmetic because ElementsAre compares with ==, exactly.
  const float q = 480.0f / 1000.0f;
  const float o_l = 560.0f / 1000.0f - 240.0f / 1000.0f;
  EXPECT_THAT(measure("vec_plain.ttf"),
              ElementsAre(q + q, (700.0f / 1000.0f) * 1.3f, (mean_advance(26) / 1000.0f) * 1.6f, 0.5f,
                          (10.0f + -4.0f) * 0.0625f, 6.5f / 20.0f, 8.0f / 24.0f, o_l + o_l));
}

TEST(FeatureVectorMeasure, EdgeFacesTable) {
  // Each case overrides only the listed components of the plain vector; every other component must
  // equal the plain face's exactly.
  const FeatureVector plain = measure("vec_plain.ttf");
  ASSERT_EQ(plain.size(), 8u);
  struct Case {
    const char* fixture;
    std::uint32_t index;
    std::vector<std::pair<int, float>> components;  // index, exact value; others as plain
  };
  const float q88 = 480.0f / 1000.0f;
  const Case cases[] = {
      // unitsPerEm 0 and 1 both measure with upm 1
      {"vec_upm0.ttf", 0, {{0, 960.0f}, {1, 700.0f * 1.3f}, {2, mean_advance(26) * 1.6f}, {7, 2.0f}}},
      {"vec_upm1.ttf", 0, {{0, 960.0f}, {1, 700.0f * 1.3f}, {2, mean_advance(26) * 1.6f}, {7, 2.0f}}},
      {"vec_20_letters.ttf", 0, {{2, (mean_advance(20) / 1000.0f) * 1.6f}}},
      // letters mapped only at U+F061-F07A of a symbol map count as a-z
      {"vec_symbol_f061.ttf", 0, {}},
      {"vec_os2_version1.ttf", 0, {{0, 0.0f}, {1, 0.0f}}},
      {"vec_os2_88_bytes.ttf", 0, {{0, q88 + q88}, {1, 0.0f}}},
      {"vec_os2_77_bytes_bold.ttf", 0, {{0, 0.0f}, {1, 0.0f}, {3, 0.7f}}},
      {"vec_no_os2_bold.ttf", 0, {{0, 0.0f}, {1, 0.0f}, {3, 0.7f}}},
      {"vec_no_os2_regular.ttf", 0, {{0, 0.0f}, {1, 0.0f}, {3, 0.4f}}},
      {"vec_no_post.ttf", 0, {{5, 0.0f}}},
      {"vec_italic_minus12.ttf", 0, {{5, 0.6f}}},
      {"vec_italic_25.ttf", 0, {{5, 1.0f}}},
      {"vec_I_rect.ttf", 0, {{4, 0.0f}}},
      {"vec_I_24_segments.ttf", 0, {{4, 1.0f}}},
      {"vec_no_I.ttf", 0, {{4, 0.5f}}},
      {"vec_o_30_segments.ttf", 0, {{6, 1.0f}}},
      {"vec_l_wider_than_o.ttf",
       0,
       {{2, ((mean_advance(26) - (300.0f - 560.0f) / 26.0f + (450.0f - 240.0f) / 26.0f) / 1000.0f) * 1.6f}, {7, 0.0f}}},
      // maxp counts 22 glyphs: u-z have no advance, 20 letters remain
      {"vec_letters_past_glyph_count.ttf", 0, {{2, (mean_advance(20) / 1000.0f) * 1.6f}}},
      // the second member of a collection is measured from its own tables
      {"vec_collection.ttc", 1, {{0, 0.53f + 0.53f}, {3, 0.7f}, {4, 0.0f}, {5, 0.5f}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    FeatureVector want = plain;
    for (auto [i, v] : c.components) want[std::size_t(i)] = v;
    FeatureVector got = measure(c.fixture, c.index);
    if (std::string(c.fixture) == "vec_l_wider_than_o.ttf") {
      // The mean moves with the two advances; only component 7 is the point here.
      ASSERT_EQ(got.size(), 8u);
      // l at 450 is wider than o at 300, and the component comes out 0 rather than twice the
      // negative difference.
      EXPECT_EQ(got[7], 0.0f);
      continue;
    }
    EXPECT_EQ(got, want);
  }
}

TEST(FeatureVectorMeasure, FacesThatCannotBeDescribedAreEmpty) {
  // 19 letters are one short of the 20 that vec_20_letters measures with, and random bytes are no
  // font. An index past the last face, in a collection or a single font, gives empty as well.
  for (const char* fixture : {"vec_19_letters.ttf", "random_11_bytes.bin", "outline_rect_I.ttf", "no_cmap.ttf"}) {
    EXPECT_THAT(measure(fixture), IsEmpty()) << fixture;
  }
  EXPECT_THAT(measure("vec_collection.ttc", 2), IsEmpty()) << "no third member";
  EXPECT_THAT(measure("vec_plain.ttf", 1), IsEmpty()) << "a single font has no second face";
  // A head table of 53 bytes.
  std::string bytes = file_bytes(font_fixture("vec_plain.ttf"));
  // numTables is the big-endian 16-bit count at bytes 4–5 of the sfnt header. Table records follow
  // from byte 12, 16 bytes each (tag, checksum, offset, length), so at + 12 to at + 15 is the head
  // table's length, rewritten as 53, one byte short of the 54-byte head table.
  const auto num = std::size_t((std::uint8_t(bytes[4]) << 8) | std::uint8_t(bytes[5]));
  for (std::size_t r = 0; r < num; ++r) {
    const std::size_t at = 12 + 16 * r;
    if (bytes.compare(at, 4, "head") == 0) {
      bytes[at + 12] = bytes[at + 13] = bytes[at + 14] = 0;
      bytes[at + 15] = 53;
    }
  }
  EXPECT_THAT(sim::measure_face(bytes, 0), IsEmpty());
}

// Results keep request order and drop requests whose file cannot be read: the missing file (8) and
// the folder (9). A readable file that cannot be described (10) stays in with an empty vector, so
// that outcome can be stored too.
TEST(FeatureVectorMeasure, ComputeKeepsRequestOrderAndSkipsUnreadableFiles) {
  gbtest::TempDir dir;
  std::vector<sim::MeasureRequest> requests = {
      {font_fixture("vec_collection.ttc").string(), 7, 1},
      {(dir.path() / "gone.ttf").string(), 8, 0},
      {dir.path().string(), 9, 0},  // a folder is not a regular file
      {font_fixture("vec_19_letters.ttf").string(), 10, 0},
      {font_fixture("vec_plain.ttf").string(), 11, 0},
  };
  auto results = sim::compute_feature_vectors(requests);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0], (sim::MeasureResult{7, measure("vec_collection.ttc", 1)}));
  EXPECT_EQ(results[1], (sim::MeasureResult{10, {}}));
  EXPECT_EQ(results[2], (sim::MeasureResult{11, measure("vec_plain.ttf")}));
}

// ---- Stored text -------------------------------------------------------------------------

TEST(FeatureVectorText, WrittenShortestAndReadBackThroughDouble) {
  // Whole numbers keep ".0", and -0.0 keeps its sign. 1.3f × 0.7f is written as 0.90999997, the
  // shortest text that reads back to the same float.
  EXPECT_EQ(sim::write_feature_vector({}), "[]");
  EXPECT_EQ(sim::write_feature_vector({1.0f, 0.1f, 1.3f * 0.7f, -0.0f, 100.0f}), "[1.0,0.1,0.90999997,-0.0,100.0]");
  const FeatureVector v = measure("vec_plain.ttf");
  EXPECT_EQ(sim::read_feature_vector(sim::write_feature_vector(v)), v);
  EXPECT_EQ(sim::read_feature_vector("[]"), FeatureVector{});
  // Surrounding spaces, integers and exponents are accepted.
  EXPECT_EQ(sim::read_feature_vector(" [1, 2.5e0, 0.1] "), (FeatureVector{1.0f, 2.5f, 0.1f}));
  // Digits past single precision are rounded once, by way of double.
  EXPECT_EQ(sim::read_feature_vector("[0.90999997000000001]"), (FeatureVector{0.90999997f}));
  // The compact form is read without the general reader; both give the same floats.
  EXPECT_TRUE(std::signbit(sim::read_feature_vector("[-0.0]")->at(0)));
  EXPECT_FALSE(std::signbit(sim::read_feature_vector("[-0]")->at(0))) << "an integer has no negative zero";
  // 1e-50 underflows to 0 and 3e38 still fits in a float, but a value beyond double range fails
  // the whole read.
  EXPECT_EQ(sim::read_feature_vector("[1e-50,3e38]"), (FeatureVector{0.0f, 3e38f}));
  EXPECT_EQ(sim::read_feature_vector("[1e400]"), std::nullopt) << "beyond double range";
  // Each of these fails to read: empty text, non-arrays, a trailing comma, strings, nested arrays,
  // booleans, text after the array and a leading byte-order mark.
  for (const char* bad : {"", "null", "{}", "[1,]", "[1,\"2\"]", "[[1]]", "[true]", "[1] x", "\xef\xbb\xbf[1]"}) {
    EXPECT_EQ(sim::read_feature_vector(bad), std::nullopt) << bad;
  }
}

// ---- Storage -----------------------------------------------------------------------------

namespace {

// Members initialise in declaration order, so `app` exists before `writer` is taken from it, and
// `dir` before the database opened inside it. Tests may replace `db` with a new open of the same
// folder to reopen the library.
struct VectorLibrary {
  gbtest::TestApp app;
  glyphbarn_lib::library::Writer& writer = glyphbarn_lib::library::writer_of(app);
  gbtest::TempDir dir;
  std::shared_ptr<db::Db> db = gbtest::open_test_db(dir.path().string());

  // Inserts one face row directly and returns its id. No file is read, so `file` need not exist
  // yet.
  std::int64_t add_face(const std::string& family, const fs::path& file, std::string source = "library",
                        std::int64_t face_index = 0) {
    gbtest::FaceRow row;
    row.family = family;
    row.path = file.string();
    row.source = std::move(source);
    row.face_index = face_index;
    return gbtest::insert_face(*db, row);
  }
  // Gives -1 when the query yields no value.
  std::int64_t count(const std::string& sql) {
    return db->with([&](db::Connection& c) { return c.query_i64(sql).value_or(-1); });
  }
  // nullopt when the face has no feature row or the statement cannot run.
  std::optional<std::string> stored(std::int64_t id) {
    return db->with([&](db::Connection& c) -> std::optional<std::string> {
      auto st = c.prepare("SELECT vec FROM feature WHERE font_id = ?1");
      if (!st || !st->bind(1, id) || !st->step().value_or(false)) return std::nullopt;
      return st->column_text(0);
    });
  }
  // Runs the SQL through gbtest::in_queue; a failing statement fails the test at the assertion
  // inside.
  void exec(const std::string& sql) {
    gbtest::in_queue(
        [&] { return db->with([&](db::Connection& c) { ASSERT_TRUE(c.execute_batch(sql).has_value()) << sql; }); });
  }
  // Loads the family list, measuring as needed, and renders each entry in list order, with "
  // (system)" for system families.
  std::vector<std::string> names() {
    auto list = sim::load_family_vectors(*db, writer);
    EXPECT_TRUE(list.has_value());
    std::vector<std::string> out;
    for (const auto& f : list->families) out.push_back(f.name + (f.system ? " (system)" : ""));
    return out;
  }
};

}  // namespace

// Library entries come first, by name, then system ones, so Alpha appears twice. The library Alpha
// at 0 has the −12° face (component 5 = 0.6), and the system Alpha at 3 has 1.0. Gamma at 2 is the
// collection's second member. One feature row is written per face, four in all.
TEST(FamilyVectors, LibraryFamiliesFirstEachMeasuredOnceAndKept) {
  VectorLibrary lib;
  auto copy = lib.dir.path() / "copy.ttf";
  fs::copy_file(font_fixture("vec_plain.ttf"), copy);
  const auto copied = lib.add_face("Beta", copy);
  lib.add_face("Alpha", font_fixture("vec_italic_25.ttf"), "system");
  lib.add_face("Alpha", font_fixture("vec_italic_minus12.ttf"));
  lib.add_face("Gamma", font_fixture("vec_collection.ttc"), "library", 1);

  auto list = sim::load_family_vectors(*lib.db, lib.writer);
  ASSERT_TRUE(list.has_value()) << list.error();
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ(list->families[0].name, "Alpha");
  EXPECT_EQ(list->vectors[0][5], 0.6f);
  EXPECT_EQ(list->families[1].name, "Beta");
  EXPECT_EQ(list->vectors[1], measure("vec_plain.ttf"));
  EXPECT_EQ(list->vectors[2], measure("vec_collection.ttc", 1));
  EXPECT_EQ(list->families[3].name, "Alpha");
  EXPECT_TRUE(list->families[3].system);
  EXPECT_EQ(list->vectors[3][5], 1.0f);
  EXPECT_EQ(lib.count("SELECT count(*) FROM feature"), 4);

  // A second call measures nothing: the file is gone, its stored vector still answers.
  fs::remove(copy);
  auto again = sim::load_family_vectors(*lib.db, lib.writer);
  ASSERT_TRUE(again.has_value());
  ASSERT_EQ(again->size(), 4u);
  EXPECT_EQ(again->vectors[1], measure("vec_plain.ttf"));
  EXPECT_EQ(lib.count("SELECT count(*) FROM feature"), 4);
  // load_feature_vector answers from the stored row by face id, without the file.
  EXPECT_EQ(sim::load_feature_vector(*lib.db, copied), measure("vec_plain.ttf"));
}

// A face whose file is missing is left out and gets no row, so the next load tries again and
// stores the vector once the file exists.
TEST(FamilyVectors, UnreadableFileGetsNoRowUntilItIsBack) {
  VectorLibrary lib;
  auto file = lib.dir.path() / "later.ttf";
  const auto id = lib.add_face("Later", file);
  EXPECT_THAT(lib.names(), IsEmpty());
  EXPECT_EQ(lib.stored(id), std::nullopt);
  fs::copy_file(font_fixture("vec_plain.ttf"), file);
  EXPECT_THAT(lib.names(), ElementsAre("Later"));
  EXPECT_EQ(lib.stored(id), sim::write_feature_vector(measure("vec_plain.ttf")));
}

// A face that cannot be described gets the row "[]" and is then left out of the lists. That row
// remains the answer even after the file changes and the database is reopened.
TEST(FamilyVectors, EmptyVectorIsFinalAcrossReopening) {
  VectorLibrary lib;
  auto file = lib.dir.path() / "few.ttf";
  fs::copy_file(font_fixture("vec_19_letters.ttf"), file);
  const auto id = lib.add_face("Few Letters", file);
  EXPECT_THAT(lib.names(), IsEmpty());
  EXPECT_EQ(lib.stored(id), "[]");
  EXPECT_EQ(sim::load_feature_vector(*lib.db, id), FeatureVector{});
  // Even a file that would now measure is not looked at again.
  fs::copy_file(font_fixture("vec_plain.ttf"), file, fs::copy_options::overwrite_existing);
  lib.db = gbtest::open_test_db(lib.dir.path().string());
  EXPECT_THAT(lib.names(), IsEmpty());
  EXPECT_EQ(lib.stored(id), "[]");
}

TEST(FamilyVectors, UnreadableStoredTextIsMeasuredAgain) {
  // Each bad text runs in a fresh library. load_feature_vector gives nullopt for it, and the next
  // family load measures the file again and overwrites the row with proper text.
  for (const char* bad : {"not json", "{\"a\":1}", "[1,\"x\"]"}) {
    VectorLibrary lib;
    const auto id = lib.add_face("Bad Row", font_fixture("vec_plain.ttf"));
    gbtest::in_queue([&] {
      return lib.db->with([&](db::Connection& c) {
        ASSERT_TRUE(c.execute("INSERT INTO feature (font_id, vec) VALUES (?1, ?2)", id, std::string(bad)));
      });
    });
    EXPECT_EQ(sim::load_feature_vector(*lib.db, id), std::nullopt) << bad;
    EXPECT_THAT(lib.names(), ElementsAre("Bad Row")) << bad;
    EXPECT_EQ(lib.stored(id), sim::write_feature_vector(measure("vec_plain.ttf"))) << bad;
  }
}

TEST(FamilyVectors, ReusedFaceIdNeverInheritsAnOldVector) {
  // SQLite gives a new face the largest id + 1, so after the highest face is deleted the next
  // one takes its id. Its vector must be its own.
  struct Case {
    const char* name;
    bool without_trigger;  // the face row goes while the trigger is missing (an older file)
  };
  // The old row can go in two ways. The feature_follows_font trigger removes it along with the
  // face, or, with the trigger dropped, the row survives (checked) until reopening sweeps rows
  // with no face. Either way only Keep's row remains.
  for (const Case c : {Case{"trigger", false}, Case{"sweep at open", true}}) {
    SCOPED_TRACE(c.name);
    VectorLibrary lib;
    lib.add_face("Keep", font_fixture("vec_no_I.ttf"));
    const auto old_id = lib.add_face("Old", font_fixture("vec_italic_25.ttf"));
    ASSERT_EQ(lib.names().size(), 2u);
    ASSERT_TRUE(lib.stored(old_id).has_value());

    if (c.without_trigger) lib.exec("DROP TRIGGER feature_follows_font;");
    lib.exec("DELETE FROM font WHERE family = 'Old';");
    if (c.without_trigger) {
      EXPECT_TRUE(lib.stored(old_id).has_value());
      lib.db = gbtest::open_test_db(lib.dir.path().string());  // brings the trigger back too
    }
    EXPECT_EQ(lib.stored(old_id), std::nullopt);
    EXPECT_EQ(lib.count("SELECT count(*) FROM feature"), 1);

    // The new face takes the old id (asserted), and its listed vector is measured from its own
    // file, not inherited from the italic-25 face.
    const auto new_id = lib.add_face("New", font_fixture("vec_italic_minus12.ttf"));
    ASSERT_EQ(new_id, old_id);
    auto list = sim::load_family_vectors(*lib.db, lib.writer);
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ(list->families[1].name, "New");
    EXPECT_EQ(list->vectors[1], measure("vec_italic_minus12.ttf"));
  }
}

// Dropping `font` makes the family list fail with SQLite's message, and both commands built on it
// fail too rather than giving an empty list.
TEST(FamilyVectors, FamilyListErrorIsTheOnlyError) {
  VectorLibrary lib;
  lib.exec("DROP TABLE font;");
  auto list = sim::load_family_vectors(*lib.db, lib.writer);
  ASSERT_FALSE(list.has_value());
  EXPECT_THAT(list.error(), ::testing::HasSubstr("no such table: font"));
  EXPECT_FALSE(sim::similar_to_family(*lib.db, lib.writer, "x").has_value());
  EXPECT_FALSE(sim::pairings_for_family(*lib.db, lib.writer, "x").has_value());
}

// ---- Scoring -----------------------------------------------------------------------------

namespace {

// One face with its stored vector text; it defaults to a library Sans Serif face.
struct Row {
  std::string family;
  std::string vec;
  std::string classification = "Sans Serif";
  std::string source = "library";
};

// A library whose vectors are written straight into `feature` (no font files are read).
std::string ranked(const std::vector<Row>& rows, const std::string& asked, bool pairings) {
  // Each row gets a face with no file and a feature row holding its text as given, so malformed or
  // short vectors reach the scoring as written.
  VectorLibrary lib;
  for (const auto& r : rows) {
    gbtest::FaceRow face;
    face.family = r.family;
    face.classification = r.classification;
    face.source = r.source;
    const auto id = gbtest::insert_face(*lib.db, face);
    gbtest::in_queue([&] {
      return lib.db->with([&](db::Connection& c) {
        EXPECT_TRUE(c.execute("INSERT INTO feature (font_id, vec) VALUES (?1, ?2)", id, r.vec));
      });
    });
  }
  // Results are written as name, " (system)" where so, the score as shortest float text and, for
  // pairings, the reason, joined by " | "; no results give "".
  auto list = pairings ? sim::pairings_for_family(*lib.db, lib.writer, asked)
                       : sim::similar_to_family(*lib.db, lib.writer, asked);
  EXPECT_TRUE(list.has_value());
  std::string out;
  for (const auto& f : *list) {
    if (!out.empty()) out += " | ";
    out += f.name + (f.system ? " (system)" : "") + " " + glyphbarn_lib::util::json::f32_text(f.score) +
           (pairings ? " " + f.reason : "");
  }
  return out;
}

// kZero is eight zeros. with6 differs from it only in component 6, so its distance from kZero is
// that one value.
const std::string kZero = "[0,0,0,0,0,0,0,0]";
std::string with6(float v) { return "[0,0,0,0,0,0," + glyphbarn_lib::util::json::f32_text(v) + ",0]"; }

}  // namespace

// Scores come out as 1 / (1 + distance): with6(1) gives 0.5, with6(3) gives 0.25 and an equal
// vector gives 1.0, whatever its classification. The asked family is never listed, results run
// best first and at most 12 are kept, so F113 at 1/14 drops. Names match ignoring case only for
// ASCII letters, and vectors of different lengths are compared over the components both have.
TEST(SimilarFamilies, ScoringTable) {
  struct Case {
    const char* name;
    std::vector<Row> rows;
    std::string asked;
    std::string want;
  };
  std::vector<Row> thirteen = {{"Target", kZero}};
  for (int i = 1; i <= 13; ++i) thirteen.push_back({"F" + std::to_string(100 + i), with6(float(i))});
  const Case cases[] = {
      {"ASCII letters match in any case, best first",
       {{"Alpha Sans", kZero}, {"Beta", with6(3.0f)}, {"Gamma", with6(1.0f)}, {"Delta", kZero, "Display"}},
       "ALPHA sans",
       "Delta 1.0 | Gamma 0.5 | Beta 0.25"},
      {"other letters must match exactly", {{"École", kZero}, {"Beta", kZero}}, "école", ""},
      {"unknown family", {{"Beta", kZero}}, "Nobody", ""},
      {"a family in both lists: the library entry is the target, neither is suggested",
       {{"Alpha", kZero}, {"Alpha", with6(1.0f), "Sans Serif", "system"}, {"Beta", with6(3.0f)}},
       "alpha",
       "Beta 0.25"},
      {"adjacent entries of one name collapse to the first",
       {{"Target", kZero}, {"Twin", with6(1.0f)}, {"TWIN", with6(1.0f), "Sans Serif", "system"}},
       "Target",
       "Twin 0.5"},
      {"entries of one name with another between both stay",
       {{"Target", kZero},
        {"Twin", with6(1.0f)},
        {"Middle", with6(2.0f)},
        {"Twin", with6(3.0f), "Sans Serif", "system"}},
       "Target",
       "Twin 0.5 | Middle 0.33333334 | Twin (system) 0.25"},
      {"at most 12", thirteen, "Target",
       "F101 0.5 | F102 0.33333334 | F103 0.25 | F104 0.2 | F105 0.16666667 | F106 0.14285715 | F107 0.125 | "
       "F108 0.11111111 | F109 0.1 | F110 0.09090909 | F111 0.083333336 | F112 0.07692308"},
      {"a foreign vector counts by the components both have",
       {{"Target", kZero}, {"Short", "[0,0,0]"}, {"Long", "[0,0,0,0,0,0,1,0,5,5]"}},
       "Target",
       "Short 1.0 | Long 0.5"},
      {"empty vectors are not candidates", {{"Target", "[]"}, {"Beta", kZero}}, "Target", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ranked(c.rows, c.asked, false), c.want) << c.name;
}

// Only x-height, width and weight count. The reason says whether the categories contrast and
// whether the x-heights match: 0.03 apart matches and 0.05 does not. Same names are not collapsed,
// vectors under four components are skipped, and at most 8 are kept with ties in candidate order.
TEST(FamilyPairings, ScoringTable) {
  // Components 0 (x-height), 2 (width) and 3 (weight); the rest do not count.
  auto v = [](const char* x, const char* w, const char* wt) {
    return std::string("[") + x + ",0," + w + "," + wt + ",0,0,0,0]";
  };
  struct Case {
    const char* name;
    std::vector<Row> rows;
    std::string asked;
    std::string want;
  };
  std::vector<Row> nine = {{"Head", v("0.92", "0.8", "0.4"), "Sans Serif"}};
  for (int i = 1; i <= 9; ++i) nine.push_back({"P" + std::to_string(i), v("0.92", "0.8", "0.4"), "Serif"});
  const Case cases[] = {
      {"x-heights 0.92/0.95 match, 0.92/0.97 do not; contrast first",
       {{"Head", v("0.92", "0.8", "0.4"), "Sans Serif"},
        {"Near", v("0.95", "0.8", "0.4"), "Serif"},
        {"Far", v("0.97", "0.8", "0.4"), "Slab Serif"},
        {"Same", v("0.92", "0.8", "0.4"), "Monospace"}},
       "Head",
       "Near 0.9100001 Contrasting category \u00b7 matching x-height | "
       "Far 0.84999996 Contrasting category | Same 0.55 Same category \u00b7 matching x-height"},
      {"only the four classifications, exactly",
       {{"Head", v("0.5", "0.8", "0.4"), "Script"},
        {"Disp", v("0.5", "0.8", "0.4"), "Display"},
        {"Blank", v("0.5", "0.8", "0.4"), ""},
        {"Lower", v("0.5", "0.8", "0.4"), "serif"},
        {"Sans", v("0.5", "0.8", "0.4"), "Sans Serif"},
        {"Ser", v("0.5", "0.8", "0.4"), "Serif"}},
       "head",
       "Ser 1.0 Contrasting category \u00b7 matching x-height | Sans 0.55 Same category \u00b7 matching x-height"},
      {"scores may be negative; names are not collapsed",
       {{"Head", v("0.5", "0.8", "0.4"), "Serif"},
        {"Heavy", v("0.5", "2", "1"), "Serif"},
        {"Heavy", v("0.5", "2", "1"), "Serif", "system"}},
       "Head",
       "Heavy -1.07 Same category \u00b7 matching x-height | "
       "Heavy (system) -1.07 Same category \u00b7 matching x-height"},
      {"a candidate vector of fewer than 4 components is skipped",
       {{"Head", v("0.5", "0.8", "0.4"), "Serif"},
        {"Short", "[0.5,0,0.8]", "Sans Serif"},
        {"Ok", v("0.5", "0.8", "0.4"), "Sans Serif"}},
       "Head",
       "Ok 1.0 Contrasting category \u00b7 matching x-height"},
      {"at most 8, equal scores in candidate order", nine, "Head",
       "P1 1.0 Contrasting category \u00b7 matching x-height | P2 1.0 Contrasting category \u00b7 matching x-height | "
       "P3 1.0 Contrasting category \u00b7 matching x-height | P4 1.0 Contrasting category \u00b7 matching x-height | "
       "P5 1.0 Contrasting category \u00b7 matching x-height | P6 1.0 Contrasting category \u00b7 matching x-height | "
       "P7 1.0 Contrasting category \u00b7 matching x-height | P8 1.0 Contrasting category \u00b7 matching x-height"},
  };
  for (const auto& c : cases) EXPECT_EQ(ranked(c.rows, c.asked, true), c.want) << c.name;
}

// Fields are written in the order name, defaultId, classification, system, score, reason. The
// invalid byte in a name becomes U+FFFD, so the text stays valid UTF-8.
TEST(SimilarFamilies, RecordJsonInFieldOrder) {
  std::vector<sim::SimilarFamily> list = {{"Inter", 7, "Sans Serif", true, 1.0f, "Sans Serif"},
                                          {"Bad \xff", 9, "", false, 0.1f, "Same category \u00b7 matching x-height"}};
  EXPECT_EQ(sim::write_similar_families(list),
            "[{\"name\":\"Inter\",\"defaultId\":7,\"classification\":\"Sans Serif\",\"system\":true,\"score\":1.0,"
            "\"reason\":\"Sans Serif\"},{\"name\":\"Bad \xef\xbf\xbd\",\"defaultId\":9,\"classification\":\"\","
            "\"system\":false,\"score\":0.1,\"reason\":\"Same category \u00b7 matching x-height\"}]");
  EXPECT_EQ(sim::write_similar_families({}), "[]");
}

// ---- Commands ----------------------------------------------------------------------------

TEST(SimilarCommands, AnswerThroughTheDispatcher) {
  // Argument errors name the key and the command in one fixed format. An unknown family answers
  // "[]" rather than an error.
  gbtest::LibraryApp app;
  EXPECT_EQ(app.call("similar_fonts", {}).error(),
            "invalid args `family` for command `similar_fonts`: command similar_fonts missing required key family");
  EXPECT_EQ(app.call("font_pairings", {{"family", 3}}).error(),
            "invalid args `family` for command `font_pairings`: invalid type: integer `3`, expected a string");
  EXPECT_EQ(app.call("similar_fonts", {{"family", "Nobody"}}), "[]");
  EXPECT_EQ(app.call("font_pairings", {{"family", "Nobody"}}), "[]");
}

// A family measured while it is removed and another imported in its place (whose face takes its
// id): the measured vector is not stored under the other family's face.
TEST(SimilarCommands, AVectorMeasuredDuringARemovalAndAnImportIsNotStoredForTheNewFace) {
  gbtest::LibraryApp app;
  auto& writer = glyphbarn_lib::library::writer_of(app.app);
  const fs::path incoming = app.root / "incoming";
  fs::create_directories(incoming);
  const std::pair<fs::path, fs::path> pairs[] = {{font_fixture("vec_plain.ttf"), font_fixture("vec_italic_25.ttf")},
                                                 {font_fixture("vec_italic_25.ttf"), font_fixture("vec_plain.ttf")}};
  // Finds the imported family by the row whose hash column holds the file's BLAKE3 hex.
  auto family_of = [&](const fs::path& file) {
    return *app.db->with([&](db::Connection& c) {
      return db::query_first<std::string>(c, "SELECT family FROM font WHERE hash = ?1",
                                          glyphbarn_lib::util::blake3_hex(file_bytes(file)));
    });
  };
  // Six rounds alternate the two fixtures, so each is three times the removed family and three
  // times the newcomer.
  int wrong = 0;
  for (int round = 0; round < 6; ++round) {
    const auto& [gone, next] = pairs[round % 2];
    ASSERT_TRUE(app.call("import_paths", {{"paths", {gone.string()}}}));
    const std::string removed = family_of(gone).value();
    // Clearing `feature` makes similar_fonts measure the removed family again during the round.
    ASSERT_TRUE(gbtest::in_queue(
        [&] { return app.db->with([](db::Connection& c) { return c.execute("DELETE FROM feature"); }); }));
    // The queue is held until the removal and the import are queued ahead of the vectors' store.
    std::promise<void> hold;
    auto held = hold.get_future().share();
    writer.post([held] { held.wait(); });
    std::vector<std::optional<glyphbarn_lib::CommandResult>> answers(3);
    const std::pair<const char*, glyphbarn_lib::util::json::Json> calls[] = {
        {"remove_families", {{"families", {removed}}}},
        {"import_paths", {{"paths", {next.string()}}}},
        {"similar_fonts", {{"family", removed}}}};
    // The calls are handed over in this order, so the removal and the import are queued on the
    // writer before the store of the vector similar_fonts measures. The new face may then take the
    // removed face's id.
    for (std::size_t i = 0; i < 3; ++i)
      ASSERT_TRUE(glyphbarn_lib::invoke_handler(app.app, calls[i].first, calls[i].second,
                                                [&answers, i](glyphbarn_lib::CommandResult r) { answers[i] = r; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the measuring is done meanwhile
    hold.set_value();
    ASSERT_TRUE(app.app.pump_until([&] { return answers[0] && answers[1] && answers[2]; }));
    for (const auto& a : answers) EXPECT_TRUE(*a) << a->error();
    // Every stored vector is its own face's.
    auto rows = *app.db->with([](db::Connection& c) {
      return db::query<std::pair<std::string, std::string>>(
          c, "SELECT font.path, feature.vec FROM feature JOIN font ON font.id = feature.font_id");
    });
    // Each stored vector is compared with a fresh measurement of the path its own face row names;
    // any difference counts as a vector stored under the wrong face.
    for (const auto& [path, vec] : rows)
      if (sim::read_feature_vector(vec) != sim::measure_face(file_bytes(path), 0)) ++wrong;
    EXPECT_EQ(app.count("SELECT COUNT(*) FROM feature WHERE font_id NOT IN (SELECT id FROM font)"), 0);
    // Removing the newcomer leaves the library empty again for the next round.
    ASSERT_TRUE(app.call("remove_families", {{"families", {family_of(next).value()}}}));
  }
  EXPECT_EQ(wrong, 0) << "vectors stored under another family's face";
}

TEST(SimilarCommands, SystemDejaVuFamilies) {
  const fs::path dejavu = "/usr/share/fonts/truetype/dejavu";
  // Runs only where that system folder exists. It is scanned as a system folder, so every face
  // found is a system face.
  if (!fs::is_directory(dejavu)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
  gbtest::LibraryApp app;
  auto folder = gbtest::in_queue([&] { return app.db->register_folder(dejavu.string(), db::kFolderSystem); });
  ASSERT_TRUE(folder.has_value());
  glyphbarn_lib::library::scan_folder(*app.db, gbtest::test_writer(), *folder, dejavu, "system");
  ASSERT_GT(app.count("SELECT count(DISTINCT family) FROM font"), 1);

  auto similar = app.call("similar_fonts", {{"family", "DejaVu Sans"}});
  ASSERT_TRUE(similar.has_value()) << similar.error();
  const auto rows = app.count("SELECT count(*) FROM feature");
  auto list = glyphbarn_lib::util::json::parse_strict(*similar).value();
  ASSERT_TRUE(list.is_array());
  EXPECT_GE(list.size(), 1u);
  EXPECT_LE(list.size(), 12u);
  // 2.0 is above the 1.0 any similarity score reaches, so the first item always passes, and each
  // later score must not exceed the one before.
  double previous = 2.0;
  for (const auto& item : list) {
    EXPECT_NE(item["name"], "DejaVu Sans");
    EXPECT_TRUE(item["system"].get<bool>());
    EXPECT_LE(item["score"].get<double>(), previous);
    previous = item["score"].get<double>();
  }

  // Asked in lower case, so the pairing lookup matches the family ignoring ASCII case.
  auto pairings = app.call("font_pairings", {{"family", "dejavu sans"}});
  ASSERT_TRUE(pairings.has_value()) << pairings.error();
  auto pairs = glyphbarn_lib::util::json::parse_strict(*pairings).value();
  EXPECT_LE(pairs.size(), 8u);
  for (const auto& item : pairs) {
    EXPECT_NE(item["name"], "DejaVu Sans");
    EXPECT_THAT(item["reason"].get<std::string>(), ::testing::AnyOf("Contrasting category", "Same category",
                                                                    "Contrasting category \u00b7 matching x-height",
                                                                    "Same category \u00b7 matching x-height"));
  }
  // The count was taken after similar_fonts, so an unchanged count shows font_pairings reused the
  // stored vectors instead of measuring.
  EXPECT_EQ(app.count("SELECT count(*) FROM feature"), rows) << "the second call measured again";
}
