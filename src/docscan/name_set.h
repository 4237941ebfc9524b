#pragma once
// The set of font names a document reader yields: distinct texts in ascending byte order.
#include <set>
#include <string>

namespace glyphbarn_lib::docscan {

using NameSet = std::set<std::string>;

}  // namespace glyphbarn_lib::docscan
