#pragma once
// Removing whole families: their face rows, their collection and tag links, the active files
// withdrawn and the files the program stores deleted.
//
// A removal runs in parts, each a short body of the writer's queue, so that what is received
// meanwhile waits for one part, not for the whole removal. A part ends at a family's edge (a
// family with more faces than a part holds is a part of its own) and deletes its families' rows
// and links in one transaction: whatever stops the program, each family is whole or gone.
//
// begin_family_removal runs at the removal's place in the queue and decides what goes: the face
// rows and links the families have then (any letter case; system faces stay). The removal holds
// them: for what is received later they are gone already (an import of the same file stores it
// again, a link made again stays), and a held row that anything else deletes is held no
// more, so a row written later under the same id is never taken for it. Holds live in temporary
// tables of the write connection and end with it.
//
// The files a part leaves without a row are noted in the library (table removed_file) in the
// part's transaction, then deleted where the program stores files; the note goes once they are.
// A start finds the notes of a part that was stopped in between and deletes those files before
// its scan, so it never brings a removed family back in part.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"

namespace glyphbarn_lib {
class AppHandle;
}

namespace glyphbarn_lib::library {

// Faces a part deletes at most, unless one family has more.
inline constexpr std::size_t kRemovalPartFaces = 100;

struct FamilyRemoval {
  struct Link {
    std::int64_t group = 0;
    std::string family;  // as stored
  };
  struct Family {
    std::string key;                      // the family's name in ASCII lower case
    std::vector<std::int64_t> faces;      // face row ids read at the removal's place
    std::vector<Link> collections, tags;  // its collection and tag links read there
  };
  std::int64_t serial = 0;       // names its holds
  std::vector<Family> families;  // in the order of their files
  std::size_t next = 0;          // the first family no part has removed yet
  bool done() const { return next >= families.size(); }
};

// In the queue: reads and holds what goes, and notes the removal for staged work received
// before it. A database error's text, and then nothing is held.
std::expected<FamilyRemoval, std::string> begin_family_removal(AppHandle& app,
                                                               const std::vector<std::string>& families);

// In the queue: the next part. Deletes its families' held rows and links and clears the active
// flag of their active files (a collection file's faces that stay included) in one transaction,
// then withdraws those files from the font manager and deletes the files no row uses any more.
// On failure nothing of the part changed and the rest of the removal is given up (its holds end).
std::expected<void, std::string> remove_family_part(AppHandle& app, FamilyRemoval& removal);

// Whether face `id` is held by a removal received earlier (for later work it is gone).
bool held_for_removal(db::Connection& c, std::int64_t id);

// In the queue, after a link (`table`, `group`, `family` as stored) was made: a link made again
// is no longer a removal's to delete. The holds released (0 or 1).
db::Result<std::int64_t> release_link_hold(db::Connection& c, std::string_view table, std::int64_t group,
                                           std::string_view family);

// In the queue, at start before the scan: deletes the stored files that a stopped removal left
// noted, unless a row uses them again, and forgets the notes. The number of notes.
std::size_t finish_removed_files(AppHandle& app);

}  // namespace glyphbarn_lib::library
