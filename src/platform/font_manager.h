#pragma once
// The system font manager as the library uses it: register font files for every application,
// withdraw them, and tell in which scope a file is registered. The Linux layer links files into
// folders fontconfig reads; tests inject a fake through the application handle.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace glyphbarn_lib::platform {

// Registration scopes: 0 not registered, 2 persistent (survives logout), 3 this session only.
inline constexpr int kScopeNone = 0;
inline constexpr int kScopePersistent = 2;
inline constexpr int kScopeSession = 3;

// Whether a path can name a file for the font manager at all: not empty, absolute, no NUL byte.
// Other paths have no file URL: registration counts them as failures without asking the manager.
inline bool has_file_url(std::string_view path) {
  return !path.empty() && path.front() == '/' && path.find('\0') == std::string_view::npos;
}

struct FontManagerError {
  std::string path;
  std::string text;
};

// Registering and withdrawing change the library's state: they run in the library writer's
// queue, and the one registration made outside it holds an AutoActivationPass
// (core/queue_check.h). An implementation refuses the others.
class FontManager {
 public:
  virtual ~FontManager() = default;
  // One error per path that could not be registered; the rest are registered in `scope`.
  virtual std::vector<FontManagerError> register_fonts(const std::vector<std::string>& paths, int scope) = 0;
  // One error per path that could not be unregistered from `scope`.
  virtual std::vector<FontManagerError> unregister_fonts(const std::vector<std::string>& paths, int scope) = 0;
  // kScopeNone, kScopePersistent or kScopeSession; cheap and truthful. A path registered in
  // both scopes answers kScopePersistent.
  virtual int scope_of(const std::string& path) = 0;
  // The scope of each of `paths`, as scope_of answers it (kScopeNone for a path without a file
  // URL, which is not asked). A manager may answer many at once more cheaply.
  virtual std::vector<int> scopes_of(const std::vector<std::string>& paths) {
    std::vector<int> scopes;
    scopes.reserve(paths.size());
    for (const auto& p : paths) scopes.push_back(has_file_url(p) ? scope_of(p) : kScopeNone);
    return scopes;
  }
};

}  // namespace glyphbarn_lib::platform
