/*
 * Runs one crosscheck script with python3 from the source tree and turns how it exited into a test
 * result.
 */
#include "support/crosscheck.h"

#include <gtest/gtest.h>

#include "util/process.h"

namespace gbtest {

void run_crosscheck(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/python3", std::string(GB_SOURCE_DIR) + "/tests/crosscheck/" + script};
  argv.insert(argv.end(), args.begin(), args.end());
  auto check = glyphbarn_lib::util::run_process(argv);
  // A script that could not be started ends the test here, so the exit code below is read only
  // after a real run.
  ASSERT_TRUE(check) << check.error().text;
  if (check->exit_code == 77) GTEST_SKIP() << check->out;
  EXPECT_EQ(check->exit_code, 0) << check->out << check->err;
}

}  // namespace gbtest
