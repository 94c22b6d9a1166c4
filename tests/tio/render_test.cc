// Masks drawn by the toolkit, read back cell by cell from the pty screen.
#include "tests/tio/toolkit_fixture.h"

namespace tiotest {
namespace {

using Render = ToolkitTest;

TEST_F(Render, SmokeMask) {
  add_mask("MAIN", {mask_record(0, "Hello\x8Dworld")});
  auto p = start({"mask|MAIN|0", "where"});
  EXPECT_EQ(report(*p), "mask 0");
  EXPECT_EQ(report(*p), "at 23 79");
  EXPECT_EQ(p->screen().dump(), "Hello\nworld");
  EXPECT_TRUE(p->screen().unknown().empty()) << p->screen().unknown()[0];
}

}  // namespace
}  // namespace tiotest
