// The server a utility's logon starts when it finds no tables: it keeps
// nothing of the utility (a pipeline around the utility ends, and the
// server's lines go to its own log), and it never comes up beside another
// server or after the logon has returned.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ipc_probe.h"
#include "tests/support/poll.h"
#include "tests/support/sandbox.h"
#include "tests/support/tallyd_server.h"

namespace {

using testsupport::read_file;

bool any_object_left() {
  for (key_t key : {0x02333537, 0x00766f6c, 0x00544641})
    if (testsupport::find_ipc("shm", key)) return true;
  return testsupport::find_ipc("msg", 0x03333537).has_value() || testsupport::find_ipc("sem", 0x01474747).has_value();
}

// Gone, or a zombie nobody has reaped yet (a server is nobody's child here).
bool process_ended(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t paren = stat.rfind(')');
  return paren == std::string::npos || stat.compare(paren + 1, 3, " Z ") == 0;
}

class StartedServer : public testsupport::SandboxTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(sandbox_.data() + "/0.device/%sysvol");
    path_ = std::string(MOKAL_BINARY_DIR) + "/tallyd:" + std::getenv("PATH");
  }

  // Whatever a test left serving is stopped, so no server outlives it.
  void TearDown() override {
    if (testsupport::run_tallyd(sandbox_, {"-k"}).status == 0)
      testsupport::poll_until([&] { return !any_object_left(); });
  }

  std::string pid_file() const { return sandbox_.kwe() + "/pid/tallyd"; }
  std::string server_log() const { return sandbox_.kwe() + "/log/tallyd"; }
  std::string vurncall() const { return std::string(MOKAL_BINARY_DIR) + "/tools/vurncall/vurncall"; }

  // Runs `command` through the shell, with `path` as PATH, in a child: its
  // pid.
  pid_t shell(const std::string& command, const std::string& path) const {
    return testsupport::run_in_child([&] {
      ::setenv("PATH", path.c_str(), 1);
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      return 127;
    });
  }

  std::string path_;  // the server of the build tree first
};

// The utility's output read through a pipe and through $(...): each ends
// with the utility, though the server it started runs on. That server
// holds /dev/null, its pid file and its watch on that file, nothing else,
// and its last line goes to its log, not into the utility's error file.
TEST_F(StartedServer, KeepsNothingOfTheUtilityThatStartedIt) {
  const std::string err = sandbox_.path("utility.err"), out = sandbox_.path("utility.out");
  const std::string logon = "echo 'echo marker' | " + vurncall() + " -u 1 2>" + err;
  const std::vector<std::string> commands = {logon + " | cat >" + out, "x=$(" + logon + ") && echo \"$x\" >" + out};
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    const pid_t utility = shell(command, path_);
    // A hang would end here at the limit; the time is never what is tested.
    ASSERT_EQ(testsupport::wait_child(utility, 120000), 0) << read_file(err);
    EXPECT_NE(read_file(out).find("echo: marker"), std::string::npos);

    const std::string server = read_file(pid_file());
    ASSERT_FALSE(server.empty());
    const std::string fds = "/proc/" + server + "/fd";
    for (const auto& fd : std::filesystem::directory_iterator(fds)) {
      const std::string target = std::filesystem::read_symlink(fd.path()).string();
      EXPECT_TRUE(target == "/dev/null" || target == pid_file() || target == "anon_inode:inotify")
          << fd.path().filename() << " -> " << target;
    }
    for (const char* fd : {"0", "1", "2"})
      EXPECT_EQ(std::filesystem::read_symlink(fds + "/" + fd), "/dev/null") << fd;

    EXPECT_EQ(testsupport::run_tallyd(sandbox_, {"-k"}).status, 0);
    EXPECT_TRUE(testsupport::poll_until([&] { return !any_object_left(); }));
    const auto logged_end = [&] { return read_file(server_log()).find("tallyd: tallyd killed\n") != std::string::npos; };
    EXPECT_TRUE(testsupport::poll_until(logged_end)) << read_file(server_log());
    EXPECT_EQ(read_file(err).find("tallyd"), std::string::npos) << read_file(err);
    ASSERT_TRUE(testsupport::write_file(server_log(), ""));
  }
}

// The race of a logon with a server started by hand: the logon finds no
// server and starts one, which is held back at its start (a stand-in for
// tallyd on PATH that waits at a gate, as a busy machine may hold it);
// meanwhile the server started by hand comes up, the logon uses its
// tables and returns, and "tallyd -k" stops that server. Only then does
// the held-back one go on. It finds nobody waiting for it any more and
// ends without serving: nothing serves after "tallyd -k".
TEST_F(StartedServer, AServerHeldBackPastItsLogonNeverServes) {
  const std::string gate = sandbox_.path("gate");
  std::filesystem::create_directories(gate + "/bin");
  ASSERT_TRUE(testsupport::write_file(gate + "/bin/tallyd",
                                      "#!/bin/sh\n"
                                      "echo $$ >" + gate + "/reached\n"
                                      "while [ ! -e " + gate + "/open ]; do sleep 0.01; done\n"
                                      "exec " + testsupport::tallyd_path() + " \"$@\"\n"));
  ASSERT_EQ(::chmod((gate + "/bin/tallyd").c_str(), 0755), 0);

  const std::string err = sandbox_.path("utility.err");
  const pid_t utility =
      shell("echo 'echo marker' | " + vurncall() + " -u 1 >/dev/null 2>" + err, gate + "/bin:" + path_);
  ASSERT_TRUE(testsupport::poll_until([&] { return !read_file(gate + "/reached").empty(); }));
  const pid_t held = std::stoi(read_file(gate + "/reached"));

  testsupport::TallydServer by_hand(sandbox_, {"-p", "0"});
  ASSERT_TRUE(by_hand.ready());
  EXPECT_EQ(testsupport::wait_child(utility, 120000), 0) << read_file(err);
  EXPECT_EQ(testsupport::run_tallyd(sandbox_, {"-k"}).status, 0);
  EXPECT_EQ(by_hand.wait(120000), 4);

  ASSERT_TRUE(testsupport::write_file(gate + "/open", ""));
  EXPECT_TRUE(testsupport::poll_until([&] { return process_ended(held); })) << "the held-back server serves";
  EXPECT_NE(read_file(server_log()).find("no longer waits"), std::string::npos) << read_file(server_log());
  EXPECT_FALSE(any_object_left());
  EXPECT_NE(::access(pid_file().c_str(), F_OK), 0);
}

}  // namespace
