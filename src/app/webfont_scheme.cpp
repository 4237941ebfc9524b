/*
 * Answers requests of the webfont scheme with preview fonts. handle_webfont_request decodes the
 * path and query on the calling thread through decode_webfont_request, which relies on
 * percent_decode and query_param. It then copies the cache folder out of the registered Paths and
 * hands the rest to the network pool. There serve_webfont_preview fetches the font and answers
 * through the shared responder, calling respond exactly once on each path.
 */
#include "app/webfont_scheme.h"

#include "core/paths.h"
#include "sources/catalog.h"
#include "sources/preview.h"
#include "util/log.h"
#include "util/unicode.h"

namespace glyphbarn_lib {
namespace {

// Gives the digit's value from 0 to 15, or -1 for any other character, so percent_decode can
// refuse a malformed escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Both following characters must exist and be hex digits; "%4" at the end or "%zz" falls
    // through and the "%" is copied as is. For example, "a%20b" gives "a b".
    if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else if (c == '+') {
      bytes += ' ';
    } else {
      bytes += c;
    }
  }
  // A decoded escape can produce an invalid byte sequence, such as "%FF" alone, so the bytes are
  // repaired before they are returned.
  return util::unicode::to_valid_utf8(bytes);
}

std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  while (true) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    // Requiring "=" right after the name keeps "v" from matching a piece such as "variant=700". A
    // bare "v" with no "=" is skipped.
    if (piece.size() > name.size() && piece.starts_with(name) && piece[name.size()] == '=')
      return percent_decode(piece.substr(name.size() + 1));
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

WebfontRequest decode_webfont_request(std::string_view path, std::string_view query) {
  while (path.starts_with('/')) path.remove_prefix(1);
  const std::string decoded = percent_decode(path);
  WebfontRequest r;
  // A path with no "/" leaves both provider and id empty.
  if (const auto slash = decoded.find('/'); slash != std::string::npos) {
    r.provider = decoded.substr(0, slash);
    r.id = decoded.substr(slash + 1);
  }
  r.text = query_param(query, "text");
  r.variant = query_param(query, "v").value_or("400");
  return r;
}

void serve_webfont_preview(const WebfontRequest& request, const std::filesystem::path& cache_dir, AppHandle& app,
                           const std::shared_ptr<platform::SchemeResponder>& responder) {
  auto font = sources::fetch_preview(request.provider, request.id, request.variant, request.text.value_or(""),
                                     cache_dir, *sources::clock_of(app));
  if (!font) {
    log::get()->warn("web font preview {}/{}: {}", request.provider, request.id, font.error());
    responder->respond(platform::SchemeResponse::not_found());
    return;
  }
  platform::SchemeResponse response;
  response.status = 200;
  response.headers = {{"Content-Type", "font/ttf"}, {"Access-Control-Allow-Origin", "*"}};
  response.body = std::move(*font);
  responder->respond(std::move(response));
}

void handle_webfont_request(AppHandle& app, const platform::SchemeRequest& request,
                            std::shared_ptr<platform::SchemeResponder> responder) {
  WebfontRequest decoded = decode_webfont_request(request.path, request.query);
  auto paths = app.try_state<Paths>();
  if (!paths) return responder->respond(platform::SchemeResponse::not_found());  // before set-up
  std::filesystem::path cache_dir = paths->cache_dir;
  // The task keeps a pointer to the app and takes ownership of the responder, so the answer can
  // come after this function has returned.
  AppHandle* handle = &app;
  app.runtime().spawn_network(
      [decoded = std::move(decoded), cache_dir = std::move(cache_dir), handle, responder = std::move(responder)] {
        serve_webfont_preview(decoded, cache_dir, *handle, responder);
      });
}

}  // namespace glyphbarn_lib
