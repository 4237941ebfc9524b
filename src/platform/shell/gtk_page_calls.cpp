// The page-message router: a message from the page is read as a call and answered exactly
// once, by the command dispatcher (program commands) or by the shell itself (granted shell
// commands, and the test build's own).
#include <algorithm>

#include "platform/shell/gtk_shell.h"
#include "platform/shell/test_features.h"
#include "util/json.h"

namespace glyphbarn_lib::platform {

namespace json = util::json;

// One page call's reply: delivers the page's message once, on the main thread, through
// `deliver` (which hands it to the page that asked, when that page is still there). The
// message is built by the caller, on any thread: a worker's large answer is made ready there.
// The last reference may be dropped on any thread (a worker that answered, or a command that
// never answers): an unanswered call is then answered with an error on the main thread. It
// keeps no script value and no script context: WebKit owns those and may free them once the
// message handler has returned.
class PageReply {
 public:
  using Messages = std::vector<GtkShell::PageMessage>;
  using Deliver = std::function<void(const Messages& messages)>;  // main thread only
  PageReply(AppHandle& app, std::string id, Deliver deliver)
      : app_(app), id_(std::move(id)), deliver_(std::move(deliver)) {}
  ~PageReply() {
    if (sent_) return;
    auto finish = [deliver = std::move(deliver_),
                   unanswered = message(err_envelope("the command ended without an answer"))] { deliver(unanswered); };
    if (app_.on_main_thread())
      finish();
    else
      app_.post_main(std::move(finish));
  }
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;

  // Any thread: the messages that carry `envelope` to the call.
  Messages message(std::string envelope) const { return GtkShell::reply_messages(id_, std::move(envelope)); }

  // Main thread only.
  void send(const Messages& message) {
    if (sent_) return;
    sent_ = true;
    deliver_(message);
  }
  void send_now(std::string envelope) { send(message(std::move(envelope))); }

 private:
  AppHandle& app_;
  const std::string id_;
  Deliver deliver_;
  bool sent_ = false;
};

void GtkShell::on_page_message(WebKitJavascriptResult* message) {
  // Only the message's JSON text is kept: the script value and its context belong to WebKit,
  // which may free the context once this handler has returned.
  std::string text;
  if (char* json_text = jsc_value_to_json(webkit_javascript_result_get_js_value(message), 0)) {
    text = json_text;
    g_free(json_text);
  }
  if (!page_is_trusted()) {
    shell_logger()->warn("refused a message from outside the application");
    return;
  }
  tell_reload_notice();
  auto call = parse_page_call(text);
  if (!call) {
    if (call.error().id.empty())
      shell_logger()->warn("dropped a page message that cannot be answered: {}", call.error().text);
    else
      deliver_reply(call.error().id, page_, reply_messages(call.error().id, err_envelope(call.error().text)));
    return;
  }
  auto reply = std::make_shared<PageReply>(
      handle_, call->id,
      [this, id = call->id, page = page_](const PageReply::Messages& messages) { deliver_reply(id, page, messages); });
  shell_logger()->debug("page command {}", call->cmd);
  if (auto shell_command = split_shell_command(call->cmd)) {
    handle_shell_command(call->cmd, *shell_command, call->args, reply);
    return;
  }
  if (call->cmd.starts_with(kShellCommandPrefix)) {
    reply->send_now(err_envelope("Command " + call->cmd + " not found"));
    return;
  }
  // The answer's message is built where the command ran (for a task, on its worker: a large
  // answer costs a pass over its text); only its delivery waits for the main thread.
  BuildReplyFn build_reply = [reply](CommandResult result) -> Delivery {
    auto message = reply->message(result ? ok_envelope(*result) : err_envelope(result.error()));
    return [reply, message = std::move(message)] { reply->send(message); };
  };
  bool found = false;
  run_guarded("command dispatch", [&] { found = invoke_ && invoke_(handle_, call->cmd, call->args, build_reply); });
  if (!found) reply->send_now(err_envelope("Command " + call->cmd + " not found"));
}

void GtkShell::handle_shell_command(const std::string& name, const ShellCommand& command, const json::Json& args,
                                    const std::shared_ptr<PageReply>& reply) {
  if (command.plugin == "test" && test_features_enabled()) {
    handle_test_command(name, command, args, reply);
    return;
  }
  if (!is_granted(config_.granted_commands, command)) {
    reply->send_now(err_envelope("Command " + name + " not allowed"));
    return;
  }
  if (command.plugin == "dialog" && command.command == "open") {
    auto options = read_open_options(args);
    if (!options) return reply->send_now(err_envelope(options.error()));
    auto opts = *options;
    dialogs_->open(opts, [reply, opts](std::vector<std::string> paths) {
      reply->send_now(ok_envelope(json::dump(open_dialog_answer(opts, paths))));
    });
    return;
  }
  if (command.plugin == "dialog" &&
      (command.command == "message" || command.command == "ask" || command.command == "confirm")) {
    auto options = read_message_options(args);
    if (!options) return reply->send_now(err_envelope(options.error()));
    dialogs_->message(*options, [reply](bool ok) { reply->send_now(ok_envelope(ok ? "true" : "false")); });
    return;
  }
  if (command.plugin == "window" && (command.command == "start_dragging" || command.command == "start-dragging")) {
    start_dragging();
    reply->send_now(ok_envelope("null"));
    return;
  }
  reply->send_now(err_envelope("Command " + name + " not found"));
}

// Test builds only. "plugin:test|emit_burst" {name, threads, count}: `threads` threads each
// emit `count` events {thread, seq} at once; answers null when all are emitted.
// "plugin:test|end_page_process": answers null, then ends the page's web process as a crash
// would (the answer may be lost with the page).
void GtkShell::handle_test_command(const std::string& name, const ShellCommand& command, const json::Json& args,
                                   const std::shared_ptr<PageReply>& reply) {
  if (command.command == "end_page_process") {
    reply->send_now(ok_envelope("null"));
    handle_.post_main([this] {
      if (view_) webkit_web_view_terminate_web_process(view_);
    });
    return;
  }
  if (command.command != "emit_burst") {
    reply->send_now(err_envelope("Command " + name + " not found"));
    return;
  }
  const std::string event = args.value("name", std::string("test://burst"));
  const int threads = std::clamp(args.value("threads", 8), 1, 64);
  const int count = std::clamp(args.value("count", 100), 0, 100000);
  auto* app = &handle_;
  std::thread([app, event, threads, count, reply] {
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([app, event, t, count] {
        for (int i = 0; i < count; ++i) app->emit(EventName::unlisted(event), json::Json{{"thread", t}, {"seq", i}});
      });
    for (auto& w : workers) w.join();
    app->post_main([reply] { reply->send_now(ok_envelope("null")); });
  }).detach();
}

void GtkShell::start_dragging() {
  if (!window_ || !has_press_) return;
  gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(last_press_.button),
                             static_cast<gint>(last_press_.x_root), static_cast<gint>(last_press_.y_root),
                             last_press_.time);
}

}  // namespace glyphbarn_lib::platform
