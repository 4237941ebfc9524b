#pragma once
// The `webfont` URI scheme: webfont://localhost/<provider>/<family id>?v=<variant>&text=<chars>
// answers a preview font of a web family. The request is decoded on the main thread and
// answered later from the network pool.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/shell.h"

namespace glyphbarn_lib {

// "%XX" (two hex digits) becomes that byte, "+" a space, anything else (a "%" without two hex
// digits included) stays; the bytes are then read as UTF-8 with U+FFFD for invalid sequences.
std::string percent_decode(std::string_view text);

// The decoded value of the first "name=value" piece of a query (the text after "?"), or none.
std::optional<std::string> query_param(std::string_view query, std::string_view name);

struct WebfontRequest {
  std::string provider;
  std::string id;
  std::string variant;              // "400" when the query has no `v`
  std::optional<std::string> text;  // none: the whole font
  bool operator==(const WebfontRequest&) const = default;
};

// The path (leading "/" removed, decoded, split at its first "/") and the query of a request.
WebfontRequest decode_webfont_request(std::string_view path, std::string_view query);

// Fetches the preview and answers: 200 with the font and its two headers, or 404 (empty, no
// headers) and the warning "web font preview {provider}/{id}: {error}".
void serve_webfont_preview(const WebfontRequest& request, const std::filesystem::path& cache_dir, AppHandle& app,
                           const std::shared_ptr<platform::SchemeResponder>& responder);

// Decodes the request, starts serve_webfont_preview on the network pool and returns at once.
void handle_webfont_request(AppHandle& app, const platform::SchemeRequest& request,
                            std::shared_ptr<platform::SchemeResponder> responder);

}  // namespace glyphbarn_lib
