#pragma once
// The one writer of the library's state: the `active` flags, the face rows, the font manager's
// registrations, the stored files, and the groups, stars, licences and smart filters. Every
// change runs in its queue, one at a time, in the order the writer received it, from the page,
// agents, the command line, the watcher and the scans; reads run beside it.
//
// Work that reads or writes outside bytes (hashing and copying an import, reading faces,
// downloads, a shared folder's files) is staged: it starts once every change received before
// it has taken effect, runs outside the queue, and commits through it. Its commit re-checks
// what the queue changed meanwhile: a family removed after the staged work was received is not
// brought back by it (the removal, received later, wins).
//
// A body of the queue never waits for a pool, nor for the queue itself (run() from inside the
// queue runs at once).
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/runtime.h"

namespace glyphbarn_lib {
class AppHandle;
}

namespace glyphbarn_lib::library {

class Writer {
 public:
  explicit Writer(Runtime& runtime) : runtime_(runtime) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Takes the next place in the queue now: `body` runs once every body received before it has
  // returned, and before any received after it starts. A fault is logged, never propagated.
  void post(std::function<void()> body);

  // Runs `body` in the queue and waits for its result (or exception). From a body of the queue
  // it runs at once, in that body's place.
  template <class F>
  auto run(F&& body) -> std::invoke_result_t<F> {
    if (in_queue()) return std::forward<F>(body)();
    return runtime_.ordered(std::forward<F>(body)).get();
  }

  // Whether the calling thread is running a body of the queue.
  bool in_queue() const { return runtime_.in_write_lane(); }

  // Staged work. A ticket marks the place in the queue where the work was received.
  using Ticket = std::uint64_t;
  // Takes the next place in the queue: there, a ticket is opened and `start` is called with it
  // (in the queue: it only hands the work to a pool). The work calls release() when it ends.
  void post_staged(std::function<void(Ticket)> start);
  void release(Ticket ticket);

  // In the queue: `families` were removed now. Staged work received before keeps from storing
  // them again.
  void note_removed(const std::vector<std::string>& families);
  // In the queue: the families (ASCII lower case, as the library compares them) removed since
  // `ticket` was opened; none for ticket 0 (work that was not staged).
  std::set<std::string> removed_since(Ticket ticket) const;

 private:
  Runtime& runtime_;
  mutable std::mutex mutex_;
  Ticket next_ = 1;
  std::set<Ticket> open_;
  // (place, family): removals while staged work was open; dropped once none received before it is.
  std::vector<std::pair<Ticket, std::string>> removed_;
};

// How a removal names a family: in ASCII lower case, as SQLite's lower() that it compares with.
std::string removal_key(std::string_view family);

// The application's writer (registered by the set-up; made on first use in a bare handle).
Writer& writer_of(AppHandle& app);

// Activates (`on`) or deactivates the named families through the writer (activate_families in
// its queue, at once when called from it) and waits. The number of files that failed, or an
// error text (a body that failed with an exception gives "activation failed: " and its text).
std::expected<std::uint64_t, std::string> set_families_active(AppHandle& app, std::vector<std::string> families,
                                                              bool on);

}  // namespace glyphbarn_lib::library
