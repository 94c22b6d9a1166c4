// The system routine dispatcher run from assembled IL programs: the fallback
// to the system libraries' programs, the return rules, the routines that
// live beside the dispatcher, and the nested call of the error program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "interp/core/file_table.h"
#include "interp/core/machine.h"
#include "interp/core/runtime.h"
#include "interp/core/services.h"
#include "interp/core/transfer.h"
#include "interp/saks/saksio.h"
#include "interp/statements/sys_routines.h"
#include "tests/interp/core/spine_fixture.h"
#include "tests/support/element_builder.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"
#include "vurn/tables/shm_create.h"

namespace {

using namespace interp::core;
using namespace interp::statements;
using spinetest::SpineTest;

class SysGosubTest : public SpineTest {
 protected:
  void SetUp() override {
    SpineTest::SetUp();
    g_machine.user = g_machine.orig = 0;
    // System programs: each stores its number in N3 and returns.
    for (int prog : {255, 248, 222, 186, 200})
      load(".program " + std::to_string(prog) + "\n        FIELD 2 #" + std::to_string(prog) +
               "\n        N3=\n        RETURN\n",
           0, 0);
    load(".program 244\n        FIELD 2 #244\n        N3=\n        RETURN\n", 2, 63);
  }

  // Runs `body` as program 1 of library 5 on volume pvol, then ESC ends it.
  // The text of the error that ended it, "" when none.
  std::string run_body(const std::string& body, int pvol = 2) {
    load(".program 1\n" + body + "        21\n        N4=\n        ESC\n", pvol, 5);
    EXPECT_TRUE(seg_cache_alloc());  // a fresh cache: program 1 changes from run to run
    const std::size_t before = log().size();
    page().n[3] = page().n[4] = 0;
    run(pvol, 5, 1);
    return log().size() == before ? "" : last_error();
  }
};

TEST_F(SysGosubTest, NumbersWithoutARoutineCallTheSystemLibrariesPrograms) {
  struct Case {
    const char* body;
    const char* error;
    std::int64_t n3;  // the system program that ran
    bool came_back;   // the statement after the transfer ran
  };
  const Case cases[] = {
      {"        FIELD 1 #-1\n        GOSUB\n", "", 255, true},        // program 255, library 0
      {"        FIELD 1 #-12\n        GOSUB\n", "", 244, true},       // program 244, library 63
      {"        FIELD 1 #-8\n        GOSUB\n", "", 248, true},        // the fixed program, back after
      {"        FIELD 1 #-34\n        GOSUB\n", "", 222, true},
      {"        FIELD 1 #-70\n        GOSUB\n", "", 186, true},
      {"        FIELD 1 #-8\n        LOAD\n", "GOSUB STACK underflow", 248, false},  // no return entry
      {"        FIELD 1 #-39\n        LOAD\n", "GOSUB STACK underflow", 0, false},
      {"        FIELD 2 #-300\n        GOSUB\n", "No such program 00-00--300-00", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(run_body(c.body), c.error);
    EXPECT_EQ(page().n[3], c.n3);
    EXPECT_EQ(page().n[4], c.came_back ? 21 : 0);
  }
}

TEST_F(SysGosubTest, FacilityAbsentAndTheOptionWord) {
  page().status = 0;
  page().flag[1] = 5;
  ASSERT_EQ(run_body("        FIELD 1 #-39\n        GOSUB\n"), "");
  EXPECT_EQ(page().status, 1);
  EXPECT_EQ(page().flag[1], 0);
  EXPECT_EQ(page().n[4], 21);

  g_proc.option_word = 0x13;
  ASSERT_EQ(run_body("        FIELD 2 #0x81\n        N=\n        FIELD 2 #-245\n        GOSUB\n"), "");
  EXPECT_EQ(g_proc.option_word, 0x12u);  // bit 0 cleared
  EXPECT_EQ(page().n[0], 0x13);          // the word before
  ASSERT_EQ(run_body("        FIELD 2 #0x24\n        N=\n        FIELD 2 #-245\n        GOSUB\n"), "");
  EXPECT_EQ(g_proc.option_word, 0x36u);
}

TEST_F(SysGosubTest, DatesThroughTheirRoutineNumbers) {
  ::unsetenv("KWE_Y2K");
  ASSERT_EQ(run_body("        FIELD 4 #45355\n        N=\n        12\n        N1=\n"
                     "        FIELD 1 #-31\n        GOSUB\n"),
            "");
  char text[16];
  hibit_to_str(part() + kAlphaInfo[2].offset, text, sizeof text);
  EXPECT_STREQ(text, "2024/03/05");
}

TEST_F(SysGosubTest, GlueHandsTheMachineStateToTheRoutinesOwners) {
  // Sorting's routines reach their owner (tests/interp/sort has the
  // sorts themselves): -60 and -62 with nothing set up, -63 with and
  // without its stack cell; -237 checks its function before any routine
  // runs.
  sort_cleanup();
  struct Case {
    const char* body;
    int status;
    const char* error;
    int status_after;  // when it came back
  };
  const Case cases[] = {
      {"        FIELD 1 #-60\n        GOSUB\n", 0, "", 11},  // nothing sorted
      {"        FIELD 1 #-62\n        GOSUB\n", 0, "SORT not initialized", 0},
      {"        FIELD 1 #-63\n        GOSUB\n", 0, "Arithmetic stack underflow", 0},
      {"        FIELD 2 #3\n        FIELD 1 #-63\n        GOSUB\n", 9, "", 0},  // set up in the root's tmp
      {"        FIELD 2 #-237\n        GOSUB\n", 5, "Invalid DBS function", 0},
      {"        FIELD 2 #-237\n        GOSUB\n", 7, "Invalid DBS function", 0},
      {"        FIELD 2 #-237\n        GOSUB\n", 255, "Invalid DBS function", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.body) + " STATUS " + std::to_string(c.status));
    page().status = static_cast<std::uint8_t>(c.status);
    g_machine.sp = 0;
    EXPECT_EQ(run_body(c.body), c.error);
    const bool came_back = c.error[0] == 0;
    EXPECT_EQ(page().n[4], came_back ? 21 : 0);
    if (came_back) {
      EXPECT_EQ(page().status, c.status_after);
    }
  }
  sort_cleanup();

  // -58 starts from the file's first key before it sets up the sort, and
  // reads nothing when the sort cannot be set up (no tmp folder).
  std::filesystem::remove_all(sandbox_.kwe() + "/tmp");
  page().rec = 17;
  page().key[0] = 0xC1;
  page().key[1] = 0x42;
  ASSERT_EQ(run_body("        FIELD 1 #-58\n        GOSUB\n"), "");
  EXPECT_EQ(page().rec, 0);
  EXPECT_EQ(page().key[0], 0);
  EXPECT_EQ(page().status, 10);
  EXPECT_EQ(page().n[4], 21);
}

TEST_F(SysGosubTest, SaksStatusRules) {
  // An armed ESCAPE vector at a program that exists: taking it would return.
  load(".program 7\n        NOP\n", 2, 5);
  struct Case {
    int r;
    bool returns;  // nothing more to do
    int status;    // STATUS afterwards (9 before)
    bool error;    // saks_error reported
  };
  const Case cases[] = {{0, true, 9, false}, {5, false, 5, false}, {127, false, 127, false},
                        {128, false, 9, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.r);
    page().status = 9;
    page().esc = 4;
    g_machine.when[static_cast<int>(WhenKind::kEscape)] = {2, 5, 7, 0, 0, 0};
    const std::size_t before = log().size();
    EXPECT_EQ(guarded([&] { interp::saks::sys_saks_status(c.r); }), c.returns);
    EXPECT_EQ(page().status, c.status);
    EXPECT_EQ(log().size() != before, c.error);
    if (!c.returns && !c.error) {
      EXPECT_EQ(page().esc, 0);  // restarted, not through the vector
    }
  }
}

TEST_F(SysGosubTest, HexDumpLinesByteForByte) {
  std::uint8_t bytes[20];
  for (int i = 0; i < 20; ++i) bytes[i] = static_cast<std::uint8_t>(0x3E + i);
  bytes[1] = 0x07;
  bytes[2] = 0xC1;  // 'A' with bit 7: shown as the byte itself
  EXPECT_EQ(hex_dump(bytes, 0x100, "%04X: ", false, 20),
            "0100: 3E 07 C1 41  42 43 44 45  46 47 48 49  4A 4B 4C 4D   >.\xC1"
            "ABCDEFGHIJKLM\n"
            "0110: 4E 4F 50 51  ");
  EXPECT_EQ(hex_dump(bytes, 0, "%02X   ", true, 16),
            "00   3E 07 C1 41  42 43 44 45  46 47 48 49  4A 4B 4C 4D      >.\xC1"
            "ABCDEFGHIJKLM\n"
            "10   ");
}

TEST_F(SysGosubTest, PageDumpRefusesAPageBeyondThePartition) {
  // F0 names the R pointer slot; its page byte is set beyond the partition.
  page().flag[0] = 2;
  part()[3] = static_cast<std::uint8_t>(g_machine.part_size / 256);
  EXPECT_EQ(run_body("        FIELD 2 #-248\n        GOSUB\n"),
            "Tried to set buffer pointer out of bounds, to hex " +
                std::string(g_machine.part_size / 256 < 16 ? "0" : "") + [] {
                  char t[8];
                  std::snprintf(t, sizeof t, "%X", static_cast<unsigned>(g_machine.part_size / 256));
                  return std::string(t);
                }());
}

TEST_F(SysGosubTest, CompareRefusesFilesItCannotUse) {
  struct Case {
    std::int64_t file;
    int flags, type;
  };
  const Case cases[] = {{32, 0, 2}, {-1, 0, 2}, {3, 255, 2}, {3, 0, 5}};
  for (const Case& c : cases) {
    file_entry(3)[0] = static_cast<std::uint8_t>(c.flags);
    file_entry(3)[3] = static_cast<std::uint8_t>(c.type);
    page().n[0] = c.file;
    page().n[1] = std::int64_t{7} << 32;
    ASSERT_EQ(run_body("        FIELD 1 #-2\n        GOSUB\n"), "");
    EXPECT_EQ(page().n[1], (std::int64_t{7} << 32) | 1) << c.file;  // the high word stays
  }
}

TEST_F(SysGosubTest, ErrorProgramAsANestedCall) {
  load(".program 9\n        NOP\n        7\n        N2=\n        ESC\n", 2, 5);
  ASSERT_TRUE(guarded([] { seg_load(2, 5, 9, 0); }));
  sync_pc(code_start() + 1);
  int result = -1;
  ASSERT_TRUE(guarded([&] { result = sys_call_errprog(); }));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(page().n[3], 248);
  EXPECT_EQ(page().prog, 9);
  EXPECT_EQ(page().pvol, 2);
  EXPECT_EQ(il_pc_offset(), 1);
  EXPECT_EQ(g_machine.gsp, 0);
}

}  // namespace

namespace {

// The compare tools on a real data file open on file 3: their command line
// and how their exit status maps into N1.
class CompareTest : public SysGosubTest {
 protected:
  void SetUp() override {
    SysGosubTest::SetUp();
    std::filesystem::create_directories(sandbox_.data() + "/0.device/%sysvol");
    ASSERT_EQ(create_shm_ma(-1), 0);
    ASSERT_EQ(c_init(0), 1);
    ASSERT_EQ(c_opvol(0, "/SYSVOL"), 1);
    path_ = testsupport::element_path(sandbox_.data(), 0, "%sysvol", "cust", ".dat");
    ASSERT_TRUE(testsupport::write_keyed_file(path_, {}));
    ASSERT_EQ(c_opdata(3, "CUST"), 1);
    file_entry_fill(c_ftype, kElementDataFile, 3);
  }
  void TearDown() override {
    cif_finish();
    remove_shm_ma();
    ::unsetenv("COMPARE_EXIT");
    SysGosubTest::TearDown();
  }
  std::string tool_args() const { return testsupport::read_file(sandbox_.kwe() + "/tmp/compare.args"); }
  std::string path_;
};

TEST_F(CompareTest, ToolsRunWithTheFilesPathAndTheirExitStatusIsMapped) {
  struct Case {
    std::int64_t n1;
    int exit;
    const char* tool;
    std::int64_t result;
  };
  const Case cases[] = {
      {2, 0, "Rowtwin -i", 0}, {2, 7, "Rowtwin -i", 1},   {2, 13, "Rowtwin -i", 3},
      {2, 16, "Rowtwin -i", 13}, {3, 2, "twinscan -p", 1}, {3, 11, "twinscan -p", 3},
      {3, 12, "twinscan -p", 13},
  };
  for (const Case& c : cases) {
    ::setenv("COMPARE_EXIT", std::to_string(c.exit).c_str(), 1);
    std::filesystem::remove(sandbox_.kwe() + "/tmp/compare.args");
    page().n[0] = 3;
    page().n[1] = c.n1;
    ASSERT_EQ(run_body("        FIELD 1 #-6\n        GOSUB\n"), "");
    EXPECT_EQ(page().n[1], c.result) << c.n1 << " " << c.exit;
    EXPECT_EQ(tool_args(), std::string(c.tool) + " " + path_ + "\n");
  }
}

TEST_F(CompareTest, ANameThatLooksLikeACommandStaysAnArgument) {
  const std::string odd = testsupport::element_path(sandbox_.data(), 0, "%sysvol", "A;B", ".dat");
  ASSERT_TRUE(testsupport::write_keyed_file(odd, {}));
  ASSERT_EQ(c_opdata(4, "a;b"), 1);
  file_entry_fill(c_ftype, kElementDataFile, 4);
  page().n[0] = 4;
  page().n[1] = 2;
  ASSERT_EQ(run_body("        FIELD 1 #-2\n        GOSUB\n"), "");
  EXPECT_EQ(page().n[1], 0);
  EXPECT_EQ(tool_args(), "Rowtwin -i " + odd + "\n");
}

}  // namespace
