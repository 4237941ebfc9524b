#include "app/quiet_trim.h"

#include <utility>

#include "core/runtime.h"
#include "db/db.h"
#include "platform/memory.h"
#include "util/log.h"

namespace glyphbarn_lib {

namespace {

void release_heap(AppHandle&) {
  const auto started = QuietTrim::Clock::now();
  platform::return_free_memory();
  log::get()->debug("returned free memory in {:.1f} ms",
                    std::chrono::duration<double, std::milli>(QuietTrim::Clock::now() - started).count());
}

void release_database(AppHandle& app) {
  if (auto db = app.try_state<db::Db>()) {
    // The lists after the pause read the copy of their columns, not the file's pages.
    const auto started = QuietTrim::Clock::now();
    if (auto copied = db->refresh_list_copy(); !copied)
      log::get()->warn("the family lists read the library file: {}", copied.error());
    else
      log::get()->debug("the list's columns copied in {:.1f} ms",
                        std::chrono::duration<double, std::milli>(QuietTrim::Clock::now() - started).count());
    db->release_memory();
  }
  // The cache pages the database frees go back to the system with the heap's.
  release_heap(app);
}

}  // namespace

std::vector<QuietTrim::Stage> QuietTrim::default_stages() {
  using namespace std::chrono_literals;
  return {{500ms, release_heap}, {3s, release_database}};
}

QuietTrim::QuietTrim(std::vector<Stage> stages)
    : stages_(std::move(stages)), armed_(std::make_unique<std::atomic<bool>[]>(stages_.size())) {}

void QuietTrim::touch(AppHandle& app) {
  last_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  // One timer a stage at a time: a command costs an atomic store, not a timer.
  for (std::size_t i = 0; i < stages_.size(); ++i)
    if (!armed_[i].exchange(true)) arm(app, i, stages_[i].quiet);
}

void QuietTrim::arm(AppHandle& app, std::size_t stage, std::chrono::milliseconds delay) {
  app.runtime().after(delay, [this, &app, stage] { fire(app, stage); });
}

void QuietTrim::fire(AppHandle& app, std::size_t stage) {
  const auto quiet = stages_[stage].quiet;
  const auto since = Clock::now() - Clock::time_point(Clock::duration(last_.load(std::memory_order_relaxed)));
  if (since < quiet) {
    arm(app, stage, std::chrono::ceil<std::chrono::milliseconds>(quiet - since));
    return;
  }
  armed_[stage].store(false);
  stages_[stage].release(app);
}

}  // namespace glyphbarn_lib
