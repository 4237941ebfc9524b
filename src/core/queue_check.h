#pragma once
// The check each write site of the library's state makes before it writes: it runs in the
// write lane, the queue of the library's one writer (library::Writer). It lives here, beside
// the lane, so that the database layer and the font manager, which sit below the writer, make
// the same check.
#include <string_view>

namespace glyphbarn_lib {

// Throws std::logic_error ("<what> outside the library writer's queue") unless the calling
// thread runs a body of the write lane.
void require_queue(std::string_view what);

// Whether the calling thread runs a body of the write lane.
bool in_writer_queue();

// The one change of the library's state made outside the queue by name: the session
// registration the auto-activation thread makes while the requesting application waits for its
// answer (the file's flag is then written in the queue). While a pass lives on a thread, the
// font manager's registration lets that thread through; nothing else does.
class AutoActivationPass {
 public:
  AutoActivationPass();
  ~AutoActivationPass();
  AutoActivationPass(const AutoActivationPass&) = delete;
  AutoActivationPass& operator=(const AutoActivationPass&) = delete;
};

// require_queue, passing as well on a thread that holds an AutoActivationPass.
void require_queue_or_auto_activation(std::string_view what);

}  // namespace glyphbarn_lib
