// Fuzz target for the PDF font scan: the whole input as a PDF file, under small limits so that
// one input cannot inflate for long.
#include "docscan/pdf_fonts.h"

namespace {

void exercise(std::string_view data) {
  namespace docscan = glyphbarn_lib::docscan;
  docscan::PdfLimits limits;
  limits.budget = 1 << 20;
  limits.work = 4 << 20;
  (void)docscan::scan_pdf_fonts(data, limits);
}

}  // namespace

#include "fuzz_main.h"
