// Results on standard output: one line of commands for the shell.
#include <gtest/gtest.h>

#include "formpad/output.h"

namespace {

TEST(Output, ItemsAfterTheFirstArePrecededBySemicolons) {
  ::testing::internal::CaptureStdout();
  formpad::p_out("A=\"1\";export A");
  formpad::p_out("RETN=save\n");
  std::fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "A=\"1\";export A;RETN=save\n");
  EXPECT_EQ(formpad::outcount, 2);
}

}  // namespace
