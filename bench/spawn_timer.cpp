// Times whole processes: runs each given command line in turn (interleaved, so load changes hit
// every command alike) and prints, per command, the minimum, median and maximum wall time of a
// fork + exec + wait, in milliseconds. Standard output and error of the commands go to
// /dev/null.
// Usage: spawn_timer <runs> -- <cmd1 args...> -- <cmd2 args...> ...
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

double run_once(const std::vector<char*>& argv) {
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  auto t1 = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) {
    std::fprintf(stderr, "spawn_timer: %s failed\n", argv[0]);
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: spawn_timer <runs> -- <cmd...> [-- <cmd...>]...\n");
    return 2;
  }
  int runs = std::atoi(argv[1]);
  std::vector<std::vector<char*>> cmds;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      cmds.emplace_back();
      continue;
    }
    if (cmds.empty()) return 2;
    cmds.back().push_back(argv[i]);
  }
  for (auto& c : cmds) c.push_back(nullptr);
  std::vector<std::vector<double>> times(cmds.size());
  for (auto& c : cmds) run_once(c);  // warm the page cache and the loader's caches
  for (int r = 0; r < runs; ++r)
    for (std::size_t i = 0; i < cmds.size(); ++i) times[i].push_back(run_once(cmds[i]));
  for (std::size_t i = 0; i < cmds.size(); ++i) {
    auto& t = times[i];
    std::sort(t.begin(), t.end());
    std::printf("%.3f %.3f %.3f\n", t.front(), t[t.size() / 2], t.back());
  }
}
