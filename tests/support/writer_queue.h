#pragma once
// The library's write sites refuse to run outside the writer's queue. A test without an
// application reaches them the way the application's commands do: through a writer, here one
// shared by the whole test program.
#include <utility>

#include "library/writer.h"

namespace gbtest {

glyphbarn_lib::library::Writer& test_writer();

// Runs `body` in test_writer()'s queue and answers what it answers.
template <class F>
auto in_queue(F&& body) {
  return test_writer().run(std::forward<F>(body));
}

}  // namespace gbtest
