// RELEASE TERMINAL in interpreters started the usual way, with the real
// user-number server: the terminal process and the detached child each go
// on after the statement (ESC = 3), and a held record lock refuses the
// hand-over before anything is forked.
#include <optional>
#include <string>

#include "tests/interp/relterm/release_fixture.h"
#include "tests/support/poll.h"

namespace {

using reltermtest::After;
using reltermtest::after;
using reltermtest::kShowAfter;
using testsupport::read_file;

class ReleaseRunTest : public testsupport::MokalRunTest {
 protected:
  std::string background() const { return sandbox_.path("background.out"); }
};

TEST_F(ReleaseRunTest, WithEscThreeBothProcessesGoOnUnderTheirOwnUserNumbers) {
  store(std::string(".library REL 12\n.program 203 X\n"
                    "        FIELD 1 #3\n        LET ESC\n"
                    "        RELEASE TERMINAL fail\n") +
        kShowAfter);
  const pid_t terminal = start_mokal({"-s", "-l", "REL", "-P", "X"}, {"KWE_BACKGROUND", background()});
  EXPECT_EQ(testsupport::wait_child(terminal), 0);
  // The child writes its lines when it ends.
  ASSERT_TRUE(testsupport::poll_until([&] { return after(read_file(background())).has_value(); }))
      << "the child's lines never reached its file: [" << read_file(background()) << "]" << log();
  const std::optional<After> mine = after(read_file(mokal_out()));
  const std::optional<After> theirs = after(read_file(background()));
  ASSERT_TRUE(mine.has_value()) << read_file(mokal_out());
  EXPECT_TRUE(mine->went_on);
  EXPECT_TRUE(theirs->went_on);
  EXPECT_EQ(mine->status, 1) << "the terminal process goes on with STATUS 1";
  EXPECT_EQ(theirs->status, 0) << "the child goes on with STATUS 0";
  EXPECT_NE(mine->user, theirs->user) << "the child runs under a user number of its own";
  EXPECT_EQ(read_file(mokal_out()).find("S=0"), std::string::npos) << "none of the child's lines in the terminal's output";
  EXPECT_EQ(log(), "");
}

// Without ESC = 3 the terminal process takes the ESCAPE path (a -P run
// ends there) and only the child goes on.
TEST_F(ReleaseRunTest, WithoutEscThreeOnlyTheChildGoesOn) {
  store(std::string(".library REL 12\n.program 203 X\n        RELEASE TERMINAL fail\n") + kShowAfter);
  EXPECT_EQ(testsupport::wait_child(start_mokal({"-s", "-l", "REL", "-P", "X"}, {"KWE_BACKGROUND", background()})), 0);
  ASSERT_TRUE(testsupport::poll_until([&] { return after(read_file(background())).has_value(); }))
      << read_file(background()) << log();
  EXPECT_TRUE(after(read_file(background()))->went_on);
  EXPECT_EQ(after(read_file(background()))->status, 0);
  EXPECT_FALSE(after(read_file(mokal_out())).has_value()) << read_file(mokal_out());
  EXPECT_EQ(log(), "");
}

TEST_F(ReleaseRunTest, AHeldRecordLockRefusesTheHandOver) {
  run_tool("vurncall", "-u 3", "opvol 0 /SYSVOL\ncreatel 0 0 0 CUST 2 1 0x011714\n");
  store(std::string(".library LCK 13\n.program 203 X\n"
                    "        STR= KEY \"CUST\"\n        3\n        OPENDCOM OPEN DATA ON 0 fail\n"
                    "        STR= KEY \"R1\"\n        REC=0\n        8\n        FIELD= 1 W\n"
                    "        3\n        WRITE KEY fail\n"
                    "        STR= KEY \"R1\"\n        REC=0\n        LOCK\n        3\n        READ KEY fail\n"
                    "        RELEASE TERMINAL fail\n") +
        kShowAfter);
  (void)testsupport::wait_child(start_mokal({"-s", "-l", "LCK", "-P", "X"}, {"KWE_BACKGROUND", background()}));
  EXPECT_NE(log().find("Unable to RELEASE TERMINAL due to record lock"), std::string::npos) << log();
  EXPECT_EQ(read_file(background()), "") << "no child was started";
}

}  // namespace
