// Fuzz target for the JSON pull reader as the Sketch and XD entries use it: the font walker over
// the input, and the strict parse that builds a document.
#include <vector>

#include "docscan/archive_fonts.h"
#include "util/json.h"

namespace {

void exercise(std::string_view data) {
  namespace docscan = glyphbarn_lib::docscan;
  std::vector<std::string> names;
  (void)docscan::walk_json_fonts(data, names);
  docscan::NameSet set;
  docscan::collect_json_fonts(data, set);
  (void)glyphbarn_lib::util::json::parse_strict(data);
}

}  // namespace

#include "fuzz_main.h"
