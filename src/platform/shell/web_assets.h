#pragma once
// The page's files, embedded in the executable at build time from web/dist (or a placeholder
// page when the page has not been built).
#include <string>

typedef struct _GBytes GBytes;

namespace glyphbarn_lib::platform {

// The bytes of an embedded file ("index.html", "assets/x.js"), a new reference; null when
// there is no such file.
GBytes* web_asset(const std::string& path);

}  // namespace glyphbarn_lib::platform
