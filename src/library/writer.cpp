#include "library/writer.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "core/app_handle.h"
#include "library/activation.h"

namespace glyphbarn_lib::library {

std::string removal_key(std::string_view family) {
  std::string key(family);
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

void Writer::post(std::function<void()> body) { runtime_.spawn_ordered(std::move(body)); }

void Writer::post_staged(std::function<void(Ticket)> start) {
  post([this, start = std::move(start)] {
    Ticket ticket;
    {
      std::lock_guard lock(mutex_);
      ticket = next_++;
      open_.insert(ticket);
    }
    try {
      start(ticket);
    } catch (...) {
      release(ticket);
      throw;
    }
  });
}

void Writer::release(Ticket ticket) {
  std::lock_guard lock(mutex_);
  open_.erase(ticket);
  if (open_.empty()) {
    removed_.clear();
    return;
  }
  const Ticket oldest = *open_.begin();
  std::erase_if(removed_, [oldest](const auto& entry) { return entry.first <= oldest; });
}

void Writer::note_removed(const std::vector<std::string>& families) {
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

std::expected<std::uint64_t, std::string> set_families_active(AppHandle& app, std::vector<std::string> families,
                                                              bool on) {
  try {
    return writer_of(app).run([&app, &families, on] { return activate_families(app, families, on); });
  } catch (const std::exception& e) {
    return std::unexpected(std::string("activation failed: ") + e.what());
  } catch (...) {
    return std::unexpected(std::string("activation failed: unknown error"));
  }
}

}  // namespace glyphbarn_lib::library
