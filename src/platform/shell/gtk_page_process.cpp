// The page's web process ended: the page is reloaded, within PageRecovery's limit, and told
// why once it is back (gtk_page_events.cpp); past the limit the window is given up.
#include "platform/shell/dialogs.h"
#include "platform/shell/gtk_shell.h"

namespace glyphbarn_lib::platform {

namespace {

const char* page_end_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "the page's process crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "the page's process ran out of memory";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "the page's process was ended";
  }
  return "the page's process ended";
}

// The test build's clock that stands still (--frozen-clock).
class FrozenClock : public Clock {
 public:
  explicit FrozenClock(std::int64_t now) : now_(now) {}
  std::int64_t now_unix_seconds() const override { return now_; }

 private:
  std::int64_t now_;
};

}  // namespace

// The page's web process ended (a crash, the memory limit, a GPU helper that took it down):
// the page is reloaded at once, at most PageRecovery's number of times a minute; past that a
// dialog gives the reason and the program quits as usual. The library is never touched.
void GtkShell::on_page_process_ended(WebKitWebProcessTerminationReason reason) {
  const std::string why = page_end_reason(reason);
  shell_logger()->error("{} (reason {})", why, static_cast<int>(reason));
  ++page_;  // replies owed to the ended page are dropped
  if (!view_ || page_failed_) return;
  if (!recovery_) {
    clock_ = handle_.try_state<Clock>();
    if (!clock_) clock_ = std::make_shared<SystemClock>();
    if (options_.frozen_clock) clock_ = std::make_shared<FrozenClock>(clock_->now_unix_seconds());
    recovery_.emplace(*clock_);
  }
  notice_due_ = false;
  if (recovery_->page_ended()) {
    reload_notice_ = why;
    shell_logger()->info("reloading the page");
    handle_.post_main([this] {
      if (view_) webkit_web_view_reload(view_);
    });
    return;
  }
  page_failed_ = true;
  reload_notice_.reset();
  MessageDialogOptions options;
  options.kind = "error";
  options.title = config_.product_name;
  options.message = "The window stopped working: " + why + " " + std::to_string(PageRecovery::kMaxReloads + 1) +
                    " times within a minute. Your library is unchanged. Start " + config_.product_name +
                    " again to go on.";
  options.ok_label = "Quit";
  dialogs_->message(options, [this](bool) {
    if (app_) g_application_quit(G_APPLICATION(app_));
  });
}

}  // namespace glyphbarn_lib::platform
