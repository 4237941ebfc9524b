#pragma once
// Page commands over the library's lists: families, faces, groups, smart filters, stars,
// counts and licence records. All run on the main thread.
#include "core/command_args.h"

namespace glyphbarn_lib::commands {

CommandResult list_families_command(CommandCall& call);
CommandResult family_faces_command(CommandCall& call);
CommandResult family_memberships_command(CommandCall& call);
CommandResult counts_command(CommandCall& call);
CommandResult star_command(CommandCall& call);
CommandResult groups_command(CommandCall& call);
CommandResult create_group_command(CommandCall& call);
CommandResult rename_group_command(CommandCall& call);
CommandResult delete_group_command(CommandCall& call);
CommandResult link_group_command(CommandCall& call);
CommandResult smart_filters_command(CommandCall& call);
CommandResult save_smart_filter_command(CommandCall& call);
CommandResult license_info_command(CommandCall& call);
CommandResult set_license_command(CommandCall& call);

}  // namespace glyphbarn_lib::commands
