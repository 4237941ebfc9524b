/*
 * Tests for collections, tags, smart filters, renames, licence records and a family's faces, each
 * run against a fresh test database that the LibraryDb fixture opens in its own temporary folder.
 * Every call that changes the database is wrapped in gbtest::in_queue and its result returned,
 * while list and load calls are made directly. Most tests make groups or faces first and then read
 * them back, so the asserts in one test depend on the steps before them. Errors come back as the
 * text of a std::expected and are compared word for word.
 */
#include <gtest/gtest.h>

#include "library/faces.h"
#include "library/groups.h"
#include "library/license.h"
#include "support/library_rows.h"
#include "support/test_app.h"
#include "support/writer_queue.h"
#include "util/json.h"

using namespace glyphbarn_lib;
using library::License;
using library::Rules;

namespace {
// Each test gets its own temporary folder and a database opened in it.
class LibraryDb : public ::testing::Test {
 protected:
  // Declared before db, so the folder is created first and destroyed only after the database is
  // released.
  gbtest::TempDir dir;
  std::shared_ptr<db::Db> db = gbtest::open_test_db(dir.path().string());
};
}  // namespace

TEST_F(LibraryDb, GroupsCreateListLinkAndDelete) {
  // The name is given with spaces on both sides; the list below expects it trimmed to "Beta".
  auto beta = gbtest::in_queue([&] { return library::insert_group(*db, "collection", "  Beta  ", std::nullopt, 5); });
  auto alpha =
      gbtest::in_queue([&] { return library::insert_group(*db, "collection", "alpha", std::string("#fff"), 5); });
  auto gamma = gbtest::in_queue([&] { return library::insert_group(*db, "collection", "gamma", std::nullopt, 5); });
  auto tag = gbtest::in_queue([&] { return library::insert_group(*db, "tag", "Warm", std::nullopt, 5); });
  ASSERT_TRUE(beta && alpha && gamma && tag);

  // The same family is named twice in one call, yet the count below is 1, so a repeat within one
  // call links once.
  ASSERT_TRUE(gbtest::in_queue([&] {
    return library::link_families(*db, "collection", *beta, {"Inter", "Inter"}, true);
  }));
  auto groups = library::list_groups(*db, "collection");
  ASSERT_TRUE(groups);
  // Three, not four: the tag is a different kind and is not listed with the collections.
  ASSERT_EQ(groups->size(), 3u);
  EXPECT_EQ((*groups)[0].name, "alpha");
  EXPECT_EQ((*groups)[1].name, "Beta");  // trimmed, ordered without regard to case
  EXPECT_EQ((*groups)[1].count, 1u);
  EXPECT_FALSE((*groups)[0].color);  // collections never have a colour
  // The summary's keys come in the order id, name, color, count, and a missing colour is written
  // as null.
  EXPECT_EQ(util::json::dump(library::group_summary_json((*groups)[1])),
            R"({"id":)" + std::to_string(*beta) + R"(,"name":"Beta","color":null,"count":1})");

  // "inter" differs in case from the "Inter" linked above and becomes a second link, so the count
  // is 2; load_memberships with "INTER" finds both rows, so the lookup ignores case while each
  // spelling keeps its own link.
  ASSERT_TRUE(gbtest::in_queue([&] { return library::link_families(*db, "collection", *beta, {"inter"}, true); }));
  EXPECT_EQ((*library::list_groups(*db, "collection"))[1].count, 2u);
  EXPECT_EQ(*library::load_memberships(*db, "collection", "INTER"), (std::vector<std::int64_t>{*beta, *beta}));
  // One unlink by "INTER" removes both spellings, taking the count from 2 to 0.
  ASSERT_TRUE(gbtest::in_queue([&] { return library::link_families(*db, "collection", *beta, {"INTER"}, false); }));
  EXPECT_EQ((*library::list_groups(*db, "collection"))[1].count, 0u);

  auto tags = library::list_groups(*db, "tag");
  ASSERT_TRUE(tags);
  // The tag was made with no colour and is listed with the colour shown.
  EXPECT_EQ((*tags)[0].color, "#8e8e93");
  ASSERT_TRUE(gbtest::in_queue([&] { return library::link_families(*db, "tag", *tag, {"Inter"}, true); }));
  // The tag is linked just before it is deleted, so the empty result below shows that deleting a
  // group also drops its links.
  ASSERT_TRUE(gbtest::in_queue([&] { return library::delete_group(*db, "tag", *tag); }));
  EXPECT_TRUE(library::load_memberships(*db, "tag", "Inter")->empty());
  EXPECT_TRUE(gbtest::in_queue([&] { return library::delete_group(*db, "smart", 999); }));  // unknown id is no error

  // A group that is gone (never made, or deleted before the link arrived) is named in words.
  auto missing = gbtest::in_queue([&] { return library::link_families(*db, "collection", 999, {"X"}, true); });
  // 999 was never made, so the link fails with the text below instead of succeeding silently.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "That collection or tag no longer exists.");
  ASSERT_TRUE(gbtest::in_queue([&] { return library::delete_group(*db, "collection", *gamma); }));
  // gamma and the tag have both been deleted by now, and both kinds answer with the same text.
  for (const char* kind : {"collection", "tag"}) {
    auto gone = gbtest::in_queue(
        [&] { return library::link_families(*db, kind, kind == std::string("tag") ? *tag : *gamma, {"Y"}, true); });
    ASSERT_FALSE(gone) << kind;
    EXPECT_EQ(gone.error(), "That collection or tag no longer exists.") << kind;
  }
  EXPECT_TRUE(gbtest::in_queue(
      [&] { return library::link_families(*db, "collection", *gamma, {"Y"}, false); }));  // unlinking finds nothing
}

TEST_F(LibraryDb, KindsAndNamesAreChecked) {
  struct Case {
    std::string error;
    std::function<std::string()> call;
  };
  // 200 bytes is the largest name allowed for ASCII and 201 the smallest refused.
  std::string long200(200, 'x'), long201(201, 'x');
  std::string wide200;
  for (int i = 0; i < 200; ++i) wide200 += "\xF0\x9F\x98\x80";  // 200 four-byte characters
  // The limit counts characters, not bytes: this name is 800 bytes long and is still accepted.
  EXPECT_TRUE(gbtest::in_queue([&] { return library::insert_group(*db, "tag", wide200, std::nullopt, 0); }));
  EXPECT_TRUE(gbtest::in_queue([&] { return library::insert_group(*db, "tag", long200, std::nullopt, 0); }));
  const std::pair<std::string, std::expected<std::int64_t, std::string>> results[] = {
      {"unknown group kind smart",
       gbtest::in_queue([&] { return library::insert_group(*db, "smart", "a", std::nullopt, 0); })},
      {"unknown group kind Tag",
       gbtest::in_queue([&] { return library::insert_group(*db, "Tag", "a", std::nullopt, 0); })},
      {"Name must be 1\u2013200 characters",
       gbtest::in_queue([&] { return library::insert_group(*db, "tag", long201, std::nullopt, 0); })},
      {"Name must be 1\u2013200 characters",
       gbtest::in_queue([&] { return library::insert_group(*db, "tag", " \u3000\t", std::nullopt, 0); })},
      {"Name must be 1\u2013200 characters",
       gbtest::in_queue([&] { return library::insert_group(*db, "bogus", "", std::nullopt, 0); })},
  };
  for (const auto& [error, result] : results) {
    ASSERT_FALSE(result) << error;
    EXPECT_EQ(result.error(), error);
  }
  // Listing checks the kind too, with the same text as inserting.
  EXPECT_EQ(library::list_groups(*db, "smart").error(), "unknown group kind smart");
  EXPECT_EQ(gbtest::in_queue([&] { return library::delete_group(*db, "folder", 1); }).error(),
            "unknown group kind folder");
  // With an empty name the bad kind is not reached; only a good name lets the kind error through.
  EXPECT_EQ(gbtest::in_queue([&] { return library::rename_item(*db, "bogus", 1, ""); }).error(),
            "Name must be 1\u2013200 characters");
  EXPECT_EQ(gbtest::in_queue([&] { return library::rename_item(*db, "bogus", 1, "ok"); }).error(),
            "unknown group kind bogus");
}

TEST_F(LibraryDb, RenameItemChecksTheNameBeforeTheKind) {
  auto tag = gbtest::in_queue([&] { return library::insert_group(*db, "tag", "Old", std::nullopt, 0); });
  ASSERT_TRUE(tag);
  std::string e200, e201;
  // Each é is two bytes, so e200 is within the 200-character limit and e201 is one character over.
  for (int i = 0; i < 200; ++i) e200 += "\u00e9";  // 400 bytes
  e201 = e200 + "\u00e9";
  const std::string name_error = "Name must be 1\u2013200 characters";
  struct Case {
    std::string kind;
    std::int64_t id;
    std::string name;
    std::string error;   // empty: succeeds
    std::string stored;  // the tag's name afterwards
  } cases[] = {
      {"Collection", *tag, "New", "unknown group kind Collection", "Old"},
      {"group", *tag, "", name_error, "Old"},
      {"group", *tag, " \u00a0", name_error, "Old"},
      {"tag", *tag, e201, name_error, "Old"},
      {"tag", *tag, e200, "", e200},
      {"tag", *tag, "\u3000Brand\u00a0 ", "", "Brand"},
      {"tag", 999, "Elsewhere", "", "Brand"},  // no such tag: nothing changes, no error
  };
  // The cases run in order on one tag, so what is stored carries over: e200 is stored, then
  // replaced by "Brand", and the 999 case expects "Brand" unchanged.
  for (const auto& c : cases) {
    auto r = gbtest::in_queue([&] { return library::rename_item(*db, c.kind, c.id, c.name); });
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.kind << " " << c.name << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.kind << " " << c.name;
      EXPECT_EQ(r.error(), c.error);
    }
    auto tags = library::list_groups(*db, "tag");
    // A rename that fails or finds no row must leave exactly one tag with its earlier name.
    ASSERT_TRUE(tags && tags->size() == 1u);
    EXPECT_EQ((*tags)[0].name, c.stored) << c.kind << " " << c.name;
  }
}

TEST_F(LibraryDb, RenameFolderAndSmartFilters) {
  auto folder = gbtest::in_queue([&] { return db->register_folder("/tmp/x", "user"); });
  ASSERT_TRUE(folder);
  // Folders are renamed through the same call as groups, and the name is trimmed to "Mine".
  ASSERT_TRUE(gbtest::in_queue([&] { return library::rename_item(*db, "folder", *folder, "  Mine "); }));
  EXPECT_EQ((*db->list_folders(std::nullopt))[0].name, "Mine");

  Rules rules{"any", {{"name", "contains", "x"}}};
  auto id = gbtest::in_queue([&] { return library::save_smart_filter(*db, std::nullopt, " b ", rules); });
  ASSERT_TRUE(id);
  // Saving under an unknown id answers that id but adds no row, since the list below holds only
  // the two filters.
  EXPECT_EQ(gbtest::in_queue([&] { return library::save_smart_filter(*db, 12345, "a", rules); }),
            12345);  // unknown id answered
  // A row written straight to the table with rules that are not valid JSON.
  gbtest::in_queue([&] {
    return db->with(
        [](db::Connection& c) { (void)c.execute("INSERT INTO smart_filter (name, rules) VALUES ('A', '{')"); });
  });
  auto list = library::smart_filters(*db);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].name, "A");
  // Unreadable rules come back as match "all" with no conditions, so the list still loads.
  EXPECT_EQ(util::json::dump(library::rules_json((*list)[0].rules)), R"({"match":"all","conditions":[]})");
  EXPECT_EQ((*list)[1].name, "b");
  EXPECT_EQ((*list)[1].rules, rules);

  // 51 conditions, one over the limit named in the error below.
  Rules many{"all", std::vector<library::Condition>(51, {"name", "contains", "x"})};
  EXPECT_EQ(gbtest::in_queue([&] { return library::save_smart_filter(*db, std::nullopt, "ok", many); }).error(),
            "A smart filter can have at most 50 conditions");
  // An empty name with too many conditions gets the name error, so the name is checked first.
  EXPECT_EQ(gbtest::in_queue([&] { return library::save_smart_filter(*db, std::nullopt, "", many); }).error(),
            "Name must be 1\u2013200 characters");
}

TEST_F(LibraryDb, LinkGroupEmitsChangeNoticeOnlyOnSuccess) {
  gbtest::TestApp app;
  auto id = gbtest::in_queue([&] { return library::insert_group(*db, "collection", "c", std::nullopt, 0); });
  // Linking an empty list of families still succeeds and sends one change notice.
  ASSERT_TRUE(gbtest::in_queue([&] { return library::link_group_families(app, *db, "collection", *id, {}, true); }));
  EXPECT_EQ(app.events_named("fonts://changed").size(), 1u);
  // The link to an unknown group fails, and the notice count below stays at 1.
  EXPECT_FALSE(
      gbtest::in_queue([&] { return library::link_group_families(app, *db, "collection", 999, {"A"}, true); }));
  EXPECT_EQ(app.events_named("fonts://changed").size(), 1u);
}

TEST_F(LibraryDb, LicenceRecordsAndStatus) {
  // A face from the google source with no embedded licence text.
  gbtest::insert_face(*db, {.family = "Goog", .source = "google", .license = ""});
  gbtest::insert_face(*db, {.family = "Two", .license = "A"});
  gbtest::insert_face(*db, {.family = "Two", .license = "B"});
  gbtest::insert_face(*db, {.family = "Two", .license = ""});

  // The lookup in lower case still finds "Goog"; with no record stored, the status is "open".
  auto goog = library::load_license_info(*db, "goog");
  ASSERT_TRUE(goog);
  EXPECT_EQ(goog->status, "open");
  EXPECT_FALSE(goog->record);
  // Of the three faces with texts "A", "B" and empty, the embedded text reported is "B".
  EXPECT_EQ(library::load_license_info(*db, "Two")->embedded, "B");
  auto none = library::load_license_info(*db, "Nobody");
  EXPECT_EQ(none->status, "unknown");
  EXPECT_EQ(none->embedded, "");

  // 20000 characters of notes is the most that is accepted.
  License l{.kind = "Desktop", .web = true, .seats = 3, .notes = std::string(20000, 'n')};
  ASSERT_TRUE(gbtest::in_queue([&] { return library::store_license(*db, "Goog", l); }));
  auto stored = library::load_license_info(*db, "GOOG");
  EXPECT_EQ(stored->status, "licensed");
  EXPECT_EQ(stored->record, l);
  l.notes += "n";
  // One character more is refused, and the read below shows that the earlier record keeps its
  // 20000 characters.
  EXPECT_EQ(gbtest::in_queue([&] { return library::store_license(*db, "Goog", l); }).error(),
            "License fields are too long.");
  EXPECT_EQ(library::load_license_info(*db, "Goog")->record->notes.size(), 20000u);
  // Storing no record deletes it, and deleting again also succeeds; the status then goes back to
  // "open".
  ASSERT_TRUE(gbtest::in_queue([&] { return library::store_license(*db, "Goog", std::nullopt); }));
  ASSERT_TRUE(
      gbtest::in_queue([&] { return library::store_license(*db, "Goog", std::nullopt); }));  // deleting nothing is fine
  EXPECT_EQ(library::load_license_info(*db, "Goog")->status, "open");
}

TEST(LicenceReader, ObjectArrayAndDefaults) {
  // The unknown key "extra" is ignored.
  auto rec = library::read_license(R"({"kind":"Web","seats":2,"extra":true})");
  ASSERT_TRUE(rec);
  EXPECT_FALSE(rec->desktop);  // absent means false, not the column default
  EXPECT_EQ(rec->seats, 2u);
  // The array form is read by position; its 11th element becomes the notes.
  auto arr = library::read_license(R"(["k",true,false,true,1,"v","u","i","p","e","n"])");
  ASSERT_TRUE(arr);
  EXPECT_TRUE(arr->app);
  EXPECT_EQ(arr->notes, "n");
  // Wrong types, a negative or fractional seat count, a repeated key, a bare string and a
  // 12-element array, one more than the 11 read above, are all refused.
  const char* bad[] = {R"({"kind":1})",    R"({"seats":-1})",
                       R"({"seats":1.5})", R"({"kind":"a","kind":"b"})",
                       R"("x")",           R"([1,2,3,4,5,6,7,8,9,10,11,12])"};
  for (const char* text : bad) EXPECT_FALSE(library::read_license(text)) << text;
}

TEST_F(LibraryDb, FamilyFacesOrderAndJsonColumns) {
  gbtest::insert_face(*db, {.family = "Inter", .style = "Bold", .weight = 700, .scripts = "[]"});
  // "[" is not valid JSON, so this face's scripts read back as null, while "[]" gives an empty
  // array.
  gbtest::insert_face(*db, {.family = "Inter", .style = "Regular", .scripts = "["});
  gbtest::insert_face(*db, {.family = "Inter",
                            .style = "Condensed",
                            .width = 75,
                            .axes = R"([{"tag":"wght","min":100.0,"default":400.0,"max":900.0}])"});
  // The same family in capitals from the system source; it is left out of the results when the
  // flag is false.
  gbtest::insert_face(*db, {.family = "INTER", .style = "System", .source = "system"});
  // The three faces come back as the width-75 Condensed, then Regular, then the weight-700 Bold.
  auto faces = library::family_styles(*db, "inter", false);
  ASSERT_TRUE(faces) << faces.error();
  ASSERT_EQ(faces->size(), 3u);
  EXPECT_EQ((*faces)[0].style, "Condensed");
  EXPECT_EQ((*faces)[1].style, "Regular");
  EXPECT_EQ((*faces)[2].style, "Bold");
  EXPECT_TRUE((*faces)[1].scripts.is_null());
  EXPECT_TRUE((*faces)[2].scripts.is_array());
  auto json = library::face_info_json((*faces)[0]);
  EXPECT_EQ(util::json::dump(json["axes"]), R"([{"tag":"wght","min":100.0,"default":400.0,"max":900.0}])");
  // A face's JSON has 28 keys, and "id" comes first.
  EXPECT_EQ(json.size(), 28u);
  EXPECT_EQ(json.begin().key(), "id");
  // With the flag true, only one face of the family is returned.
  EXPECT_EQ(library::family_styles(*db, "Inter", true)->size(), 1u);
  // An unknown family gives an empty list, not an error.
  EXPECT_TRUE(library::family_styles(*db, "Nobody", false)->empty());

  gbtest::insert_face(*db, {.family = "Ärger"});
  EXPECT_TRUE(library::family_styles(*db, "ärger", false)->empty());  // SQLite lower is ASCII only
}
