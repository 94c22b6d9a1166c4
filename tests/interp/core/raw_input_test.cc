// Raw keyboard input and raw output of SYSTASK on a pseudo-terminal: each
// option bit with the keys that show it, the numeric-register form of
// SYSTASK 1, and the raw mode the next normal key read gives back.
#include <gtest/gtest.h>

#include <termios.h>

#include <string>
#include <vector>

#include "tests/support/pty_program.h"

namespace {

std::string probe_path() { return std::string(MOKAL_BINARY_DIR) + "/tests/interp/systask_probe"; }

struct ProbeRun {
  int status = -1;
  std::string out;  // what the program wrote for the screen
  std::string err;  // its reports
  termios modes{};  // the terminal's modes at the end
};

// Keys typed once the probe has reported `after` (the next time it does).
struct Typing {
  std::string keys;
  std::string after = "ready";
};

// Runs the probe with steps, typing each group of keys in turn.
ProbeRun run_probe(const std::vector<std::string>& steps, const std::vector<Typing>& typing,
                   testsupport::PtyOptions options = {}) {
  testsupport::PtyProgram p;
  std::vector<std::string> argv{probe_path()};
  argv.insert(argv.end(), steps.begin(), steps.end());
  options.stderr_on_pty = false;
  options.env.emplace_back("TERM", "t630");
  ProbeRun run;
  if (!p.start(argv, options)) return run;
  std::size_t seen = 0;
  for (const Typing& t : typing) {
    // Wait for the report (a guard, not a timing check).
    for (int i = 0; i < 300; ++i) {
      const std::size_t at = p.err().find(t.after, seen);
      if (at != std::string::npos) {
        seen = at + t.after.size();
        break;
      }
      p.pause(100);
    }
    p.type(t.keys);
  }
  run.status = p.wait_exit();
  run.modes = p.modes();
  run.out = p.out();
  run.err = p.err();
  return run;
}

// The value after "name=" in the reports ("" when absent).
std::string value(const std::string& err, const std::string& name) {
  const std::size_t at = err.find(name + "=");
  if (at == std::string::npos) return "";
  const std::size_t from = at + name.size() + 1;
  return err.substr(from, err.find_first_of(" \n", from) - from);
}

TEST(RawInputTest, OptionBitsOnAPseudoTerminal) {
  struct Case {
    const char* what;
    std::string list;  // terminator list (hex), "" none
    int options, n, timeout;
    std::string keys;
    const char* result;
    const char* bytes;  // stored, hex
    const char* term;   // TERM afterwards
    std::string out;    // echo and bells
  };
  const Case cases[] = {
      {"hi-bit string of n", "", 0x81, 3, 0, "abcd", "0", "e1e263", "255", ""},
      {"stop at count", "", 0x01, 2, 0, "xyz", "0", "7879", "255", ""},
      {"echo", "", 0x03, 2, 0, "hi", "0", "6869", "255", "\xe8\xe9"},
      {"terminator list", "4142ff", 0x11, 5, 0, "xyB", "0", "7879", "66", ""},
      {"control key ends", "", 0x09, 5, 0, "ab\r", "0", "6162", "13", ""},
      {"function key code ends", "", 0x08, 5, 0, "a\x85", "0", "61", "133", ""},
      {"skip before the control test", "", 0x0D, 3, 0, std::string("\x7f" "a\x01", 3), "0", "61", "1", ""},
      {"bell beyond n", "", 0x08, 2, 0, "abc\r", "0", "6162", "13", "\x87"},
      {"key 0 ignored", "", 0x01, 2, 0, std::string("\0ab", 3), "0", "6162", "255", ""},
      {"key 0 accepted", "", 0x101, 3, 0, std::string("\0ab", 3), "0", "006162", "255", ""},
      {"time-out", "", 0x21, 4, 1, "", "22", "", "255", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> steps;
    if (!c.list.empty()) steps.push_back("list:" + c.list);
    steps.push_back("read:" + std::to_string(c.options) + ":" + std::to_string(c.n) + ":" +
                    std::to_string(c.timeout));
    const ProbeRun r = run_probe(steps, {{c.keys}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(value(r.err, "result"), c.result);
    EXPECT_EQ(value(r.err, "bytes"), c.bytes);
    EXPECT_EQ(value(r.err, "length"), std::to_string(std::string(c.bytes).size() / 2));
    EXPECT_EQ(value(r.err, "term"), c.term);
    EXPECT_EQ(r.out, c.out);
  }
}

// Without a time-out a read that can deliver nothing (no terminal, end of
// input) ends the input as a time-out would, instead of reading for ever.
TEST(RawInputTest, InputThatCannotDeliverEndsAsATimeOut) {
  testsupport::PtyOptions options;
  options.stdin_from = testsupport::PtyOptions::Input::kDevNull;
  const ProbeRun r = run_probe({"read:0:5:0"}, {}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(value(r.err, "result"), "22");
  EXPECT_EQ(value(r.err, "length"), "0");
}

// A field four bytes before the open-file table takes four keys, however
// long LENGTH says it is; the keys beyond ring the bell.
TEST(RawInputTest, FieldsStopBeforeTheOpenFileTable) {
  const ProbeRun r = run_probe({"field:2300:0:8"}, {{"abcdefg\r"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(value(r.err, "n0"), "4");
  EXPECT_EQ(value(r.err, "bytes"), "616263645a");
  EXPECT_EQ(r.out, "\x87\x87\x87");
}

TEST(RawInputTest, NumericRegisterFieldTakesOneKey) {
  const ProbeRun r = run_probe({"reg:1"}, {{"Zq"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(value(r.err, "n1"), "90");  // 'Z', one key only
  EXPECT_EQ(value(r.err, "n0"), "1");
  EXPECT_EQ(value(r.err, "char"), "1");
  EXPECT_EQ(value(r.err, "status"), "0");
}

TEST(RawInputTest, RawModeStaysUntilTheNextNormalKeyRead) {
  const ProbeRun r = run_probe({"read:1:1:0", "saved", "key", "saved"}, {{"a"}, {"k\r", "> key"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("saved=1\n> key"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("key=107\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("saved=0\n"), std::string::npos) << r.err;
}

TEST(RawInputTest, RawOutputOptions) {
  struct Case {
    int options;
    const char* hex;
    std::string out;
  };
  const Case cases[] = {
      {0x00, "c1c2430044", std::string("AB" "C\0D", 5)},  // bit 7 cleared, zero written
      {0x80, "c1c24344", "\xc1\xc2" "CD"},                 // all eight bits
      {0x20, "c1c2430044", "ABC"},                         // stop at a zero byte
      {0x08, "c1c24344", "ABC"},                           // stop after the end of a hi-bit string
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const ProbeRun r = run_probe({"out:" + std::to_string(c.options) + ":" + c.hex}, {});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

// SYSTASK 19: raw mode with a read time-out of a second, back to the modes
// before, and the question whether the terminal's signal keys are on.
TEST(RawInputTest, RawModeSwitchOfTheCurrentPort) {
  ProbeRun r = run_probe({"systask:19:0"}, {});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.modes.c_lflag & ICANON, 0u);
  EXPECT_EQ(r.modes.c_cc[VTIME], 10);
  EXPECT_EQ(r.modes.c_cc[VMIN], 0);
  r = run_probe({"systask:19:0", "systask:19:1"}, {});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.modes.c_lflag & ICANON, 0u);
  r = run_probe({"systask:19:7"}, {});
  EXPECT_EQ(value(r.err, "status"), "1");  // a pseudo-terminal starts with ISIG
  r = run_probe({"systask:19:0", "systask:19:7"}, {});
  EXPECT_EQ(r.err.substr(r.err.rfind("status=")), "status=0\n") << r.err;  // raw: no ISIG
}

}  // namespace
