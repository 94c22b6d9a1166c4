// System subroutine -237: screen lines compressed into run records and
// expanded back, the rotations of C1, the re-read of a file's current DBS
// record, partitions that end under the records, and a window of lines on
// a pty.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interp/core/partition.h"
#include "tests/interp/dbs/dbs_fixture.h"
#include "tests/interp/term/term_probe_run.h"
#include "tests/support/mokal_run_fixture.h"
#include "tests/support/pty_program.h"

namespace {

using namespace dbstest;
using interp::core::page;
using interp::core::part;

constexpr int kLineFill = 167;

std::string hex(const std::string& bytes) {
  std::string text;
  char b[4];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02x ", c);
    text += b;
  }
  return text;
}
constexpr int kR = 1024, kZ = 1280;  // page starts of R and Z

class LineRoutineTest : public DbsTest {
 protected:
  // -237 with STATUS function: the error it raised, "" when none.
  std::string routine(int function) {
    page().status = static_cast<std::uint8_t>(function);
    return run("        FIELD 2 #-237\n        GOSUB\n");
  }
  static int r_pointer() { return interp::core::slot_get(2); }
  static void set_pointer(int slot, int offset) { interp::core::slot_set(slot, static_cast<std::uint16_t>(offset)); }
};

TEST_F(LineRoutineTest, LinesCompressIntoRunRecordsAndExpandBack) {
  const std::uint8_t T = 'T', E = 'E', A = 'A';
  struct Case {
    const char* what;
    Bytes line;
    Bytes records;  // without the end byte
    Bytes expanded; // the line expanded into blanks
  } cases[] = {
      {"a pair of blanks ends a text", Bytes{'A', 'B', ' ', ' ', 'C'},
       Bytes{1, T, 0xC1, 0xC2, 0x20, 0, 5, T, 'C', 0}, Bytes{'A', 'B', ' ', ' ', 'C'}},
      {"a run of the fill character", join({Bytes(9, ' '), Bytes(5, '*')}), Bytes{10, E, 5, 0},
       join({Bytes(9, ' '), Bytes(5, '*')})},
      {"attributes; 4 is stored as 0", Bytes{4, 'X', 0, 3, ' ', 'a', ' ', 'b'},
       Bytes{1, A, 0, 0, 2, T, 'X', 0, 4, A, 12, 0, 6, T, 0xE1, 0xA0, 'b', 0},
       Bytes{4, 'X', ' ', 3, ' ', 'a', ' ', 'b'}},
      {"a text ends at the fill character", Bytes{'a', 'b', '*', '*', 'c'},
       Bytes{1, T, 0xE1, 'b', 0, 3, E, 2, 0, 5, T, 'c', 0}, Bytes{'a', 'b', '*', '*', 'c'}},
      {"an empty line", Bytes(6, ' '), Bytes{}, Bytes(6, ' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::fill(page().buf_r, page().buf_r + 256, 0x55);
    std::fill(page().buf_z, page().buf_z + 256, ' ');
    std::copy(c.line.begin(), c.line.end(), page().buf_z);
    part()[kLineFill] = '*';
    page().n[9] = 0x100 | static_cast<std::int64_t>(c.line.size());  // the low byte is the length
    set_pointer(2, kR);
    set_pointer(6, kZ);
    ASSERT_EQ(routine(2), "");
    EXPECT_EQ(Bytes(page().buf_r, page().buf_r + c.records.size() + 1), join({c.records, Bytes{0xFF}}));
    EXPECT_EQ(r_pointer(), kR + static_cast<int>(c.records.size())) << "the end byte is not counted";

    std::fill(page().buf_z, page().buf_z + 256, ' ');
    set_pointer(2, kR);
    ASSERT_EQ(routine(1), "");
    EXPECT_EQ(Bytes(page().buf_z, page().buf_z + c.expanded.size()), c.expanded);
    EXPECT_EQ(r_pointer(), kR + static_cast<int>(c.records.size())) << "left on the byte that ended the list";
  }
}

TEST_F(LineRoutineTest, ExpansionStopsWhereTheListEnds) {
  struct Case {
    const char* what;
    Bytes records;
    int ended;       // where R is left, from the list's start
    Bytes line;      // the first bytes of the line afterwards
  } cases[] = {
      {"a record not followed by 0", Bytes{2, 'T', 0xC1, 'B', 7, 3, 'T', 'x', 0}, 4, Bytes{'.', 'A', 'B', '.'}},
      {"an unknown kind", Bytes{1, 'A', 8, 0, 3, 'Q', 1, 0}, 4, Bytes{2, '.', '.', '.'}},
      {"a column beyond the line", Bytes{1, 'E', 2, 0, 81, 'T', 'x', 0}, 4, Bytes{'*', '*', '.', '.'}},
      {"a column 0", Bytes{0, 'T', 'x', 0}, 0, Bytes{'.', '.', '.', '.'}},
      {"a run is cut at the line's end", Bytes{79, 'E', 9, 0, 0xFF}, 4, Bytes{'.', '.', '.', '.'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::fill(page().buf_r, page().buf_r + 256, 0);
    std::copy(c.records.begin(), c.records.end(), page().buf_r);
    std::fill(page().buf_z, page().buf_z + 256, '.');
    part()[kLineFill] = '*';
    set_pointer(2, kR);
    set_pointer(6, kZ);
    ASSERT_EQ(routine(1), "");
    EXPECT_EQ(r_pointer(), kR + c.ended);
    EXPECT_EQ(Bytes(page().buf_z, page().buf_z + 4), c.line);
  }
  EXPECT_EQ(page().buf_z[78], '*');
  EXPECT_EQ(page().buf_z[79], '*');
  EXPECT_EQ(page().buf_z[80], '.') << "nothing beyond column 80";

  // A list without its end byte at the end of the partition stops there.
  const int at = interp::core::kUserPageBytes - 4;
  std::fill(page().buf_z, page().buf_z + 256, '.');
  part()[at] = 3;
  part()[at + 1] = 'A';
  part()[at + 2] = 8;
  part()[at + 3] = 0;
  set_pointer(2, at);
  ASSERT_EQ(routine(1), "");
  EXPECT_EQ(page().buf_z[2], 2);
  EXPECT_EQ(r_pointer(), interp::core::kUserPageBytes);
}

TEST_F(LineRoutineTest, WhatWouldLeaveThePartitionIsRefusedWhole) {
  // Eleven bytes of records and the end byte do not fit in five.
  const int at = interp::core::kUserPageBytes - 5;
  std::fill(part() + at, part() + at + 5, 0x55);
  const Bytes line{'A', 'B', ' ', ' ', 'C'};
  std::copy(line.begin(), line.end(), page().buf_z);
  page().n[9] = 5;
  set_pointer(2, at);
  set_pointer(6, kZ);
  EXPECT_EQ(routine(2), "Buffer Overflow");
  EXPECT_EQ(Bytes(part() + at, part() + at + 5), Bytes(5, 0x55));
  EXPECT_EQ(r_pointer(), at);
  // A line that would run past the partition.
  set_pointer(2, kR);
  set_pointer(6, interp::core::kUserPageBytes - 3);
  EXPECT_EQ(routine(2), "Buffer Overflow");
  EXPECT_EQ(routine(1), "Buffer Overflow");
}

TEST_F(LineRoutineTest, RotationsOfC1) {
  struct Case {
    std::vector<std::pair<int, int>> steps;  // function, count
    Bytes data;
    Bytes result;
  } cases[] = {
      {{{0, 8}}, Bytes{0x81, 0x12, 0, 0xFF, 0x7E, 1, 2, 3}, Bytes{0x81, 0x12, 0, 0xFF, 0x7E, 1, 2, 3}},
      {{{0, 1}, {6, 1}}, Bytes{0x81, 0x12, 0, 0xFF, 0x7E, 1, 2, 3}, Bytes{0x81, 0x12, 0, 0xFF, 0x7E, 1, 2, 3}},
      {{{0, 1}}, Bytes{0x81, 0x40, 0, 0, 0, 0, 0, 0x80}, Bytes{0x03, 0x80, 0, 0, 0, 0, 0, 0x01}},
      {{{6, 1}}, Bytes{0x03, 0x80, 0, 0, 0, 0, 0, 0x01}, Bytes{0x81, 0x40, 0, 0, 0, 0, 0, 0x80}},
      {{{6, 3}}, Bytes{0x01, 0, 0, 0, 0, 0, 0, 0}, Bytes{0x20, 0, 0, 0, 0, 0, 0, 0}},
      {{{0, 0}}, Bytes{0x81, 0, 0, 0, 0, 0, 0, 0}, Bytes{0x81, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    std::copy(c.data.begin(), c.data.end(), page().c1 + 11);
    for (auto [function, count] : c.steps) {
      page().c1[10] = static_cast<std::uint8_t>(count);
      ASSERT_EQ(routine(function), "");
    }
    EXPECT_EQ(Bytes(page().c1 + 11, page().c1 + 19), c.result);
  }
}

TEST_F(LineRoutineTest, ReadRecordRereadsTheCurrentRecord) {
  store_acr("CUSTACR", {acr_record(-1, 1, join({alpha(255, 20), alpha(1, 20)}))});
  put_record(kCust, "K1", hibit("Smith"));
  std::int32_t rec = 0;
  ASSERT_EQ(get_record(kCust, "K1", &rec).size(), 5u);
  ASSERT_EQ(open_dbs(kCust, "CUSTACR"), 0);
  ASSERT_EQ(store_alpha(kCust, 255, "K1").status, 0);
  ASSERT_EQ(run("        3\n        READ KEY bad\n        ESC\nbad:    TRAP\n"), "");
  page().rec = 0;
  page().n[22] = kCust;
  EXPECT_EQ(routine(4), "");
  EXPECT_EQ(page().rec, rec);
  EXPECT_EQ(page().status, 0);
  // Field 254 naming no record: REC -1 and the library's status.
  ASSERT_EQ(store_number(kCust, 254, 9999).status, 0);
  EXPECT_EQ(routine(4), "");
  EXPECT_EQ(page().rec, -1);
  EXPECT_NE(page().status, 0);
  // A file that has no access record; a file number out of range.
  page().n[22] = kPlaces;
  EXPECT_EQ(routine(4), "");
  EXPECT_EQ(page().rec, -1);
  EXPECT_EQ(page().status, 63);
  page().n[22] = 40;
  EXPECT_EQ(routine(4), "Invalid file number 40");
}

// A window of stored lines written on the terminal: 0 as the fill
// character, attributes as ESC ! ((v * 4) | 2), characters with bit 7.
class WindowTest : public testsupport::MokalRunTest {
 protected:
  std::string run_window(const std::string& offset_bytes) {
    store(".library WIN 20\n.program 203 X\n"
          "        46\n        LET 166\n"      // the window's fill: '.'
          "        FIELD 2 #65\n        FIELD= 1 T\n"  // a line at T: 'A', 0, attribute 3, 'B', zeros
          "        0\n        FIELD= 1 T\n"
          "        3\n        FIELD= 1 T\n"
          "        FIELD 2 #66\n        FIELD= 1 T\n" +
          offset_bytes + "        INIT YP\n"
          "        1\n        N2=\n        1\n        N15=\n"
          "        3\n        LET STATUS\n"
          "        FIELD 2 #-237\n        GOSUB\n"
          "        ESC\n");
    testsupport::PtyProgram p;
    testsupport::PtyOptions options;
    options.env.emplace_back("TERM", "t630");
    options.unset_env.emplace_back("KWE_SERVER");
    if (!p.start({std::string(MOKAL_BINARY_DIR) + "/interp/mokal", "-l", "WIN", "-P", "X"}, options)) return "";
    (void)p.wait_exit();
    return p.out();
  }
};

TEST_F(WindowTest, ALineIsWrittenWithFillAndAttributes) {
  // Y: the offset of T's page, 3072, high byte first.
  const std::string out = run_window("        FIELD 2 #3072\n        FIELD= 2 Y\n");
  const std::string line = std::string("\xC1\xAE\x9B\xA1\x8E\xC2") + std::string(76, '\xAE');
  EXPECT_NE(out.find(line), std::string::npos) << hex(out);
  EXPECT_EQ(log(), "");
}

TEST_F(WindowTest, ALineLeavingThePartitionShowsNothing) {
  // 4080: its 80 bytes would pass the end of the user page.
  const std::string out = run_window("        FIELD 2 #4080\n        FIELD= 2 Y\n");
  EXPECT_NE(log().find("Buffer Overflow"), std::string::npos) << log();
  EXPECT_EQ(out.find("\xAE\xAE\xAE\xAE"), std::string::npos);
}

}  // namespace
