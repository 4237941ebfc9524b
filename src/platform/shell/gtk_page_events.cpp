// Events and replies on their way into the page: each is a call of a page function with its
// texts as arguments, made on the main thread.
#include "platform/shell/gtk_shell.h"
#include "platform/shell/page_message.h"

namespace glyphbarn_lib::platform {

namespace json = util::json;

namespace {

// The body of the page function call that delivers one event; `name` and `payload` are its
// arguments, never part of the text.
constexpr const char* kEventBody =
    "if (typeof window.__glyphbarn_event === 'function') window.__glyphbarn_event(name, payload);";
// The same for the reply to one call: `id` is the page's tag of the call, `envelope` the JSON
// text of {ok} or {err}.
constexpr const char* kReplyBody =
    "if (typeof window.__glyphbarn_reply === 'function') window.__glyphbarn_reply(id, envelope);";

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
  call_page(kEventBody, page_args({{"name", name}, {"payload", payload}}), "event");
}

PageArgs GtkShell::reply_args(const std::string& id, std::string envelope) {
  return page_args({{"id", id}, {"envelope", std::move(envelope)}});
}

// Main thread. The answer to the call `id` of the page `page` (built by reply_args); dropped
// when that page has gone (reloaded, or its process ended) or the window is closed.
void GtkShell::deliver_reply(const std::string& id, std::uint64_t page, const PageArgs& args) {
  if (!view_ || page != page_) {
    shell_logger()->debug("dropped the reply to call {} of a page that has gone", id);
    return;
  }
  call_page(kReplyBody, args, "reply");
}

// Calls a function body in the page with the texts as its named arguments (never spliced
// into the script text). WebKit builds the script values itself, in the page's current
// context.
void GtkShell::call_page(const char* body, const PageArgs& args, const char* what) {
  webkit_web_view_call_async_javascript_function(
      view_, body, -1, args.get(), nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer what) {
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (v) g_object_unref(v);
        if (error) {
          shell_logger()->debug("{} not delivered: {}", static_cast<const char*>(what), error->message);
          g_error_free(error);
        }
      },
      const_cast<char*>(what));
}

}  // namespace glyphbarn_lib::platform
