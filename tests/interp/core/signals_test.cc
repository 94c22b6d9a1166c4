// Signals that reach a running program: each ends it through the orderly
// shutdown with its exit status and report.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include "interp/core/inter.h"
#include "tests/interp/core/spine_fixture.h"
#include "tests/support/tallyd_server.h"

namespace {

using namespace interp::core;
using spinetest::SpineTest;

class SignalsTest : public SpineTest {
 protected:
  // Starts an endless loop in a child process and sends it sig once it runs;
  // the child's exit status, or 128 + the signal that ended it.
  int run_loop_and_signal(int sig) {
    load(R"(
.program 1
loop:   NOP
        GO TO loop
)");
    const pid_t child = testsupport::run_in_child([]() -> int {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      g_settings.has_program_name = false;
      install_signal_handlers();
      seg_load(0, 5, 1, 0);
      inter_run_loop();
    });
    testsupport::sleep_ms(200);
    ::kill(child, sig);
    return testsupport::wait_child(child, 10000);
  }
};

TEST_F(SignalsTest, TerminateRequestExitsSeven) {
  EXPECT_EQ(run_loop_and_signal(SIGUSR2), 7);
  EXPECT_EQ(log(), "");
}

TEST_F(SignalsTest, TermSignalEndsNormally) {
  EXPECT_EQ(run_loop_and_signal(SIGTERM), 0);
  EXPECT_EQ(log(), "");
}

TEST_F(SignalsTest, HangupIsLoggedAsUnexpected) {
  EXPECT_EQ(run_loop_and_signal(SIGHUP), 0);
  EXPECT_EQ(last_error(), "Got unexpected signal SIGHUP -- Quitting!!");
}

TEST_F(SignalsTest, FatalSignalReportsTheCoreFileAndAborts) {
  EXPECT_EQ(run_loop_and_signal(SIGSEGV), 128 + SIGABRT);
  const std::string text = log();
  EXPECT_NE(text.find("KWE SYSTEM ERROR: Segmentation violation\ncreating core file in " +
                      sandbox_.kwe() + "/tmp\n"),
            std::string::npos);
}

TEST_F(SignalsTest, StopKeyEndsTheProgramOnlyWithTheSecondKey) {
  load(R"(
.program 1
loop:   NOP
        GO TO loop
)");
  int keys[2];
  ASSERT_EQ(::pipe(keys), 0);
  const std::string screen = sandbox_.path("screen");
  const pid_t child = testsupport::run_in_child([&]() -> int {
    ::dup2(keys[0], 0);
    const int out = ::open(screen.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::setenv("KWE_STOP", "", 1);  // ^K ^L
    read_stop_keys();
    install_signal_handlers();
    seg_load(0, 5, 1, 0);
    inter_run_loop();
  });
  testsupport::sleep_ms(200);
  ASSERT_EQ(::write(keys[1], "x", 1), 1);
  ::kill(child, SIGINT);
  testsupport::sleep_ms(200);
  EXPECT_EQ(testsupport::read_file(screen), "\x87");  // one bell, and it runs on
  ASSERT_EQ(::write(keys[1], "\x0c", 1), 1);
  ::kill(child, SIGINT);
  EXPECT_EQ(testsupport::wait_child(child, 10000), 0);
}

}  // namespace
