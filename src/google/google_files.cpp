/*
 * Gathers one Google Fonts family's font files for installation. The family is looked up by id in
 * the catalogue, and its variants become the axis text of one style-sheet request.
 * parse_css2_faces turns the sheet into named addresses, which are fetched in order over the same
 * client. The first failure aborts the call and discards any files already fetched.
 */
#include "google/google_files.h"

#include <algorithm>

#include "google/css2.h"
#include "google/google_catalog.h"
#include "webfonts/catalog_cache.h"
#include "webfonts/web_client.h"

namespace glyphbarn_lib::google {

namespace http = platform::http;

std::expected<std::vector<webfonts::DownloadedFile>, std::string> google_family_files(
    const std::filesystem::path& cache_dir, std::string_view id, const platform::Clock& clock) {
  // The catalogue is loaded without a refresh, so a fresh cache file spares a catalogue request.
  auto catalog = load_google_catalog(cache_dir, false, clock);
  if (!catalog) return std::unexpected(std::move(catalog.error()));
  auto entry = std::find_if(catalog->begin(), catalog->end(), [&](const auto& e) { return e.id == id; });
  if (entry == catalog->end()) return std::unexpected(std::string("unknown Google family"));

  auto client = webfonts::catalog_client();
  if (!client) return std::unexpected(std::move(client.error()));
  auto sheet = client->get(css2_url(entry->family, css2_axis_spec(entry->variants)));
  if (!sheet) {
    const http::Failure& f = sheet.error();
    // A failure after a 2xx answer began is a body that did not arrive.
    const bool in_body = f.kind == http::Failure::Kind::TooLarge ||
                         (f.kind == http::Failure::Kind::Transport && f.status >= 200 && f.status <= 299);
    // Other failures, including a transport one whose status is outside 200–299, are reported as
    // the service being unreachable.
    if (in_body) return std::unexpected(webfonts::catalog_failure_text(f));
    return std::unexpected("Couldn't reach Google Fonts: " + f.text);
  }
  const auto faces = parse_css2_faces(webfonts::body_text(sheet->body), entry->family);

  std::vector<webfonts::DownloadedFile> files;
  for (const auto& face : faces) {
    auto file = client->get(face.url);
    if (!file) {
      if (file.error().kind == http::Failure::Kind::TooLarge)
        return std::unexpected(face.name + " is unexpectedly large");
      return std::unexpected(std::move(file.error().text));
    }
    files.push_back(webfonts::DownloadedFile{face.name, std::move(file->body)});
  }
  // A sheet with no address on the static host gives this error rather than an empty list.
  if (files.empty()) return std::unexpected("Google Fonts returned no files for " + entry->family);
  return files;
}

}  // namespace glyphbarn_lib::google
