// System routine -240 run by the interpreter on a pty: on a native t630 (a
// fake terminal on the pty's master side) the frames it sends, the order of
// keyboard lock, identification and frames, and STATUS and F0 for each way
// the terminal answers; with the terminal adapter the key store and a
// loaded key expanded when its lead-in and digit are typed. The program
// leaves STATUS in G1 and F0 in G2 (G3 1 once it ended normally).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/interp/term/term_probe_run.h"
#include "tests/support/fake_t630.h"
#include "tests/support/ipc_probe.h"
#include "tests/support/mokal_run_fixture.h"
#include "tests/support/scf_records.h"
#include "vurn/format/usernum_format.h"

namespace {

using termtest::wire;
using testsupport::FakeT630;
using testsupport::pfk_record;

// The G registers: the user table's first ten words.
int g(int i) {
  const std::vector<std::uint8_t> t = testsupport::shm_bytes(vurn::kUserTableKey);
  if (t.size() < 20) return -1;
  return static_cast<std::int16_t>(t[2 * static_cast<std::size_t>(i)] | t[2 * static_cast<std::size_t>(i) + 1] << 8);
}

struct Call {
  std::string before;  // a key set loaded first (its STATUS not kept)
  std::string name = "AB";
  int reset = 0;
  bool open_on_30 = true;
  // Typed once the program shows READY after the call; then ENTER A, and
  // G4 := 1 when A equals `expect`.
  std::string keys;
  std::string expect;
};

Call key_set(const std::string& name, int reset = 0) {
  Call c;
  c.name = name;
  c.reset = reset;
  return c;
}
Call not_on_30() {
  Call c;
  c.open_on_30 = false;
  return c;
}
Call typing(Call c, const std::string& keys, const std::string& expect, const std::string& before = "") {
  c.keys = keys;
  c.expect = expect;
  c.before = before;
  return c;
}

struct Outcome {
  int exit = -1;
  int status = -1, f0 = -1;
  bool ended = false;
  bool typed_matched = false;
  std::string terminal;  // every byte on the pty
  std::vector<FakeT630::Frame> frames;
  std::string escapes;
  std::string log;
};

class PfkLoadTest : public testsupport::MokalRunTest {
 protected:
  void SetUp() override {
    MokalRunTest::SetUp();
    // Room for the records below: four tracks with two index sectors each.
    run_tool("vurncall", "-u 3", "opvol 0 /SYSVOL\ndeletel 0 /SCF 2\ncreatel 0 0 0 /SCF 2 4 0x021714\n");
    const std::string s250(250, 's');
    ASSERT_TRUE(testsupport::write_scf_records({
        {"AB", pfk_record('x', 1, {{2, 2, "AB"}})},
        {"SEQ", pfk_record('x', 0, {{1, 1, "A"}, {2, 1, "B"}, {3, 1, "C"}})},
        {"LABELS", pfk_record('y', 2, {{1, 7, "LABEL1"}})},
        {"LABELS", pfk_record('x', 2, {{1, 2, "\xC1\xC2"}})},
        {"MENU", "[\x01\x02\x80\x00\x80"},
        {"MENU", std::string("\\\x01\x02\x00", 4)},
        {"ADAPT", pfk_record('x', 1, {{2, 2, "AB"}})},
        {"ADAPT", pfk_record('y', 0, {{1, 7, "LABEL1"}})},
        {"ADAPT", pfk_record('x', 4, {{1, 1, "Q"}})},
        {"FULL", pfk_record('x', 0, {{1, 250, s250}})},
        {"FULL", pfk_record('x', 0, {{2, 250, s250}})},
        {"FULL", pfk_record('x', 0, {{3, 250, s250}})},
        {"FULL", pfk_record('x', 0, {{4, 250, s250}})},
        {"FULL", pfk_record('x', 0, {{5, 20, std::string(20, 'e')}})},
        {"FULL", pfk_record('x', 0, {{5, 30, std::string(30, 'f')}})},
    }));
  }

  // Runs a program that makes the call on terminal `term`; a native t630
  // is played by the fake terminal with the answers given.
  Outcome run(const Call& call, const std::string& term = "t630",
              std::vector<FakeT630::Answer> answers = {}, std::optional<char> identify = '\x82') {
    const int number = 20 + libraries_++;
    std::string body = ".library PFK" + std::to_string(number) + " " + std::to_string(number) + "\n.program 203\n";
    // G0 := USER: the G registers are this program's.
    body += "        SYSVAR USER\n        0\n        G[]=\n";
    for (int i = 1; i <= 4; ++i) body += "        FIELD 2 #-1\n        " + std::to_string(i) + "\n        G[]=\n";
    if (call.open_on_30)
      body += "        STR= KEY \"/SCF\"\n        30\n        OPENDCOM OPEN DATA ON 0 nofile\n"
              "        GO TO opened\nnofile: TRAP\nopened: NOP\n";
    if (!call.before.empty())
      body += "        STR= KEY \"" + call.before + "\"\n        FIELD 2 #0\n        N=\n        FIELD 2 #-240\n"
              "        GOSUB\n";
    body += "        STR= KEY \"" + call.name + "\"\n        FIELD 2 #" + std::to_string(call.reset) +
            "\n        N=\n        FIELD 2 #-240\n        GOSUB\n"
            "        SYSVAR STATUS\n        1\n        G[]=\n        SYSVAR F\n        2\n        G[]=\n";
    if (!call.keys.empty())
      body += "        DISPLAY LIT \"READY\"\n        FIELD 2 #60\n        ENTER A\n"
              "        IFS = A, \"" + call.expect + "\" same\n        GO TO done\n"
              "same:   FIELD 2 #1\n        4\n        G[]=\n";
    body += "done:   FIELD 2 #1\n        3\n        G[]=\n        ESC\n";
    store(body);

    testsupport::PtyProgram p;
    FakeT630 terminal(p);
    terminal.answer_frames(std::move(answers));
    terminal.answer_identify(identify);
    testsupport::PtyOptions options;
    options.stdout_on_pty = true;
    options.stderr_on_pty = false;
    options.env = {{"TERM", term}, {"KWE_BMDELAY", "0"}};
    if (term.starts_with("mk-")) options.env.emplace_back("OMT_TERMINFO", OMT_TEST_TERMINFO);
    options.unset_env = {"KWE_SERVER", "OMT_TERM", "OMT_STATUSTYPE"};
    Outcome r;
    const std::size_t logged = log().size();
    if (!p.start({std::string(MOKAL_BINARY_DIR) + "/interp/mokal", "-l", "PFK" + std::to_string(number), "-P", "X"},
                 options))
      return r;
    if (!call.keys.empty()) {
      if (!p.wait_for("READY")) return r;
      p.type(call.keys);
    }
    r.exit = p.wait_exit();
    r.status = g(1);
    r.f0 = g(2);
    r.ended = g(3) == 1;
    r.typed_matched = g(4) == 1;
    r.terminal = p.terminal();
    r.frames = terminal.frames();
    r.escapes = terminal.escapes();
    r.log = log().substr(logged) + p.err();
    return r;
  }

  int libraries_ = 0;
};

TEST_F(PfkLoadTest, TheFrameOfKey12IsSentWithBit7OnEveryByte) {
  const Outcome r = run(Call{});
  ASSERT_EQ(r.exit, 0) << r.log;
  ASSERT_TRUE(r.ended) << r.log;
  EXPECT_EQ(r.status, 0);
  // ESC F K, length 5, key 12, length 2, "AB", the end byte, checksum 145.
  EXPECT_NE(r.terminal.find(wire("\x1b" "FK" "0500" "0<" "02" "4142" "00" "9100")), std::string::npos);
  ASSERT_EQ(r.frames.size(), 1u);
  EXPECT_TRUE(r.frames[0].eight_bit);
  EXPECT_TRUE(r.frames[0].checksum_ok);
  // The keyboard is locked, the terminal asked, the frame sent, the
  // keyboard unlocked; the terminal's reset at the program's end follows.
  EXPECT_EQ(r.escapes, "(%F)c");
}

TEST_F(PfkLoadTest, StatusForEachAnswerOfANativeTerminal) {
  using A = std::vector<FakeT630::Answer>;
  struct Case {
    const char* what;
    Call call;
    A answers;
    std::optional<char> identify;
    int status, f0;
    std::size_t frames;
    std::string term = "t630";
  };
  const Case cases[] = {
      {"NAK and an error byte", Call{}, A{FakeT630::nak('E')}, '\x82', 4, 69, 1},
      {"NAK and a byte below 50", Call{}, A{FakeT630::nak(9)}, '\x82', 9, 0, 1},
      {"junk instead of ACK or NAK", Call{}, A{FakeT630::junk('Z')}, '\x82', 4, 60, 1},
      {"NAK whose byte is 0", Call{}, A{FakeT630::nak(0)}, '\x82', 4, 60, 1},
      {"a silent terminal", Call{}, A{}, std::nullopt, 5, 0, 0},
      {"an answer to ESC % whose low bits are not 2", Call{}, A{}, '\x81', 5, 0, 0},
      {"an empty name", key_set(""), A{}, '\x82', 1, 0, 0},
      {"a key without 'x' or 'y' records", key_set("MENU"), A{}, '\x82', 2, 0, 0},
      {"a key without records", key_set("NONE"), A{}, '\x82', 2, 0, 0},
      {"\"/SCF\" open on file 0 only", not_on_30(), A{}, '\x82', 7, 0, 0},
      {"a terminal model with bit 8", Call{}, A{}, '\x82', 5, 0, 0, "t610"},
      {"keys before a failing entry stay loaded", key_set("SEQ"), A{FakeT630::ack(), FakeT630::nak('E')}, '\x82', 4,
       69, 2},
      {"labels and definitions", key_set("LABELS"), A{}, '\x82', 0, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome r = run(c.call, c.term, c.answers, c.identify);
    ASSERT_EQ(r.exit, 0) << r.log;
    ASSERT_TRUE(r.ended) << r.log;
    EXPECT_EQ(r.status, c.status);
    if (c.status == 4) {
      EXPECT_EQ(r.f0, c.f0);
    }
    EXPECT_EQ(r.frames.size(), c.frames);
    EXPECT_EQ(r.log, "");
  }
}

TEST_F(PfkLoadTest, LabelFramesCarrySixBytesAndTheDataLosesBit7) {
  const Outcome r = run(key_set("LABELS"));
  ASSERT_EQ(r.exit, 0) << r.log;
  ASSERT_EQ(r.frames.size(), 2u);
  EXPECT_EQ(r.frames[0].kind, 'L');
  EXPECT_EQ(r.frames[0].key, 21);
  EXPECT_EQ(r.frames[0].second, 7);
  EXPECT_EQ(r.frames[0].data, "LABEL1");
  EXPECT_EQ(r.frames[1].kind, 'K');
  EXPECT_EQ(r.frames[1].data, "AB");
  for (const auto& f : r.frames) EXPECT_TRUE(f.checksum_ok && f.well_formed && f.end_byte == 0);
}

TEST_F(PfkLoadTest, ResetSendsTheGroupsBlankLabelsAndEmptyDefinitionsFirst) {
  const Outcome r = run(key_set("AB", 1));
  ASSERT_EQ(r.exit, 0) << r.log;
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.frames.size(), 21u);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    const FakeT630::Frame& label = r.frames[static_cast<std::size_t>(i)];
    EXPECT_EQ(label.kind, 'L');
    EXPECT_EQ(label.key, 11 + i);
    EXPECT_EQ(label.second, 23);
    EXPECT_EQ(label.data, "      ");
    const FakeT630::Frame& definition = r.frames[static_cast<std::size_t>(10 + i)];
    EXPECT_EQ(definition.kind, 'K');
    EXPECT_EQ(definition.key, 11 + i);
    EXPECT_EQ(definition.second, 0);
    EXPECT_EQ(definition.data, "");
  }
  EXPECT_EQ(r.frames[20].key, 12);
  EXPECT_EQ(r.frames[20].data, "AB");
}

TEST_F(PfkLoadTest, TheAdapterStoresDefinitionsThatKeyReadingExpands) {
  struct Case {
    const char* what;
    Call call;
    int status, f0;
  } cases[] = {
      // Key 12 (lead-in of the second bank, digit 2) loads; labels are
      // skipped; key 41 fails, and key 12 stays loaded.
      {"key 41", typing(key_set("ADAPT"), "\x07" "2\r", "AB"), 4, 51},
      // Keys 1-4 take 1000 bytes, key 5 20 more; 30 bytes for key 5 do not
      // fit, and key 5 keeps its 20.
      {"a full store", typing(key_set("FULL"), "\x06" "5\r", std::string(20, 'e')), 4, 52},
      // A reset before a definition record empties the store: key 5 is no
      // key any more, and the field stays empty.
      {"a reset clears every key", typing(key_set("AB", 1), "\x06" "5\r", "", "FULL"), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome r = run(c.call, "mk-test");
    ASSERT_EQ(r.exit, 0) << r.log;
    ASSERT_TRUE(r.ended) << r.log;
    EXPECT_EQ(r.status, c.status);
    if (c.status == 4) {
      EXPECT_EQ(r.f0, c.f0);
    }
    EXPECT_TRUE(r.typed_matched);
    EXPECT_EQ(r.frames.size(), 0u);
    EXPECT_EQ(r.log, "");
  }
}

}  // namespace
