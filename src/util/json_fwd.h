#pragma once
// The JSON layer's value types, declared only: for headers that take or hold JSON values by
// reference. A source that builds, reads or writes JSON includes util/json.h.
#include <nlohmann/json_fwd.hpp>

namespace glyphbarn_lib::util::json {

using Json = nlohmann::json;           // objects built on the fly: ascending keys
using OJson = nlohmann::ordered_json;  // records: declaration order

}  // namespace glyphbarn_lib::util::json
