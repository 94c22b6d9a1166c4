// Host commands run in-process: which commands run, how their end is
// reported, what the child inherits, the command line with the child's user
// number and the output filter, and the CALLUNIX system routine's registers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "interp/core/children.h"
#include "interp/core/inter.h"
#include "interp/core/machine.h"
#include "interp/core/monitor_hooks.h"
#include "interp/core/runtime.h"
#include "interp/core/usernum_client.h"
#include "interp/statements/callunix.h"
#include "interp/term/term_state.h"
#include "tests/interp/core/spine_fixture.h"
#include "tests/support/tallyd_server.h"

namespace {

using namespace interp::core;
using namespace interp::statements;
using testsupport::read_file;

class CallunixTest : public spinetest::SpineTest {
 protected:
  void SetUp() override {
    SpineTest::SetUp();
    install_signal_handlers();
    g_machine.user = g_machine.orig = 0;
    ::unsetenv("SHELL");
    ASSERT_EQ(::chdir(sandbox_.root().c_str()), 0);
  }

  // Runs a plain command line; the result and the exit status.
  std::pair<int, int> call(int mode, const std::string& command, int user_options = 0, int keep = 1) {
    int status = -99;
    const int r = sys_callunix(mode, command.c_str(), user_options, kFlagPlainString, keep, &status);
    return {r, status};
  }

  std::string file(const char* name) const { return read_file(sandbox_.path(name)); }
  bool exists(const char* name) const { return std::filesystem::exists(sandbox_.path(name)); }
};

TEST_F(CallunixTest, AnAmpersandOutsideSingleQuotesRefusesTheCommand) {
  struct Case {
    const char* command;
    int result;
    const char* written;  // what the command left in "f" ("" nothing)
  } cases[] = {
      {"echo x > f &", kCallunixRefused, ""},
      {"echo x > f & echo y", kCallunixRefused, ""},
      {"echo \"x&y\" > f", kCallunixRefused, ""},  // double quotes do not protect
      {"echo x\\&y > f", kCallunixRefused, ""},    // nor does a backslash
      {"echo 'x&y' > f", kCallunixRan, "x&y\n"},
      {"echo 'x'&'y' > f", kCallunixRefused, ""},
      {"echo 'it''s&' > f", kCallunixRan, "its&\n"},  // each quote toggles
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::filesystem::remove(sandbox_.path("f"));
    EXPECT_EQ(call(kCallunixWait, c.command).first, c.result);
    EXPECT_EQ(file("f"), c.written);
  }
  EXPECT_EQ(char_outside_quotes("a'&'b&", '&'), 1);
  EXPECT_EQ(char_outside_quotes("a'&'b", '&'), 0);
  EXPECT_EQ(char_outside_quotes("'unclosed &", '&'), 0);
}

TEST_F(CallunixTest, ModesOutsideTheTableAreRefusedAndNothingRuns) {
  for (int mode : {3, 7, 11, 29, 31, -1}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(call(mode, "touch f").first, kCallunixRefused);
  }
  EXPECT_FALSE(exists("f"));
  // The alternate emulation needs a terminal model that has it.
  interp::term::g_term.model = 0;
  EXPECT_EQ(call(kCallunixAltEmulation, "touch f").first, kCallunixNoAltMode);
  interp::term::g_term.model = interp::term::kModelHostSwitch;
  g_machine.user = 3;  // a detached child
  EXPECT_EQ(call(kCallunixAltEmulation, "touch f").first, kCallunixNoAltMode);
  EXPECT_FALSE(exists("f"));
  g_machine.user = 0;
  EXPECT_EQ(call(kCallunixAltEmulation, "touch f"), std::make_pair(kCallunixRan, 0));
  EXPECT_TRUE(exists("f"));
}

// The sequences around a command: the alternate emulation for mode 10, caps
// lock off for a user's command unless echo is off, in the background or
// an internal command.
TEST_F(CallunixTest, TerminalSwitchesAroundTheCommand) {
  struct Case {
    int mode, flags;
    bool capslock;
    const char* shown;  // bit 7 of each byte cleared
  } cases[] = {
      {kCallunixAltEmulation, 0, false, "\x1b[?E2\x1b[?E1"},
      {kCallunixWait, 0, true, "\x1b[?60l\x1b[?60h"},
      {kCallunixAltEmulation, 0, true, "\x1b[?E2\x1b[?60l\x1b[?E1\x1b[?60h"},
      {kCallunixWait, kFlagEchoOff, true, ""},
      {kCallunixInternal, 0, true, ""},
      {kCallunixWait, 0, false, ""},
  };
  interp::term::g_term.model = interp::term::kModelHostSwitch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    g_proc.capslock = c.capslock;
    const std::string screen = sandbox_.path("screen");
    const int saved = ::dup(1);
    const int to = ::open(screen.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(to, 1);
    int status = -1;
    const int r = sys_callunix(c.mode, "true", 0, kFlagPlainString | c.flags, 1, &status);
    ::dup2(saved, 1);
    ::close(saved);
    ::close(to);
    EXPECT_EQ(r, kCallunixRan);
    std::string shown = read_file(screen);
    for (char& ch : shown) ch = static_cast<char>(ch & 0x7F);
    EXPECT_EQ(shown, c.shown);
  }
  interp::term::g_term.model = 0;
  g_proc.capslock = false;
}

// Messages that arrived during the command are shown at its end, unless a
// terminate request is pending.
TEST_F(CallunixTest, PendingBroadcastsAreShownAfterTheCommand) {
  g_broadcast_pending = 1;
  g_proc.terminate_request = 1;
  EXPECT_EQ(call(kCallunixWait, "true").first, kCallunixRan);
  EXPECT_EQ(g_broadcast_pending, 1);
  g_proc.terminate_request = 0;
  EXPECT_EQ(call(kCallunixWait, "true").first, kCallunixRan);
  EXPECT_EQ(g_broadcast_pending, 0);  // shown (the stand-in only clears the flag)
}

TEST_F(CallunixTest, ExitCodesAndEndingSignalsAreReported) {
  struct Case {
    int mode;
    const char* command;
    int result, status;
  } cases[] = {
      {kCallunixWait, "true", kCallunixRan, 0},
      {kCallunixWaitToo, "exit 3", kCallunixRan, 3},
      {kCallunixInternal, "exit 255", kCallunixRan, 255},
      {kCallunixWait, "kill -TERM $$", kCallunixSignalled, SIGTERM},
      {kCallunixWait, "kill -KILL $$", kCallunixSignalled, SIGKILL},
      {kCallunixWait, "kill -INT $$", kCallunixSignalled, SIGINT},  // the interpreter ignores it, not the child
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(call(c.mode, c.command), std::make_pair(c.result, c.status));
    EXPECT_EQ(g_proc.callunix_child, 0);
    EXPECT_EQ(g_proc.callunix_running, 0);
  }
  // The interpreter's own interrupt handler is back after the call.
  struct sigaction now {};
  ::sigaction(SIGINT, nullptr, &now);
  EXPECT_NE(now.sa_handler, SIG_IGN);
}

TEST_F(CallunixTest, ABackgroundCommandIsNotWaitedFor) {
  const auto [result, status] =
      call(kCallunixBackground, "while [ ! -e stop ]; do sleep 0.01; done; touch done");
  EXPECT_EQ(result, kCallunixRan);
  EXPECT_EQ(status, -99);  // untouched: nothing was waited for
  EXPECT_FALSE(exists("done"));
  ASSERT_TRUE(testsupport::write_file(sandbox_.path("stop"), ""));
  for (int i = 0; i < 6000 && !exists("done"); ++i) testsupport::sleep_ms(5);
  EXPECT_TRUE(exists("done"));
  // A waited command afterwards gets its own status, not the background one's.
  EXPECT_EQ(call(kCallunixWait, "exit 4"), std::make_pair(kCallunixRan, 4));
}

TEST_F(CallunixTest, AShellThatCannotRunIsReportedAndTheChildExitsWithSix) {
  ::setenv("SHELL", "/nonexistent/shell", 1);
  EXPECT_EQ(call(kCallunixWait, "touch f"), std::make_pair(kCallunixRan, kChildExecFailed));
  EXPECT_FALSE(exists("f"));
  EXPECT_EQ(last_error(), "CALLUNIX error: execl failed");
  EXPECT_NE(log().find("No such file or directory"), std::string::npos) << log();
  // An empty SHELL counts as unset.
  ::setenv("SHELL", "", 1);
  EXPECT_EQ(call(kCallunixWait, "touch f"), std::make_pair(kCallunixRan, 0));
  EXPECT_TRUE(exists("f"));
}

TEST_F(CallunixTest, InternalCommandsRunFromTheBinFolderWithoutAShell) {
  // A name with shell syntax reaches the program as one argument.
  ASSERT_TRUE(testsupport::write_file(sandbox_.kwe() + "/bin/args",
                                      "#!/bin/sh\nfor a; do echo \"[$a]\"; done > \"$KWE/tmp/args.out\"\nexit 9\n"));
  ::chmod((sandbox_.kwe() + "/bin/args").c_str(), 0755);
  InternalCommand command;
  command.program = "args";
  command.args = {"-i", "a b; touch f", "$(touch g)"};
  int status = -1;
  EXPECT_EQ(callunix_internal(command, &status), kCallunixRan);
  EXPECT_EQ(status, 9);
  EXPECT_EQ(read_file(sandbox_.kwe() + "/tmp/args.out"), "[-i]\n[a b; touch f]\n[$(touch g)]\n");
  EXPECT_FALSE(exists("f"));
  EXPECT_FALSE(exists("g"));
  // Only the bin folder is looked at, never PATH; a program that cannot be
  // executed is reported with the reason.
  command.program = "sh";
  status = -1;
  EXPECT_EQ(callunix_internal(command, &status), kCallunixNotExecuted);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(status, -1);
}

TEST_F(CallunixTest, AnInternalCommandByPathTakesItsInputOutputAndEnvironment) {
  // The way the host sort runs: an absolute path, the interpreter's own
  // descriptors as standard input and output, a setting of its own, and
  // nothing else of the interpreter's descriptors.
  const std::string script = sandbox_.path("filter");
  ASSERT_TRUE(testsupport::write_file(script, "#!/bin/sh\necho \"$LC_ALL:$1\"\ntr a-z A-Z\nls /proc/self/fd >&2\n"));
  ::chmod(script.c_str(), 0755);
  ASSERT_TRUE(testsupport::write_file(sandbox_.path("in"), "some text\n"));
  const int in = ::open(sandbox_.path("in").c_str(), O_RDONLY);
  const int out = ::open(sandbox_.path("out").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  const int err = ::open(sandbox_.path("err").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(err, 0);
  ::unsetenv("LC_ALL");
  // Standard error to a file for the look at the descriptors.
  const int saved_err = ::dup(2);
  ::dup2(err, 2);
  InternalCommand command;
  command.program = script;
  command.args = {"a b"};
  command.input_fd = in;
  command.output_fd = out;
  command.env = {"LC_ALL=C"};
  int status = -1;
  const int result = callunix_internal(command, &status);
  ::dup2(saved_err, 2);
  ::close(saved_err);
  EXPECT_EQ(result, kCallunixRan);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(file("out"), "C:a b\nSOME TEXT\n");
  // 0-2 and the listing's own descriptor.
  EXPECT_EQ(file("err"), "0\n1\n2\n3\n");
  // The caller keeps its descriptors, and the setting stays the child's.
  EXPECT_GE(::fcntl(in, F_GETFD), 0);
  EXPECT_GE(::fcntl(out, F_GETFD), 0);
  EXPECT_EQ(std::getenv("LC_ALL"), nullptr);
  ::close(in);
  ::close(out);
  ::close(err);
}

// What the child inherits, seen from a command run by a process whose real
// user is "nobody" while its effective user is root and its groups are root's.
TEST_F(CallunixTest, TheChildRunsAsTheRealUserWithOnlyTheStandardDescriptors) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the process two users";
  // The test waits for its own children: no handler may reap them first.
  std::signal(SIGCHLD, SIG_DFL);
  ::chmod(sandbox_.root().c_str(), 0755);
  const std::string dir = sandbox_.path("shared");
  std::filesystem::create_directory(dir);
  ::chmod(dir.c_str(), 0777);
  struct Case {
    int keep;
    const char* command;
    const char* expected;
  } cases[] = {
      {0, "id -u; id -g; id -G; umask; for n in 3 7 100; do if [ -e /proc/$$/fd/$n ]; then echo fd$n; fi; done",
       "65534\n65534\n65534\n0022\n"},
      {1, "umask", "0007\n"},  // privileges kept: the interpreter's umask
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep);
    const std::string out = dir + "/ids" + std::to_string(c.keep);
    const pid_t pid = testsupport::run_in_child([&] {
      const gid_t groups[] = {0, 4};
      if (::setgroups(2, groups) != 0 || ::setresgid(65534, 0, 0) != 0 || ::setresuid(65534, 0, 0) != 0)
        return 2;
      g_proc.saved_umask = 022;
      g_proc.umask_saved = true;
      ::umask(007);
      // Descriptors the child must not see.
      if (::dup2(0, 7) < 0 || ::dup2(0, 100) < 0) return 3;
      const std::string command = std::string("(") + c.command + ") > " + out;
      int status = -1;
      const int r = sys_callunix(kCallunixWait, command.c_str(), 0, kFlagPlainString, c.keep, &status);
      return r == 0 ? status : 40 + r;
    });
    EXPECT_EQ(testsupport::wait_child(pid), 0);
    EXPECT_EQ(read_file(out), c.expected);
  }
}

// A fork that fails: result -1 (STATUS 255 with errno's low byte in DERR
// through the system routine), SIGCHLD released and SIGINT handled again.
TEST_F(CallunixTest, AFailedForkIsReportedAndLeavesNothingHeld) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become a user without processes";
  std::signal(SIGCHLD, SIG_DFL);
  const pid_t pid = testsupport::run_in_child([&] {
    install_signal_handlers();
    const rlimit none{0, 0};
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0 ||
        ::setrlimit(RLIMIT_NPROC, &none) != 0)
      return 2;
    const std::string command = "true";
    for (std::size_t i = 0; i < command.size(); ++i)
      page().buf_r[i] = static_cast<std::uint8_t>(command[i] | (i + 1 < command.size() ? 0x80 : 0));
    page().status = kCallunixWait;
    load(".program 1\n        FIELD 2 #-95\n        GOSUB\n        ESC\n", 2, 5);
    run(2, 5, 1);
    if (page().status != 255) return 3;
    if (page().derr != EAGAIN) return 4;
    sigset_t held;
    ::sigprocmask(SIG_BLOCK, nullptr, &held);
    if (sigismember(&held, SIGCHLD) != 0) return 5;
    struct sigaction now {};
    ::sigaction(SIGINT, nullptr, &now);
    if (now.sa_handler == SIG_IGN) return 6;
    return g_proc.callunix_running == 0 && g_proc.callunix_child == 0 ? 0 : 7;
  });
  EXPECT_EQ(testsupport::wait_child(pid), 0);
}

// The child's user number and the output filter, with the user-number
// server and the stand-ins of the per-user server and the filter.
class CallunixUserNumberTest : public CallunixTest {
 protected:
  void SetUp() override {
    CallunixTest::SetUp();
    server_ = std::make_unique<testsupport::TallydServer>(sandbox_);
    ASSERT_TRUE(server_->ready());
    ASSERT_EQ(usernum_usertable_attach(), 0);
  }
  void TearDown() override {
    // A number kept with the per-user server stays with the process: an
    // ordinary command gives it back, as in a program, while the server
    // still runs.
    call(kCallunixWait, "true");
    usernum_usertable_detach();
    interp::term::g_term.model = 0;
    CallunixTest::TearDown();
  }
  // User number n is taken (its entry names a live process).
  static bool taken(int n) { return usernum_user_pid(n) > 0; }
  std::unique_ptr<testsupport::TallydServer> server_;
};

TEST_F(CallunixUserNumberTest, TheCommandGetsANumberThatIsGivenBackAfterwards) {
  EXPECT_EQ(call(kCallunixWait, "echo run > f", kUserOptNumber), std::make_pair(kCallunixRan, 0));
  const std::string line = file("f");
  ASSERT_EQ(line.rfind("run -u ", 0), 0u) << line;
  const int number = std::atoi(line.c_str() + 7);
  EXPECT_FALSE(taken(number));
  EXPECT_EQ(callunix_child_user(), -1);
  EXPECT_FALSE(exists("kwe/tmp/vurn.args"));  // no server without bit 0
}

TEST_F(CallunixUserNumberTest, TheServerOptionStartsThePerUserServerAndKeepsTheNumber) {
  EXPECT_EQ(call(kCallunixWait, "echo run > f", kUserOptServer), std::make_pair(kCallunixRan, 0));
  const int number = callunix_child_user();
  ASSERT_GE(number, 0);
  EXPECT_EQ(file("f"), "run -u " + std::to_string(number) + "\n");
  for (int i = 0; i < 6000 && !exists("kwe/tmp/vurn.args"); ++i) testsupport::sleep_ms(5);
  EXPECT_EQ(file("kwe/tmp/vurn.args"), "vurn -pu" + std::to_string(number) + "\n");
  EXPECT_TRUE(taken(number));

  // A server that cannot be started: the child gives the number back and
  // ends with 5 before the command runs.
  std::filesystem::remove(sandbox_.kwe() + "/bin/vurn");
  std::filesystem::remove(sandbox_.path("f"));
  EXPECT_EQ(call(kCallunixWait, "touch f", kUserOptServer), std::make_pair(kCallunixRan, kChildServerFailed));
  EXPECT_FALSE(exists("f"));
  EXPECT_FALSE(taken(callunix_child_user()));
}

TEST_F(CallunixUserNumberTest, ABackgroundCommandKeepsItsNumberUntilItEnds) {
  // The line gets " -u N" appended: the inner script sees "-u" and N.
  EXPECT_EQ(call(kCallunixBackground, "sh -c 'echo $2 > f; while [ ! -e stop ]; do sleep 0.01; done' x",
                 kUserOptNumber)
                .first,
            kCallunixRan);
  for (int i = 0; i < 6000 && file("f").empty(); ++i) testsupport::sleep_ms(5);
  int number = -1;
  ASSERT_EQ(std::sscanf(file("f").c_str(), "%d", &number), 1) << file("f");
  EXPECT_TRUE(taken(number));
  reap_children();
  EXPECT_TRUE(taken(number));  // still running
  ASSERT_TRUE(testsupport::write_file(sandbox_.path("stop"), ""));
  // Given back when the reaper takes the ended child.
  for (int i = 0; i < 6000 && taken(number); ++i) {
    testsupport::sleep_ms(5);
    if (g_child_ended != 0) reap_children();
  }
  EXPECT_FALSE(taken(number));
}

TEST_F(CallunixUserNumberTest, TheOutputFilterFollowsTheCommandOnTerminalsThatNeedIt) {
  const std::string out = sandbox_.path("out");
  const int saved = ::dup(1);
  const int to = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(to, 0);
  ::dup2(to, 1);
  interp::term::g_term.model = interp::term::kModelColumnCr;
  const auto filtered = call(kCallunixWait, "printf 'a\\r\\nb\\r\\n'", kUserOptNumber);
  interp::term::g_term.model = 0;
  const auto plain = call(kCallunixWait, "printf 'c\\r\\n'");
  ::dup2(saved, 1);
  ::close(saved);
  ::close(to);
  EXPECT_EQ(filtered, std::make_pair(kCallunixRan, 0));
  EXPECT_EQ(plain, std::make_pair(kCallunixRan, 0));
  // printf ignores the " -u N" arguments its format does not use.
  EXPECT_EQ(read_file(out), "a\nb\nc\r\n");
}

// The system routine: mode in STATUS, the command in R as a high-bit
// string, user options F0, flags F1; the exit status in N0's low word.
TEST_F(CallunixTest, TheSystemRoutineTakesItsArgumentsFromTheMachine) {
  struct Case {
    int status_in;
    const char* command;
    int status_out;
    std::int64_t n0;
  } cases[] = {
      {kCallunixWait, "exit 7", 0, 7},
      {kCallunixWait, "kill -TERM $$", 1, SIGTERM},
      {kCallunixWait, "echo x &", 3, 0x1234},  // refused: N0 keeps its low word
      {7, "true", 3, 0x1234},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string command = c.command;
    for (std::size_t i = 0; i < command.size(); ++i)
      page().buf_r[i] = static_cast<std::uint8_t>(command[i] | (i + 1 < command.size() ? 0x80 : 0));
    page().status = static_cast<std::uint8_t>(c.status_in);
    page().flag[0] = page().flag[1] = 0;
    page().n[0] = (std::int64_t{5} << 32) | 0x1234;
    load(".program 1\n        FIELD 2 #-95\n        GOSUB\n        ESC\n", 2, 5);
    ASSERT_TRUE(seg_cache_alloc());
    run(2, 5, 1);
    EXPECT_EQ(page().status, c.status_out);
    EXPECT_EQ(page().n[0], c.n0);  // the high word is cleared
  }
}

}  // namespace
