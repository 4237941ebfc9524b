#pragma once
// The dialog component: GTK's file chooser and message dialogs for the window "main", and a
// scripted stand-in that test builds use so end-to-end flows can answer dialogs.
#include <functional>
#include <string>
#include <vector>

#include "platform/shell/shell.h"

typedef struct _GtkWindow GtkWindow;

namespace glyphbarn_lib::platform {

// GTK dialogs, modal to `parent()` (which may give null before the window exists). Extension
// filters are custom filters that ignore letter case; texts are set as plain text.
class GtkDialogs : public Dialogs {
 public:
  explicit GtkDialogs(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}
  void open(const OpenDialogOptions& options, std::function<void(std::vector<std::string>)> done) override;
  void message(const MessageDialogOptions& options, std::function<void(bool)> done) override;

 private:
  std::function<GtkWindow*()> parent_;
};

// Answers from a file: a JSON array whose first element answers the next dialog and is then
// removed (the file is rewritten). An open dialog takes null, a path or a list of paths; a
// message dialog takes true or false. {"afterMs": n, "answer": a} answers `a` n ms later, as
// a user who takes time to choose (the main loop runs meanwhile). With no answer left, the
// dialog is cancelled. Every dialog shown is appended to "<file>.log" as one JSON line
// ({"dialog": "open", ...options}) when it opens.
class ScriptedDialogs : public Dialogs {
 public:
  explicit ScriptedDialogs(std::string file) : file_(std::move(file)) {}
  void open(const OpenDialogOptions& options, std::function<void(std::vector<std::string>)> done) override;
  void message(const MessageDialogOptions& options, std::function<void(bool)> done) override;

 private:
  util::json::Json next_answer(const util::json::Json& record);
  std::string file_;
};

}  // namespace glyphbarn_lib::platform
