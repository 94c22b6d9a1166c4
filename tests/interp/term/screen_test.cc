// Screens the terminal layer draws, read back through the terminal
// adapter's own screen model from what a native t630 terminal receives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interp/term/omt_screen.h"
#include "tests/interp/term/term_probe_run.h"

namespace {

using interp::term::OmtScreen;

struct Case {
  const char* what;
  // Probe arguments, carried out in order by one process: "dctl:9:2" is display control 9 with
  // count 2.
  std::vector<std::string> steps;
  // Only rows listed here are compared; text drawn on another row goes unnoticed.
  std::vector<std::pair<int, std::string>> rows;  // row, its text
  int cursor_row;
  int cursor_col;
};

TEST(TermScreen, DisplayControlsDrawTheExpectedScreen) {
  // Positions count from 0. In the LEFT case "abc" starts at column 4 and leaves the cursor at 7,
  // two steps left give 5, and X replaces the b and ends at 6.
  const std::vector<Case> cases = {
      {"text at a cursor position", {"cursor:5:10", "str0:HELLO"}, {{5, "          HELLO"}}, 5, 15},
      {"LEFT and overwrite", {"cursor:2:4", "str0:abc", "dctl:9:2", "str0:X"}, {{2, "    aXc"}}, 2, 6},
      {"NL starts the next line", {"str0:one", "dctl:0:1", "str0:two"}, {{0, "one"}, {1, "two"}}, 1, 3},
      {"line drawing", {"dctl:23:1", "str0:@A@", "dctl:24:1"}, {{0, "-|-"}}, 0, 3},
      {"line insert pushes rows down",
       {"cursor:1:0", "str0:first", "cursor:1:0", "dctl:18:1", "str0:new"},
       {{1, "new"}, {2, "first"}}, 1, 3},
      {"RESET clears the screen", {"str0:gone", "dctl:5:1", "str0:x"}, {{0, "x"}}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::PtyProgram p;
    testsupport::PtyOptions options;
    options.screen_model = true;
    ASSERT_TRUE(termtest::start_probe(p, c.steps, options));
    // The probe flushes its output after the last step, so the screen is read only once it has
    // exited. An unknown step name exits with 2 and fails here.
    ASSERT_EQ(p.wait_exit(), 0) << p.err();
    const OmtScreen& s = p.screen();
    for (const auto& [row, text] : c.rows) EXPECT_EQ(s.row_text(row), text) << "row " << row;
    EXPECT_EQ(s.row, c.cursor_row);
    EXPECT_EQ(s.col, c.cursor_col);
  }
}

}  // namespace
