// Events and replies on their way into the page: each is a call of a page function with its
// texts as arguments, made on the main thread.
#include "platform/shell/gtk_shell.h"
#include "platform/shell/page_message.h"
#include "util/json.h"

namespace glyphbarn_lib::platform {

namespace json = util::json;

namespace {

// The body of the page function call that delivers one event; `name` and `payload` are its
// arguments, never part of the text.
constexpr const char* kEventBody =
    "if (typeof window.__glyphbarn_event === 'function') window.__glyphbarn_event(name, payload);";
// The same for the reply to one call: `id` is the page's tag of the call, `envelope` the JSON
// text of {ok} or {err}, or its last piece when pieces came before it.
constexpr const char* kReplyBody =
    "const pieces = window.__glyphbarn_reply_pieces?.get(id);"
    "if (pieces) { window.__glyphbarn_reply_pieces.delete(id); pieces.push(envelope); }"
    "if (typeof window.__glyphbarn_reply === 'function')"
    "  window.__glyphbarn_reply(id, pieces ? pieces.join('') : envelope);";
// One piece of a long reply but its last, kept until the last comes.
constexpr const char* kReplyPieceBody =
    "const all = window.__glyphbarn_reply_pieces || (window.__glyphbarn_reply_pieces = new Map());"
    "const pieces = all.get(id);"
    "if (pieces) pieces.push(piece); else all.set(id, [piece]);";

// The most text handed to the page in one turn of the main loop: WebKit copies and converts
// each text on the main thread before it reaches the page, some 10-25 ms a MB.
constexpr std::size_t kPieceBytes = 256 * 1024;

// The event that tells a page reloaded after its process ended that this happened.
constexpr const char* kReloadedAfterErrorEvent = "shell://reloaded-after-error";

}  // namespace

// A page reloaded after its process ended hears why with its first message, not at the end
// of its load: a page message proves the page's event receiver is in place, which the load
// event does not on a busy machine (the event was then dropped unheard).
void GtkShell::tell_reload_notice() {
  if (!notice_due_ || !reload_notice_) return;
  notice_due_ = false;
  handle_.emit(kReloadedAfterErrorEvent, json::Json{{"reason", *reload_notice_}});
  reload_notice_.reset();
}

void GtkShell::send_event(const std::string& name, const std::string& payload) {
  if (!view_) return;  // no page: the event is lost, as the page would drop it anyway
  const std::size_t bytes = name.size() + payload.size();
  queue_message({kEventBody, "event", page_args({{"name", name}, {"payload", payload}}), bytes}, std::nullopt);
}

std::vector<GtkShell::PageMessage> GtkShell::reply_messages(const std::string& id, std::string envelope) {
  std::vector<PageMessage> messages;
  if (envelope.size() <= kPieceBytes) {
    const std::size_t bytes = envelope.size();
    messages.push_back({kReplyBody, "reply", page_args({{"id", id}, {"envelope", std::move(envelope)}}), bytes});
    return messages;
  }
  const auto pieces = utf8_pieces(envelope, kPieceBytes);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const bool last = i + 1 == pieces.size();
    messages.push_back({last ? kReplyBody : kReplyPieceBody, last ? "reply" : "reply piece",
                        page_args({{"id", id}, {last ? "envelope" : "piece", std::string(pieces[i])}}),
                        pieces[i].size()});
  }
  return messages;
}

// Main thread. The answer to the call `id` of the page `page` (built by reply_messages); dropped
// when that page has gone (reloaded, or its process ended) or the window is closed.
void GtkShell::deliver_reply(const std::string& id, std::uint64_t page, const std::vector<PageMessage>& messages) {
  for (const auto& m : messages) queue_message(m, page, id);
}

// Messages go in the order queued; with nothing waiting, one is sent at once.
void GtkShell::queue_message(PageMessage message, std::optional<std::uint64_t> page, std::string id) {
  outbox_.push_back({std::move(message), page, std::move(id)});
  if (!outbox_turn_due_) send_outbox();
}

void GtkShell::send_outbox() {
  std::size_t sent = 0;
  while (!outbox_.empty() && sent < kPieceBytes) {
    Outgoing out = std::move(outbox_.front());
    outbox_.pop_front();
    sent += out.message.bytes;
    if (!view_ || (out.page && *out.page != page_)) {
      if (out.message.body == kReplyBody)
        shell_logger()->debug("dropped the reply to call {} of a page that has gone", out.id);
      continue;
    }
    call_page(out.message);
  }
  if (outbox_.empty() || outbox_turn_due_) return;
  outbox_turn_due_ = true;
  post_to_main([this] {
    outbox_turn_due_ = false;
    send_outbox();
  });
}

// Calls a function body in the page with the texts as its named arguments (never spliced
// into the script text). WebKit builds the script values itself, in the page's current
// context.
void GtkShell::call_page(const PageMessage& message) {
  webkit_web_view_call_async_javascript_function(
      view_, message.body, -1, message.args.get(), nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer what) {
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (v) g_object_unref(v);
        if (error) {
          shell_logger()->debug("{} not delivered: {}", static_cast<const char*>(what), error->message);
          g_error_free(error);
        }
      },
      const_cast<char*>(message.what));
}

}  // namespace glyphbarn_lib::platform
