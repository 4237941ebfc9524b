// Web-catalogue operations timed in-process (best of --rounds, default 5; the last line is
// "best <seconds>"), beside a standard tool doing the same work in bench/webfonts.sh:
//   webfonts_bench catalog <cache folder>       the Google catalogue command's work from a fresh cache
//   webfonts_bench zip <archive>                 extract_zip_fonts of the archive file
//   webfonts_bench download <port> <ca> <url>    download_bytes routed to the local test server
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>

#include "db/db.h"
#include "platform/clock.h"
#include "platform/http.h"
#include "sources/catalog.h"
#include "util/files.h"
#include "util/unicode.h"
#include "webfonts/web_client.h"
#include "webfonts/zip_fonts.h"

using namespace glyphbarn_lib;

namespace {

// Runs `op` `rounds` times and prints the best wall time.
template <class F>
int timed(int rounds, F&& op) {
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (int rc = op(); rc != 0) return rc;
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::printf("best %.6f\n", best);
  return 0;
}

int run(int argc, char** argv) {
  std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "catalog" && argc == 3) {
    const std::filesystem::path dir = argv[2];
    auto entries = sources::load_catalog(dir, "google", false, platform::SystemClock());
    if (!entries) {
      std::fprintf(stderr, "%s\n", entries.error().c_str());
      return 1;
    }
    // As the command does: the installed families from the library, then the marks and the JSON.
    auto db = db::Db::open(dir / "library.db");
    if (!db) return 1;
    std::unordered_set<std::string> installed;
    (*db)->with([&](db::Connection& c) {
      auto st = c.prepare("SELECT DISTINCT lower(family) FROM font WHERE source = ?1");
      if (!st || !st->bind(1, "google")) return;
      while (true) {
        auto row = st->step();
        if (!row || !*row) break;
        installed.insert(st->column_text(0));
      }
    });
    for (auto& e : *entries) e.installed = installed.contains(util::unicode::lower_full(e.family));
    std::string json = webfonts::catalog_json(*entries);
    std::printf("%zu families, %zu bytes of JSON\n", entries->size(), json.size());
    return 0;
  }
  if (mode == "zip" && argc == 3) {
    auto bytes = util::read_regular_file(argv[2], 1ull << 30);
    if (!bytes) return 1;
    auto files = webfonts::extract_zip_fonts(std::move(*bytes));
    std::printf("%zu font files\n", files.size());
    return 0;
  }
  if (mode == "download" && argc == 5) {
    platform::http::use_test_route({static_cast<std::uint16_t>(std::atoi(argv[2])), argv[3], std::chrono::seconds(60)});
    auto body = webfonts::download_bytes(argv[4]);
    if (!body) {
      std::fprintf(stderr, "%s\n", body.error().c_str());
      return 1;
    }
    std::printf("%zu bytes\n", body->size());
    return 0;
  }
  std::fprintf(stderr,
               "usage: webfonts_bench [--rounds N] catalog <dir> | zip <archive> | download <port> <ca> <url>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  if (argc > 2 && std::string_view(argv[1]) == "--rounds") {
    rounds = std::atoi(argv[2]);
    argv[2] = argv[0];
    argv += 2;
    argc -= 2;
  }
  platform::http::global_init();
  return timed(rounds, [&] { return run(argc, argv); });
}
