#pragma once
// Running a check script of tests/crosscheck, which compares our output with another tool's.
#include <string>
#include <vector>

namespace gbtest {

// Runs tests/crosscheck/<script> with python3 and `args`. The test is skipped when the script
// exits 77 (the tool it compares with is missing) and fails with the script's output on any
// other exit but 0. A skip does not return from the caller: call it last.
void run_crosscheck(const std::string& script, const std::vector<std::string>& args);

}  // namespace gbtest
