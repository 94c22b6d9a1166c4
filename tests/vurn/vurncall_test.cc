// The test-support runner as tests and reviewers use it: a script on
// standard input, one answer line per script line.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/sandbox.h"
#include "tests/support/vurncall_runner.h"

namespace {

using testsupport::run_vurncall;
using testsupport::VurncallRun;

class VurncallTest : public testsupport::SandboxTest {};

TEST_F(VurncallTest, AnswersEveryLineWithResultStatusAndGlobals) {
  // The comment and the blank line get no answer, so these ten script lines give eight. The
  // doubled backslash hands the runner the escape \x81 as text, not the byte itself.
  const VurncallRun r = run_vurncall(sandbox_, "-n",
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
  // A call that answers with status 1, as shm_update and elempath do here, leaves the exit code at
  // 0.
  EXPECT_EQ(r.exit_code, 0);
  // The value given by set is still there for show on the next line, so globals last from one
  // script line to the next.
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
  const VurncallRun r = run_vurncall(sandbox_, "-n", "nosuchcall\nelempath 1\nelempath x 0\nset c_vol\ncldev\n");
  EXPECT_EQ(r.exit_code, 1);
  // An error does not end the run: cldev after four bad lines still gets its normal answer, yet
  // the exit code stays 1. Arguments count from 1, so the x of elempath is argument 1.
  EXPECT_EQ(r.out,
            "error: unknown call nosuchcall\n"
            "error: too few arguments (iib)\n"
            "error: argument 1 is no number\n"
            "error: usage: set GLOBAL VALUE\n"
            "cldev: result 1 status 0 errcode 0 io_errcode 0\n");
}

TEST_F(VurncallTest, UsageErrorsExitTwo) {
  // The script is empty, so the 2 comes from the options alone and stays distinct from the 1 that
  // bad script lines give.
  EXPECT_EQ(run_vurncall(sandbox_, "-x", "").exit_code, 2);
  EXPECT_EQ(run_vurncall(sandbox_, "-u abc", "").exit_code, 2);
}

}  // namespace
