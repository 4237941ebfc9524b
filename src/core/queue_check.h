#pragma once
// The check each write site of the library's state makes before it writes: it runs in the
// write lane, the queue of the library's one writer (library::Writer). It lives here, beside
// the lane, so that the database layer, which sits below the writer, makes the same check.
#include <string_view>

namespace glyphbarn_lib {

// Throws std::logic_error ("<what> outside the library writer's queue") unless the calling
// thread runs a body of the write lane.
void require_queue(std::string_view what);

}  // namespace glyphbarn_lib
