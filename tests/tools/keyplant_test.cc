// The function-key loader keyplant on a pty whose other side a fake t630
// plays: the frames it writes (7-bit), its exit status for each way the
// terminal answers and for each file or option that fails, clearing a
// group with -c, ESC ) as its last output, the logon only after the
// terminal identified itself (the library's call trace shows it) and the
// terminal's modes as they were on every exit.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_t630.h"
#include "tests/support/mokal_run_fixture.h"
#include "tests/support/scf_records.h"
#include "tests/support/tallyd_server.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/l_vurnif.h"

namespace {

using testsupport::FakeT630;
using testsupport::pfk_record;
using A = std::vector<FakeT630::Answer>;

struct Outcome {
  int exit = -1;
  std::string terminal;  // every byte on the pty
  std::vector<FakeT630::Frame> frames;
  std::string escapes;
  std::string after_identify;
  bool modes_kept = false;
  std::string err;
  std::string trace;  // the library's call trace
};

class KeyplantTest : public testsupport::MokalRunTest {
 protected:
  void SetUp() override {
    MokalRunTest::SetUp();
    run_tool("vurncall", "-u 3", "opvol 0 /SYSVOL\ndeletel 0 /SCF 2\ncreatel 0 0 0 /SCF 2 4 0x021714\n");
    ASSERT_TRUE(testsupport::write_scf_records({
        {"AB", pfk_record('x', 1, {{2, 2, "AB"}})},
        {"SEQ", pfk_record('x', 0, {{1, 1, "A"}, {2, 1, "B"}, {3, 1, "C"}})},
        // The label's second byte says 2; its six bytes go all the same.
        {"MIXED", "[\x01\x02"},
        {"MIXED", pfk_record('y', 2, {{1, 2, "LABEL1"}})},
        {"MIXED", pfk_record('x', 3, {{4, 1, "Q"}})},
        {"MENU", "[\x01\x02"},
        {"MENU", "\\\x01\x02"},
    }));
  }

  Outcome run(const std::vector<std::string>& args, A answers = {}, std::optional<char> identify = '\x82',
              const std::vector<std::string>& unset_env = {}) {
    testsupport::PtyProgram p;
    FakeT630 terminal(p);
    terminal.answer_frames(std::move(answers));
    terminal.answer_identify(identify);
    testsupport::PtyOptions options;
    options.stdout_on_pty = true;
    options.stderr_on_pty = false;
    const std::string trace = sandbox_.path("trace" + std::to_string(++runs_));
    options.env = {{"VURNTRACE", "1"}, {"TRACELOG", trace}};
    options.unset_env = unset_env;
    std::vector<std::string> argv{std::string(MOKAL_BINARY_DIR) + "/tools/keyplant/keyplant"};
    argv.insert(argv.end(), args.begin(), args.end());
    Outcome r;
    if (!p.start(argv, options)) return r;
    r.exit = p.wait_exit();
    r.terminal = p.terminal();
    r.frames = terminal.frames();
    r.escapes = terminal.escapes();
    r.after_identify = terminal.after_identify();
    r.modes_kept = testsupport::same_modes(p.modes_at_start(), p.modes());
    r.err = p.err();
    r.trace = testsupport::read_file(trace);
    return r;
  }

  int runs_ = 0;
};

TEST_F(KeyplantTest, FramesGoOutInSevenBitForm) {
  const Outcome r = run({"-k", "AB", "-u", "5"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.terminal, "\x1b(\x1b%\x1b" "FK" "0500" "0<" "02" "4142" "00" "9100" "\x1b)");
  ASSERT_EQ(r.frames.size(), 1u);
  EXPECT_FALSE(r.frames[0].eight_bit);
  EXPECT_TRUE(r.frames[0].checksum_ok);
  EXPECT_TRUE(r.modes_kept);
  // Logged on and off.
  EXPECT_NE(r.trace.find("cif_init()"), std::string::npos) << r.trace;
  EXPECT_NE(r.trace.find("cif_finish()"), std::string::npos) << r.trace;
}

TEST_F(KeyplantTest, ExitStatusForEachAnswerAndFailure) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    A answers;
    int exit;
    std::size_t frames;
    std::vector<std::string> unset_env = {};
  } cases[] = {
      {"NAK and 9 ends the run", {"-k", "SEQ", "-u", "5"}, A{FakeT630::ack(), FakeT630::nak(9)}, 9, 2},
      {"junk", {"-k", "SEQ", "-u", "5"}, A{FakeT630::junk('Z')}, 60, 1},
      {"NAK whose byte is 0", {"-k", "SEQ", "-u", "5"}, A{FakeT630::nak(0)}, 60, 1},
      {"only '[' and '\\\\' records", {"-k", "MENU", "-u", "5"}, A{}, 2, 0},
      {"no record at all", {"-k", "NONE", "-u", "5"}, A{}, 2, 0},
      {"a volume that does not exist", {"-k", "AB", "-u", "5", "-v", "/NOPE"}, A{}, 6, 0},
      {"a volume without \"/SCF\"", {"-k", "AB", "-u", "5", "-v", "/EMPTY", "-d", "0"}, A{}, 6, 0},
      {"a logon that fails (no HOME)", {"-k", "AB", "-u", "5"}, A{}, 6, 0, {"HOME"}},
  };
  std::filesystem::create_directories(sandbox_.data() + "/0.device/%empty");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome r = run(c.args, c.answers, '\x82', c.unset_env);
    EXPECT_EQ(r.exit, c.exit) << r.err;
    EXPECT_EQ(r.frames.size(), c.frames);
    ASSERT_GE(r.terminal.size(), 2u);
    EXPECT_EQ(r.terminal.substr(r.terminal.size() - 2), "\x1b)");
    EXPECT_EQ(r.escapes.substr(0, 2), "(%");
    EXPECT_TRUE(r.modes_kept);
    // Every exit after the logon logs off; a failed logon has nothing to
    // log off.
    const bool on = r.trace.find("RET| SUCCESS! cif_init()") != std::string::npos;
    EXPECT_EQ(on, c.unset_env.empty()) << r.trace;
    EXPECT_EQ(r.trace.find("cif_finish()") != std::string::npos, on) << r.trace;
  }
}

TEST_F(KeyplantTest, LabelsSendSixBytesAndOtherRecordsAreSkipped) {
  const Outcome r = run({"-k", "MIXED", "-u", "5"});
  EXPECT_EQ(r.exit, 0) << r.err;
  ASSERT_EQ(r.frames.size(), 2u);
  EXPECT_EQ(r.frames[0].kind, 'L');
  EXPECT_EQ(r.frames[0].length_word, 9);
  EXPECT_EQ(r.frames[0].key, 21);
  EXPECT_EQ(r.frames[0].second, 2);
  EXPECT_EQ(r.frames[0].data, "LABEL1");
  EXPECT_EQ(r.frames[1].kind, 'K');
  EXPECT_EQ(r.frames[1].key, 34);
  EXPECT_EQ(r.frames[1].data, "Q");
}

TEST_F(KeyplantTest, ClearingTakesOnlyTheGroupOfTheFirstRecord) {
  const Outcome r = run({"-k", "MIXED", "-u", "5", "-c"});
  EXPECT_EQ(r.exit, 0) << r.err;
  ASSERT_EQ(r.frames.size(), 22u);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    const auto& label = r.frames[static_cast<std::size_t>(i)];
    EXPECT_EQ(label.kind, 'L');
    EXPECT_EQ(label.key, 21 + i);
    EXPECT_EQ(label.second, 23);
    EXPECT_EQ(label.data, "      ");
    const auto& definition = r.frames[static_cast<std::size_t>(10 + i)];
    EXPECT_EQ(definition.kind, 'K');
    EXPECT_EQ(definition.key, 21 + i);
    EXPECT_EQ(definition.data, "");
  }
  EXPECT_EQ(r.frames[20].data, "LABEL1");
  EXPECT_EQ(r.frames[21].key, 34);
  // A failure while clearing ends the run with its status.
  const Outcome failed = run({"-k", "MIXED", "-u", "5", "-c"}, A{FakeT630::ack(), FakeT630::nak('E')});
  EXPECT_EQ(failed.exit, 'E');
  EXPECT_EQ(failed.frames.size(), 2u);
}

// The terminal says nothing within 12.7 seconds of ESC %: no logon, and
// nothing written to it afterwards, not even ESC ).
TEST_F(KeyplantTest, ASilentTerminalIsNotWrittenToAgain) {
  const Outcome r = run({"-k", "AB", "-u", "5"}, A{}, std::nullopt);
  EXPECT_EQ(r.exit, 5) << r.err;
  EXPECT_EQ(r.terminal, "\x1b(\x1b%");
  EXPECT_EQ(r.after_identify, "");
  EXPECT_EQ(r.trace, "");
  EXPECT_TRUE(r.modes_kept);
  // An answer whose two low bits are not 2 is no identification either.
  const Outcome wrong = run({"-k", "AB", "-u", "5"}, A{}, '\x81');
  EXPECT_EQ(wrong.exit, 5);
  EXPECT_EQ(wrong.terminal, "\x1b(\x1b%");
}

TEST_F(KeyplantTest, UsageWithoutKeyOrUser) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-u", "5"}, {"-k", "AB"}, {"-k", "", "-u", "5"}, {"-k", "AB", "-u", "five"}, {"-x", "-k", "AB", "-u", "5"}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const Outcome r = run(args);
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.terminal.find("USAGE: " + std::string(MOKAL_BINARY_DIR) +
                              "/tools/keyplant/keyplant -k pfk_name [-c] [-d devno] [-v volname] -u user"),
              std::string::npos)
        << r.terminal;
    EXPECT_EQ(r.frames.size(), 0u);
    EXPECT_EQ(r.escapes, "");
  }
}

// A "/SCF" without key hashing returns the next record of any key to a
// read by key: the key's own records are picked out and all of them sent.
TEST_F(KeyplantTest, ANoHashControlFileOnAnotherVolume) {
  std::filesystem::create_directories(sandbox_.data() + "/0.device/%keys");
  const pid_t child = testsupport::run_in_child([] {
    c_strmode = 1;
    if (cif_init(7) != 1 || cif_opvol(0, "/KEYS") != 1) return 1;
    const std::uint8_t control[3] = {2, 0x17, 0x94};  // key length 20, no hashing
    return cif_createl(0, 0, c_vol, "/SCF", 2, 2, control) == 1 ? (cif_finish(), 0) : 2;
  });
  ASSERT_EQ(testsupport::wait_child(child), 0);
  ASSERT_TRUE(testsupport::write_scf_records({{"AB", pfk_record('x', 0, {{1, 1, "1"}})},
                                              {"OTHER", pfk_record('x', 0, {{2, 1, "2"}})},
                                              {"AB", pfk_record('x', 0, {{3, 1, "3"}})}},
                                             "/KEYS"));
  const Outcome r = run({"-k", "AB", "-u", "5", "-v", "/KEYS", "-d", "0"});
  EXPECT_EQ(r.exit, 0) << r.err;
  ASSERT_EQ(r.frames.size(), 2u);
  EXPECT_EQ(r.frames[0].data, "1");
  EXPECT_EQ(r.frames[1].data, "3");
}

}  // namespace
