#pragma once
// The Google Fonts catalogue: the metadata list read into catalogue entries, and its load
// through the cache file google-fonts.json.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "webfonts/catalog_entry.h"

namespace glyphbarn_lib::google {

// Reads the metadata text from its first "{" on (the service puts a short non-JSON line in
// front) into entries sorted by popularity ascending (stable). Fails with
// "unexpected catalog format" when there is no "{", else with
// "couldn't read the Google Fonts catalog: {}" and the reader's error (line and column counted
// from that "{").
std::expected<std::vector<webfonts::CatalogEntry>, std::string> parse_google_catalog(std::string_view text);

// A fresh cache file that reads; else the service (the text cached when it reads, its reading
// error answered as it is when it does not); after a failed request the cache file of any age
// (also on a refresh), else "Couldn't load Google Fonts: {}" with the request's error.
std::expected<std::vector<webfonts::CatalogEntry>, std::string> load_google_catalog(
    const std::filesystem::path& cache_dir, bool refresh, const platform::Clock& clock);

}  // namespace glyphbarn_lib::google
