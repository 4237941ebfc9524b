#pragma once
// Removing whole families from the library.
#include <expected>
#include <string>
#include <vector>

#include "core/command_args.h"

namespace glyphbarn_lib::db {
class Db;
}

namespace glyphbarn_lib::commands {

// Under one hold of the database lock: the distinct non-system file paths of the families'
// faces, then their face rows (system faces stay) and group links deleted family by family.
// Answers the collected paths that no remaining row uses, which alone may be deleted from disk.
std::expected<std::vector<std::string>, std::string> delete_family_rows(db::Db& db,
                                                                        const std::vector<std::string>& families);

CommandResult remove_families_command(CommandCall& call);  // families

}  // namespace glyphbarn_lib::commands
