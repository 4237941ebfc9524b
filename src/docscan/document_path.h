#pragma once
// Which files are design documents (checked for their fonts) rather than fonts to import.
#include <string_view>

namespace glyphbarn_lib::docscan {

// True when the last component's extension is "pdf", "sketch", "idml" or "xd" in any letter
// case. A name whose only dot is its first character (".pdf") has no extension; a path ending
// in ".." or only a root is no document.
bool is_document_path(std::string_view path);

}  // namespace glyphbarn_lib::docscan
