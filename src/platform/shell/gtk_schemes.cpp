// URI schemes: the app scheme serves the page's embedded files; the schemes the program
// registers get each request with a responder that finishes it on the main thread, once.
#include <atomic>

#include "platform/shell/gtk_shell.h"
#include "platform/shell/page_message.h"
#include "platform/shell/web_assets.h"

namespace glyphbarn_lib::platform {

namespace {

// Finishes a scheme request on the main thread, once; an unanswered request answers 404.
class GtkSchemeResponder : public SchemeResponder {
 public:
  // Takes its own reference on the request, so the request outlives WebKit's callback until the
  // responder answers it or lets it go.
  GtkSchemeResponder(AppHandle& app, WebKitURISchemeRequest* request)
      : app_(app), request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
  ~GtkSchemeResponder() override {
    // The exchange lets only one of respond() and the destructor finish the request, even when
    // they run on different threads; a responder dropped unanswered sends 404.
    if (!answered_.exchange(true))
      finish(SchemeResponse::not_found());
    else if (request_)
      release(request_);
  }
  // Later calls after the first answer are ignored.
  void respond(SchemeResponse response) override {
    if (answered_.exchange(true)) return;
    finish(std::move(response));
  }

  // Consumes `bytes`: the caller hands over one reference, which is dropped once the stream holds
  // the data; without `bytes`, the body is copied into new bytes.
  static void finish_now(WebKitURISchemeRequest* request, const SchemeResponse& r, GBytes* bytes = nullptr) {
    if (!bytes) bytes = g_bytes_new(r.body.data(), r.body.size());
    const gsize size = g_bytes_get_size(bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    // Only 200 and 404 get a reason phrase; any other status is sent with none.
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status),
                                          r.status == 200   ? "OK"
                                          : r.status == 404 ? "Not Found"
                                                            : nullptr);
    if (!r.headers.empty()) {
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      for (const auto& [name, value] : r.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
        // The case-insensitive match also sets the response's own content type, besides the header
        // list.
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
          webkit_uri_scheme_response_set_content_type(response, value.c_str());
      }
      webkit_uri_scheme_response_set_http_headers(response, headers);
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }

 private:
  void finish(SchemeResponse response) {
    // Clearing request_ here keeps the destructor from releasing the request a second time.
    auto* request = std::exchange(request_, nullptr);
    // The body (a font file) changes hands here, on the thread that answered, not copied on
    // the main thread.
    std::shared_ptr<GBytes> body(owned_bytes(std::move(response.body)), g_bytes_unref);
    // The lambda keeps the body alive through the shared_ptr, and finish_now gets its own extra
    // reference, so the body is freed only when both have let go.
    auto run = [request, response = std::move(response), body] {
      finish_now(request, response, g_bytes_ref(body.get()));
      g_object_unref(request);
    };
    // Answers at once on the main thread; from any other thread the work is posted there.
    if (app_.on_main_thread())
      run();
    else
      app_.post_main(std::move(run));
  }
  void release(WebKitURISchemeRequest* request) {
    if (app_.on_main_thread())
      g_object_unref(request);
    else
      app_.post_main([request] { g_object_unref(request); });
  }

  AppHandle& app_;
  WebKitURISchemeRequest* request_;
  // Atomic because respond() and the destructor may run on different threads.
  std::atomic<bool> answered_{false};
};

}  // namespace

void GtkShell::serve_app_file(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A request with no path is served as "/"; a path with no embedded file answers 404.
  auto asset = app_asset_path(path ? path : "/");
  GBytes* bytes = asset ? web_asset(*asset) : nullptr;
  if (!bytes) {
    shell_logger()->debug("no embedded file for {}", path ? path : "");
    GtkSchemeResponder::finish_now(request, SchemeResponse::not_found());
    return;
  }
  SchemeResponse r;
  r.status = 200;
  // With no-cache, the page checks back for a fresh copy each time.
  r.headers = {{"Content-Type", media_type(*asset)}, {"Cache-Control", "no-cache"}};
  GtkSchemeResponder::finish_now(request, r, bytes);
}

void GtkShell::serve_scheme(const SchemeSlot& slot, WebKitURISchemeRequest* request) {
  SchemeRequest r;
  r.scheme = webkit_uri_scheme_request_get_scheme(request);
  r.uri = webkit_uri_scheme_request_get_uri(request);
  // The URI is parsed with its escapes kept; if parsing fails, only WebKit's path is used and the
  // query stays empty.
  if (GUri* uri = g_uri_parse(r.uri.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE),
                              nullptr)) {
    r.path = g_uri_get_path(uri) ? g_uri_get_path(uri) : "";
    r.query = g_uri_get_query(uri) ? g_uri_get_query(uri) : "";
    g_uri_unref(uri);
  } else {
    const char* path = webkit_uri_scheme_request_get_path(request);
    r.path = path ? path : "";
  }
  // The responder is made before the handler check, so a slot without a handler still answers 404
  // when the responder is dropped at return.
  auto responder = std::make_shared<GtkSchemeResponder>(handle_, request);
  if (!slot.handler) return;  // the responder answers 404 when dropped
  // The handler may keep the responder and answer later from another thread.
  run_guarded("URI scheme handler", [&] { slot.handler(handle_, r, responder); });
}

}  // namespace glyphbarn_lib::platform
