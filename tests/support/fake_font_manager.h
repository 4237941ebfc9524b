#pragma once
// A font manager for tests: a map path -> scope, a log of every call, and scripted refusals.
// Inject it with `app.manage<glyphbarn_lib::platform::FontManager>(fake)`.
//
// Behaves as the real layer does: registering a path without a file URL, a refused path or a
// path already registered (in either scope) reports an error; unregistering a path that is not
// registered in that scope reports an error; a path registered in both scopes answers
// persistent and unregistering it removes both. Registering and withdrawing outside the library
// writer's queue throw std::logic_error (a registration under an AutoActivationPass passes).
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/font_manager.h"

namespace gbtest {

class FakeFontManager : public glyphbarn_lib::platform::FontManager {
 public:
  struct Call {
    std::string op;  // "register" or "unregister"
    std::vector<std::string> paths;
    int scope = 0;
  };

  std::vector<glyphbarn_lib::platform::FontManagerError> register_fonts(const std::vector<std::string>& paths,
                                                                        int scope) override;
  std::vector<glyphbarn_lib::platform::FontManagerError> unregister_fonts(const std::vector<std::string>& paths,
                                                                          int scope) override;
  int scope_of(const std::string& path) override;

  // Scripting.
  void set_scope(const std::string& path, int scope);  // 0 removes the path from both scopes
  void refuse_register(const std::string& path);       // stays unregistered, error reported
  void refuse_unregister(const std::string& path);     // stays registered, error reported
  void register_with_error(const std::string& path);   // registered, yet an error is reported
  // Runs after each call is logged and before it takes effect (fault injection).
  void on_call(std::function<void(const Call&)> hook);

  // Inspection.
  int scope(const std::string& path) const;       // what scope_of answers, without counting a query
  std::map<std::string, int> registered() const;  // path -> scope of every registered path
  std::vector<Call> calls() const;
  void clear_calls();
  int scope_queries() const;

 private:
  int scope_locked(const std::string& path) const;
  // Records the call, then runs the hook outside the lock.
  void log_call(const Call& call);

  mutable std::mutex mutex_;
  std::set<std::string> persistent_;
  std::set<std::string> session_;
  std::set<std::string> refuse_register_;
  std::set<std::string> refuse_unregister_;
  std::set<std::string> register_with_error_;
  std::vector<Call> calls_;
  std::function<void(const Call&)> hook_;
  int scope_queries_ = 0;
};

}  // namespace gbtest
