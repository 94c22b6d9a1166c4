// Interpreters side by side on one server: each gets its own user number,
// and the numbers of interpreters that were killed come free at the ping.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "interp/data/usernum_format.h"
#include "interp/data/usertable.h"
#include "tests/support/sandbox.h"
#include "tests/support/tallyd_server.h"

namespace {

using testsupport::sleep_ms;
using testsupport::wait_child;

std::string mokal_path() { return std::string(MOKAL_BINARY_DIR) + "/interp/mokal"; }

// pid of the holder of every entry in use.
std::set<pid_t> holders() {
  std::set<pid_t> pids;
  if (usertable_attach() != 0) return pids;
  interp::data::user_entry entry{};
  for (int n = 0; (n = usertable_get(2, &entry, n)) >= 0; ++n) pids.insert(entry.pid);
  usertable_detach();
  return pids;
}

// Waits up to 10 s until the holders are exactly `expected`.
bool holders_become(const std::set<pid_t>& expected) {
  for (int tries = 0; tries < 2000 && holders() != expected; ++tries) sleep_ms(5);
  return holders() == expected;
}

class Interpreters : public testsupport::SandboxTest {};

TEST_F(Interpreters, TenAtOnceHoldTenNumbersAndKilledOnesAreFreedAtThePing) {
  std::filesystem::create_directories(sandbox_.data() + "/0.device/%sysvol");
  ::setenv("KWE_ERRLOG", sandbox_.path("errlog").c_str(), 1);
  testsupport::TallydServer server(sandbox_);
  ASSERT_TRUE(server.ready());

  // Each interpreter reports that the demo library is missing and then waits
  // for RETURN on its input, a pipe that stays silent: it holds its number.
  int input[2];
  ASSERT_EQ(::pipe(input), 0);
  std::vector<pid_t> interpreters;
  for (int i = 0; i < 10; ++i) {
    interpreters.push_back(testsupport::run_in_child([&] {
      ::setsid();
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(input[0], 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::close(input[1]);
      ::execl(mokal_path().c_str(), "mokal", "-l", "NOSUCH", static_cast<char*>(nullptr));
      return 127;
    }));
  }
  ::close(input[0]);
  const std::set<pid_t> all(interpreters.begin(), interpreters.end());
  ASSERT_TRUE(holders_become(all)) << "ten interpreters, ten numbers";

  std::set<pid_t> survivors = all;
  for (int i = 0; i < 4; ++i) {
    ::kill(interpreters[static_cast<std::size_t>(i)], SIGKILL);
    wait_child(interpreters[static_cast<std::size_t>(i)]);
    survivors.erase(interpreters[static_cast<std::size_t>(i)]);
  }
  sleep_ms(50);
  EXPECT_EQ(holders(), all) << "nothing is freed before the ping";
  ::kill(server.pid(), SIGALRM);  // the ping, without waiting its half hour
  EXPECT_TRUE(holders_become(survivors));

  // RETURN for the rest: they shut down and give their numbers back.
  ::close(input[1]);
  for (std::size_t i = 4; i < interpreters.size(); ++i) EXPECT_NE(wait_child(interpreters[i]), -1);
  EXPECT_TRUE(holders_become({}));
}

}  // namespace
