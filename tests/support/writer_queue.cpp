#include "support/writer_queue.h"

#include "core/runtime.h"

namespace gbtest {

glyphbarn_lib::library::Writer& test_writer() {
  // Never destroyed: a test program's static objects end in no set order, and a body may still
  // be handed over while they do.
  static auto* runtime = new glyphbarn_lib::Runtime(1, 1, 1);
  static auto* writer = new glyphbarn_lib::library::Writer(*runtime);
  return *writer;
}

}  // namespace gbtest
