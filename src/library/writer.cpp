#include "library/writer.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <stdexcept>

#include <tbb/task_arena.h>

#include "core/app_handle.h"

namespace glyphbarn_lib::library {

struct StagedTicket::Hold {
  Hold(Writer* w, Writer::Ticket t) : writer(w), ticket(t) {}
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  ~Hold() { writer->release(ticket); }
  Writer* writer;
  Writer::Ticket ticket;
};

std::uint64_t StagedTicket::id() const { return hold_ ? hold_->ticket : 0; }

std::string removal_key(std::string_view family) {
  std::string key(family);
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

void Writer::isolated(const std::function<void()>& body) { tbb::this_task_arena::isolate(body); }

void Writer::post(std::function<void()> body) {
  runtime_.spawn_ordered([body = std::move(body)] { isolated(body); });
}

StagedTicket Writer::open_ticket() {
  StagedTicket ticket;
  std::lock_guard lock(mutex_);
  const Ticket id = next_++;
  ticket.hold_ = std::make_shared<const StagedTicket::Hold>(this, id);
  open_.emplace(id, ticket.hold_);
  return ticket;
}

StagedTicket Writer::held(Ticket ticket) const {
  StagedTicket out;
  std::lock_guard lock(mutex_);
  if (auto it = open_.find(ticket); it != open_.end()) out.hold_ = it->second.lock();
  return out;
}

void Writer::post_staged(std::function<void(StagedTicket)> start) {
  post([this, start = std::move(start)] { start(open_ticket()); });
}

StagedTicket Writer::stage() {
  return run([this] { return open_ticket(); });
}

void Writer::release(Ticket ticket) {
  std::lock_guard lock(mutex_);
  open_.erase(ticket);
  if (open_.empty()) {
    removed_.clear();
    return;
  }
  const Ticket oldest = open_.begin()->first;
  std::erase_if(removed_, [oldest](const auto& entry) { return entry.first <= oldest; });
}

void Writer::note_removed(const std::vector<std::string>& families) {
  require_queue("noting a removal");
  std::lock_guard lock(mutex_);
  if (open_.empty()) return;
  // Later than every ticket opened so far, not later than the next one.
  for (const auto& family : families) removed_.emplace_back(next_, removal_key(family));
}

std::set<std::string> Writer::removed_since(Ticket ticket) const {
  std::set<std::string> out;
  if (ticket == 0) return out;
  std::lock_guard lock(mutex_);
  for (const auto& [at, family] : removed_)
    if (at > ticket) out.insert(family);
  return out;
}

Writer& writer_of(AppHandle& app) {
  if (auto writer = app.try_state<Writer>()) return *writer;
  app.manage(std::make_shared<Writer>(app.runtime()));  // the first one registered stays
  return *app.state<Writer>();
}

}  // namespace glyphbarn_lib::library
