/*
 * Decides from a path's last component alone, without opening the file, whether it names a design
 * document, by matching its extension against four types in any ASCII letter case.
 */
#include "docscan/document_path.h"

#include <string>

#include "util/files.h"
#include "util/unicode.h"

namespace glyphbarn_lib::docscan {

bool is_document_path(std::string_view path) {
  const std::string name = util::last_component(path);
  if (name.empty() || name == "." || name == "..") return false;
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = name.substr(dot + 1);
  if (!util::unicode::is_valid_utf8(ext)) return false;
  // Only ASCII capitals are lowered, so "Plan.PDF" gives "pdf" and matches.
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == "pdf" || ext == "sketch" || ext == "idml" || ext == "xd";
}

}  // namespace glyphbarn_lib::docscan
