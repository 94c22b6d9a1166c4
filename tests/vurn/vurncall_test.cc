// The test-support runner as tests and reviewers use it: a script on
// standard input, one answer line per script line.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "tests/support/sandbox.h"

namespace {

struct RunResult {
  std::string out;
  int exit_code = -1;
};

RunResult run_vurncall(const testsupport::Sandbox& sandbox, const std::string& options, const std::string& script) {
  const std::string script_path = sandbox.path("script");
  EXPECT_TRUE(testsupport::write_file(script_path, script));
  const std::string command =
      std::string(MOKAL_BINARY_DIR) + "/tests/support/vurncall " + options + " < " + script_path + " 2>/dev/null";
  RunResult r;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return r;
  char chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) r.out.append(chunk, got);
  const int status = ::pclose(pipe);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

class VurncallTest : public testsupport::SandboxTest {};

TEST_F(VurncallTest, AnswersEveryLineWithResultStatusAndGlobals) {
  const RunResult r = run_vurncall(sandbox_, "-n",
                                   "# comment\n"
                                   "\n"
                                   "hostname /SYSVOL\n"
                                   "valid \"a b\"\n"
                                   "set c_key \"K\\x81Y\"\n"
                                   "show c_key c_track\n"
                                   "cldev\n"
                                   "shm_update\n"
                                   "elempath 1 0\n"
                                   "echo done\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "hostname: \"%sysvol\"\n"
            "valid: valid8 1 valid14 0 printable 1\n"
            "set: c_key=\"K\\x81Y\"\n"
            "show: c_key=\"K\\x81Y\" c_track=0\n"
            "cldev: result 1 status 0 errcode 0 io_errcode 0\n"
            "shm_update: result 0 status 1 errcode 0 io_errcode 0\n"
            "elempath: result 0 status 1 errcode 0 io_errcode 0\n"
            "echo: done\n");
}

TEST_F(VurncallTest, LinesItCannotRunAreAnsweredAndMakeTheExitStatusOne) {
  const RunResult r = run_vurncall(sandbox_, "-n", "nosuchcall\nelempath 1\nelempath x 0\nset c_vol\ncldev\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out,
            "error: unknown call nosuchcall\n"
            "error: too few arguments (iib)\n"
            "error: argument 1 is no number\n"
            "error: usage: set GLOBAL VALUE\n"
            "cldev: result 1 status 0 errcode 0 io_errcode 0\n");
}

TEST_F(VurncallTest, UsageErrorsExitTwo) {
  EXPECT_EQ(run_vurncall(sandbox_, "-x", "").exit_code, 2);
  EXPECT_EQ(run_vurncall(sandbox_, "-u abc", "").exit_code, 2);
}

}  // namespace
