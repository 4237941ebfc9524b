// Google previews through the `webfont` scheme handler as a scrolling catalogue grid makes them,
// against the local HTTPS test server (bench/webfont_previews.sh puts curl beside it):
//   webfont_preview_bench <port> <ca> <urls file>
// makes 500 requests, one screen of 25 at a time (each screen answered before the next):
// 100 distinct (family, style, characters) keys, the other 400 repeats of them with the same
// characters in another order. Prints "requests 500", "seconds <wall time>", and writes to the
// urls file the style sheets and fonts that the 500 previews stand for (one per line, for curl).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "app/webfont_scheme.h"
#include "bench_app.h"
#include "core/paths.h"
#include "google/css2.h"
#include "platform/http.h"

using namespace glyphbarn_lib;

namespace {

class Counter : public platform::SchemeResponder {
 public:
  Counter(std::mutex& m, std::condition_variable& cv, int& left, int& failed)
      : m_(m), cv_(cv), left_(left), failed_(failed) {}
  void respond(platform::SchemeResponse response) override {
    std::lock_guard lock(m_);
    if (response.status != 200) ++failed_;
    if (--left_ == 0) cv_.notify_all();
  }

 private:
  std::mutex& m_;
  std::condition_variable& cv_;
  int& left_;
  int& failed_;
};

struct Preview {
  std::string family, variant, text;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: webfont_preview_bench <port> <ca> <urls file>\n");
    return 2;
  }
  platform::http::global_init();
  platform::http::use_test_route({static_cast<std::uint16_t>(std::stoi(argv[1])), argv[2], std::chrono::seconds(30)});

  const std::vector<std::string> families = {"Open Sans",   "Roboto",    "Lato",    "Montserrat", "Inter",
                                             "Source Sans", "Noto Sans", "Poppins", "Oswald",     "Raleway"};
  const std::vector<std::string> variants = {"400", "700"};
  const std::vector<std::string> texts = {"Handgloves", "Quick brown", "Sphinx of black", "Jackdaws", "Grumpy wizards"};
  std::vector<Preview> distinct;
  for (const auto& f : families)
    for (const auto& v : variants)
      for (const auto& t : texts) distinct.push_back({f, v, t});
  distinct.resize(100);
  std::mt19937 random(42);
  std::vector<Preview> requests = distinct;
  while (requests.size() < 500) {
    Preview p = distinct[random() % distinct.size()];
    std::shuffle(p.text.begin(), p.text.end(), random);
    requests.push_back(p);
  }
  std::shuffle(requests.begin() + 25, requests.end(), random);

  gbbench::BenchApp app;
  auto paths = std::make_shared<Paths>();
  paths->cache_dir = std::filesystem::temp_directory_path();
  app.manage(paths);

  std::ofstream urls(argv[3]);
  for (const auto& p : requests) {
    urls << google::css2_url(p.family, google::css2_axis_spec({p.variant}), p.text) << "\n";
    urls << "https://fonts.gstatic.com/l/font?kit=" << p.family.size() << p.variant << "\n";
  }

  std::mutex m;
  std::condition_variable cv;
  int failed = 0;
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t screen = 0; screen < requests.size(); screen += 25) {
    const std::size_t count = std::min<std::size_t>(25, requests.size() - screen);
    int left = static_cast<int>(count);  // answers still to come (changed by the pool's threads)
    for (std::size_t i = screen; i < screen + count; ++i) {
      const auto& p = requests[i];
      std::string path = "/google/" + google::form_encode(p.family);
      std::string query = "v=" + p.variant + "&text=" + google::form_encode(p.text);
      handle_webfont_request(app, {"webfont", "webfont://localhost" + path + "?" + query, path, query},
                             std::make_shared<Counter>(m, cv, left, failed));
    }
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return left == 0; });
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("requests %zu\nfailed %d\nseconds %.6f\n", requests.size(), failed, seconds);
  return failed == 0 ? 0 : 1;
}
