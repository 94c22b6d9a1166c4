// The shared error log never holds an interpreter up: with its lock held by
// a process of another user of the group, or with a pipe planted where the
// log belongs, the report of a run-time error and that of a fatal signal are
// made and the interpreter goes on to its end.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/ipc_probe.h"
#include "tests/support/mokal_run_fixture.h"
#include "tests/support/poll.h"
#include "vurn/format/usernum_format.h"

namespace {

constexpr uid_t kOtherUser = 61053;  // a second user of the group (gid 0 kept)

class ErrlogRunTest : public testsupport::MokalRunTest {
 protected:
  void SetUp() override {
    MokalRunTest::SetUp();
    store(R"(
.library FAILS 20
.program 203
        1
        DCTL N 26       ; no such display control: run-time error 23
        ESC
.library LOOPS 21
.program 203
        SYSVAR USER     ; G0 := USER: the loop runs
        0
        G[]=
loop:   NOP
        GO TO loop
)");
  }

  void TearDown() override {
    if (holder_ > 0) {
      ::kill(holder_, SIGKILL);
      testsupport::wait_child(holder_);
    }
    MokalRunTest::TearDown();
  }

  // A process that holds the whole-file write lock of the log until it is
  // killed: of another user when the test runs as root (the descriptor is
  // opened before it changes user).
  void hold_lock() {
    const int fd = ::open(errlog().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0660);
    ASSERT_GE(fd, 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    holder_ = testsupport::run_in_child([&] {
      if (::getuid() == 0 && ::setuid(kOtherUser) != 0) return 9;
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      if (::fcntl(fd, F_SETLK, &lock) != 0) return 8;
      (void)::write(ready[1], "!", 1);
      for (;;) ::pause();
    });
    ::close(ready[1]);
    ::close(fd);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the lock was not taken";
    ::close(ready[0]);
  }

  static int g0() {
    const std::vector<std::uint8_t> t = testsupport::shm_bytes(vurn::kUserTableKey);
    return t.size() < 2 ? -1 : static_cast<std::int16_t>(t[0] | t[1] << 8);
  }

  // Runs library FAILS to its end, or LOOPS until SIGSEGV ends it; the exit
  // status (-1 when it hung: the guard of a minute ran out).
  int run(bool fatal) {
    const pid_t pid = start_mokal({"-s", "-l", fatal ? "LOOPS" : "FAILS", "-P", "X"});
    if (fatal) {
      EXPECT_TRUE(testsupport::poll_until([] { return g0() >= 0 && g0() != 255; }));
      ::kill(pid, SIGSEGV);
    }
    return testsupport::wait_child(pid, 60000);
  }

  pid_t holder_ = -1;
};

TEST_F(ErrlogRunTest, AHeldLockOrAPipeNeverHoldsAReportUp) {
  if (::getuid() != 0) std::printf("not root: the lock is held by a process of the same user\n");
  struct Case {
    const char* what;
    bool pipe;   // a FIFO where the log belongs, else the lock held
    bool fatal;  // SIGSEGV, else a run-time error
    int status;
    const char* report;  // in the log (lock held) or on standard error (pipe)
  } cases[] = {
      {"run-time error, lock held", false, false, 0, "Invalid display sequence - hex 1A"},
      {"fatal signal, lock held", false, true, 128 + SIGABRT, "Segmentation violation"},
      {"run-time error, pipe", true, false, 0, "Failed to create/open system error file"},
      {"fatal signal, pipe", true, true, 128 + SIGABRT, "Segmentation violation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(errlog().c_str());
    if (c.pipe) {
      ASSERT_EQ(::mkfifo(errlog().c_str(), 0660), 0);
    } else {
      hold_lock();
    }
    EXPECT_EQ(run(c.fatal), c.status);
    const std::string where = c.pipe ? testsupport::read_file(mokal_out()) : log();
    EXPECT_NE(where.find(c.report), std::string::npos) << where;
    if (holder_ > 0) {
      ::kill(holder_, SIGKILL);
      testsupport::wait_child(holder_);
      holder_ = -1;
    }
  }
}

}  // namespace
