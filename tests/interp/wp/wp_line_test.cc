// The word-processing machine's line transfer on a pseudo-terminal, against
// a fake remote peer: the raw transfer modes and their exact restoration,
// reads that time out with the caller's alarm kept, reads that get their
// bytes, the XON/XOFF escaping both ways, and -23's terminator list.
#include <gtest/gtest.h>

#include <termios.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/pty_program.h"
#include "tests/support/remote_peer.h"
#include "tests/support/sandbox.h"

namespace {

using testsupport::PtyProgram;
using testsupport::RemotePeer;

std::string probe_path() { return std::string(MOKAL_BINARY_DIR) + "/tests/interp/wp_probe"; }

class WpLineTest : public testsupport::SandboxTest {
 protected:
  // One run of the probe on a line of its own, with the peer at its far end.
  struct Line {
    PtyProgram program;
    RemotePeer peer{program};
    std::size_t seen = 0;  // reports waited for so far
  };

  // Starts the probe with the steps on a fresh line; a silent peer stays
  // silent from the start.
  void start(const std::vector<std::string>& steps, bool silent = false) {
    line_ = std::make_unique<Line>();
    line_->peer.set_silent(silent);
    std::vector<std::string> argv{probe_path()};
    argv.insert(argv.end(), steps.begin(), steps.end());
    testsupport::PtyOptions options;
    options.stderr_on_pty = false;
    options.stdout_on_pty = true;  // the machine's bytes go out on the line
    options.env = {{"TERM", "t630"}, {"KWE_ERRLOG", sandbox_.kwe() + "/log/kwe_errlog"}};
    ASSERT_TRUE(line_->program.start(argv, options));
  }

  // Waits for the next report holding text; false when the probe ended
  // first (a generous limit as guard, not a timing check).
  bool reported(const std::string& text) {
    PtyProgram& p = line_->program;
    const bool found = p.wait_until([&] { return p.err().find(text, line_->seen) != std::string::npos; });
    if (found) line_->seen = p.err().find(text, line_->seen) + text.size();
    return found;
  }

  // The rest of the report line whose start was waited for last.
  std::string report() {
    const std::size_t from = line_->seen;
    EXPECT_TRUE(reported("\n"));
    return line_->program.err().substr(from, line_->seen - 1 - from);
  }

  PtyProgram& program() { return line_->program; }
  RemotePeer& peer() { return line_->peer; }
  int finish() { return line_->program.wait_exit(); }

  std::unique_ptr<Line> line_;
};

TEST_F(WpLineTest, RawModeIsTheTransferModeAndMinusFourGivesTheModesBackExactly) {
  struct Case {
    const char* xon;
    tcflag_t iflag;
  } cases[] = {{"xon:0", BRKINT}, {"xon:1", BRKINT | IXON | IXOFF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xon);
    start({c.xon, "rawon", "wait", "flag", "rawoff", "flag"});
    ASSERT_TRUE(reported("waiting"));
    const termios raw = program().modes();
    EXPECT_EQ(raw.c_cc[VMIN], 1);
    EXPECT_EQ(raw.c_cc[VTIME], 0);
    EXPECT_EQ(raw.c_oflag & OPOST, 0u);
    EXPECT_EQ(raw.c_iflag, c.iflag);
    EXPECT_EQ(raw.c_cflag & (CSIZE | PARENB), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(raw.c_lflag & (ICANON | ISIG | ECHO), 0u);
    program().type("x");
    ASSERT_TRUE(reported("key="));
    EXPECT_EQ(report(), "248") << "the key with bit 7";
    ASSERT_TRUE(reported("flag="));
    EXPECT_EQ(report(), "1");
    ASSERT_TRUE(reported("rawoff"));
    ASSERT_TRUE(reported("flag="));
    EXPECT_EQ(report(), "0");
    EXPECT_EQ(finish(), 0);
    EXPECT_TRUE(testsupport::same_modes(program().modes(), program().modes_at_start()));
  }
}

// A silent peer: every read gives up with STATUS 22, and the alarm the
// caller had running is still pending, with its own handler, afterwards.
TEST_F(WpLineTest, ReadsFromASilentPeerTimeOutAndKeepTheCallersAlarm) {
  const char* reads[] = {
      "read:-10:1:3",        // LENGTH 3, one second
      "read:-6:1:0",         // 255 bytes
      "read:-7:1:0",         // the block's first byte
      "header:1",            // 15 bytes of header
      "until:5:50:0:ff",     // N14 = 50 hundredths: a second, not for ever
  };
  for (const char* read : reads) {
    SCOPED_TRACE(read);
    start({"rawon", "alarm:100", read, "alarmleft"}, true);
    peer().send("never");
    ASSERT_TRUE(reported("status="));
    EXPECT_EQ(report().substr(0, 2), "22");
    ASSERT_TRUE(reported("left="));
    const std::string left = report();
    const int seconds = std::stoi(left);
    EXPECT_GT(seconds, 0);
    EXPECT_LE(seconds, 100);
    EXPECT_NE(left.find("handler=own rang=0"), std::string::npos) << left;
    EXPECT_EQ(finish(), 0);
  }
}

TEST_F(WpLineTest, ReadsThatGetTheirBytes) {
  struct Case {
    const char* step;
    std::string sent;
    const char* status;  // the report after "status="
  } cases[] = {
      {"read:-10:5:3", "abc", "0 bytes=6162630000000000 x=1536"},
      {"read:-10:0:2", "\xff\x0d", "0 bytes=ff0d000000000000 x=1536"},  // STATUS 0: no time-out
      {"read:-7:5:0", "T" + std::string(256, 'd'), "0 bytes=5464646464646464 x=1536"},
      {"read:-6:5:0", std::string(255, 'e'), "0 bytes=6565656565656565 x=1536"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    start({"rawon", c.step});
    ASSERT_TRUE(reported("reading"));
    peer().send(c.sent);
    ASSERT_TRUE(reported("status="));
    EXPECT_EQ(report(), c.status);
    EXPECT_EQ(finish(), 0);
  }
}

TEST_F(WpLineTest, AHeaderThatCameIsAcknowledged) {
  start({"rawon", "header:5"});
  ASSERT_TRUE(reported("reading"));
  peer().send("HEADER-0123456.");
  ASSERT_TRUE(reported("status="));
  EXPECT_EQ(report(), "0 header=4845414445522d303132333435362e");
  EXPECT_EQ(finish(), 0);
  EXPECT_EQ(peer().take(true).bytes, "1");
}

// With escaping on, DEL, XON and XOFF never cross the line bare, and the
// peer's escaped bytes read back as they were; '2'..'8' read as protocol
// codes 0x132..0x138.
TEST_F(WpLineTest, XonXoffEscapingBothWays) {
  start({"xon:1", "rawon", "sendbyte:0x11", "sendbyte:0x7f", "sendbyte:0x93", "send:41137f0d0a", "getbyte",
         "getbyte", "getbyte", "getbyte", "getbyte"});
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(reported("sent"));
  const RemotePeer::Received got = peer().take(true, 12);
  EXPECT_TRUE(got.sound) << got.fault;
  EXPECT_EQ(got.bytes, std::string("\x11\x7f\x93" "A\x13\x7f\r\n"));
  peer().send(std::string("\x11\x7f\x93\x33", 4) + "A", {.xon_xoff = true});
  std::vector<std::string> values;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(reported("n1="));
    values.push_back(report());
  }
  EXPECT_EQ(values, (std::vector<std::string>{"17", "127", "147", "307", "65"}));
  EXPECT_EQ(finish(), 0);
}

// A document the peer sends hex-escaped arrives whole in the ring.
TEST_F(WpLineTest, HexEscapedDataFromThePeerDecodesIntoTheRing) {
  start({"xon:1", "rawon", "read:-10:5:10", "unescape:10"});  // 10 bytes on the line
  ASSERT_TRUE(reported("reading"));
  peer().send("\xc1\x05\x11\x7f\xc2", {.hex = true, .xon_xoff = true});
  ASSERT_TRUE(reported("status="));
  EXPECT_EQ(report().substr(0, 1), "0");
  ASSERT_TRUE(reported("status="));
  EXPECT_EQ(report(), "0 ring=c105117fc2");
  EXPECT_EQ(finish(), 0);
}

TEST_F(WpLineTest, WithoutEscapingFlowControlBytesGoBare) {
  start({"xon:0", "rawon", "send:117f"});
  ASSERT_TRUE(reported("sent"));
  EXPECT_EQ(peer().take(false, 2).bytes, "\x11\x7f");
  EXPECT_EQ(finish(), 0);
}

// -23 with STATUS bit 4: the read ends after a byte of the terminator list
// at Z; every byte also went to F5, X stands behind the last one.
TEST_F(WpLineTest, ReadUntilStopsAfterAListedTerminator) {
  start({"rawon", "until:10:500:16:0d03ff"});
  ASSERT_TRUE(reported("reading"));
  peer().send("AB\rCD");
  ASSERT_TRUE(reported("status="));
  EXPECT_EQ(report(), "0 n1=3 f5=13 bytes=41420d x=1539");
  EXPECT_EQ(finish(), 0);
}

TEST_F(WpLineTest, ReadUntilTakesItsCountWithoutTheList) {
  start({"rawon", "until:4:100:0:0dff"});
  ASSERT_TRUE(reported("reading"));
  peer().send("A\rBCD");
  ASSERT_TRUE(reported("status="));
  EXPECT_EQ(report(), "0 n1=4 f5=67 bytes=410d4243 x=1540");
  EXPECT_EQ(finish(), 0);
}

}  // namespace
