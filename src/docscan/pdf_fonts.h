#pragma once
// Font names used by a PDF: the name after every "/BaseFont" key, in the file's own bytes and in
// every zlib stream. No object parsing: the search is over plain bytes, so damaged files still
// give what they hold.
#include <cstdint>
#include <string_view>

#include "docscan/name_set.h"

namespace glyphbarn_lib::docscan {

struct PdfLimits {
  // Decoded bytes of streams that decode cleanly, summed over the document; output past it is
  // not produced (a stream that crosses it is searched up to that point).
  std::uint64_t budget = 268'435'456;
  // Every decoded byte, failed streams included: bounds the work a crafted file can cause.
  std::uint64_t work = 1'073'741'824;
};

struct PdfScanStats {
  std::uint64_t decoded = 0;     // every byte inflated, failed streams included
  std::uint64_t searched = 0;    // bytes of clean stream output searched (taken from the budget)
  std::uint64_t streams_ok = 0;  // streams whose output was searched
};

// All names of a whole PDF file, less the standard fonts, up to the set's bound: the search stops
// at the first name beyond it. Never fails.
NameSet scan_pdf_fonts(std::string_view bytes, const PdfLimits& limits = {}, PdfScanStats* stats = nullptr);

// Adds the name after every "/BaseFont" in `bytes` to `names`, until the set is over its bound.
void parse_pdf_name(std::string_view bytes, NameSet& names);

// Removes the 14 standard Type 1 font names (exact bytes).
void drop_standard_pdf_fonts(NameSet& names);

}  // namespace glyphbarn_lib::docscan
