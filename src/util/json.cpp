#include "util/json.h"

namespace glyphbarn_lib::util::json {

std::string dump(const Json& v, int indent) {
  return v.dump(indent, ' ', false, Json::error_handler_t::replace);
}
std::string dump(const OJson& v, int indent) {
  return v.dump(indent, ' ', false, OJson::error_handler_t::replace);
}

}  // namespace glyphbarn_lib::util::json
