// Fuzz target for the IDML fonts reader: the input as a Fonts.xml text.
#include "docscan/archive_fonts.h"

namespace {

void exercise(std::string_view data) {
  namespace docscan = glyphbarn_lib::docscan;
  docscan::NameSet names;
  docscan::collect_idml_fonts(data, names);
  (void)docscan::parse_idml_font(data);
  (void)docscan::xml_unescape(data);
}

}  // namespace

#include "fuzz_main.h"
