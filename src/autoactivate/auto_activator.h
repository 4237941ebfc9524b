#pragma once
// Auto-activation: while it is enabled and another application asks for a font that is not
// available, the library file with the requested PostScript name is registered for the session
// and handed back. Requests are answered on the thread "auto-activation" from an in-memory index;
// each activation is then recorded in the library and announced by a second thread, so a busy
// database or page never delays the answer.
#include <sys/types.h>

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "core/app_handle.h"
#include "platform/font_manager.h"
#include "platform/font_requests.h"
#include "util/channel.h"

namespace glyphbarn_lib::autoactivate {

// PostScript name -> font file path. Replaced whole, never edited in place.
struct PsIndex {
  using Map = std::unordered_map<std::string, std::string>;
  // Reads the map afresh; nothing when it cannot.
  using Reader = std::function<std::optional<Map>()>;

  std::shared_mutex lock;
  Map map;

  // Swaps in a map built beforehand; the write lock is held only for the swap.
  void replace(Map fresh);
  // The library changed: while requests are answered from the index, it is read again now (so
  // no answer waits on the database); once nothing answers from it, only at the next look-up,
  // so a library of 50,000 faces is not read at every change for nobody. A failed read keeps
  // the previous map.
  void refresh(Reader read);
  // No request is answered from the index any more (its request thread has ended).
  void stop_answering();
  std::optional<std::string> find(const std::string& ps_name);

 private:
  std::atomic<bool> answering_{true};
  Reader pending_;  // the read a look-up makes first, while nothing answers from the index
};

// One on-demand activation, from the request thread to the event thread.
struct AutoActivation {
  std::string ps_name;
  std::string path;
  std::string app;
};
using ActivationChannel = util::Channel<AutoActivation>;

class AutoActivator {
 public:
  AutoActivator();  // empty index, disabled
  // Shares a flag kept elsewhere (the one the settings write).
  explicit AutoActivator(std::shared_ptr<std::atomic<bool>> enabled);
  std::shared_ptr<PsIndex> ps_index;
  std::shared_ptr<std::atomic<bool>> enabled;
};

// Re-reads the PostScript names and paths of the library's fonts (system fonts excluded) and
// swaps the index whole (PsIndex::refresh: at once, or at the next look-up once no request
// thread answers from it). Any database error keeps the previous index, silently.
void rebuild_auto_activation_index(AppHandle& app);

// The application's name from its executable path: the outermost component ending in ".app"
// without that suffix, else the last component ("" for a path ending in "/").
std::string app_name_from_path(std::string_view exe_path);
// The requesting application's name: from <proc_root>/<pid>/exe (a " (deleted)" suffix of a
// replaced executable dropped), or "pid {}" when that cannot be read.
std::string requesting_app_name(pid_t pid, const std::string& proc_root = "/proc");

// Answers one request: empty unless enabled, the name is a string found in the index exactly,
// and the file registers for the session without failure; then the activation is sent to the
// event thread (dropped if it has ended) and the file is the answer.
platform::FontRequestAnswer serve_font_request(const platform::FontRequest& request, PsIndex& index,
                                               const std::atomic<bool>& enabled, platform::FontManager& font_manager,
                                               ActivationChannel& sender);

// Starts "auto-activation": serves requests from `source` until it ends. When the source is
// unavailable, logs "font request run loop source unavailable; auto-activation disabled" and
// ends. The channel is closed when the thread ends (it is the only sender). Throws
// std::runtime_error("spawn auto-activation thread: ...") when the thread cannot be made.
std::thread spawn_auto_activation_thread(std::shared_ptr<PsIndex> index, std::shared_ptr<std::atomic<bool>> enabled,
                                         std::shared_ptr<ActivationChannel> sender,
                                         std::shared_ptr<platform::FontRequestSource> source,
                                         std::shared_ptr<platform::FontManager> font_manager);

// Starts the event thread: for each activation, flags the file active, emits
// "auto://activated" ({app, psName}) and "fonts://changed"; ends when the channel is closed and
// drained. Throws std::runtime_error("failed to spawn thread: ...").
std::thread spawn_activation_event_thread(AppHandle& app, std::shared_ptr<ActivationChannel> receiver);

// The set-up step: creates the AutoActivator around the registered EnabledFlag (its value set
// from the loaded settings), registers it, and starts "auto-activation" (request source and
// font manager as registered, production's source being unavailable on Linux) and the event
// thread, both detached. The error names the thread that could not be started.
std::expected<void, std::string> start_auto_activation(AppHandle& app);

}  // namespace glyphbarn_lib::autoactivate
