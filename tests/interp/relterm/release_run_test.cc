// RELEASE TERMINAL in interpreters started the usual way, with the real
// user-number server: the terminal process and the detached child each go
// on after the statement (ESC = 3), and a held record lock refuses the
// hand-over before anything is forked.
#include <string>
#include <vector>

#include "tests/support/mokal_run_fixture.h"
#include "tests/support/poll.h"
#include "tests/support/sandbox.h"

namespace {

using testsupport::read_file;

class ReleaseRunTest : public testsupport::MokalRunTest {
 protected:
  std::string background() const { return sandbox_.path("background.out"); }
  static std::string plain(std::string s) {
    for (char& c : s) c = static_cast<char>(c & 0x7F);
    return s;
  }
  // The values a run displayed in bold (each one's text up to the next
  // control sequence).
  static std::vector<std::string> shown(const std::string& out) {
    const std::string text = plain(out);
    std::vector<std::string> values;
    for (std::size_t at = text.find("[0;1m"); at != std::string::npos; at = text.find("[0;1m", at + 1)) {
      const std::size_t from = at + 5;
      values.push_back(text.substr(from, text.find('\x1b', from) - from));
    }
    return values;
  }
};

// After the statement each process shows STATUS and USER and a mark: "e"
// when it went on, "f" when the statement failed.
constexpr const char* kShowAfter =
    "        SYSVAR STATUS\n        DISPLAY FMT 0 3.0\n"
    "        SYSVAR USER\n        DISPLAY FMT 0 3.0\n"
    "        DISPLAY LIT \"e\"\n        ESC\n"
    "fail:   SYSVAR STATUS\n        DISPLAY FMT 0 3.0\n        DISPLAY LIT \"f\"\n        ESC\n";

// Disabled since server mode writes plain lines when its output is no
// terminal: the checks read the bold fields of the screen output, and the
// child's lines do not reach KWE_BACKGROUND in that mode yet.
TEST_F(ReleaseRunTest, DISABLED_WithEscThreeBothProcessesGoOnUnderTheirOwnUserNumbers) {
  store(std::string(".library REL 12\n.program 203 X\n"
                    "        FIELD 1 #3\n        LET ESC\n"
                    "        RELEASE TERMINAL fail\n") +
        kShowAfter);
  const pid_t terminal = start_mokal({"-s", "-l", "REL", "-P", "X"}, {"KWE_BACKGROUND", background()});
  EXPECT_EQ(testsupport::wait_child(terminal), 0);
  const std::vector<std::string> mine = shown(read_file(mokal_out()));
  ASSERT_TRUE(testsupport::poll_until([&] { return plain(read_file(background())).find('e') != std::string::npos; }))
      << "the child never got past the statement: [" << read_file(background()) << "][" << read_file(mokal_out()) << "]" << log();
  const std::vector<std::string> theirs = shown(read_file(background()));
  ASSERT_EQ(mine.size(), 2u) << "[" << read_file(mokal_out()) << "][" << read_file(background()) << "]";
  ASSERT_EQ(theirs.size(), 2u) << read_file(background());
  EXPECT_EQ(mine[0], "1") << "the terminal process goes on with STATUS 1";
  EXPECT_EQ(theirs[0], "0") << "the child goes on with STATUS 0";
  EXPECT_EQ(mine[1].back(), 'e');
  EXPECT_EQ(theirs[1].back(), 'e');
  EXPECT_NE(mine[1], theirs[1]) << "the child runs under a user number of its own";
  EXPECT_EQ(log(), "");
}

// Without ESC = 3 the terminal process takes the ESCAPE path (a -P run
// ends there) and only the child goes on.
// Disabled for the same reason as the test above.
TEST_F(ReleaseRunTest, DISABLED_WithoutEscThreeOnlyTheChildGoesOn) {
  store(std::string(".library REL 12\n.program 203 X\n        RELEASE TERMINAL fail\n") + kShowAfter);
  EXPECT_EQ(testsupport::wait_child(start_mokal({"-s", "-l", "REL", "-P", "X"}, {"KWE_BACKGROUND", background()})), 0);
  ASSERT_TRUE(testsupport::poll_until([&] { return shown(read_file(background())).size() == 2; }))
      << read_file(background()) << log();
  EXPECT_EQ(shown(read_file(background()))[0], "0");
  EXPECT_TRUE(shown(read_file(mokal_out())).empty()) << read_file(mokal_out());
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
