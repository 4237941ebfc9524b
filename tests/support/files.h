#pragma once
// Whole-file reads and writes for setting up and checking test folders.
#include <filesystem>
#include <string>
#include <string_view>

namespace gbtest {

// The file's bytes; empty when it cannot be opened.
std::string read_bytes(const std::filesystem::path& path);
// Writes `bytes` as the whole file, creating its folder first.
void write_bytes(const std::filesystem::path& path, std::string_view bytes);
// Copies tests/fixtures/store/<name> to `to` (creating its folder) and returns `to`.
std::filesystem::path copy_store_fixture(const std::string& name, const std::filesystem::path& to);
// The small store fixture font with its family "Inter" renamed to `name` (five characters, so
// that every length in the file stays right).
std::string font_named(const std::string& name);

}  // namespace gbtest
