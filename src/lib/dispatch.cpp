#include "lib/dispatch.h"

namespace glyphbarn_lib {

// No commands are wired yet: every name is unknown to the program.
bool invoke_handler(AppHandle&, std::string_view, const util::json::Json&, ReplyFn) { return false; }

}  // namespace glyphbarn_lib
