/*
 * Gives no face for any collection data or index.
 */
#include "kit/collection.h"

namespace glyphbarn_lib::kit {

std::optional<std::string> extract_collection_face(std::string_view, std::uint32_t) {
  return std::nullopt;
}

}  // namespace glyphbarn_lib::kit
