#pragma once
// The application handle every body sees: the registry of shared state and platform services
// (looked up by type), events to the page, the main thread, and the asynchronous runtime.
// The GTK shell implements it for the real window; tests use a recording implementation
// (tests/support/test_app.h), so every command runs headless.
#include <concepts>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "core/events.h"
#include "core/runtime.h"
#include "util/json_fwd.h"

namespace glyphbarn_lib {

// Event names are letters, digits and "-", "/", ":", "_" only.
bool is_valid_event_name(std::string_view name);

class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<Runtime> runtime);
  virtual ~AppHandle();
  AppHandle(const AppHandle&) = delete;
  AppHandle& operator=(const AppHandle&) = delete;

  // Sends an event to every window, from any thread; delivered on the main thread in the
  // order each thread sent them. The name is one of core/events.h (checked when compiling);
  // an unlisted name with characters outside the allowed set is refused (logged, false).
  bool emit(EventName event, const util::json::Json& payload);
  // Records (ordered keys) keep their declaration order.
  template <class T>
  requires std::same_as<T, util::json::OJson>
  bool emit(EventName event, const T& payload) { return emit_ordered(event, payload); }

  // Runs `fn` on the main thread (the window's event loop; the test queue headless).
  virtual void post_main(std::function<void()> fn) = 0;
  virtual bool on_main_thread() const = 0;

  Runtime& runtime() { return *runtime_; }

  // Registry of shared state and platform services, by type. Filled once (set-up hook,
  // shell start, tests); entries are never replaced.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(registry_mutex_);
    registry_.try_emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard lock(registry_mutex_);
    auto it = registry_.find(std::type_index(typeid(T)));
    if (it == registry_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }
  // Throws std::runtime_error naming the type when it is not registered.
  template <class T>
  std::shared_ptr<T> state() const {
    if (auto p = try_state<T>()) return p;
    throw std::runtime_error(std::string("state not managed: ") + typeid(T).name());
  }

 protected:
  bool emit_ordered(EventName event, const util::json::OJson& payload);
  // Delivers a validated event: name and compact JSON text of the payload.
  virtual void deliver_event(std::string name, std::string payload_json) = 0;

 private:
  std::shared_ptr<Runtime> runtime_;
  mutable std::mutex registry_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> registry_;
};

}  // namespace glyphbarn_lib
