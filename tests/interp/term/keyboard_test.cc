// Keyboard input on a pty: key sequences split by the key time-out, lead-in
// keys, ESCAPE and CANCEL actions, line and numeric input, the type-ahead
// ring, and the errors that end the program (end of file, server mode).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/interp/term/term_probe_run.h"
#include "tests/support/pty_program.h"

namespace {

using termtest::start_probe;
using termtest::wire;
using testsupport::PtyOptions;
using testsupport::PtyProgram;

// Runs the probe, typing each piece once the probe has announced the step
// given with it ("> step"), then pausing the given milliseconds.
struct Typed {
  std::string after_step;
  std::string keys;
  int pause_ms = 0;
};

std::string run_typing(const std::vector<std::string>& steps, const std::vector<Typed>& typed,
                       PtyOptions options = {}, int* status = nullptr, std::string* out = nullptr) {
  PtyProgram p;
  if (!start_probe(p, steps, options)) return "<no start>";
  for (const Typed& t : typed) {
    if (!t.after_step.empty() && !p.wait_for("> " + t.after_step + "\n")) return "<no step>" + p.err();
    p.type_paced({{t.keys, t.pause_ms}});
  }
  const int s = p.wait_exit();
  if (status != nullptr) *status = s;
  if (out != nullptr) *out = p.out();
  return p.err();
}

// The "name=value" lines of a probe's report, in order.
std::string results(const std::string& err) {
  std::string r;
  std::size_t at = 0;
  while (at < err.size()) {
    const std::size_t end = err.find('\n', at);
    const std::string line = err.substr(at, end - at);
    if (!line.empty() && line[0] != '>' && line.find('=') != std::string::npos) r += line + ";";
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return r;
}

PtyOptions with_key_time(const char* tenths) {
  PtyOptions o;
  o.env.emplace_back("OMT_PFKTIME", tenths);
  return o;
}

TEST(Keyboard, KeyStringSplitByThePauseBetweenItsBytes) {
  const std::vector<std::string> steps = {"init", "adapter", "mget", "mget", "mget"};
  // A pause far beyond a key time-out of a tenth of a second: three keys.
  EXPECT_EQ(results(run_typing(steps, {{"mget", "\x1b[", 1500}, {"", "A\x1b[B"}},
                               with_key_time("1"))),
            "mget=27;mget=91;mget=65;");
  // A short pause within a key time-out of five seconds: one cursor key each.
  EXPECT_EQ(results(run_typing(steps, {{"mget", "\x1b[", 200}, {"", "A\x1b[Bx"}},
                               with_key_time("50"))),
            "mget=11;mget=10;mget=120;");
}

TEST(Keyboard, LeadInAndFunctionKeys) {
  const std::vector<std::string> steps = {"init", "adapter", "mget", "mget", "mget", "mget", "mget"};
  // Bank 1 key 10 and kf1 have no definition: no key. A lead-in before a
  // non-digit is itself a key. kcan is CANCEL; ^E is ESCAPE.
  EXPECT_EQ(results(run_typing(steps, {{"mget", "\x06" "0x\x1bOPy\x06z\x1b[Z\x05"}},
                               with_key_time("50"))),
            "mget=120;mget=121;mget=6;mget=122;mget=24;");
}

TEST(Keyboard, EscapeAndCancelActions) {
  struct Case {
    const char* what;
    std::vector<std::string> steps;
    std::string keys;
    std::string result;
  } cases[] = {
      {"ESC 1 ends the input", {"esc:1", "key"}, "\x1b", "key=13 status=2;"},
      {"ESC 2 rings and reads again", {"esc:2", "key"}, "\x1bq", "key=113 status=0;"},
      {"ESC 3 gives DEL", {"esc:3", "key"}, "\x1b", "key=127 status=2;"},
      {"CAN 1 ends the input", {"can:1", "key"}, "\x18", "key=13 status=1;"},
      {"CAN 3 gives DEL", {"can:3", "key"}, "\x18", "key=127 status=1;"},
      {"LF reads as CR", {"key"}, "\n", "key=13 status=0;"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> steps{"init"};
    steps.insert(steps.end(), c.steps.begin(), c.steps.end());
    std::string out;
    EXPECT_EQ(results(run_typing(steps, {{"key", c.keys}}, {}, nullptr, &out)), c.result) << c.what;
    const bool rings = c.result.find("=13 status=0") == std::string::npos &&
                       c.result.find("=127") == std::string::npos;
    EXPECT_EQ(out.find(wire("\a")) != std::string::npos, rings) << c.what;
  }
  // ESC 0 without a WHEN vector takes the ESCAPE path to the restart point.
  const std::string err = run_typing({"init", "esc:0", "key", "char"}, {{"key", "\x1b"}});
  EXPECT_NE(err.find("> key\nrestart\n> char\n"), std::string::npos) << err;
}

TEST(Keyboard, LineInput) {
  // BS takes one character back, DEL empties the line, a sixth character
  // rings, and the line ends with CR.
  std::string out;
  const std::string err =
      run_typing({"init", "line:5"}, {{"line:5", "ab\bc\x7fxyz123\r"}}, {}, nullptr, &out);
  EXPECT_EQ(results(err), "line=xyz12 length=5;");
  EXPECT_NE(out.find(wire("ab\b") + "\xA0" + wire("\bc")), std::string::npos);
}

TEST(Keyboard, NumericInputUnderAMask) {
  struct Case {
    std::string keys;
    std::string result;
  } cases[] = {
      {"12345.67\r", "number=1234567 length=8;"},
      {"123456\r1.5\r", "number=150 length=3;"},   // six integer digits: again
      {"1.234\r-2\r", "number=-200 length=2;"},    // three decimals: again
      {"\r", "number=0 length=0;"},                // empty is 0
  };
  for (const Case& c : cases)
    EXPECT_EQ(results(run_typing({"init", "number:-5.2"}, {{"number:-5.2", c.keys}})), c.result)
        << c.keys;
}

TEST(Keyboard, TypeAheadRingRefusesBeyondItsRoomAndStaysIntact) {
  std::string out;
  const std::string err = run_typing({"typeahead:257", "mget"}, {}, {}, nullptr, &out);
  EXPECT_EQ(results(err), "typeahead=256;mget=97;");
  EXPECT_EQ(out, wire("\a"));
}

TEST(Keyboard, EndOfFileOnTheTerminalEndsTheProgram) {
  PtyOptions from_null;
  from_null.stdin_from = PtyOptions::Input::kDevNull;
  int status = 0;
  const std::string err = run_typing({"init", "key", "key"}, {}, from_null, &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(err.find("UNIX read error on file descriptor 0: assuming broken pipe"), std::string::npos)
      << err;
  EXPECT_EQ(err.find("key="), std::string::npos);
  EXPECT_EQ(err.find("> key\n> key"), std::string::npos);  // no second read
}

TEST(Keyboard, HangUpEndsTheProgram) {
  PtyProgram p;
  ASSERT_TRUE(start_probe(p, {"init", "key", "key"}));
  ASSERT_TRUE(p.wait_for("> key\n"));
  p.pause(100);
  p.hang_up();
  EXPECT_NE(p.wait_exit(), 0);
  EXPECT_EQ(p.err().find("key="), std::string::npos) << p.err();
}

TEST(Keyboard, ServerModeRefusesTerminalInput) {
  int status = 0;
  const std::string err = run_typing({"server", "key", "key", "key"}, {}, {}, &status);
  EXPECT_NE(status, 0);
  const std::size_t first = err.find("Attempt to read input while in server mode");
  ASSERT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find("Attempt to read", first + 1), std::string::npos);  // reported once
  EXPECT_NE(err.find("restart\n> key\n"), std::string::npos);            // then the end
  EXPECT_EQ(err.find("> key\n> key\n> key"), std::string::npos);
}

}  // namespace
