#pragma once
// The page's web-font commands: one web catalogue with the families already in the library
// marked, the styles of one family, and installing families. All run on the network pool.
#include "core/command_args.h"

namespace glyphbarn_lib::commands {

// `provider` text, `refresh` optional flag: the catalogue as a JSON array of entries.
CommandResult webfont_catalog_command(CommandCall& call);
// `provider`, `id` texts: a JSON array of texts (Font Squirrel: the font files of the family's
// archive; the others: the entry's variant keys, none for an unknown id).
CommandResult webfont_styles_command(CommandCall& call);
// `provider` text, `ids` texts: a JSON array of the ids installed.
CommandResult webfont_install_command(CommandCall& call);

}  // namespace glyphbarn_lib::commands
