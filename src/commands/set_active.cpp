/*
 * Moves an activation onto the blocking pool and turns its outcome, a value or a thrown exception,
 * into an expected that callers can return as it is.
 */
#include "commands/set_active.h"

#include <exception>

#include "core/app_handle.h"
#include "library/activation.h"

namespace glyphbarn_lib::commands {

std::expected<std::uint64_t, std::string> set_families_active(AppHandle& app, std::vector<std::string> families,
                                                              bool on) {
  AppHandle* handle = &app;
  auto future = app.runtime().blocking(
      [handle, families = std::move(families), on] { return library::activate_families(*handle, families, on); });
  // get() blocks until the body ends and rethrows whatever it threw, so both catches cover
  // failures raised inside activate_families.
  try {
    return future.get();
  } catch (const std::exception& e) {
    return std::unexpected(std::string("activation failed: ") + e.what());
  } catch (...) {
    return std::unexpected(std::string("activation failed: unknown error"));
  }
}

}  // namespace glyphbarn_lib::commands
