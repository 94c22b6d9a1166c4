// The idle lock on a pty: after the idle time-out the screen asks for the
// password; a wrong one asks again, the right one gives the session back.
#include <crypt.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/interp/term/term_probe_run.h"
#include "tests/support/pty_program.h"
#include "tests/support/sandbox.h"

namespace {

using termtest::start_probe;
using termtest::wire;
using testsupport::PtyOptions;
using testsupport::PtyProgram;

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class IdleLockTest : public ::testing::Test {
 protected:
  PtyOptions options(const std::string& security) {
    PtyOptions o;
    o.env.emplace_back("KWE", sandbox_.kwe());
    o.env.emplace_back("LOGNAME", "tester");
    o.unset_env.emplace_back("KWE_LOCKPW");
    if (!security.empty()) {
      EXPECT_TRUE(testsupport::write_file(sandbox_.kwe() + "/etc/user_security", security));
    }
    return o;
  }

  // Runs a key read with an idle time-out of one second: the prompt comes,
  // each password is typed in turn, then the key 'k'. What the probe showed.
  std::string lock_and_unlock(const PtyOptions& o, const std::vector<std::string>& passwords,
                              const std::vector<std::string>& steps = {"init", "idle:1", "key"}) {
    PtyProgram p;
    EXPECT_TRUE(start_probe(p, steps, o));
    const std::string prompt = wire("Password: ");
    for (std::size_t i = 0; i < passwords.size(); ++i) {
      for (int waited = 0; count(p.out(), prompt) < i + 1 && waited < 20000; waited += 20) p.pause(20);
      EXPECT_EQ(count(p.out(), prompt), i + 1);
      p.type(passwords[i] + "\r");
    }
    p.pause(200);
    p.type("k");
    EXPECT_EQ(p.wait_exit(), 0);
    EXPECT_NE(p.err().find("key=107 status=0"), std::string::npos) << p.err();
    return p.out();
  }

  testsupport::Sandbox sandbox_;
};

std::string old_hash(const char* password, const char* salt) {
  crypt_data data{};
  return std::string(crypt_r(password, salt, &data)).substr(2, 10);
}

TEST_F(IdleLockTest, WrongThenRightPasswordGivesTheScreenBack) {
  const std::string file = "#LOGIN\n_def:" + old_hash("other", "..") + ":0\ntester:" +
                           old_hash("Secret", "te") + ":1\n";
  const std::string out = lock_and_unlock(options(file), {"secret", "Secret"});
  const std::string prompt = wire("\x1bK\x1bI\x1bX*\x1bY*Password: ");
  EXPECT_EQ(count(out, prompt), 2u);
  // The password is never shown: one '*' per character, straight out.
  EXPECT_NE(out.find(prompt + "******"), std::string::npos);
  EXPECT_EQ(out.find("Secret"), std::string::npos);
  // The screen cleared on leaving, then the saved screen sent back from the
  // model (an empty one: the clear and the cursor at the first cell).
  EXPECT_NE(out.find("******" + wire("\x1bK") + "\x1bK"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("\x1bX \x1bY ")) << out;
}

// Slave printing is switched off for the lock (ESC ; 1 to the terminal)
// and on again afterwards (ESC ; 6 on the printer port, 7-bit).
TEST_F(IdleLockTest, SlavePrintingIsOffWhileLocked) {
  const std::string file = "#LOGIN\ntester:" + old_hash("pw", "te") + ":1\n";
  const std::string out = lock_and_unlock(options(file), {"pw"}, {"init", "dctl:14:1", "idle:1", "key"});
  const std::size_t on = out.find("\x1b;6");
  const std::size_t off = out.find(wire("\x1b;1"), on);
  const std::size_t prompt = out.find(wire("Password: "), on);
  const std::size_t again = out.find("\x1b;6", prompt);
  ASSERT_NE(on, std::string::npos) << out;
  EXPECT_LT(off, prompt);
  EXPECT_NE(again, std::string::npos) << out;
}

TEST_F(IdleLockTest, DefaultEntryAndModernHashes) {
  crypt_data data{};
  const std::string modern = crypt_r("open sesame", "$6$saltsalt$", &data);
  // No entry for the user: the default entry's hash applies.
  (void)lock_and_unlock(options("_def:" + modern + ":0\nsomeone:" + old_hash("x", "so") + ":1\n"),
                        {"open", "open sesame"});
}

TEST_F(IdleLockTest, PlainPasswordFromTheVariableIgnoresCase) {
  PtyOptions o = options("");
  o.unset_env.clear();
  o.env.emplace_back("KWE_LOCKPW", "Door");
  (void)lock_and_unlock(o, {"window", "dOOr"});
}

TEST_F(IdleLockTest, WithoutAnyPasswordTheLockIsNotTaken) {
  PtyProgram p;
  ASSERT_TRUE(start_probe(p, {"init", "idle:1", "key"}, options("")));
  ASSERT_TRUE(p.wait_for("> key\n"));
  p.pause(1500);  // well past the time-out
  p.type("k");
  EXPECT_EQ(p.wait_exit(), 0);
  EXPECT_NE(p.err().find("key=107"), std::string::npos);
  EXPECT_EQ(p.out().find(wire("Password")), std::string::npos);
  EXPECT_NE(p.out().find(wire("\a")), std::string::npos);
}

}  // namespace
