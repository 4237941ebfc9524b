// Printing the window: WebKit's print dialog, or in the test build (--print-to) straight into
// a PDF file without a dialog.
#include <filesystem>

#include "platform/shell/gtk_shell.h"

namespace glyphbarn_lib::platform {

namespace fs = std::filesystem;

std::expected<void, std::string> GtkShell::print_window() {
  if (!view_) return std::unexpected("the window is not open");
  WebKitPrintOperation* op = webkit_print_operation_new(view_);
  if (options_.print_to.empty()) {
    webkit_print_operation_run_dialog(op, GTK_WINDOW(window_));
    g_object_unref(op);
    return {};
  }
  print_to_file(op, options_.print_to);
  return {};
}

// Prints without a dialog through GTK's file backend into "<path>.part", renamed to `path`
// once the operation has finished, so a reader never sees half a file. Page margins are
// zero: the page's print style sheet lays out the paper itself.
void GtkShell::print_to_file(WebKitPrintOperation* op, const std::string& path) {
  const std::string part = path + ".part";
  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, "Print to File");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gchar* uri = g_filename_to_uri(part.c_str(), nullptr, nullptr);
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  g_free(uri);
  GtkPageSetup* setup = gtk_page_setup_new();
  GtkPaperSize* a4 = gtk_paper_size_new(GTK_PAPER_NAME_A4);
  gtk_page_setup_set_paper_size(setup, a4);
  gtk_paper_size_free(a4);
  for (auto set : {gtk_page_setup_set_top_margin, gtk_page_setup_set_bottom_margin, gtk_page_setup_set_left_margin,
                   gtk_page_setup_set_right_margin})
    set(setup, 0, GTK_UNIT_POINTS);
  webkit_print_operation_set_print_settings(op, settings);
  webkit_print_operation_set_page_setup(op, setup);
  g_object_unref(settings);
  g_object_unref(setup);

  struct Job {
    std::string part;
    std::string path;
  };
  auto* job = new Job{part, path};
  g_signal_connect(op, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer data) {
                     auto* j = static_cast<Job*>(data);
                     log::get()->warn("printing to {} failed: {}", j->path, error ? error->message : "unknown");
                     std::error_code ec;
                     fs::remove(j->part, ec);
                   }),
                   job);
  g_signal_connect_data(
      op, "finished", G_CALLBACK(+[](WebKitPrintOperation* o, gpointer data) {
        auto* j = static_cast<Job*>(data);
        std::error_code ec;
        if (fs::exists(j->part, ec)) fs::rename(j->part, j->path, ec);
        if (ec) log::get()->warn("printing to {}: {}", j->path, ec.message());
        g_object_unref(o);  // the reference taken when printing started
      }),
      job, +[](gpointer data, GClosure*) { delete static_cast<Job*>(data); }, GConnectFlags(0));
  webkit_print_operation_print(op);
}

}  // namespace glyphbarn_lib::platform
