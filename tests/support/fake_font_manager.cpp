/*
 * Keeps registrations as two path sets, one per scope, with scripted refusal sets beside them, all
 * guarded by one mutex. register_fonts and unregister_fonts first check which queue they run on
 * and log the call. They then walk the paths one by one and collect an error per path instead of
 * stopping, so one batch can partly succeed. The inspection methods copy state out under the lock.
 */
#include "support/fake_font_manager.h"

#include "core/queue_check.h"

namespace gbtest {

namespace pf = glyphbarn_lib::platform;

// The caller must hold mutex_; checking persistent_ before session_ is what makes a path held in
// both sets answer persistent.
int FakeFontManager::scope_locked(const std::string& path) const {
  if (persistent_.contains(path)) return pf::kScopePersistent;
  if (session_.contains(path)) return pf::kScopeSession;
  return pf::kScopeNone;
}

void FakeFontManager::log_call(const Call& call) {
  std::function<void(const Call&)> hook;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    // Copying hook_ lets it run unlocked: mutex_ is not recursive, so a hook that called calls()
    // or set_scope() under the lock would deadlock.
    hook = hook_;
  }
  if (hook) hook(call);
}

std::vector<pf::FontManagerError> FakeFontManager::register_fonts(const std::vector<std::string>& paths, int scope) {
  // This check runs before log_call, so a call that it throws on leaves no entry in calls_.
  glyphbarn_lib::require_queue_or_auto_activation("registering fonts");
  log_call({"register", paths, scope});
  std::lock_guard lock(mutex_);
  std::vector<pf::FontManagerError> errors;
  for (const auto& p : paths) {
    // Only the first matching check is reported, in this order: a refused path that is also
    // registered reports "refused", and a registered path with an unknown scope reports "already
    // registered".
    if (!pf::has_file_url(p))
      errors.push_back({p, "no file URL for this path"});
    else if (refuse_register_.contains(p))
      errors.push_back({p, "refused"});
    else if (scope_locked(p) != pf::kScopeNone)
      errors.push_back({p, "already registered"});
    else if (scope != pf::kScopePersistent && scope != pf::kScopeSession)
      errors.push_back({p, "unsupported registration scope"});
    else {
      (scope == pf::kScopeSession ? session_ : persistent_).insert(p);
      if (register_with_error_.contains(p)) errors.push_back({p, "reported an error"});
    }
  }
  return errors;
}

std::vector<pf::FontManagerError> FakeFontManager::unregister_fonts(const std::vector<std::string>& paths, int scope) {
  glyphbarn_lib::require_queue("withdrawing fonts");
  log_call({"unregister", paths, scope});
  std::lock_guard lock(mutex_);
  std::vector<pf::FontManagerError> errors;
  for (const auto& p : paths) {
    // Any scope other than session selects persistent_ here, whereas register_fonts rejects
    // unknown scopes.
    auto& mine = scope == pf::kScopeSession ? session_ : persistent_;
    auto& other = scope == pf::kScopeSession ? persistent_ : session_;
    if (!pf::has_file_url(p))
      errors.push_back({p, "no file URL for this path"});
    else if (refuse_unregister_.contains(p))
      errors.push_back({p, "refused"});
    else if (!mine.contains(p))
      errors.push_back({p, "not registered"});
    else {
      mine.erase(p);
      other.erase(p);  // registered in both: both go
    }
  }
  return errors;
}

int FakeFontManager::scope_of(const std::string& path) {
  std::lock_guard lock(mutex_);
  // Only this override counts queries; scope() and registered() read the same state without
  // counting.
  ++scope_queries_;
  return scope_locked(path);
}

void FakeFontManager::set_scope(const std::string& path, int scope) {
  std::lock_guard lock(mutex_);
  // Any value other than kScopeNone adds the path without removing it from the other set, so
  // scripting session and then persistent leaves the path in both.
  if (scope == pf::kScopeNone) {
    persistent_.erase(path);
    session_.erase(path);
  } else {
    (scope == pf::kScopeSession ? session_ : persistent_).insert(path);
  }
}

void FakeFontManager::refuse_register(const std::string& path) {
  std::lock_guard lock(mutex_);
  refuse_register_.insert(path);
}

void FakeFontManager::refuse_unregister(const std::string& path) {
  std::lock_guard lock(mutex_);
  refuse_unregister_.insert(path);
}

void FakeFontManager::register_with_error(const std::string& path) {
  std::lock_guard lock(mutex_);
  register_with_error_.insert(path);
}

void FakeFontManager::on_call(std::function<void(const Call&)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

int FakeFontManager::scope(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return scope_locked(path);
}

std::map<std::string, int> FakeFontManager::registered() const {
  std::lock_guard lock(mutex_);
  std::map<std::string, int> out;
  for (const auto& p : session_) out[p] = pf::kScopeSession;
  // Persistent entries are written second, so they overwrite the session entry of a path held in
  // both sets.
  for (const auto& p : persistent_) out[p] = pf::kScopePersistent;
  return out;
}

std::vector<FakeFontManager::Call> FakeFontManager::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeFontManager::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

int FakeFontManager::scope_queries() const {
  std::lock_guard lock(mutex_);
  return scope_queries_;
}

}  // namespace gbtest
