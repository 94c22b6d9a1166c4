// Output over protected regions on a pty 100 columns wide: text, field
// moves and clearing skip or stop at protected cells.
#include "tests/tio/toolkit_fixture.h"

namespace tiotest {
namespace {

using Output = ToolkitTest;

TEST_F(Output, PutsWritesAroundProtectedCells) {
  auto p = start({"move|3|5", "puts|#####", "region|3|5|3|9", "move|3|0",
                  "puts|ABCDEFGHIJKLMNOPQRST", "where",
                  "region|4|3|4|9", "move|4|0", "puts|abcdef", "where",
                  "region|5|95|6|2", "move|5|90", "puts|0123456789abcde", "where",
                  "move|29|95", "puts|vwxyz123", "where"},
                 screen(30, 100));
  for (const char* done : {"move 0", "puts 0", "region 0 0", "move 0", "puts 0"})
    ASSERT_EQ(report(*p), done);
  EXPECT_EQ(p->screen().text(3, 0, 21), "ABCDE#####KLMNOPQRST ");
  EXPECT_EQ(report(*p), "at 3 20");
  // Text shorter than the protected cells it meets ends there.
  for (const char* done : {"region 0 0", "move 0", "puts 0"}) ASSERT_EQ(report(*p), done);
  EXPECT_EQ(p->screen().text(4, 0, 10), "abc       ");
  EXPECT_EQ(report(*p), "at 4 3");
  // The region runs over the row's end: 100 cells to a row.
  for (const char* done : {"region 0 0", "move 0", "puts 0"}) ASSERT_EQ(report(*p), done);
  EXPECT_EQ(p->screen().text(5, 88, 12), "  01234     ");
  EXPECT_EQ(p->screen().text(6, 0, 6), "   de ");
  EXPECT_EQ(report(*p), "at 6 5");
  // Without a region ahead, only the cells left on the screen are written.
  for (const char* done : {"move 0", "puts 0"}) ASSERT_EQ(report(*p), done);
  EXPECT_EQ(p->screen().text(29, 94, 6), " vwxyz");
  EXPECT_EQ(report(*p), "at 29 99");
}

TEST_F(Output, FieldMovesGoToTheCellAfterARegion) {
  struct Move {
    int row, col;
    const char* step;
    const char* at;
  };
  const Move moves[] = {
      {10, 10, "next", "at 29 99"},  // no region: the bottom-right cell
      {10, 10, "prev", "at 0 0"},    // none before: home
      {-1, -1, "region|2|10|2|19", nullptr},
      {-1, -1, "region|2|70|2|99", nullptr},
      {-1, -1, "region|4|0|4|4", nullptr},
      {0, 0, "next", "at 2 20"},
      {2, 20, "next", "at 2 99"},    // a region ending in the last column
      {2, 99, "next", "at 4 5"},     // ...does not count from the last column
      {2, 15, "next", "at 2 20"},    // inside a region
      {5, 0, "next", "at 29 99"},
      {4, 5, "prev", "at 4 5"},      // already at the field's start
      {2, 25, "prev", "at 2 20"},
      {3, 50, "prev", "at 2 99"},
      {2, 15, "prev", "at 0 0"},
  };
  std::vector<std::string> steps;
  for (const Move& m : moves) {
    if (m.row >= 0) steps.push_back("move|" + std::to_string(m.row) + "|" + std::to_string(m.col));
    steps.push_back(m.step);
    if (m.at != nullptr) steps.push_back("where");
  }
  auto p = start(steps, screen(30, 100));
  for (const Move& m : moves) {
    SCOPED_TRACE(std::string(m.step) + " from " + std::to_string(m.row) + "," + std::to_string(m.col));
    if (m.row >= 0) {
      ASSERT_EQ(report(*p), "move 0");
    }
    const std::string done = report(*p);
    if (m.at == nullptr) {
      EXPECT_EQ(done, "region 0 0");
      continue;
    }
    EXPECT_EQ(report(*p), m.at);
  }
}

TEST_F(Output, ClearingStopsAtProtectedCells) {
  const std::string xs = "puts|" + std::string(300, 'x');
  auto p = start({"move|1|0", xs, "region|1|10|1|19", "region|2|50|3|5", "region|3|95|3|99",
                  "move|1|0", "clreol", "where", "move|2|0", "clreol", "move|3|2", "clreol",
                  "move|5|0", xs, "region|5|3|5|6", "move|6|7", "fields", "where"},
                 screen(30, 100));
  for (int i = 0; i < 6; ++i) ASSERT_NE(report(*p), "");
  ASSERT_EQ(report(*p), "clreol 0");
  const std::string blank(100, ' ');
  EXPECT_EQ(p->screen().row(1), std::string(10, ' ') + std::string(10, 'x') + std::string(80, ' '));
  EXPECT_EQ(report(*p), "at 1 0");
  ASSERT_EQ(report(*p), "move 0");
  ASSERT_EQ(report(*p), "clreol 0");
  // The region goes on to the next row: nothing behind it is cleared.
  EXPECT_EQ(p->screen().row(2), std::string(50, ' ') + std::string(50, 'x'));
  EXPECT_EQ(p->screen().row(3), std::string(100, 'x'));
  ASSERT_EQ(report(*p), "move 0");
  ASSERT_EQ(report(*p), "clreol 0");
  EXPECT_EQ(p->screen().row(3), std::string(6, 'x') + std::string(89, ' ') + std::string(5, 'x'));
  for (int i = 0; i < 4; ++i) ASSERT_NE(report(*p), "");
  ASSERT_EQ(report(*p), "fields 0");
  EXPECT_EQ(p->screen().row(1), std::string(10, ' ') + std::string(10, 'x') + std::string(80, ' '));
  EXPECT_EQ(p->screen().row(2), std::string(50, ' ') + std::string(50, 'x'));
  EXPECT_EQ(p->screen().row(3), std::string(6, 'x') + std::string(89, ' ') + std::string(5, 'x'));
  EXPECT_EQ(p->screen().row(5), "   xxxx" + std::string(93, ' '));
  EXPECT_EQ(p->screen().row(6), blank);
  EXPECT_EQ(p->screen().row(7), blank);
  EXPECT_EQ(report(*p), "at 6 7");
}

}  // namespace
}  // namespace tiotest
