/*
 * Builds HTTP clients with the program's user agents and turns their failures into texts.
 * download_bytes makes a fresh client on each call.
 */
#include "webfonts/web_client.h"

namespace glyphbarn_lib::webfonts {

namespace http = platform::http;

std::expected<http::Client, std::string> catalog_client() {
  return http::Client::create(
      http::Options{std::string(kCatalogUserAgent), std::chrono::milliseconds(60'000), kMaxBodyBytes});
}

std::string catalog_failure_text(const http::Failure& failure) {
  if (failure.kind == http::Failure::Kind::TooLarge) return "download unexpectedly large";
  return failure.text;
}

std::expected<std::string, std::string> download_bytes(std::string_view url) {
  auto client = http::Client::create(
      http::Options{std::string(kDownloadUserAgent), std::chrono::milliseconds(60'000), kMaxBodyBytes});
  if (!client) return std::unexpected(std::move(client.error()));
  auto response = client->get(url);
  if (!response) {
    // An oversized body gets the same wording as in catalog_failure_text.
    if (response.error().kind == http::Failure::Kind::TooLarge)
      return std::unexpected(std::string("download unexpectedly large"));
    return std::unexpected(std::move(response.error().text));
  }
  // Only exactly 200 passes; a 204 gives "the server answered " followed by the status text.
  if (response->status != 200) return std::unexpected("the server answered " + http::status_text(response->status));
  // A 200 with no body is refused as well.
  if (response->body.empty()) return std::unexpected(std::string("the server sent an empty response"));
  return std::move(response->body);
}

}  // namespace glyphbarn_lib::webfonts
