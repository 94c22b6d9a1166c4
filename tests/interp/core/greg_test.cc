// The G registers shared by interpreter processes through the user-number
// server's table and semaphore: ownership of G0, error 3 for other users,
// program reset giving G0 back, and a process killed inside a write leaving
// nobody waiting.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "interp/core/greg.h"
#include "interp/core/inter.h"
#include "interp/core/transfer.h"
#include "interp/core/usernum_client.h"
#include "interp/statements/startup.h"
#include "tests/interp/core/spine_fixture.h"
#include "tests/support/tallyd_server.h"

namespace {

using namespace interp::core;
using namespace interp::statements;
using spinetest::g_segments;
using spinetest::SpineTest;

void quiet() {
  const int null = ::open("/dev/null", O_RDWR);
  ::dup2(null, 1);
  ::dup2(null, 2);
}

// Children still running when a test ends early are killed, so that a
// failure never leaves a looping interpreter behind.
class ChildGuard {
 public:
  ChildGuard() = default;
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  ~ChildGuard() {
    for (pid_t pid : pids_) {
      ::kill(pid, SIGKILL);
      (void)testsupport::wait_child(pid);
    }
  }
  pid_t add(pid_t pid) {
    pids_.push_back(pid);
    return pid;
  }
  // Waits for a child (as testsupport::wait_child) and forgets it.
  int wait(pid_t pid, long timeout_ms = 10000) {
    const int status = testsupport::wait_child(pid, timeout_ms);
    std::erase(pids_, pid);
    return status;
  }

 private:
  std::vector<pid_t> pids_;
};

template <typename Condition>
bool wait_until(Condition condition, long timeout_ms) {
  for (long waited = 0; waited < timeout_ms; waited += 2) {
    if (condition()) return true;
    testsupport::sleep_ms(2);
  }
  return condition();
}

class GregTest : public SpineTest {
 protected:
  void SetUp() override {
    SpineTest::SetUp();
    server_ = std::make_unique<testsupport::TallydServer>(sandbox_);
    ASSERT_TRUE(server_->ready());
    ASSERT_EQ(greg_attach(), 0);
  }

  void TearDown() override {
    greg_detach();
    SpineTest::TearDown();
    server_.reset();
  }

  // A user number held by this (living) test process.
  int new_user() {
    int numbers[2] = {-1, -1};
    EXPECT_EQ(usernum_get_user_number(1, numbers), 0);
    return numbers[0];
  }

  // Runs program 1 of `text` in another process as user `user` (N5 holds
  // the user number); its exit status is N1's low 7 bits.
  int run_as(int user, const std::string& text) {
    g_segments.clear();
    load(text);
    const pid_t child = testsupport::run_in_child([&]() -> int {
      quiet();
      if (user < 0) {
        int numbers[2];
        if (usernum_get_user_number(1, numbers) != 0) return 100;
        user = numbers[0];
      }
      g_machine.user = g_machine.orig = static_cast<std::uint16_t>(user);
      page().n[5] = user;
      page().n[1] = 0;
      if (!seg_cache_alloc()) return 101;
      run(0, 5, 1);
      return static_cast<int>(page().n[1] & 0x7F);
    });
    return testsupport::wait_child(child);
  }

  std::unique_ptr<testsupport::TallydServer> server_;
};

std::string program(const std::string& body) {
  return ".program 1\n" + body + "        ESC\n.program 0\n        ESC\n";
}

const std::string kTake = "        N5\n        0\n        G[]=\n";
std::string write_g(int i, long value) {
  return "        FIELD 4 #" + std::to_string(value) + "\n        " + std::to_string(i) +
         "\n        G[]=\n";
}
const std::string kReadG5 = "        5\n        G[]\n        N1=\n";
const std::string kReset = "        0\n        LOAD\n";

TEST_F(GregTest, OwnershipOfGZeroBetweenTwoInterpreters) {
  const int a = new_user();
  const int b = new_user();
  ASSERT_NE(a, b);
  EXPECT_EQ(greg_read(0), kGFree);  // as the server made them
  struct Step {
    const char* name;
    int user;
    std::string body;
    const char* error;
    int g0;        // afterwards
    int g5;
    int n1 = -1;   // what the program read, when it reads
  } steps[] = {
      {"A takes G0", a, kTake, "", a, 255},
      {"A writes G5", a, write_g(5, 7), "", a, 7},
      {"B may not write G5", b, write_g(5, 9), "G register access error", a, 7},
      {"B's write to G0 changes nothing", b, kTake, "", a, 7},
      {"B reads G5 without owning it", b, kReadG5, "", a, 7, 7},
      {"A gives G0 back with 510", a, write_g(0, 510), "", kGFree, 7},
      {"free registers belong to nobody", b, write_g(5, 9), "G register access error", kGFree, 7},
      {"B takes G0", b, kTake, "", b, 7},
      {"B writes G5", b, write_g(5, 9), "", b, 9},
      {"A's program reset leaves B's G0", a, kReset, "", b, 9},
      {"B's program reset frees G0", b, kReset, "", kGFree, 9},
      {"65535 into G0 keeps it free", a, write_g(0, 65535), "", kGFree, 9},
      {"B writes the low 16 bits", b, kTake + write_g(5, 65536 + 3), "", b, 3},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    const std::size_t before = log().size();
    const int n1 = run_as(s.user, program(s.body));
    EXPECT_EQ(log().size() == before ? "" : last_error(), s.error);
    EXPECT_EQ(greg_read(0), s.g0);
    EXPECT_EQ(greg_read(5), s.g5);
    if (s.n1 >= 0) {
      EXPECT_EQ(n1, s.n1);
    }
    EXPECT_EQ(greg_semaphore_value(), 1);
  }
}

// A process that ends without a program reset leaves G0 naming its user;
// once that process is gone another user may take the registers.
TEST_F(GregTest, TheRegistersOfAGoneOwnerAreFree) {
  const int b = new_user();
  // A child with a user number of its own takes G0 and ends without reset.
  ASSERT_EQ(run_as(-1, program(kTake + "        9\n        N1=\n")), 9);
  const int gone = greg_read(0);
  ASSERT_NE(gone, kGFree);
  ASSERT_NE(gone, b);
  EXPECT_EQ(run_as(b, program(kTake + write_g(1, 11))), 0);
  EXPECT_EQ(greg_read(0), b);
  EXPECT_EQ(greg_read(1), 11);
  EXPECT_EQ(greg_semaphore_value(), 1);
}

// An owner looping over G writes is stopped or killed by a fault at a
// random moment, likely inside a write: the stop is carried out after the
// write, the fault's shutdown gives G0 back without waiting for the
// semaphore it may hold, and the semaphore is back at 1.
TEST_F(GregTest, AStopOrFaultDuringGWritesEndsTheProcessAndFreesGZero) {
  g_segments.clear();
  load(program(kTake + R"(
loop:   N1
        3
        G[]=
        GO TO loop
)"));
  struct Case {
    int sig;
    int status;
    int rounds;  // a fault lands inside the semaphore's hold only now and then
  } cases[] = {{SIGUSR2, 7, 3}, {SIGTERM, 0, 3}, {SIGHUP, 0, 3}, {SIGSEGV, 128 + SIGABRT, 24}};
  std::mt19937 rng(7);
  for (const Case& c : cases) {
    for (int round = 0; round < c.rounds; ++round) {
      SCOPED_TRACE(std::to_string(c.sig) + " round " + std::to_string(round));
      ChildGuard children;
      const pid_t child = children.add(testsupport::run_in_child([]() -> int {
        quiet();
        rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        int numbers[2];
        if (usernum_get_user_number(1, numbers) != 0) return 100;
        g_machine.user = g_machine.orig = static_cast<std::uint16_t>(numbers[0]);
        page().n[5] = numbers[0];
        g_settings.has_program_name = false;
        install_signal_handlers();
        if (!seg_cache_alloc()) return 101;
        seg_load(0, 5, 1, 0);
        inter_run_loop();
      }));
      ASSERT_TRUE(wait_until([] { return greg_read(0) != kGFree; }, 5000));
      testsupport::sleep_ms(2 + static_cast<long>(rng() % 15));
      ::kill(child, c.sig);
      EXPECT_EQ(children.wait(child), c.status);
      EXPECT_EQ(greg_read(0), kGFree);
      EXPECT_EQ(greg_semaphore_value(), 1);
    }
  }
}

// Two interpreters write G registers in tight loops; one is killed at a
// random moment, likely inside a write, round after round. The other always
// goes on (it takes G0 over from the dead owner and keeps counting in G2),
// and once both are dead the semaphore is back at 1.
TEST_F(GregTest, AKillInsideAWriteNeverLeavesTheOthersWaiting) {
  const std::string owner_loop = program(kTake + R"(
loop:   N1
        1
        +
        N1=
        N1
        1
        G[]=
        GO TO loop
)");
  const std::string taker_loop = program(R"(
loop:   N5
        0
        G[]=            ; takes G0 once its owner is gone
        0
        G[]
        N5
        IF # loop
        N2
        1
        +
        N2=
        N2
        2
        G[]=
        GO TO loop
)");
  // Starts an interpreter on `text` with a user number of its own, which it
  // reports through a pipe before it runs (-1 when none).
  auto start = [&](const std::string& text, int* user) {
    g_segments.clear();
    load(text);
    int report[2];
    EXPECT_EQ(::pipe(report), 0);
    const pid_t pid = testsupport::run_in_child([&]() -> int {
      quiet();
      ::close(report[0]);
      int numbers[2] = {-1, -1};
      const bool got = usernum_get_user_number(1, numbers) == 0;
      if (::write(report[1], &numbers[0], sizeof numbers[0]) != sizeof numbers[0] || !got) return 100;
      g_machine.user = g_machine.orig = static_cast<std::uint16_t>(numbers[0]);
      page().n[5] = numbers[0];
      if (!seg_cache_alloc()) return 101;
      run(0, 5, 1);
      return 102;  // the loops never end by themselves
    });
    ::close(report[1]);
    *user = -1;
    if (::read(report[0], user, sizeof *user) != sizeof *user) *user = -1;
    ::close(report[0]);
    return pid;
  };
  std::mt19937 rng(20240611);
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE(round);
    ChildGuard children;
    int owner_user = -1, taker_user = -1;
    const pid_t owner = children.add(start(owner_loop, &owner_user));
    ASSERT_GE(owner_user, 0);
    ASSERT_TRUE(wait_until([&] { return greg_read(0) == owner_user; }, 5000));
    // The taker's number is handed out while the owner lives: another one.
    const pid_t taker = children.add(start(taker_loop, &taker_user));
    ASSERT_GE(taker_user, 0);
    ASSERT_NE(taker_user, owner_user);
    testsupport::sleep_ms(5 + static_cast<long>(rng() % 20));
    ::kill(owner, SIGKILL);
    EXPECT_EQ(children.wait(owner), 128 + SIGKILL);
    // The taker gets G0 and counts on: it was never stuck.
    ASSERT_TRUE(wait_until([&] { return greg_read(0) == taker_user; }, 5000));
    const int count = greg_read(2);
    EXPECT_TRUE(wait_until([&] { return greg_read(2) != count; }, 5000));
    testsupport::sleep_ms(static_cast<long>(rng() % 10));
    ::kill(taker, SIGKILL);
    EXPECT_EQ(children.wait(taker), 128 + SIGKILL);
    EXPECT_EQ(greg_semaphore_value(), 1);
  }
}

}  // namespace
