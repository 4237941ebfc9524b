/*
 * Whole-file byte helpers for tests. Reads and writes go through binary streams, and writes and
 * fixture copies create the target's parent folder first. font_named builds a renamed font by
 * substituting bytes in a fixture read with read_bytes.
 */
#include "support/files.h"

#include <fstream>
#include <iterator>

#include "support/test_app.h"

namespace fs = std::filesystem;

namespace gbtest {

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads to the end of the stream; a file that failed to open gives an empty string, not an
  // error.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

fs::path copy_store_fixture(const std::string& name, const fs::path& to) {
  if (to.has_parent_path()) fs::create_directories(to.parent_path());
  // overwrite_existing lets a test copy over a file it set up earlier; a missing fixture makes
  // copy_file throw.
  fs::copy_file(fixture("store/" + name), to, fs::copy_options::overwrite_existing);
  return to;
}

std::string font_named(const std::string& name) {
  std::string bytes = read_bytes(fixture("store/inter-v1.ttf"));
  auto swap = [&bytes](const std::string& from, const std::string& to) {
    // The next search starts at at + to.size(), past the text just written, so a replacement that
    // contains `from` is not matched again.
    for (std::size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size()))
      bytes.replace(at, from.size(), to);
  };
  auto utf16 = [](const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += std::string(1, '\0') + c;
    return out;
  };
  swap("Inter", name);
  // Text stored as UTF-16 big-endian puts a zero byte before each ASCII character, so "Inter"
  // becomes 10 bytes, 0 I 0 n 0 t 0 e 0 r, which the first pass cannot match.
  swap(utf16("Inter"), utf16(name));
  return bytes;
}

}  // namespace gbtest
