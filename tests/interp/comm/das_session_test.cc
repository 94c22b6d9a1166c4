// The direct session of an asynchronous line on a pseudo-terminal: the end
// keys and the session messages, local echo, what the line sends shown
// unchanged, the answer string, and capture into text channel 2 (as it is,
// filtered, switched by ESC Q and ESC S, and its two failures); the
// terminal's modes are back as they were afterwards.
#include <gtest/gtest.h>

#include <termios.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/interp/comm/comm_fixture.h"
#include "tests/support/chan_fixture.h"
#include "tests/support/pty_program.h"

namespace {

using commtest::hex;
using commtest::line_config;

std::string probe_path() { return std::string(MOKAL_BINARY_DIR) + "/tests/interp/comm_probe"; }

struct SessionRun {
  int status = -1;
  std::string err;       // the probe's reports
  std::string out;       // what the session wrote for the screen
  bool modes_back = false;
  std::string captured;  // the capture document's bytes
};

class DasSessionTest : public testsupport::SysvolTreeTest {
 protected:
  void SetUp() override {
    SysvolTreeTest::SetUp();
    ::setenv("KWE_ERRLOG", (sandbox_.kwe() + "/log/kwe_errlog").c_str(), 1);
    commtest::install_comm(sandbox_, 20);
    docs_ = sysvol_.tfa("DOCS");
    peers_.start_admin();
  }
  void TearDown() override {
    peers_.stop_admin();
    SysvolTreeTest::TearDown();
  }

  // Runs the probe: `before` steps, the session of line 3 with `function`,
  // then `after`. Each group of keys is typed once the session reads keys,
  // the next one once `shown` (when not empty) has reached the screen.
  SessionRun run(int function, const std::vector<std::string>& keys, const std::vector<std::string>& before = {},
                 const std::vector<std::string>& after = {}, const std::string& shown = "") {
    std::vector<std::string> argv{probe_path()};
    argv.insert(argv.end(), before.begin(), before.end());
    argv.push_back("line:3:ASYNC");
    argv.push_back("session:3:" + std::to_string(function));
    argv.insert(argv.end(), after.begin(), after.end());
    testsupport::PtyOptions options;
    options.stderr_on_pty = false;
    options.env.emplace_back("TERM", "t630");
    testsupport::PtyProgram p;
    SessionRun r;
    if (!p.start(argv, options)) return r;
    // Keys go only to a terminal in raw mode: typed earlier they would be
    // echoed and held as a line.
    EXPECT_TRUE(p.wait_until([&] {
      return p.err().find("session\n") != std::string::npos && (p.modes().c_lflag & ICANON) == 0;
    }));
    if (!shown.empty()) {
      EXPECT_TRUE(p.wait_for(shown));
    }
    for (const std::string& k : keys) p.type(k);
    r.status = p.wait_exit();
    r.err = p.err();
    r.out = p.out();
    r.modes_back = testsupport::same_modes(p.modes(), p.modes_at_start());
    for (const auto& entry : std::filesystem::directory_iterator(docs_))
      if (entry.path().filename().string()[0] != '.') r.captured = testsupport::read_file(entry.path());
    return r;
  }

  // The result the probe reported for the session.
  static std::string result_of(const SessionRun& r) {
    const std::size_t at = r.err.find("result=");
    return at == std::string::npos ? "" : r.err.substr(at + 7, r.err.find(' ', at) - at - 7);
  }

  // The texts (hex) of the messages the line program got after the open.
  std::vector<std::string> lane_texts() const {
    std::vector<std::string> texts;
    for (const auto& m : peers_.lane_messages("driftlane")) texts.push_back(hex(m.text));
    if (!texts.empty()) texts.erase(texts.begin());
    return texts;
  }
  // The same without the reads the session makes between keys.
  std::vector<std::string> lane_texts_but_reads() const {
    std::vector<std::string> texts;
    for (const std::string& t : lane_texts())
      if (t != "3603ff01ff") texts.push_back(t);
    return texts;
  }

  std::string docs_;
  commtest::CommPeers peers_{sandbox_.kwe()};
};

TEST_F(DasSessionTest, EndKeysEndTheSessionBetweenItsStartAndEndMessages) {
  struct Case {
    const char* keys;
    const char* result;
    std::vector<std::string> sent;  // besides the reads
    const char* shown;              // on the screen
  };
  const Case cases[] = {
      {"\x1b" "3", "53", {}, ""},
      {"x\r\x1b" "D", "0", {"370301ff" "f8", "3703001e"}, ""},
      {"\x1b\x1b\x1b" "e", "0", {"370301ff" "9b"}, ""},
      {"\x1bz\x1b" "9", "59", {}, "\x87"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hex(c.keys));
    std::filesystem::remove(sandbox_.kwe() + "/log/driftlane.received");
    peers_.admin_config(line_config(2));
    const SessionRun r = run(6, {c.keys});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(result_of(r), c.result) << r.err;
    EXPECT_TRUE(r.modes_back);
    std::vector<std::string> expected{"010300000000"};
    expected.insert(expected.end(), c.sent.begin(), c.sent.end());
    expected.push_back("020300000000");
    EXPECT_EQ(lane_texts_but_reads(), expected);
    // The reads ask for up to 255 bytes with an empty terminator list.
    const std::vector<std::string> all = lane_texts();
    EXPECT_NE(std::find(all.begin(), all.end(), "3603ff01ff"), all.end());
    EXPECT_EQ(r.out, c.shown);
    // The administrator was asked for the session's configuration.
    EXPECT_NE(peers_.admin_commands().find("4\x03"), std::string::npos);
  }
}

TEST_F(DasSessionTest, KeysEchoAsConfiguredAndTheLinesBytesShowUnchanged) {
  struct Case {
    int echo, control_form;
    const char* key;
    std::string shown;
  };
  const Case cases[] = {
      {0, 0, "a", ""},
      {1, 0, "a", "\xe1"},
      {1, 0, "\x01", "\x81"},
      {1, 1, "\x01", "\xbe\xc1"},
      {1, 1, "\r", "\x8d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hex(c.key) + " echo " + std::to_string(c.echo) + std::to_string(c.control_form));
    peers_.admin_config(line_config(2, {{17, c.echo}, {20, c.control_form}}));
    peers_.lane_script("driftlane", "36 reply 0 4 0 6869210d\n");
    const SessionRun r = run(6, {c.key, "\x1b" "D"}, {}, {}, "hi!\r");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(result_of(r), "0");
    EXPECT_EQ(r.out, "hi!\r" + c.shown);
  }
}

TEST_F(DasSessionTest, EscAnswerSendsTheAnswerStringAndNothingWhenItIsEmpty) {
  for (bool empty : {true, false}) {
    SCOPED_TRACE(empty);
    std::filesystem::remove(sandbox_.kwe() + "/log/driftlane.received");
    peers_.admin_config(empty ? line_config(2) : line_config(2, {{34, 0xCF}, {35, 0x4B}, {36, 0x55}}));
    const SessionRun r = run(6, {"\x1b" "A\x1b" "a\x1b" "D"});
    ASSERT_EQ(result_of(r), "0") << r.err;
    std::vector<std::string> expected{"010300000000"};
    if (!empty) expected.insert(expected.end(), 2, "370302ff" "cf4b");
    expected.push_back("020300000000");
    EXPECT_EQ(lane_texts_but_reads(), expected);
  }
}

TEST_F(DasSessionTest, CaptureWritesBothDirectionsIntoChannelTwo) {
  const std::vector<std::string> channel = {"logon:1", "tfa:DOCS", "create:2:CAP"};
  const std::vector<std::string> closing = {"close:2"};
  // Filtered (function 8): only printable bytes, with bit 7, and CR and 158
  // as 30 reach the channel.
  peers_.admin_config(line_config(2, {{17, 1}}));
  peers_.lane_script("driftlane", "36 reply 0 7 0 41010d9eff4220\n");
  SessionRun r = run(8, {"z\x02\x1b" "D"}, channel, closing, std::string("\x41\x01\x0d", 3));
  ASSERT_EQ(result_of(r), "0") << r.err;
  EXPECT_EQ(hex(r.captured), "c11e1ec2a0fa");
  EXPECT_NE(r.err.find("capture=0"), std::string::npos) << "off after the session";

  // As it is (function 6 keeps mode 1): only between ESC Q and ESC S, the
  // echo of CR as 30.
  std::filesystem::remove_all(docs_);
  docs_ = sysvol_.tfa("DOCS");
  peers_.lane_script("driftlane", "");
  r = run(6, {"a\x1bqb\r\x02\x1bsc\x1b" "D"}, channel, closing);
  ASSERT_EQ(result_of(r), "0") << r.err;
  EXPECT_EQ(hex(r.captured), "e21e82");
}

TEST_F(DasSessionTest, CaptureThatCannotBeWrittenEndsTheSession) {
  peers_.admin_config(line_config(2, {{17, 1}}));
  // Channel 2 not open: 217 at the first byte to capture.
  SessionRun r = run(4, {"a"});
  EXPECT_EQ(result_of(r), "217") << r.err;
  EXPECT_TRUE(r.modes_back);
  EXPECT_EQ(lane_texts_but_reads().back(), "020300000000");
  // Channel 2 open for reading only: the write fails, 106.
  std::filesystem::remove_all(docs_);
  docs_ = sysvol_.tfa("DOCS", {{"CAP", 0, false, "text\x1e"}});
  r = run(4, {"a"}, {"logon:1", "tfa:DOCS", "openread:2:CAP"});
  EXPECT_EQ(result_of(r), "106") << r.err;
}

}  // namespace
