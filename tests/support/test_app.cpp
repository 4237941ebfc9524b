#include "support/test_app.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "app/answer_shapes.h"
#include "core/events.h"
#include "core/payload_shape.h"
#include "platform/http.h"
#include "util/json.h"

namespace gbtest {
namespace fs = std::filesystem;

namespace {
// Every answer a command gives in a test is held to the shape its row declares
// (app/answer_shapes.h), so a key renamed in a command's writer fails the tests that call it.
void fail_on_answer_mismatch(std::string_view command, const std::string& why) {
  ADD_FAILURE() << "command " << command << ": " << why;
}
}  // namespace

TestApp::TestApp()
    : glyphbarn_lib::AppHandle(std::make_shared<glyphbarn_lib::Runtime>(4, 16, 4)),
      main_thread_(std::this_thread::get_id()) {
  // Web requests of a test go to the local test server when a test routed them there, and
  // otherwise to a closed local port: never to the network.
  static std::once_flag once;
  std::call_once(once, [] {
    glyphbarn_lib::platform::http::global_init();
    if (!glyphbarn_lib::platform::http::test_route()) glyphbarn_lib::platform::http::use_closed_test_route();
    glyphbarn_lib::on_answer_mismatch(&fail_on_answer_mismatch);
  });
}

TestApp::~TestApp() {
  runtime().join();
  drain();
}

// Notified under the lock: a thread of the code under test (a detached one included) is done
// with the handle once the test has seen its work or event, so the test may end and take the
// handle away right after.
void TestApp::post_main(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(fn));
  cv_.notify_all();
}

bool TestApp::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

int TestApp::drain() {
  int n = 0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return n;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    glyphbarn_lib::run_guarded("main-thread work", fn);
    ++n;
  }
}

bool TestApp::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    drain();
    if (done()) return true;
    std::unique_lock lock(mutex_);
    if (std::chrono::steady_clock::now() >= deadline) break;
    cv_.wait_for(lock, std::chrono::milliseconds(10), [&] { return !queue_.empty(); });
  }
  drain();
  return done();
}

// Every event a test sends is held to the payload shape declared for it (core/events.h), so
// a payload key renamed on the native side fails the tests that send it.
namespace {
void check_declared_shape(const std::string& name, const glyphbarn_lib::util::json::Json& payload) {
  const auto* spec = glyphbarn_lib::find_event(name);
  if (spec == nullptr) return;  // an unlisted name chosen at run time
  auto shape = glyphbarn_lib::payload_shape::parse(spec->payload);
  if (!shape) {
    ADD_FAILURE() << shape.error();
    return;
  }
  if (auto why = glyphbarn_lib::payload_shape::mismatch(*shape, payload))
    ADD_FAILURE() << "event " << name << " sent " << payload.dump() << ", which is not its declared shape "
                  << spec->payload << ": " << *why;
}
}  // namespace

void TestApp::deliver_event(std::string name, std::string payload_json) {
  auto parsed = glyphbarn_lib::util::json::Json::parse(payload_json, nullptr, false);
  check_declared_shape(name, parsed);
  std::lock_guard lock(mutex_);
  events_.push_back({std::move(name), std::move(parsed)});
  cv_.notify_all();
}

std::vector<RecordedEvent> TestApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RecordedEvent> TestApp::events_named(const std::string& name) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedEvent> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e);
  return out;
}

void TestApp::clear_events() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

namespace {
fs::path make_temp_dir() {
  std::string tmpl = (fs::temp_directory_path() / "gbtest-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return fs::path(tmpl);
}
}  // namespace

TempHome::TempHome() : root_(make_temp_dir()) {
  const std::pair<const char*, fs::path> vars[] = {
      {"HOME", root_},
      {"XDG_DATA_HOME", root_ / "data"},
      {"XDG_CONFIG_HOME", root_ / "config"},
      {"XDG_CACHE_HOME", root_ / "cache"},
      {"XDG_RUNTIME_DIR", root_ / "runtime"},
  };
  for (const auto& [name, value] : vars) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    fs::create_directories(value);
    setenv(name, value.c_str(), 1);
  }
  fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
}

TempHome::~TempHome() {
  for (const auto& [name, value] : saved_) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
  std::error_code ec;
  fs::remove_all(root_, ec);
}

TempDir::TempDir() : path_(make_temp_dir()) {}
TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

fs::path fixture(const std::string& name) { return fs::path(GB_FIXTURES_DIR) / name; }

std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (!e.is_directory()) out.push_back(fs::relative(e.path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace gbtest
