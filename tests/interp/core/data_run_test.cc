// Interpreters started the usual way (library by name, "/SCF" on the system
// volume) working on data files: several of them updating the same record
// under LOCK lose no update; the start library is found in the volume
// directory; system routine -200 shows stored text lines.
#include <string>
#include <vector>

#include "tests/support/keyed_check.h"
#include "tests/support/mokal_run_fixture.h"
#include "tests/support/sandbox.h"

namespace {

class DataRunTest : public testsupport::MokalRunTest {};

// Opens CUST as file 3, or ends the run with an error.
constexpr const char* kOpenCust =
    "        STR= KEY \"CUST\"\n"
    "        3\n"
    "        OPENDCOM OPEN DATA ON 0 fail\n";

TEST_F(DataRunTest, ConcurrentIncrementsUnderLockAreNeverLost) {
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
TEST_F(DataRunTest, TheStartLibraryIsFoundBesideADataFileOfTheSameName) {
  run_tool("vurncall", "-u 3", "opvol 0 /SYSVOL\ncreatel 0 0 0 SAME 2 1 0x011714\n");
  store(".library SAME 12\n.program 203 X\n        ESC\n");
  EXPECT_EQ(testsupport::wait_child(start_mokal({"-s", "-l", "SAME", "-P", "X"})), 0);
  EXPECT_EQ(log(), "");
}

}  // namespace

namespace {

// -200 shows the lines of kind LANG + 21 among the records of KEY in the
// file of its mode (the lines of one text share its key); a mode
// it does not know takes the error path through system program 248, with F0
// 128 while that runs and restored after. A wrong STATUS, F0 or N5 ends the
// run with an illegal instruction in the log.
TEST_F(DataRunTest, TextLinesOfOneKindAreShownAndABadModeTakesTheErrorPath) {
  run_tool("vurncall", "-u 3", "opvol 0 /SYSVOL\ncreatel 0 0 0 TEXTS 2 1 0x011714\n");
  // A record: length byte, kind (2 bytes, big-endian), the line, a zero.
  auto line = [](const std::string& key, int kind, const std::string& text) {
    return "        STR= KEY \"" + key + "\"\n        REC=0\n        9\n        FIELD= 1 W\n"
           "        0\n        FIELD= 1 W\n        " + std::to_string(kind) + "\n        FIELD= 1 W\n"
           "        STR= W \"" + text + "\"\n        0\n        FIELD= 1 W\n"
           "        3\n        WRITE KEY fail\n";
  };
  store(".library SYS0 0\n.program 248\n        SYSVAR F\n        N5=\n        RETURN\n"
        ".library SHOW 10\n.program 203 X\n"
        "        STR= KEY \"TEXTS\"\n        3\n        OPENDCOM OPEN DATA ON 0 fail\n" +
        line("MSG", 21, "Hello") + line("MSG", 22, "Other") + line("MSG", 21, "World") +
        "        3\n        LET F1\n        10\n        N=\n        STR= KEY \"MSG\"\n"
        "        FIELD 8 #-200\n        GOSUB\n"
        "        SYSVAR STATUS\n        0\n        IF # fail\n"
        "        7\n        LET F\n        FIELD 8 #99\n        N=\n"
        "        FIELD 8 #-200\n        GOSUB\n"
        "        SYSVAR STATUS\n        1\n        IF # fail\n"
        "        N5\n        FIELD 8 #128\n        IF # fail\n"
        "        SYSVAR F\n        7\n        IF # fail\n"
        "        ESC\n"
        "fail:   TRAP\n");
  EXPECT_EQ(testsupport::wait_child(start_mokal({"-s", "-l", "SHOW", "-P", "X"})), 0);
  EXPECT_EQ(log(), "");
  std::string shown = testsupport::read_file(mokal_out());
  for (char& c : shown) c = static_cast<char>(c & 0x7F);
  EXPECT_NE(shown.find("Hello"), std::string::npos) << shown;
  EXPECT_NE(shown.find("World"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Other"), std::string::npos) << shown;
}

}  // namespace
