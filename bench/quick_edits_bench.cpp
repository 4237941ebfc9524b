// The quick edits of the page (a star, an activation, a collection rename, one every 20 ms)
// answered while a long job runs, beside the same edits with nothing else running (see
// quick_edits.sh; the removal is removal_bench's). One run per process:
//   quick_edits_bench <dir> <job> <families> <incoming>
// makes a library of <families> families at <dir>/library.db (the edits go to its last 50), then
// times through the dispatcher, as the page calls them, the idle edits and then <job>:
//   import  - import_paths of 4,000 font files, made once in <incoming> from the machine's fonts
//             of at most 150 kB, each with bytes of its own appended (every one is stored);
//   copy    - copy_to_shared of 1,500 families whose files (the machine's fonts, as above) are in
//             the managed folder, into a shared library added at <dir>/Team;
//   publish - publish_shared of a shared library holding 1,500 families, with 150 collections and
//             150 tags of 10 of them each and a licence record for each.
// Prints one line: "job_ms=… idle_p50=… idle_p90=… idle_max=… busy_p50=… busy_p90=… busy_max=…
// busy_n=…" (ms).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bench_quick_edits.h"

using namespace glyphbarn_lib;
using namespace gbbench;
using util::json::Json;
namespace fs = std::filesystem;

namespace {

constexpr int kImportFiles = 4000;
constexpr int kSharedFamilies = 1500;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The machine's TrueType and OpenType fonts of 20 to 150 kB, in path order.
std::vector<std::string> machine_fonts() {
  std::vector<fs::path> paths;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator("/usr/share/fonts", ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const auto ext = it->path().extension();
    if (!it->is_regular_file() || (ext != ".ttf" && ext != ".otf")) continue;
    const auto size = it->file_size();
    if (size >= 20'000 && size <= 150'000) paths.push_back(it->path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(read_all(p));
  return out;
}

// Font `i` of the machine's, with bytes of its own appended: a content of its own.
std::string distinct_font(const std::vector<std::string>& fonts, int i) {
  return fonts[static_cast<std::size_t>(i) % fonts.size()] + "glyphbarn bench " + std::to_string(i);
}

std::vector<std::string> incoming_files(const fs::path& incoming, const std::vector<std::string>& fonts) {
  std::vector<std::string> files;
  fs::create_directories(incoming);
  for (int i = 0; i < kImportFiles; ++i) {
    const fs::path p = incoming / ("font-" + std::to_string(i) + ".ttf");
    if (!fs::exists(p)) std::ofstream(p, std::ios::binary) << distinct_font(fonts, i);
    files.push_back(p.string());
  }
  return files;
}

std::int64_t add_shared_library(AppHandle& app, const fs::path& team) {
  fs::create_directories(team);
  auto answered = std::make_shared<std::promise<CommandResult>>();
  auto done = answered->get_future();
  invoke_handler(app, "add_shared_library", Json{{"path", team.string()}},
                 [answered](CommandResult r) { answered->set_value(std::move(r)); });
  auto id = done.get();
  if (!id) {
    std::fprintf(stderr, "can't add the shared library: %s\n", id.error().c_str());
    std::exit(1);
  }
  return std::stoll(*id);
}

std::string shared_family(int i) { return "Shared Family " + std::to_string(i); }

// The shared library's families, its groups and their licence records.
void fill_shared(db::Db& library, const fs::path& team, std::int64_t folder) {
  gbbench::in_writer_queue([&] {
    return library.with([&](db::Connection& c) {
      auto tx = db::Transaction::begin(c);
      auto face = c.prepare(
          "INSERT INTO font (path, face_index, hash, source, folder_id, family, style, full_name, ps_name, format, "
          "classification, added) VALUES (?1, 0, ?2, 'folder', ?3, ?4, 'Regular', ?4, ?2, 'otf', 'Serif', 1700000000)");
      auto licence = c.prepare("INSERT INTO license (family, kind, vendor) VALUES (lower(?1), 'Desktop', 'Foundry')");
      for (int i = 0; i < kSharedFamilies; ++i) {
        face->reset();
        (void)face->bind_all((team / "fonts" / shared_family(i) / "Regular.otf").string(), "SH-" + std::to_string(i),
                             folder, shared_family(i));
        (void)face->step();
        licence->reset();
        (void)licence->bind_all(shared_family(i));
        (void)licence->step();
      }
      for (const char* kind : {"collection", "tag"}) {
        const std::string table = kind;
        for (int g = 0; g < 150; ++g) {
          const std::string name = (table == "tag" ? "Team Tag " : "Team Set ") + std::to_string(g);
          (void)(table == "tag" ? c.execute("INSERT INTO tag (name, color) VALUES (?1, '#888888')", name)
                                : c.execute("INSERT INTO collection (name, created) VALUES (?1, 0)", name));
          const std::int64_t id = *c.query_i64("SELECT last_insert_rowid()");
          auto link = c.prepare("INSERT INTO " + table + "_family (" + table + "_id, family) VALUES (?1, ?2)");
          for (int k = 0; k < 10; ++k) {
            link->reset();
            (void)link->bind_all(id, shared_family((g * 10 + k) % kSharedFamilies));
            (void)link->step();
          }
        }
      }
      (void)tx->commit();
    });
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: quick_edits_bench <dir> <import|copy|publish> <families> <incoming>\n");
    return 2;
  }
  const fs::path dir = argv[1];
  const std::string job = argv[2];
  const int families = std::atoi(argv[3]);
  const fs::path incoming = argv[4];

  BenchApp app;
  auto database = set_up(app, dir);
  if (!database) {
    std::fprintf(stderr, "can't open the library\n");
    return 1;
  }
  std::vector<std::string> fonts = machine_fonts();
  if (fonts.empty()) {
    std::fprintf(stderr, "no fonts of 20 to 150 kB under /usr/share/fonts\n");
    return 1;
  }

  std::string name;
  Json args;
  if (job == "import") {
    fill_library(*database, dir, families);
    name = "import_paths";
    args = {{"paths", incoming_files(incoming, fonts)}};
  } else if (job == "copy") {
    fill_library(*database, dir, families,
                 [&](int i) { return i < kSharedFamilies ? distinct_font(fonts, i) : std::string(); });
    const std::int64_t team = add_shared_library(app, dir / "Team");
    Json copied = Json::array();
    for (int i = 0; i < kSharedFamilies; ++i) copied.push_back(family_name(i));
    name = "copy_to_shared";
    args = {{"id", team}, {"families", copied}};
  } else if (job == "publish") {
    fill_library(*database, dir, families);
    const std::int64_t team = add_shared_library(app, dir / "Team");
    fill_shared(*database, dir / "Team", team);
    name = "publish_shared";
    args = {{"id", team}};
  } else {
    std::fprintf(stderr, "unknown job %s\n", job.c_str());
    return 2;
  }
  fonts.clear();

  const std::vector<double> idle = idle_edits(app, families);
  double job_ms = 0;
  std::string error, answer;
  const std::vector<double> busy =
      edits_during(app, families, [&] { job_ms = timed_call(app, name, args, &error, &answer); });
  if (!error.empty()) {
    std::fprintf(stderr, "%s failed: %s\n", name.c_str(), error.c_str());
    return 1;
  }
  std::fprintf(stderr, "%s answered %.200s\n", name.c_str(), answer.c_str());
  const Figures i = figures(idle), b = figures(busy);
  std::printf(
      "job_ms=%.1f idle_p50=%.1f idle_p90=%.1f idle_max=%.1f busy_p50=%.1f busy_p90=%.1f busy_max=%.1f busy_n=%zu\n",
      job_ms, i.p50, i.p90, i.max, b.p50, b.p90, b.max, b.n);
  std::fflush(stdout);
  std::_Exit(0);
}
