/*
 * Answers other applications' font requests from an in-memory PostScript-name index, then records
 * each activation afterwards. start_auto_activation registers the AutoActivator and starts two
 * detached threads joined by an ActivationChannel. The request thread looks a name up in PsIndex,
 * registers the file for the session and sends the activation on. The event thread flags the file
 * active inside the writer's queue and emits the page events. rebuild_auto_activation_index
 * refills the index, either at once or through PsIndex's pending reader after the request thread
 * stops answering.
 */
#include "autoactivate/auto_activator.h"

#include <pthread.h>
#include <unistd.h>

#include <stdexcept>
#include <system_error>
#include <tuple>
#include <vector>

#include "autoactivate/enabled_flag.h"
#include "core/queue_check.h"
#include "core/runtime.h"
#include "db/db.h"
#include "db/query.h"
#include "library/activation.h"
#include "library/writer.h"
#include "platform/font_manager.h"
#include "util/json.h"
#include "util/log.h"
#include "util/unicode.h"

namespace glyphbarn_lib::autoactivate {

void PsIndex::replace(Map fresh) {
  {
    std::unique_lock guard(lock);
    map.swap(fresh);
    // A pending read is dropped because the map just swapped in takes its place.
    pending_ = nullptr;
  }
  // The old map is freed here, outside the lock.
}

void PsIndex::refresh(Reader read) {
  if (answering_.load()) {
    // While requests are still answered, the read runs here on the caller's thread and outside the
    // lock, so look-ups keep using the old map until the swap.
    if (auto fresh = read()) {
      // A read left for the next look-up meanwhile (the request thread ended) is newer: kept.
      std::unique_lock guard(lock);
      map.swap(*fresh);
    }
    return;
  }
  std::unique_lock guard(lock);
  // Only the newest reader is kept; each refresh replaces the previous one, so a burst of changes
  // costs at most one read at the next look-up.
  pending_ = std::move(read);
}

void PsIndex::stop_answering() { answering_.store(false); }

std::optional<std::string> PsIndex::find(const std::string& ps_name) {
  auto look_up = [&]() -> std::optional<std::string> {
    auto it = map.find(ps_name);
    if (it == map.end()) return std::nullopt;
    return it->second;
  };
  {
    // The common case takes only the shared lock. Running a pending read needs the write lock,
    // which cannot be gained while the shared one is held, hence the second locking below.
    std::shared_lock guard(lock);
    if (!pending_) return look_up();
  }
  // Declared before the guard so that the replaced map is destroyed after the lock is released.
  Map old;
  std::unique_lock guard(lock);
  // Checked again because another look-up may have run the read between the two lockings.
  if (pending_) {
    Reader read = std::move(pending_);
    pending_ = nullptr;
    // A failed read consumes the reader and keeps the current map.
    if (auto fresh = read()) {
      old.swap(map);
      map.swap(*fresh);
    }
  }
  return look_up();
}

AutoActivator::AutoActivator()
    : ps_index(std::make_shared<PsIndex>()), enabled(std::make_shared<std::atomic<bool>>(false)) {}

AutoActivator::AutoActivator(std::shared_ptr<std::atomic<bool>> flag)
    : ps_index(std::make_shared<PsIndex>()), enabled(std::move(flag)) {}

void rebuild_auto_activation_index(AppHandle& app) {
  auto db = app.try_state<db::Db>();
  auto activator = app.try_state<AutoActivator>();
  if (!db || !activator) return;
  activator->ps_index->refresh([db = std::move(db)]() -> std::optional<PsIndex::Map> {
    using Row = std::tuple<std::int64_t, std::string, std::string>;  // id, PostScript name, path
    std::vector<Row> rows;
    auto read = db->with([&rows](db::Connection& c) -> db::Result<void> {
      auto st = c.prepare("SELECT id, ps_name, path FROM font WHERE source != 'system'");
      if (!st) return std::unexpected(st.error());
      // A damaged row is left out; the others still find their fonts.
      return db::each_readable_row<Row>(*st, "font", [&rows](Row&& row) { rows.push_back(std::move(row)); });
    });
    // Returning nothing makes refresh or find keep the previous map.
    if (!read) return std::nullopt;
    PsIndex::Map fresh;
    fresh.reserve(rows.size());
    for (auto& [id, ps, path] : rows) fresh.insert_or_assign(std::move(ps), std::move(path));  // last row wins
    return fresh;
  });
}

std::string app_name_from_path(std::string_view exe_path) {
  std::string text = util::unicode::to_valid_utf8(exe_path);
  std::vector<std::string_view> parts;
  std::string_view rest = text;
  // Splits at every "/". For example, "/Applications/Foo.app/Contents/MacOS/Foo" gives "",
  // "Applications", "Foo.app", "Contents", "MacOS" and "Foo", and the first part ending in ".app"
  // yields "Foo"; "/usr/bin/gedit" yields "gedit".
  for (;;) {
    auto slash = rest.find('/');
    parts.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  for (auto part : parts)
    if (part.ends_with(".app")) return std::string(part.substr(0, part.size() - 4));
  return std::string(parts.back());
}

std::string requesting_app_name(pid_t pid, const std::string& proc_root) {
  std::string link = proc_root + "/" + std::to_string(pid) + "/exe";
  char buf[4096] = {};
  // readlink writes no terminator, so the returned length n bounds the view below.
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  // n is -1 when the link cannot be read, for example when the process is gone. Both -1 and 0 fall
  // back to the pid.
  if (n < 1) return "pid " + std::to_string(pid);
  std::string_view path(buf, static_cast<std::size_t>(n));
  // The kernel marks an executable that was replaced or deleted since it started.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
  return app_name_from_path(path);
}

platform::FontRequestAnswer serve_font_request(const platform::FontRequest& request, PsIndex& index,
                                               const std::atomic<bool>& enabled, platform::FontManager& font_manager,
                                               ActivationChannel& sender) {
  // Every refusal returns the empty answer. A relaxed load is enough because the flag only decides
  // whether to serve, and nothing else is read through it.
  if (!request.attributes || !enabled.load(std::memory_order_relaxed)) return {};
  const auto& attrs = *request.attributes;
  if (!attrs.is_object()) return {};
  auto name_it = attrs.find("name");
  if (name_it == attrs.end()) return {};
  auto name = util::json::read_string(*name_it);
  if (!name) return {};
  const std::string ps_name = std::move(*name);

  auto path = index.find(ps_name);
  if (!path) return {};
  if (!platform::has_file_url(*path)) return {};
  // The one registration made outside the writer's queue: the requesting application waits for
  // the answer. It comes after the font manager's start-up sweep, which runs in the queue and
  // which it waits for. The event's body flags the file in the queue, only while this still stands.
  {
    const AutoActivationPass pass;
    // A non-empty result from register_fonts means the registration failed, so there is neither an
    // answer nor an event.
    if (!font_manager.register_fonts({*path}, platform::kScopeSession).empty()) return {};
  }

  // The answer does not wait for the database, because the event thread records the activation
  // later.
  sender.send(AutoActivation{ps_name, *path, requesting_app_name(request.pid)});
  return {*path};
}

std::thread spawn_auto_activation_thread(std::shared_ptr<PsIndex> index, std::shared_ptr<std::atomic<bool>> enabled,
                                         std::shared_ptr<ActivationChannel> sender,
                                         std::shared_ptr<platform::FontRequestSource> source,
                                         std::shared_ptr<platform::FontManager> font_manager) {
  std::thread thread;
  try {
    thread = std::thread([index, enabled, sender, source, font_manager] {
      run_guarded("auto-activation", [&] {
        // With no source or no font manager, served stays false, and the thread logs the warning
        // and ends at once.
        bool served = source && font_manager && source->run([&](const platform::FontRequest& request) {
          return serve_font_request(request, *index, *enabled, *font_manager, *sender);
        });
        if (!served)
          log::get("glyphbarn_lib::autoactivate")
              ->warn("font request run loop source unavailable; auto-activation disabled");
      });
      // After the loop ends, refreshes no longer read eagerly. Closing the channel lets the event
      // thread drain the remaining messages and finish.
      index->stop_answering();
      sender->close();
    });
  } catch (const std::system_error& e) {
    throw std::runtime_error(std::string("spawn auto-activation thread: ") + e.what());
  }
  pthread_setname_np(thread.native_handle(), "auto-activation");
  return thread;
}

std::thread spawn_activation_event_thread(AppHandle& app, std::shared_ptr<ActivationChannel> receiver) {
  try {
    return std::thread([&app, receiver] {
      // recv returns nothing once the channel is closed and empty, which ends the loop.
      while (auto message = receiver->recv()) {
        run_guarded("auto-activation event", [&] {
          // The flag is written in the writer's queue, and only while the registration the
          // request made still stands (a deactivation or removal since withdrew it); a file whose
          // rows were removed meanwhile loses that registration instead.
          library::writer_of(app).run([&] {
            auto db = app.try_state<db::Db>();
            if (!db) return;
            auto fm = app.try_state<platform::FontManager>();
            auto listed = db->with([&](db::Connection& c) {
              return db::query_first<std::int64_t>(c, "SELECT 1 FROM font WHERE path = ?1 LIMIT 1", message->path);
            });
            // listed holds a value when the query succeeded, and an empty inner value means no row
            // has this path. A failed query falls through, and the flag is still attempted.
            if (listed && !listed->has_value()) {
              if (fm) library::unregister_font_files(*fm, {message->path});
              return;
            }
            // kScopeNone means the session registration has already been withdrawn, so the file is
            // not flagged.
            if (fm && fm->scope_of(message->path) == platform::kScopeNone) return;
            (void)db->set_active_paths({message->path}, true);
          });
          // These events are emitted whatever the queued step decided, including when the file was
          // unregistered instead.
          app.emit("auto://activated", util::json::Json{{"app", message->app}, {"psName", message->ps_name}});
          library::emit_fonts_changed(app);
        });
      }
    });
  } catch (const std::system_error& e) {
    throw std::runtime_error(std::string("failed to spawn thread: ") + e.what());
  }
}

std::expected<void, std::string> start_auto_activation(AppHandle& app) {
  auto flag = app.try_state<EnabledFlag>();
  // When no EnabledFlag is registered, a disabled one is created and registered, so requests are
  // refused until it is switched on.
  if (!flag) {
    flag = std::make_shared<EnabledFlag>(false);
    app.manage(flag);
  }
  // The aliasing constructor shares ownership with the EnabledFlag while pointing at its on
  // member, so the flag lives as long as either holder.
  auto activator = std::make_shared<AutoActivator>(std::shared_ptr<std::atomic<bool>>(flag, &flag->on));
  app.manage(activator);
  std::shared_ptr<platform::FontRequestSource> source = app.try_state<platform::FontRequestSource>();
  // A missing source becomes the unavailable one, so the request thread logs and ends instead of
  // failing set-up.
  if (!source) source = std::make_shared<platform::UnavailableFontRequestSource>();
  auto channel = std::make_shared<ActivationChannel>();
  try {
    // The request thread starts first. A failure to start either thread becomes the set-up error
    // text.
    spawn_auto_activation_thread(activator->ps_index, activator->enabled, channel, source,
                                 app.try_state<platform::FontManager>())
        .detach();
    spawn_activation_event_thread(app, channel).detach();
  } catch (const std::runtime_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

}  // namespace glyphbarn_lib::autoactivate
