#pragma once
// The one writer of the library's state: the `active` flags, the face rows, the font manager's
// registrations, the stored files, the folder rows, the groups and their members, stars,
// licences, smart filters and feature vectors. Every change runs in its queue, one body at a
// time, in the order the writer received it, from the page, agents, the command line, the
// watcher, the scans, the shared-folder syncs and quitting; reads run beside it. Each write site
// checks that it runs in the queue (require_queue), and so do the library's write connection,
// which refuses any statement that writes the library from another thread (db::Db), and the font
// manager's registrations. Two writes run outside it: Db::open's schema, before any thread runs,
// and the session registration the auto-activation thread makes to answer a request, under an
// AutoActivationPass (its flag is then set in the queue, only while that registration still
// stands).
//
// Work that reads or writes outside bytes (hashing and copying an import, reading faces,
// downloads, a shared folder's files, a folder's scan) is staged: it holds a ticket opened at its
// place in the queue, runs outside the queue, and commits through it. Its commit re-checks what
// the queue changed meanwhile: a family removed after the ticket was opened is not brought back
// by it (the removal, received later, wins).
//
// A body of the queue never waits for a pool, nor for the queue itself (run() from inside the
// queue runs at once). The data-parallel work a body starts runs isolated: the queue's thread,
// while it waits for that work, never picks up a task of anyone else.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/queue_check.h"
#include "core/runtime.h"

namespace glyphbarn_lib {
class AppHandle;
}

namespace glyphbarn_lib::library {

class Writer;

// The place of staged work in the queue. Copies share it; the place is given up when the last
// copy ends. A default ticket is no place (work that was not staged).
class StagedTicket {
 public:
  StagedTicket() = default;
  std::uint64_t id() const;
  explicit operator bool() const { return hold_ != nullptr; }

 private:
  friend class Writer;
  struct Hold;
  std::shared_ptr<const Hold> hold_;
};

class Writer {
 public:
  explicit Writer(Runtime& runtime) : runtime_(runtime) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Takes the next place in the queue now: `body` runs once every body received before it has
  // returned, and before any received after it starts. A fault is logged, never propagated.
  // Posted from a body of the queue, it keeps that order too: it runs after the running body,
  // ahead of whatever another thread posts after it (it is neither run at once nor held back
  // until the running body returns).
  void post(std::function<void()> body);

  // Runs `body` in the queue and waits for its result (or exception). From a body of the queue
  // it runs at once, in that body's place.
  template <class F>
  auto run(F&& body) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (in_queue()) return std::forward<F>(body)();
    return runtime_
        .ordered([&body]() -> R {
          if constexpr (std::is_void_v<R>) {
            isolated([&body] { body(); });
          } else {
            std::optional<R> out;
            isolated([&body, &out] { out.emplace(body()); });
            return std::move(*out);
          }
        })
        .get();
  }

  // Whether the calling thread is running a body of the queue.
  static bool in_queue() { return Runtime::in_write_lane(); }

  using Ticket = std::uint64_t;
  // Takes the next place in the queue: there, a ticket is opened and `start` is called with it
  // (in the queue: it only hands the work to a pool, which keeps a copy of the ticket until the
  // work ends).
  void post_staged(std::function<void(StagedTicket)> start);
  // Opens a ticket at the next place in the queue and waits for it (a staged step of a caller
  // that already runs off the queue: a scan, a sync).
  StagedTicket stage();
  // The ticket `ticket` while some copy still holds it (a Staged command's, handed to a scan or
  // a sync that may outlive the command's answer); no place once it was given up, or for 0.
  StagedTicket held(Ticket ticket) const;

  // In the queue: `families` were removed now. Staged work received before keeps from storing
  // them again.
  void note_removed(const std::vector<std::string>& families);
  // In the queue: the families (ASCII lower case, as the library compares them) removed since
  // `ticket` was opened; none for ticket 0 (work that was not staged).
  std::set<std::string> removed_since(Ticket ticket) const;

 private:
  friend struct StagedTicket::Hold;
  static void isolated(const std::function<void()>& body);
  StagedTicket open_ticket();
  void release(Ticket ticket);

  Runtime& runtime_;
  mutable std::mutex mutex_;
  Ticket next_ = 1;
  std::map<Ticket, std::weak_ptr<const StagedTicket::Hold>> open_;
  // (place, family): removals while staged work was open; dropped once none received before it is.
  std::vector<std::pair<Ticket, std::string>> removed_;
};

// Every change of the library's state calls it before it writes (see core/queue_check.h).
using glyphbarn_lib::require_queue;

// How a removal names a family: in ASCII lower case, as SQLite's lower() that it compares with.
std::string removal_key(std::string_view family);

// The application's writer (registered by the set-up; made on first use in a bare handle).
Writer& writer_of(AppHandle& app);

}  // namespace glyphbarn_lib::library
