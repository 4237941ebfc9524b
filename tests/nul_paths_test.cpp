// A text holding NUL is refused wherever the native side takes it as a file path: the system
// calls stop at the NUL, so "<folder>\0/x" would name <folder> and "/etc/passwd\0.pdf" would
// pass the document check's extension test and read /etc/passwd. Every command is called
// through the dispatcher as the page calls it, the agent tool through its socket.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/agent_commands.h"
#include "app/command_table.h"
#include "support/agent_connection.h"
#include "support/library_app.h"
#include "util/json.h"

using namespace glyphbarn_lib;
using util::json::Json;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNulReason = "path contains a NUL character";

std::string with_nul(const fs::path& before, std::string_view after) {
  return before.string() + '\0' + std::string(after);
}

struct PathRow {
  std::string name;  // command or tool
  std::string key;   // the argument that holds the path
  Json args;
};

class NulPaths : public ::testing::Test {
 protected:
  gbtest::LibraryApp lib{[] {
    settings::Settings s;
    s.mcp = true;
    return s;
  }()};
  fs::path folder = lib.root / "team";
  fs::path secret = lib.root / "secret";  // any regular file naming a font as a PDF does
  std::string in_folder = with_nul(folder, "/x");
  std::string as_pdf = with_nul(secret, ".pdf");

  void SetUp() override {
    connect_agent_commands(lib.app);
    fs::create_directories(folder);
    std::ofstream(secret) << "<< /Type /Font /BaseFont /SecretSans-Bold >>";
  }

  // Each command by the key that holds a path; where a list holds it, the other elements are
  // fine, so the whole call is refused for the one.
  std::vector<PathRow> commands() const {
    const std::string fine = folder.string();
    return {
        {"add_folder", "path", {{"path", in_folder}}},
        {"add_shared_library", "path", {{"path", in_folder}}},
        {"reveal_path", "path", {{"path", in_folder}}},
        {"import_paths", "paths", {{"paths", Json::array({fine, in_folder})}}},
        {"import_rightfont", "paths", {{"paths", Json::array({in_folder})}}},
        {"scan_documents", "paths", {{"paths", Json::array({as_pdf})}}},
        {"remove_font_files", "paths", {{"paths", Json::array({fine, in_folder})}}},
        {"export_kit",
         "req",
         {{"req",
           {{"families", Json::array({"Inter"})},
            {"subsets", Json::array({"latin"})},
            {"extraChars", nullptr},
            {"dest", in_folder}}}}},
        {"set_license", "license", {{"family", "Inter"}, {"license", {{"kind", "Desktop"}, {"invoice", as_pdf}}}}},
    };
  }
};

TEST_F(NulPaths, EveryCommandRefusesThePathNamingItsKey) {
  const auto folders = lib.count("SELECT count(*) FROM folder");
  for (const auto& row : commands()) {
    SCOPED_TRACE(row.name);
    auto r = lib.call(row.name, row.args);
    ASSERT_FALSE(r) << "answered " << *r;
    EXPECT_EQ(r.error(), "invalid args `" + row.key + "` for command `" + row.name + "`: " + std::string(kNulReason));
  }
  // Nothing was registered, stored or exported.
  EXPECT_EQ(lib.count("SELECT count(*) FROM folder"), folders);
  EXPECT_EQ(lib.count("SELECT count(*) FROM license"), 0);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 0);
}

// A command whose arguments are read as paths and is missing above fails here.
TEST_F(NulPaths, TheTableNamesEveryPathArgument) {
  std::set<std::pair<std::string, std::string>> listed, declared;
  for (const auto& row : commands()) listed.emplace(row.name, row.key);
  for (const auto& spec : command_table())
    for (const auto& arg : spec.args)
      if (arg.type == ArgType::Path || arg.type == ArgType::PathList || arg.type == ArgType::PathsArg)
        declared.emplace(spec.name, arg.key);
  for (const auto& d : declared) EXPECT_TRUE(listed.contains(d)) << d.first << " " << d.second;
}

TEST_F(NulPaths, TheDocumentToolRefusesThePath) {
  gbtest::AgentConnection agent(lib.app);
  Json result = agent.call("check_document_fonts", {{"path", as_pdf}});
  EXPECT_EQ(result, (Json{{"content", {{{"type", "text"}, {"text", kNulReason}}}}, {"isError", true}}));
}

}  // namespace
