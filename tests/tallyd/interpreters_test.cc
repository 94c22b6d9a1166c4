// Interpreters side by side on one server: each gets its own user number,
// and the numbers of interpreters that were killed come free at the ping.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "interp/data/usernum_client.h"
#include "interp/data/usertable.h"
#include "tests/support/ipc_probe.h"
#include "tests/support/poll.h"
#include "tests/support/sandbox.h"
#include "tests/support/tallyd_server.h"
#include "tests/support/vurncall_runner.h"
#include "vurn/format/shm_format.h"
#include "vurn/format/usernum_format.h"

namespace {

using testsupport::wait_child;

std::string mokal_path() { return std::string(MOKAL_BINARY_DIR) + "/interp/mokal"; }

// pid of the holder of every entry in use.
std::set<pid_t> holders() {
  std::set<pid_t> pids;
  if (usertable_attach() != 0) return pids;
  vurn::user_entry entry{};
  for (int n = 0; (n = usertable_get(2, &entry, n)) >= 0; ++n) pids.insert(entry.pid);
  usertable_detach();
  return pids;
}

// Waits until the holders are exactly `expected`.
bool holders_become(const std::set<pid_t>& expected) {
  return testsupport::poll_until([&] { return holders() == expected; });
}

// Starts an interpreter that reports that the demo library is missing and
// then waits for RETURN on `input` (a pipe; its write end stays with the
// caller): it holds its user number meanwhile. No core dump.
pid_t start_waiting_interpreter(const int (&input)[2]) {
  return testsupport::run_in_child([&] {
    ::setsid();
    rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(input[0], 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::close(input[1]);
    ::execl(mokal_path().c_str(), "mokal", "-l", "NOSUCH", static_cast<char*>(nullptr));
    return 127;
  });
}

class Interpreters : public testsupport::SandboxTest {};

TEST_F(Interpreters, TenAtOnceHoldTenNumbersAndKilledOnesAreFreedAtThePing) {
  std::filesystem::create_directories(sandbox_.data() + "/0.device/%sysvol");
  ::setenv("KWE_ERRLOG", sandbox_.path("errlog").c_str(), 1);
  testsupport::TallydServer server(sandbox_);
  ASSERT_TRUE(server.ready());

  // Each waits on a pipe that stays silent: it holds its number.
  int input[2];
  ASSERT_EQ(::pipe(input), 0);
  std::vector<pid_t> interpreters;
  for (int i = 0; i < 10; ++i) interpreters.push_back(start_waiting_interpreter(input));
  ::close(input[0]);
  const std::set<pid_t> all(interpreters.begin(), interpreters.end());
  ASSERT_TRUE(holders_become(all)) << "ten interpreters, ten numbers";

  std::set<pid_t> survivors = all;
  for (int i = 0; i < 4; ++i) {
    ::kill(interpreters[static_cast<std::size_t>(i)], SIGKILL);
    wait_child(interpreters[static_cast<std::size_t>(i)]);
    survivors.erase(interpreters[static_cast<std::size_t>(i)]);
  }
  // Once a request of ours is answered, the server has handled all it was
  // sent before: only the ping may free the numbers of the dead.
  EXPECT_EQ(request_find_user(::getpid()), -1);
  EXPECT_EQ(holders(), all) << "nothing is freed before the ping";
  ::kill(server.pid(), SIGALRM);  // the ping, without waiting its half hour
  EXPECT_TRUE(holders_become(survivors));

  // RETURN for the rest: they shut down and give their numbers back.
  ::close(input[1]);
  for (std::size_t i = 4; i < interpreters.size(); ++i) EXPECT_NE(wait_child(interpreters[i]), -1);
  EXPECT_TRUE(holders_become({}));
}

// An interpreter that dies of a fault ends without its orderly shutdown:
// what it held is freed by the dead-process rules of the server and of the
// shared tables, for the next process that asks. Its user number is handed
// to the next process that asks for it, and the next process that opens
// and closes the system volume finds it as before the crash: open nowhere
// else.
TEST_F(Interpreters, AFaultLeavesNeitherTheUserNumberNorTheVolumeHeld) {
  std::filesystem::create_directories(sandbox_.data() + "/0.device/%sysvol");
  ::setenv("KWE_ERRLOG", sandbox_.path("errlog").c_str(), 1);
  testsupport::TallydServer server(sandbox_);
  ASSERT_TRUE(server.ready());
  const auto sysvol_count = [] {
    const std::vector<std::uint8_t> table = testsupport::shm_bytes(kVolTableKey);
    if (table.size() < 28 || table[8] != '%') return 0;
    return static_cast<int>(table[24] | table[25] << 8);
  };
  const auto open_and_close_sysvol = [&] {
    return testsupport::run_vurncall_script(sandbox_, "opvol 0 /SYSVOL\nclvol 0\n");
  };
  const std::string before = open_and_close_sysvol();
  EXPECT_NE(before.find("clvol: result 1 status 0 "), std::string::npos) << before;
  ASSERT_EQ(sysvol_count(), 0);

  // It waits, holding its number and the system volume.
  int input[2];
  ASSERT_EQ(::pipe(input), 0);
  const pid_t mokal = start_waiting_interpreter(input);
  ::close(input[0]);
  ASSERT_TRUE(holders_become({mokal}));
  ASSERT_TRUE(testsupport::poll_until([&] { return sysvol_count() == 1; })) << sysvol_count();
  int user = -1;
  ASSERT_EQ(usertable_attach(), 0);
  vurn::user_entry entry{};
  for (int n = 0; (n = usertable_get(2, &entry, n)) >= 0; ++n)
    if (entry.pid == mokal) user = n;
  usertable_detach();
  ASSERT_GE(user, 0);

  ::kill(mokal, SIGSEGV);
  EXPECT_EQ(wait_child(mokal), 128 + SIGABRT);
  ::close(input[1]);

  // No ping: the number is free when asked for.
  vurn::AssignData ask;
  ask.kind = 1;
  ask.count = 1;
  ask.preferred[0] = user;
  std::strcpy(ask.login.data(), "next");
  vurn::server_request& request = usernum_request_buffer();
  request.data.fill(0);
  ask.encode(request);
  ASSERT_EQ(usernum_request(1), 0);
  EXPECT_EQ(usernum_reply_buffer().result, user);

  const std::string after = open_and_close_sysvol();
  EXPECT_NE(after.find("clvol: result 1 status 0 "), std::string::npos) << "the last to close it\n" << after;
  EXPECT_EQ(sysvol_count(), 0);
}

}  // namespace
