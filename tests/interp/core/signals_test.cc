// Signals that reach a running program: each ends it through the orderly
// shutdown with its exit status and report.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "interp/core/inter.h"
#include "interp/core/term_port.h"
#include "interp/statements/startup.h"
#include "tests/interp/core/spine_fixture.h"
#include "tests/support/tallyd_server.h"

namespace {

using namespace interp::core;
using namespace interp::statements;
using spinetest::SpineTest;

// A pipe on which a child tells that its handlers are in place.
class ReadyPipe {
 public:
  ReadyPipe() { EXPECT_EQ(::pipe(fds_), 0); }
  ~ReadyPipe() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  void tell() { (void)!::write(fds_[1], "r", 1); }
  // Blocks until the child has told (false if it ended first).
  bool wait() {
    ::close(fds_[1]);
    fds_[1] = -1;
    char c;
    return ::read(fds_[0], &c, 1) == 1;
  }

 private:
  int fds_[2] = {-1, -1};
};

class SignalsTest : public SpineTest {
 protected:
  // Starts an endless loop in a child process and sends it sig once its
  // handlers are in place; the child's exit status, or 128 + the signal
  // that ended it.
  int run_loop_and_signal(int sig) {
    load(R"(
.program 1
loop:   NOP
        GO TO loop
)");
    ReadyPipe ready;
    const pid_t child = testsupport::run_in_child([&]() -> int {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      g_settings.has_program_name = false;
      install_signal_handlers();
      ready.tell();
      seg_load(0, 5, 1, 0);
      inter_run_loop();
    });
    EXPECT_TRUE(ready.wait());
    ::kill(child, sig);
    return testsupport::wait_child(child, 30000);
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

// A fault that strikes while the process is busy with output (stdio
// buffers, the screen buffer, allocations) still writes its report, to the
// log and the standard error stream, and ends the process: the handler
// uses none of what the interrupted code may hold.
TEST_F(SignalsTest, FatalSignalDuringOutputStillReportsAndExits) {
  const std::string out = sandbox_.path("out");
  const std::string err = sandbox_.path("err");
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    ::unlink(errlog_.c_str());
    ::unlink(err.c_str());
    ReadyPipe ready;
    const pid_t child = testsupport::run_in_child([&]() -> int {
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(o, 1);
      ::dup2(e, 2);
      rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      install_signal_handlers();
      for (long i = 0;; ++i) {
        std::string line = "line " + std::to_string(i) + std::string(i % 300, 'x') + "\n";
        std::fputs(line.c_str(), stdout);
        term_write_string(line.c_str());
        if (i % 7 == 0) out_flush();
        if (i == 1000) ready.tell();
      }
    });
    ASSERT_TRUE(ready.wait());
    ::kill(child, SIGSEGV);
    EXPECT_EQ(testsupport::wait_child(child, 30000), 128 + SIGABRT);
    const std::string report =
        "KWE SYSTEM ERROR: Segmentation violation\ncreating core file in " + sandbox_.kwe() +
        "/tmp\nLogin: tester Pid " + std::to_string(child) + " ";
    EXPECT_NE(log().find(report), std::string::npos) << log();
    EXPECT_NE(testsupport::read_file(err).find("KWE SYSTEM ERROR: Segmentation violation"),
              std::string::npos);
  }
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
  ReadyPipe ready;
  const pid_t child = testsupport::run_in_child([&]() -> int {
    ::dup2(keys[0], 0);
    const int out = ::open(screen.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::setenv("KWE_STOP", "", 1);  // ^K ^L
    read_stop_keys();
    install_signal_handlers();
    ready.tell();
    seg_load(0, 5, 1, 0);
    inter_run_loop();
  });
  ASSERT_TRUE(ready.wait());
  ASSERT_EQ(::write(keys[1], "x", 1), 1);
  ::kill(child, SIGINT);
  // One bell, and it runs on.
  for (int tries = 0; tries < 6000 && testsupport::read_file(screen).empty(); ++tries)
    testsupport::sleep_ms(5);
  EXPECT_EQ(testsupport::read_file(screen), "\x87");
  ASSERT_EQ(::write(keys[1], "\x0c", 1), 1);
  ::kill(child, SIGINT);
  EXPECT_EQ(testsupport::wait_child(child, 30000), 0);
  EXPECT_EQ(testsupport::read_file(screen), "\x87\x9b\xe3");  // then the terminal's reset at the end
}

}  // namespace
