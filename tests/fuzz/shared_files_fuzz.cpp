// Fuzz target for the readers of another installation's files in a shared library: a group file
// and a licence record, each read from the same input.
#include "team/shared_files.h"

namespace {

void exercise(std::string_view data) {
  namespace team = glyphbarn_lib::team;
  (void)team::parse_group_file(data);
  (void)team::parse_license_file(data);
}

}  // namespace

#include "fuzz_main.h"
