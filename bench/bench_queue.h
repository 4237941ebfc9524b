#pragma once
// The library's write connection writes only in its writer's queue: a benchmark fills its
// library through a writer of its own.
#include <utility>

#include "core/runtime.h"
#include "library/writer.h"

namespace gbbench {

// Runs `fill` in the queue of a writer made for it and answers what it answers.
template <class F>
auto in_writer_queue(F&& fill) {
  glyphbarn_lib::Runtime runtime(1, 1, 1);
  glyphbarn_lib::library::Writer writer(runtime);
  return writer.run(std::forward<F>(fill));
}

}  // namespace gbbench
