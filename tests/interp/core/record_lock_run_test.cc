// Interpreters started the usual way (library by name, "/SCF" on the system
// volume) working on one data file: several of them update the same record
// under LOCK, and no update is lost.
#include <string>
#include <vector>

#include "tests/support/keyed_check.h"
#include "tests/support/mokal_run_fixture.h"
#include "tests/support/sandbox.h"

namespace {

class RecordLockRunTest : public testsupport::MokalRunTest {};

// Opens CUST as file 3, or ends the run with an error.
constexpr const char* kOpenCust =
    "        STR= KEY \"CUST\"\n"
    "        3\n"
    "        OPENDCOM OPEN DATA ON 0 fail\n";

TEST_F(RecordLockRunTest, ConcurrentIncrementsUnderLockAreNeverLost) {
  constexpr int kProcesses = 4;
  constexpr int kIncrements = 150;
  run_tool("vurncall", "-u 3", "opvol 0 /SYSVOL\ncreatel 0 0 0 CUST 2 1 0x011714\n");
  store(std::string(".library INIT 8\n.program 203 X\n") + kOpenCust +
        "        STR= KEY \"CTR\"\n        REC=0\n        0\n        FIELD= 8 W  ; W now holds 8 bytes\n"
        "        3\n        WRITE KEY fail\n        ESC\n"
        "fail:   TRAP\n"
        ".library BUMP 9\n.program 203 X\n" +
        kOpenCust +
        "        FIELD 8 #" + std::to_string(kIncrements) + "\n        N2=\n"
        "loop:   STR= KEY \"CTR\"\n        REC=0\n        LOCK\n        3\n        READ KEY fail\n"
        "        FIELD 8 R\n        1\n        +\n        INIT RP\n        FIELD= 8 R\n        WRITE BACK\n"
        "        N2\n        1\n        -\n        N2=\n        N2\n        0\n        IF > loop\n"
        "        ESC\n"
        "fail:   TRAP\n");
  ASSERT_EQ(testsupport::wait_child(start_mokal({"-s", "-l", "INIT", "-P", "X"})), 0) << log();
  std::vector<pid_t> runs;
  for (int i = 0; i < kProcesses; ++i) runs.push_back(start_mokal({"-s", "-l", "BUMP", "-P", "X"}));
  for (pid_t pid : runs) EXPECT_EQ(testsupport::wait_child(pid), 0);
  EXPECT_EQ(log(), "");
  const testsupport::KeyedFileReport report =
      testsupport::check_keyed_file(sandbox_.data() + "/0.device/%sysvol/cust.dat");
  ASSERT_TRUE(report.sound()) << testsupport::fault_text(report);
  ASSERT_EQ(report.records.size(), 1u);
  const std::string& data = report.records[0].data;
  ASSERT_EQ(data.size(), 8u);
  std::int64_t total = 0;
  for (char c : data) total = (total << 8) | static_cast<unsigned char>(c);
  EXPECT_EQ(total, kProcesses * kIncrements);
}

// The start library is looked up in the volume directory by name; an
// element of the same name that is no library is passed over.
TEST_F(RecordLockRunTest, TheStartLibraryIsFoundBesideADataFileOfTheSameName) {
  run_tool("vurncall", "-u 3", "opvol 0 /SYSVOL\ncreatel 0 0 0 SAME 2 1 0x011714\n");
  store(".library SAME 12\n.program 203 X\n        ESC\n");
  EXPECT_EQ(testsupport::wait_child(start_mokal({"-s", "-l", "SAME", "-P", "X"})), 0);
  EXPECT_EQ(log(), "");
}

}  // namespace
