#include "platform/shell/page_message.h"

#include <cstring>

namespace glyphbarn_lib::platform {

GBytes* owned_bytes(std::string text) {
  auto* owned = new std::string(std::move(text));
  return g_bytes_new_with_free_func(
      owned->data(), owned->size(), +[](gpointer p) { delete static_cast<std::string*>(p); }, owned);
}

GVariant* page_text(std::string text) {
  if (!g_utf8_validate_len(text.data(), text.size(), nullptr)) {
    char* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    text.assign(valid, std::strlen(valid));
    g_free(valid);
  }
  // A serialised GVariant string is its bytes and the closing NUL.
  text.push_back('\0');
  GBytes* bytes = owned_bytes(std::move(text));
  GVariant* v = g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes, TRUE);
  g_bytes_unref(bytes);
  return v;
}

PageArgs page_args(std::vector<std::pair<const char*, std::string>> texts) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  for (auto& [name, text] : texts) g_variant_builder_add(&builder, "{sv}", name, page_text(std::move(text)));
  GVariant* args = g_variant_ref_sink(g_variant_builder_end(&builder));
  // Serialised here, once: WebKit reads the entries by direct pointer, which would otherwise
  // serialise the whole dictionary (a copy of every text) on the main thread.
  g_variant_get_data(args);
  return PageArgs(args, g_variant_unref);
}

}  // namespace glyphbarn_lib::platform
