// Hook servers started, reused, refused, closed and reaped, run from an
// assembled IL program's system routine -4 against the stand-in server.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "interp/core/children.h"
#include "interp/core/transfer.h"
#include "tests/interp/hooks/hook_fixture.h"
#include "tests/support/tallyd_server.h"

namespace {

using namespace interp::core;
using interp::hooks::chooks_name;
using interp::hooks::chooks_pid;
using interp::hooks::chooks_state;
using interp::hooks::ServerState;

class HookServerTest : public hooktest::HookTest {};

TEST_F(HookServerTest, AServerRunsWithItsNameAndTwoPipesAndIsReusedByName) {
  install("echo");
  install("other");
  // A descriptor of the interpreter's that a server must not see.
  const int null = ::open("/dev/null", O_RDONLY);
  const int decoy = ::fcntl(null, F_DUPFD, 10);
  ::close(null);
  ASSERT_GE(decoy, 10);
  page().flag[1] = 9;
  EXPECT_EQ(open("echo"), 0);
  EXPECT_EQ(page().flag[1], 0);
  EXPECT_EQ(chooks_state(0), ServerState::kOnDemand);
  EXPECT_EQ(chooks_name(0), "echo");
  const std::vector<std::string> lines = log_lines("echo");
  ASSERT_EQ(lines.size(), 1u);
  // The pipes are 3 and 4; above them nothing, whatever the test's own
  // standard descriptors are.
  const std::string start = "start echo -r3 -w4 fds ";
  ASSERT_EQ(lines[0].compare(0, start.size(), start), 0) << lines[0];
  const std::string fds = lines[0].substr(start.size());
  EXPECT_EQ(fds.substr(fds.size() - 3), "3,4") << fds;

  // The same name again: the running server, nothing started.
  page().flag[1] = 9;
  EXPECT_EQ(open("echo"), 0);
  EXPECT_EQ(page().flag[1], 0);
  EXPECT_EQ(log_lines("echo").size(), 1u);
  EXPECT_EQ(open("other"), 0);
  EXPECT_EQ(page().flag[1], 1);
  ::close(decoy);
}

TEST_F(HookServerTest, ServersThatCannotStartAndRefusedNamesAnswerStatusOne) {
  install("shy");
  script("shy", "start 1 7\n");
  install("mute");
  script("mute", "start none\n");
  // Programs under names a program may not give: never run.
  install(".dot");
  std::filesystem::create_directory(servers() + "/sub");
  std::filesystem::create_symlink(hooktest::stand_in(), servers() + "/sub/x");
  install("sixteen-chars-xy");
  struct Case {
    const char* name;
    int n0;            // the detail code
    const char* log;   // the stand-in's log under this name ("" none)
  } cases[] = {
      {"shy", 7, "shy"},         // refused with its own detail code
      {"mute", 1, "mute"},       // ended without a frame
      {"ghost", 1, ""},          // no such program: the child's failure frame
      {".dot", 1, ""},           // hidden
      {"sub/x", 1, ""},          // a path
      {"..", 1, ""},
      {"", 1, ""},
      {"sixteen-chars-xy", 1, ""},  // longer than 15
      {"tab\there", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    page().n[0] = 55;
    EXPECT_EQ(open(c.name), 1);
    EXPECT_EQ(page().n[0], c.n0);
    if (c.log[0] != 0) {
      EXPECT_NE(server_log(c.log), "");
    }
    EXPECT_EQ(chooks_state(0), ServerState::kFree);  // nothing kept
  }
  EXPECT_FALSE(std::filesystem::exists(sandbox_.kwe() + "/log/.dot.log"));
  EXPECT_FALSE(std::filesystem::exists(sandbox_.kwe() + "/log/x.log"));
  EXPECT_FALSE(std::filesystem::exists(sandbox_.kwe() + "/log/sixteen-chars-xy.log"));
}

TEST_F(HookServerTest, AFullTableAndUnusedEntriesAreReported) {
  install("s0");
  ASSERT_EQ(open("s0"), 0);
  const int size = interp::hooks::chooks_table_size();
  for (int i = 1; i <= size; ++i) install("s" + std::to_string(i));
  for (int i = 1; i < size; ++i) ASSERT_EQ(open(("s" + std::to_string(i)).c_str()), 0) << i;
  EXPECT_EQ(open(("s" + std::to_string(size)).c_str()), 2);
  EXPECT_EQ(server_log("s" + std::to_string(size)), "");
  struct Case {
    int f0, f1, status;
  } cases[] = {
      {1, size, 254},  // call beyond the table
      {2, size, 254},  // close beyond the table
      {2, 255, 254},
      {3, 0, 255},     // no such function
      {200, 0, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.f0) + " " + std::to_string(c.f1));
    EXPECT_EQ(hook(c.f0, c.f1), c.status);
  }
  // A closed entry is free for the call and the close too.
  page().status = 0;
  EXPECT_EQ(close(3), 0);
  EXPECT_TRUE(logged("s3", "close"));
  EXPECT_EQ(call(3), 254);
  EXPECT_EQ(close(3), 254);
  // ... and for the next server.
  EXPECT_EQ(open(("s" + std::to_string(size)).c_str()), 0);
  EXPECT_EQ(page().flag[1], 3);
}

TEST_F(HookServerTest, ConfiguredServersStartFirstStayOpenAndGetTheShutdown) {
  for (const char* name : {"conf1", "conf2", "demand"}) install(name);
  ASSERT_TRUE(testsupport::write_file(sandbox_.kwe() + "/config/servers",
                                      "# servers of this installation\n\n  conf1, trailing words\r\nconf2\n#conf3\n"));
  const char* name = "?";
  ASSERT_EQ(interp::hooks::chooks_init(&name), 0);
  EXPECT_EQ(chooks_state(0), ServerState::kConfigured);
  EXPECT_EQ(chooks_name(0), "conf1");
  EXPECT_EQ(chooks_name(1), "conf2");
  EXPECT_EQ(chooks_state(2), ServerState::kFree);

  // A program's open reuses a configured server; its close leaves it.
  EXPECT_EQ(open("conf2"), 0);
  EXPECT_EQ(page().flag[1], 1);
  page().status = 0;
  EXPECT_EQ(close(1), 0);
  EXPECT_EQ(chooks_state(1), ServerState::kConfigured);
  EXPECT_EQ(open("demand"), 0);
  EXPECT_EQ(page().flag[1], 2);

  // Program reset closes the on-demand server only.
  program_reset();
  EXPECT_TRUE(logged("demand", "close"));
  EXPECT_EQ(chooks_state(2), ServerState::kFree);
  EXPECT_EQ(chooks_state(0), ServerState::kConfigured);

  chooks_shutdown();
  EXPECT_TRUE(logged("conf1", "shutdown"));
  EXPECT_TRUE(logged("conf2", "shutdown"));
  EXPECT_EQ(log_lines("conf2").size(), 2u);  // start, shutdown: never a close
  EXPECT_EQ(chooks_state(0), ServerState::kFree);
}

// A server that died before the call, not yet reaped: the call's first
// frame fails (EPIPE, SIGPIPE ignored) and frees the entry.
TEST_F(HookServerTest, ACallToAServerThatDiedIs253) {
  install("gone");
  ASSERT_EQ(open("gone"), 0);
  const pid_t pid = chooks_pid(0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
  EXPECT_EQ(call(0), 253);
  EXPECT_EQ(chooks_state(0), ServerState::kFree);
  EXPECT_EQ(call(0), 254);
}

// After RELEASE TERMINAL every server is started afresh: the configured
// ones from the file, the on-demand ones under their names when asked;
// the processes left behind see the end of their input.
TEST_F(HookServerTest, ARestartStartsTheServersAfresh) {
  for (const char* name : {"conf", "demand"}) install(name);
  ASSERT_TRUE(testsupport::write_file(sandbox_.kwe() + "/config/servers", "conf\n"));
  const char* name = "?";
  ASSERT_EQ(interp::hooks::chooks_init(&name), 0);
  ASSERT_EQ(open("demand"), 0);
  ASSERT_EQ(page().flag[1], 1);
  const pid_t conf = chooks_pid(0);
  const pid_t demand = chooks_pid(1);

  ASSERT_EQ(interp::hooks::chooks_restart(true, &name), 0);
  EXPECT_TRUE(logged("conf", "eof"));
  EXPECT_TRUE(logged("demand", "eof"));
  EXPECT_EQ(chooks_state(0), ServerState::kConfigured);
  EXPECT_EQ(chooks_name(0), "conf");
  EXPECT_NE(chooks_pid(0), conf);
  EXPECT_EQ(chooks_state(1), ServerState::kOnDemand);
  EXPECT_EQ(chooks_name(1), "demand");
  EXPECT_NE(chooks_pid(1), demand);
  EXPECT_EQ(call(1), 0);

  // Without the start the on-demand server is gone.
  ASSERT_EQ(interp::hooks::chooks_restart(false, &name), 0);
  EXPECT_EQ(chooks_state(0), ServerState::kConfigured);
  EXPECT_EQ(chooks_state(1), ServerState::kFree);
  EXPECT_EQ(call(1), 254);

  // A server that cannot start again is named with its error.
  ASSERT_EQ(open("demand"), 0);
  std::filesystem::remove(servers() + "/demand");
  EXPECT_EQ(interp::hooks::chooks_restart(true, &name), 72);
  EXPECT_STREQ(name, "demand");
}

TEST_F(HookServerTest, ConfigurationErrorsNameTheServer) {
  install("good");
  struct Case {
    std::string text;
    int error;
    const char* name;
  } cases[] = {
      {"good\nmissing\ngood2\n", 72, "missing"},
      {"bad/name\n", 72, "bad/name"},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(testsupport::write_file(sandbox_.kwe() + "/config/servers", c.text));
    const char* name = "?";
    EXPECT_EQ(interp::hooks::chooks_init(&name), c.error);
    EXPECT_STREQ(name, c.name);
    chooks_shutdown();
  }
  // More names than entries.
  std::string many;
  const int size = interp::hooks::chooks_table_size();
  for (int i = 0; i <= size; ++i) {
    install("m" + std::to_string(i));
    many += "m" + std::to_string(i) + "\n";
  }
  ASSERT_TRUE(testsupport::write_file(sandbox_.kwe() + "/config/servers", many));
  const char* name = "?";
  EXPECT_EQ(interp::hooks::chooks_init(&name), 76);
  EXPECT_EQ(std::string(name), "m" + std::to_string(size));
}

// Reaping: an ended server is taken by the hook-server owner and its entry
// freed; another child ending at the same time goes to its own owner.
std::vector<pid_t> g_offered;
pid_t g_background = 0;
bool claim_background(pid_t pid, int) {
  g_offered.push_back(pid);
  return pid == g_background;
}

TEST_F(HookServerTest, EndedServersAreReapedByTheirOwnerBesideOtherChildren) {
  install("quitter");
  install("crasher");
  script("crasher", "read-num 1\nexit 0\n");
  ASSERT_EQ(open("quitter"), 0);
  ASSERT_EQ(open("crasher"), 0);
  const pid_t quitter = chooks_pid(0);
  const pid_t crasher = chooks_pid(1);
  g_background = testsupport::run_in_child([] { return 0; });

  // The server that goes away during a call: STATUS 253, its entry free.
  EXPECT_EQ(call(1), 253);
  EXPECT_EQ(chooks_state(1), ServerState::kFree);
  // The other one ends outside a call.
  ::kill(quitter, SIGTERM);
  const ChildOwner owners[] = {{"hook servers", &chooks_claim_child}, {"background", &claim_background}};
  ASSERT_TRUE(testsupport::poll_until([&] {
    reap_children_to(owners);
    return chooks_state(0) == ServerState::kFree && std::count(g_offered.begin(), g_offered.end(), g_background) == 1 &&
           std::count(g_offered.begin(), g_offered.end(), crasher) == 1;
  }));
  // The hook-server owner took its own pid; the background owner got its
  // child and, of the servers, only the one already forgotten.
  EXPECT_EQ(std::count(g_offered.begin(), g_offered.end(), quitter), 0);
}

}  // namespace
