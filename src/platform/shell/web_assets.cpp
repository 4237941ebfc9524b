/*
 * Looks up an embedded page file under "/glyphbarn/web/" in the linked resource bundle. An empty
 * path or one containing a NUL byte returns null without a lookup.
 */
#include "platform/shell/web_assets.h"

#include <gio/gio.h>

extern "C" GResource* glyphbarn_web_get_resource(void);

namespace glyphbarn_lib::platform {

GBytes* web_asset(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return nullptr;
  const std::string key = "/glyphbarn/web/" + path;
  return g_resource_lookup_data(glyphbarn_web_get_resource(), key.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
}

}  // namespace glyphbarn_lib::platform
