/*
 * Shows a file-open dialog and a message dialog in two ways. GtkDialogs builds modal GTK dialogs
 * and reports the user's choice from their "response" handler. ScriptedDialogs logs each request
 * and takes its answer from the front of a JSON file. Both hand the result to the caller's `done`
 * callback: the GTK path does so once the user responds, and the scripted path goes through
 * after_ms, which calls it at once or from a main-loop timeout. Each GTK dialog keeps its callback
 * in a heap OpenCall or MessageCall, and close_dialog puts off the dialog's destruction to an idle
 * source.
 */
#include "platform/shell/dialogs.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/shell/bridge.h"
#include "util/json.h"
#include "util/log.h"

namespace glyphbarn_lib::platform {
namespace json = util::json;
namespace {

// Custom filter test; `data` is the extension list that open() allocates for this filter. The
// display name is preferred, with the full filename as the fallback, and only the part after the
// last '/' is checked. For example, "/home/a/B.PNG" is tested as "B.PNG" and matches ["png"],
// because extension_matches ignores case. A file with neither name is rejected.
gboolean filter_matches(const GtkFileFilterInfo* info, gpointer data) {
  const auto* extensions = static_cast<const std::vector<std::string>*>(data);
  const char* name = info->display_name ? info->display_name : info->filename;
  if (!name) return FALSE;
  std::string_view n(name);
  if (auto slash = n.rfind('/'); slash != std::string_view::npos) n.remove_prefix(slash + 1);
  return extension_matches(n, *extensions) ? TRUE : FALSE;
}

// Holds the caller's callback while a file dialog is open; the response handler takes it into a
// unique_ptr and frees it when it runs.
struct OpenCall {
  std::function<void(std::vector<std::string>)> done;
};

// Same role as OpenCall, for message dialogs.
struct MessageCall {
  std::function<void(bool)> done;
};

// Runs `fn` on the main loop after `ms` milliseconds (at once for 0).
void after_ms(int ms, std::function<void()> fn) {
  // A delay of zero or less calls `fn` on the caller's own stack, so `done` may run before open()
  // or message() returns.
  if (ms <= 0) return fn();
  // The timeout owns a heap copy of `fn`. Returning G_SOURCE_REMOVE makes it fire once, and GLib
  // then calls the destroy notify, which deletes the copy.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(ms),
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// A scripted answer and its delay: {"afterMs": n, "answer": a} is `a` after n ms (at most ten
// minutes); anything else is itself at once.
std::pair<int, json::Json> unwrap_answer(const json::Json& a) {
  // Answers that are not objects, such as true, "/tmp/a" or a list, come back unchanged with no
  // delay. An object without an integer "afterMs" is also taken as the answer itself.
  if (!a.is_object()) return {0, a};
  auto delay = a.find("afterMs");
  if (delay == a.end() || !delay->is_number_integer()) return {0, a};
  // {"afterMs": -5} answers at once and {"afterMs": 900000} waits 600000 ms. A missing "answer"
  // gives null, which both open() and message() read as cancelled.
  const auto ms = std::clamp<std::int64_t>(delay->get<std::int64_t>(), 0, 600'000);
  auto answer = a.find("answer");
  return {static_cast<int>(ms), answer == a.end() ? json::Json() : *answer};
}

// Ends a dialog from its "response" handler. The response may come from a key press or a
// click that GTK is still delivering to the dialog's widgets when the handler returns: a dialog
// destroyed there is unrealised under that event, and GTK reports
// "gtk_widget_event: assertion 'WIDGET_REALIZED_FOR_EVENT (widget, event)' failed". Hidden now,
// it is destroyed once the event has been handled.
void close_dialog(GtkWidget* dialog) {
  gtk_widget_hide(dialog);
  // The reference keeps the widget alive should its parent destroy it first.
  g_idle_add(
      [](gpointer d) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(d));
        g_object_unref(d);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(dialog));
}

}  // namespace

void GtkDialogs::open(const OpenDialogOptions& options, std::function<void(std::vector<std::string>)> done) {
  const auto action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(nullptr, parent_(), action, "_Cancel", GTK_RESPONSE_CANCEL,
                                  options.directory ? "_Select" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  // An empty title keeps the chooser's default title.
  if (!options.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  // Local only, so gtk_file_chooser_get_filenames can give a path for each chosen item.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple ? TRUE : FALSE);
  if (!options.directory) {
    for (const auto& f : options.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      // Each filter gets its own heap copy of the extensions, so the copy outlives `options`. GTK
      // deletes it through the destroy notify when the filter is finalised.
      gtk_file_filter_add_custom(
          filter, static_cast<GtkFileFilterFlags>(GTK_FILE_FILTER_DISPLAY_NAME | GTK_FILE_FILTER_FILENAME),
          filter_matches, new std::vector<std::string>(f.extensions),
          [](gpointer p) { delete static_cast<std::vector<std::string>*>(p); });
      gtk_file_chooser_add_filter(chooser, filter);
    }
  }
  auto* call = new OpenCall{std::move(done)};
  g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                          std::unique_ptr<OpenCall> call(static_cast<OpenCall*>(data));
                          std::vector<std::string> paths;
                          // Any other response, including Cancel and closing the window, leaves
                          // `paths` empty.
                          if (response == GTK_RESPONSE_ACCEPT) {
                            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                            for (GSList* it = files; it; it = it->next) {
                              // Each filename is a GLib-allocated string: it is copied into the
                              // vector and then freed, and the list itself is freed afterwards.
                              paths.emplace_back(static_cast<char*>(it->data));
                              g_free(it->data);
                            }
                            g_slist_free(files);
                          }
                          // The dialog is hidden before `done` runs, so a callback that opens
                          // another dialog does not stack it over this one.
                          close_dialog(GTK_WIDGET(d));
                          call->done(std::move(paths));
                        }),
                        call, nullptr, G_CONNECT_DEFAULT);
  gtk_widget_show(dialog);
}

void GtkDialogs::message(const MessageDialogOptions& options, std::function<void(bool)> done) {
  GtkMessageType type = GTK_MESSAGE_INFO;
  // "warning" and "error" take precedence; otherwise a cancel label makes it a question, and with
  // neither it is plain info. For example, kind "error" with a cancel label still shows the error
  // type.
  if (options.kind == "warning")
    type = GTK_MESSAGE_WARNING;
  else if (options.kind == "error")
    type = GTK_MESSAGE_ERROR;
  else if (options.cancel_label)
    type = GTK_MESSAGE_QUESTION;
  // No format string: the text is set as a plain property below.
  GtkWidget* dialog =
      gtk_message_dialog_new(parent_(), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             type, GTK_BUTTONS_NONE, nullptr);
  // Set as a property with markup off, so '%' or '<' in the message is shown literally and is
  // never read as a format or as markup.
  g_object_set(dialog, "text", options.message.c_str(), "use-markup", FALSE, nullptr);
  if (!options.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
  auto add_button = [&](const std::string& label, int response) {
    GtkWidget* button = gtk_button_new_with_label(label.c_str());  // no mnemonic parsing
    gtk_widget_set_can_default(button, TRUE);
    gtk_widget_show(button);
    gtk_dialog_add_action_widget(GTK_DIALOG(dialog), button, response);
  };
  // Only GTK_RESPONSE_OK reports true: Cancel, Escape or closing the window all give false. The
  // cancel button is added first, so it sits before OK.
  if (options.cancel_label) add_button(*options.cancel_label, GTK_RESPONSE_CANCEL);
  add_button(options.ok_label.value_or("OK"), GTK_RESPONSE_OK);
  // Enter activates OK; set_can_default on each button is what lets a button act as the default.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  auto* call = new MessageCall{std::move(done)};
  g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                          std::unique_ptr<MessageCall> call(static_cast<MessageCall*>(data));
                          close_dialog(GTK_WIDGET(d));
                          call->done(response == GTK_RESPONSE_OK);
                        }),
                        call, nullptr, G_CONNECT_DEFAULT);
  gtk_widget_show(dialog);
}

json::Json ScriptedDialogs::next_answer(const json::Json& record) {
  {
    // The inner scope closes the log stream, flushing the line before the answer file is read, so
    // every request is logged even when no answer is left.
    std::ofstream log(file_ + ".log", std::ios::app);
    log << json::dump(record) << "\n";
  }
  std::ifstream in(file_);
  if (!in) return nullptr;
  std::stringstream text;
  text << in.rdbuf();
  auto answers = json::parse_strict(text.str());
  if (!answers || !answers->is_array() || answers->empty()) return nullptr;
  json::Json answer = answers->at(0);
  answers->erase(answers->begin());
  const std::string tmp = file_ + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << json::dump(*answers);
  }
  std::error_code ec;
  std::filesystem::rename(tmp, file_, ec);
  return answer;
}

void ScriptedDialogs::open(const OpenDialogOptions& options, std::function<void(std::vector<std::string>)> done) {
  json::Json filters = json::Json::array();
  for (const auto& f : options.filters) filters.push_back({{"name", f.name}, {"extensions", f.extensions}});
  auto answer = next_answer({{"dialog", "open"},
                             {"title", options.title},
                             {"multiple", options.multiple},
                             {"directory", options.directory},
                             {"filters", filters}});
  auto [delay, value] = unwrap_answer(answer);
  std::vector<std::string> paths;
  // A string gives one path, and a list gives its string elements with the others skipped, so
  // ["/a", 3, "/b"] gives {"/a", "/b"}. Null or any other value gives an empty list.
  if (value.is_string()) paths.push_back(value.get<std::string>());
  if (value.is_array())
    for (const auto& p : value)
      if (p.is_string()) paths.push_back(p.get<std::string>());
  // The lambda is mutable so the captured paths can be moved into `done` rather than copied.
  after_ms(delay, [done = std::move(done), paths = std::move(paths)]() mutable { done(std::move(paths)); });
}

void ScriptedDialogs::message(const MessageDialogOptions& options, std::function<void(bool)> done) {
  auto answer = next_answer({{"dialog", "message"},
                             {"message", options.message},
                             {"title", options.title},
                             {"kind", options.kind},
                             {"okLabel", options.ok_label ? json::Json(*options.ok_label) : json::Json()},
                             {"cancelLabel", options.cancel_label ? json::Json(*options.cancel_label) : json::Json()}});
  auto [delay, value] = unwrap_answer(answer);
  // Only JSON true confirms; false, null, a missing answer or "yes" all count as declined.
  const bool ok = value.is_boolean() && value.get<bool>();
  after_ms(delay, [done = std::move(done), ok] { done(ok); });
}

}  // namespace glyphbarn_lib::platform
