// Fuzz target for the ZIP reader: every entry of the input read from memory, and the input read
// from a descriptor as the document check reads Sketch, XD and IDML files.
#include <sys/mman.h>

#include "docscan/archive_fonts.h"
#include "util/files.h"
#include "util/zip.h"

namespace {

void exercise(std::string_view data) {
  namespace zip = glyphbarn_lib::util::zip;
  namespace docscan = glyphbarn_lib::docscan;
  // Small limits: one input cannot inflate for long.
  const zip::Limits limits{
      .max_entry_size = 1 << 20, .max_total = 4 << 20, .ratio_min_size = 1 << 16, .max_ratio = 200};
  if (auto archive = zip::Archive::open_memory(std::string(data), limits))
    for (const zip::Entry& entry : archive->entries()) (void)archive->read(entry);

  int fd = ::memfd_create("zip_fuzz", MFD_CLOEXEC);
  if (fd < 0) return;
  glyphbarn_lib::util::UniqueFd file(fd);
  if (glyphbarn_lib::util::write_all(fd, data) != 0) return;
  const docscan::ArchiveLimits archive_limits{.max_entry = 1 << 20, .max_total = 4 << 20};
  for (auto kind : {docscan::ArchiveKind::Sketch, docscan::ArchiveKind::Idml}) {
    docscan::NameSet names;
    auto visit = [&](std::string_view text) {
      if (kind == docscan::ArchiveKind::Idml)
        docscan::collect_idml_fonts(text, names);
      else
        docscan::collect_json_fonts(text, names);
    };
    int copy = ::dup(fd);
    if (copy >= 0) (void)docscan::read_archive_entries(copy, kind, visit, archive_limits);
  }
}

}  // namespace

#include "fuzz_main.h"
