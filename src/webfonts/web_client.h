#pragma once
// The two ways every web request of the catalogues, installation and previews is made:
// `catalog_client` for catalogue and style-sheet requests, `download_bytes` for files. Both
// block; run them on the network pool.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/http.h"

namespace glyphbarn_lib::webfonts {

inline constexpr std::string_view kCatalogUserAgent = "Glyphbarn/1.0.1";
inline constexpr std::string_view kDownloadUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) Glyphbarn/1.0.1";
// The most a body may hold; exactly this passes.
inline constexpr std::uint64_t kMaxBodyBytes = 67'108'864;

// A new client: the catalogue user agent, 60 s per request, statuses 400–599 failing, bodies
// capped at kMaxBodyBytes. Fails with the HTTP library's text.
std::expected<platform::http::Client, std::string> catalog_client();

// The text of a failed request of the catalogue client: the client's own text, or
// "download unexpectedly large" for a body over the cap.
std::string catalog_failure_text(const platform::http::Failure& failure);

// GET with the download user agent; only status 200 with a non-empty body of at most
// kMaxBodyBytes passes. Failures: the client's text (no response, 400–599 naming status and
// address), "the server answered 204 No Content" for other statuses,
// "the server sent an empty response", "download unexpectedly large".
std::expected<std::string, std::string> download_bytes(std::string_view url);

}  // namespace glyphbarn_lib::webfonts
