// The server's life: the objects it makes, the pid file that keeps a second
// copy out, and the ways it ends.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "interp/data/usernum_client.h"
#include "tests/support/ipc_probe.h"
#include "tests/support/poll.h"
#include "tests/support/sandbox.h"
#include "tests/support/tallyd_server.h"
#include "vurn/format/usernum_format.h"

namespace {

using testsupport::find_ipc;
using testsupport::read_file;
using testsupport::run_in_child;
using testsupport::run_tallyd;
using testsupport::shm_bytes;
using testsupport::TallydServer;
using testsupport::wait_child;

constexpr key_t kQueueKey = 0x03333537;
constexpr key_t kTableKey = 0x02333537;
constexpr key_t kSemKey = 0x01474747;
constexpr key_t kVolKey = 0x00766f6c;
constexpr key_t kTfaKey = 0x00544641;

bool any_object_left() {
  for (key_t key : {kTableKey, kVolKey, kTfaKey})
    if (find_ipc("shm", key)) return true;
  return find_ipc("msg", kQueueKey).has_value() || find_ipc("sem", kSemKey).has_value();
}

class Lifecycle : public testsupport::SandboxTest {
 protected:
  std::string pid_file() const { return sandbox_.kwe() + "/pid/tallyd"; }
};

TEST_F(Lifecycle, StartMakesEveryObjectWithItsKeySizeModeAndFirstBytes) {
  TallydServer server(sandbox_, {}, {{"KWE_MAXUSERS", "40"}, {"KWE_MAXVOLS", "200"}});
  ASSERT_TRUE(server.ready());

  auto queue = find_ipc("msg", kQueueKey);
  ASSERT_TRUE(queue.has_value());
  EXPECT_EQ(queue->mode, 0660u);
  EXPECT_EQ(queue->count, 0u);

  auto table = find_ipc("shm", kTableKey);
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->mode, 0660u);
  EXPECT_EQ(table->size, 272u + 44u * 40u);
  std::vector<std::uint8_t> expected(272 + 44 * 40, 0);
  for (int g = 0; g < 10; ++g) expected[2 * g] = 255;  // G0..G9 = 255, low byte first
  expected[224] = 40;                                   // maximum users
  EXPECT_EQ(shm_bytes(kTableKey), expected);

  auto sem = find_ipc("sem", kSemKey);
  ASSERT_TRUE(sem.has_value());
  EXPECT_EQ(sem->mode, 0660u);
  EXPECT_EQ(sem->size, 1u);
  EXPECT_EQ(::semctl(sem->id, 0, GETVAL), 1);

  auto vol = find_ipc("shm", kVolKey);
  auto tfa = find_ipc("shm", kTfaKey);
  ASSERT_TRUE(vol.has_value() && tfa.has_value());
  EXPECT_EQ(vol->size, 8u + 20u * 200u);
  EXPECT_EQ(tfa->size, 2564u);
  EXPECT_EQ(vol->mode, 0660u);

  EXPECT_EQ(read_file(pid_file()), std::to_string(server.pid()));
  struct stat info{};
  ASSERT_EQ(::stat(pid_file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST_F(Lifecycle, SecondServerSaysAlreadyRunningAndLeavesTheFirstIntact) {
  TallydServer first(sandbox_);
  ASSERT_TRUE(first.ready());
  const int queue_id = find_ipc("msg", kQueueKey)->id;
  const int table_id = find_ipc("shm", kTableKey)->id;

  testsupport::ProgramResult second = run_tallyd(sandbox_, {});
  EXPECT_EQ(second.status, 3);
  EXPECT_EQ(second.err, "tallyd: tallyd already running.\ntallyd: error occurred, exiting\n");

  EXPECT_EQ(find_ipc("msg", kQueueKey)->id, queue_id);
  EXPECT_EQ(find_ipc("shm", kTableKey)->id, table_id);
  EXPECT_TRUE(find_ipc("sem", kSemKey).has_value());
  EXPECT_TRUE(find_ipc("shm", kVolKey).has_value());
  EXPECT_EQ(read_file(pid_file()), std::to_string(first.pid()));
  EXPECT_EQ(request_find_user(::getpid()), -1);  // the first one still answers
}

TEST_F(Lifecycle, TermAndInterruptRemoveEveryObjectAndThePidFile) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    TallydServer server(sandbox_);
    ASSERT_TRUE(server.ready());
    int numbers[2];
    ASSERT_EQ(get_user_number(2, numbers), 0);  // a live entry and traffic do not matter
    EXPECT_EQ(server.stop(sig), 4);
    EXPECT_NE(server.log().find("tallyd: tallyd killed\n"), std::string::npos);
    EXPECT_FALSE(any_object_left());
    EXPECT_NE(::access(pid_file().c_str(), F_OK), 0);
  }
}

TEST_F(Lifecycle, KillOptionStopsTheRunningServer) {
  TallydServer server(sandbox_);
  ASSERT_TRUE(server.ready());
  testsupport::ProgramResult kill = run_tallyd(sandbox_, {"-k"});
  EXPECT_EQ(kill.status, 0);
  EXPECT_EQ(server.wait(), 4);
  EXPECT_FALSE(any_object_left());
}

TEST_F(Lifecycle, KillOptionWithoutServerRemovesLeftoversAndSaysNotRunning) {
  // A server that died without cleanup left its queue and a pid file behind.
  ASSERT_NE(::msgget(kQueueKey, IPC_CREAT | 0660), -1);
  ASSERT_TRUE(testsupport::write_file(pid_file(), "999999"));
  testsupport::ProgramResult kill = run_tallyd(sandbox_, {"-k"});
  EXPECT_EQ(kill.status, 1);
  EXPECT_EQ(kill.out, "tallyd is not running\n");
  EXPECT_FALSE(find_ipc("msg", kQueueKey).has_value());
}

// A server killed outright leaves its objects and its pid file behind.
// Clients must see that nobody answers there, and -k and a new server must
// clear them away.
class KilledServer : public Lifecycle {
 protected:
  void SetUp() override {
    TallydServer server(sandbox_, {}, {{"KWE_MAXVOLS", "128"}});
    ASSERT_TRUE(server.ready());
    ASSERT_EQ(server.stop(SIGKILL), 128 + SIGKILL);
    ASSERT_TRUE(find_ipc("msg", kQueueKey).has_value());
    ASSERT_TRUE(find_ipc("shm", kVolKey).has_value());
    ASSERT_EQ(::access(pid_file().c_str(), F_OK), 0);
  }
};

int g_reports = 0;

TEST_F(KilledServer, ClientsGetError52AsWithoutServer) {
  const pid_t client = run_in_child([] {
    usernum_process().report_no_server = [] { ++g_reports; };
    return request_find_user(::getpid()) == -2 && g_reports == 1 ? 0 : 1;
  });
  EXPECT_EQ(wait_child(client), 0);

  // An interpreter started now fails its start, as with no server at all.
  const std::string errlog = sandbox_.path("errlog");
  const pid_t interpreter = run_in_child([&] {
    ::setenv("KWE_ERRLOG", errlog.c_str(), 1);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl((std::string(MOKAL_BINARY_DIR) + "/interp/mokal").c_str(), "mokal",
            static_cast<char*>(nullptr));
    return 127;
  });
  EXPECT_EQ(wait_child(interpreter), 1);
  EXPECT_NE(read_file(errlog).find("KWE SYSTEM ERROR: CANNOT COMMUNICATE WITH TALLYD\n"),
            std::string::npos);
}

TEST_F(KilledServer, KillOptionRemovesEveryObjectAndThePidFile) {
  testsupport::ProgramResult kill = run_tallyd(sandbox_, {"-k"});
  EXPECT_EQ(kill.status, 1);
  EXPECT_EQ(kill.out, "tallyd is not running\n");
  EXPECT_FALSE(any_object_left());
  EXPECT_NE(::access(pid_file().c_str(), F_OK), 0);
}

TEST_F(KilledServer, NewServerMakesEveryObjectAnew) {
  const int old_queue = find_ipc("msg", kQueueKey)->id;
  const int old_sem = find_ipc("sem", kSemKey)->id;
  TallydServer server(sandbox_, {}, {{"KWE_MAXVOLS", "200"}});  // a larger volume table
  // Ready once its own semaphore, the last object it makes, is there.
  testsupport::poll_until([&] {
    const auto sem = find_ipc("sem", kSemKey);
    return sem.has_value() && sem->id != old_sem;
  });
  const auto sem = find_ipc("sem", kSemKey);
  ASSERT_TRUE(sem.has_value() && sem->id != old_sem) << server.log();
  EXPECT_NE(find_ipc("msg", kQueueKey)->id, old_queue);
  EXPECT_EQ(find_ipc("shm", kVolKey)->size, 8u + 20u * 200u);
  EXPECT_EQ(read_file(pid_file()), std::to_string(server.pid()));
  EXPECT_EQ(request_find_user(::getpid()), -1);  // it answers
  EXPECT_EQ(server.stop(), 4);
  EXPECT_FALSE(any_object_left());
}

// Any live process may stand in a pid file; only the server holds its lock.
TEST_F(Lifecycle, KillOptionSignalsOnlyTheHolderOfThePidFileLock) {
  const pid_t bystander = run_in_child([]() -> int {
    for (;;) ::pause();
  });
  ASSERT_TRUE(testsupport::write_file(pid_file(), std::to_string(bystander)));
  testsupport::ProgramResult kill = run_tallyd(sandbox_, {"-k"});
  EXPECT_EQ(kill.status, 1);
  EXPECT_EQ(kill.out, "tallyd is not running\n");
  int status = 0;
  EXPECT_EQ(::waitpid(bystander, &status, WNOHANG), 0) << "the bystander was not signalled";
  ::kill(bystander, SIGKILL);
  wait_child(bystander);
}

// A member of the group may plant a pid file naming another process and
// hold a lock on it: an open-file-description lock (no pid to be known),
// or a lock of a process of its own that is no server. Neither that
// process nor the one named in the file is signalled.
TEST_F(Lifecycle, KillOptionSignalsNoPlantedHolderNorThePidInTheFile) {
  struct Case {
    const char* name;
    bool ofd;  // the lock is an open-file-description lock of a helper
    const char* said;
  } cases[] = {
      {"open-file-description lock", true, "tallyd: the holder of the pid file's lock cannot be named: nothing stopped\n"},
      {"lock of a process that is no tallyd", false, "holds the pid file's lock but is no tallyd: nothing stopped\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t bystander = run_in_child([]() -> int {
      for (;;) ::pause();
    });
    ASSERT_TRUE(testsupport::write_file(pid_file(), std::to_string(bystander)));
    const std::string path = pid_file();
    const bool ofd = c.ofd;
    const pid_t holder = run_in_child([&]() -> int {
      const int fd = ::open(path.c_str(), O_RDWR);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      if (fd < 0 || ::fcntl(fd, ofd ? F_OFD_SETLK : F_SETLK, &lock) != 0) return 1;
      (void)!::write(ready[1], "x", 1);
      for (;;) ::pause();
    });
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);

    testsupport::ProgramResult kill = run_tallyd(sandbox_, {"-k"});
    EXPECT_EQ(kill.status, 1);
    EXPECT_NE(kill.out.find(c.said), std::string::npos) << kill.out;
    int status = 0;
    EXPECT_EQ(::waitpid(bystander, &status, WNOHANG), 0) << "the process in the file was not signalled";
    EXPECT_EQ(::waitpid(holder, &status, WNOHANG), 0) << "the lock's holder was not signalled";
    for (pid_t p : {bystander, holder}) {
      ::kill(p, SIGKILL);
      wait_child(p);
    }
    ::unlink(path.c_str());
  }
}

TEST_F(Lifecycle, RemoveOptionEmptiesTheQueue) {
  testsupport::ProgramResult none = run_tallyd(sandbox_, {"-r"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "tallyd is not running\n");

  const int qid = ::msgget(kQueueKey, IPC_CREAT | 0660);
  vurn::QueueMessage raw;
  for (long type : {1L, 4242L, 4243L}) {
    raw.mtype = type;
    ASSERT_EQ(::msgsnd(qid, &raw, 16, IPC_NOWAIT), 0);
  }
  EXPECT_EQ(run_tallyd(sandbox_, {"-r"}).status, 0);
  EXPECT_EQ(find_ipc("msg", kQueueKey)->count, 0u);
  ::msgctl(qid, IPC_RMID, nullptr);
}

TEST_F(Lifecycle, UnknownOptionsPrintTheUsageAndExit2) {
  const std::string usage =
      "\nUsage: tallyd [-cdkqr?]\n"
      "  c  = restart tallyd\n"
      "  d  = turn debug on\n"
      "  k  = kill tallyd\n"
      "  px = change \"ping\" interval to x minutes\n"
      "  r  = remove all messages from message queue\n"
      "  ?  = this help\n";
  const std::vector<std::vector<std::string>> cases = {
      {"-v"}, {"-?"}, {"-x"}, {"-p"}, {"-p", "soon"}, {"-d", "extra"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args.back());
    testsupport::ProgramResult run = run_tallyd(sandbox_, args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, usage);
  }
  EXPECT_FALSE(any_object_left());
}

TEST_F(Lifecycle, StopRequestEndsTheServerWithoutAReply) {
  TallydServer server(sandbox_);
  ASSERT_TRUE(server.ready());
  vurn::server_request& request = usernum_request_buffer();
  request.data.fill(0);
  vurn::QueueMessage raw;
  raw.mtype = 1;
  request.sender_pid = ::getpid();
  request.type = 4;
  request.encode(raw.payload);
  const int qid = ::msgget(kQueueKey, 0);
  ASSERT_EQ(::msgsnd(qid, &raw, 72, 0), 0);
  EXPECT_EQ(server.wait(), 0);
  EXPECT_FALSE(any_object_left());
}

TEST_F(Lifecycle, StopRequestFromAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TallydServer server(sandbox_);
  ASSERT_TRUE(server.ready());
  const pid_t other = run_in_child([] {
    if (::setuid(65534) != 0) return 99;  // keeps group 0: the queue is 0660
    vurn::QueueMessage raw;
    raw.mtype = 1;
    vurn::server_request stop;
    stop.sender_pid = ::getpid();
    stop.type = 4;
    stop.encode(raw.payload);
    if (::msgsnd(::msgget(kQueueKey, 0), &raw, 72, 0) != 0) return 98;
    // Stays alive: the server ignores a request whose sender is gone.
    for (;;) ::pause();
  });
  const bool refused = testsupport::poll_until([&] { return server.log().find("refused") != std::string::npos; });
  ::kill(other, SIGKILL);
  const int status = wait_child(other);
  ASSERT_TRUE(refused) << "child status " << status << "; log: " << server.log();
  EXPECT_EQ(request_find_user(::getpid()), -1);  // answered after the refusal: still serving
  EXPECT_EQ(server.stop(), 4);
}

TEST_F(Lifecycle, RestartOptionReplacesTheRunningServer) {
  TallydServer old_server(sandbox_);
  ASSERT_TRUE(old_server.ready());
  const int old_queue = find_ipc("msg", kQueueKey)->id;
  TallydServer new_server(sandbox_, {"-c"});
  EXPECT_EQ(old_server.wait(), 0);  // ended by the stop request
  ASSERT_TRUE(new_server.ready());
  EXPECT_TRUE(testsupport::poll_until([&] {
    const auto queue = find_ipc("msg", kQueueKey);
    return queue.has_value() && queue->id != old_queue;
  }));
  EXPECT_EQ(read_file(pid_file()), std::to_string(new_server.pid()));
}

// A server started by hand and one started at the same moment with -c (to
// replace whatever runs): whichever way the race goes, one of them ends
// and the other serves. Several rounds, since the order differs from run
// to run.
TEST_F(Lifecycle, TwoServersStartedAtOnceLeaveOneServing) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    TallydServer plain(sandbox_, {"-p", "0"});
    TallydServer restart(sandbox_, {"-c", "-p", "0"});
    int ended = -1;
    TallydServer* survivor = nullptr;
    for (int i = 0; i < 60000 && survivor == nullptr; ++i) {
      for (TallydServer* s : {&plain, &restart}) {
        int status = 0;
        if (::waitpid(s->pid(), &status, WNOHANG) == s->pid()) {
          ended = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          s->forget();
          survivor = s == &plain ? &restart : &plain;
          break;
        }
      }
      if (survivor == nullptr) testsupport::sleep_ms(1);
    }
    ASSERT_NE(survivor, nullptr);
    // Asked to end (0), or found the other one running (3).
    EXPECT_TRUE(ended == 0 || ended == 3) << ended;
    ASSERT_TRUE(survivor->ready()) << plain.log() << restart.log();
    const pid_t client = run_in_child([] {
      int numbers[2];
      return get_user_number(1, numbers) == 0 ? 0 : 1;
    });
    EXPECT_EQ(wait_child(client), 0);
    EXPECT_EQ(read_file(pid_file()), std::to_string(survivor->pid()));
    EXPECT_EQ(survivor->stop(), 4);
    EXPECT_FALSE(any_object_left());
  }
}

// A utility that logs on right after a server was started in the
// background: the logon succeeds, and one server is left serving (the one
// started, which the logon waits for once it holds its pid file, or the
// one the logon started in its place when it came first).
TEST_F(Lifecycle, ALogonWhileTheServerStartsLeavesOneServer) {
  const std::string path = std::string(MOKAL_BINARY_DIR) + "/tallyd:" + std::getenv("PATH");
  ASSERT_EQ(::mkdir((sandbox_.data() + "/0.device").c_str(), 0770), 0);
  ASSERT_EQ(::mkdir((sandbox_.data() + "/0.device/%sysvol").c_str(), 0770), 0);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    TallydServer server(sandbox_, {"-p", "0"});
    const std::string out = sandbox_.path("logon.out");
    const std::string cmd = "PATH=" + path + " " + MOKAL_BINARY_DIR + "/tools/vurncall/vurncall -u 1 </dev/null >" +
                            out + " 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << read_file(out);
    EXPECT_EQ(run_tallyd(sandbox_, {"-k"}).status, 0);  // one was running
    // Killed, replaced, or it found the one the logon started already
    // serving and gave way (3).
    const int status = server.wait();
    EXPECT_TRUE(status == 4 || status == 0 || status == 3) << status;
    // A server the logon started is no child of this test: its end is seen
    // by what it removes.
    for (int i = 0; i < 30000 && any_object_left(); ++i) testsupport::sleep_ms(1);
    EXPECT_FALSE(any_object_left());
  }
}

// A server whose installation goes away (its pid file removed, as with the
// installation's folder, or the folder of the pid file moved) serves
// nobody who can find it: it ends at once and removes its objects.
TEST_F(Lifecycle, AServerWhosePidFileGoesAwayEnds) {
  const std::string pid_dir = sandbox_.kwe() + "/pid", moved = sandbox_.kwe() + "/pid.moved";
  const struct {
    const char* what;
    std::function<void()> take_away, put_back;
  } cases[] = {
      {"the pid file removed", [&] { ::unlink(pid_file().c_str()); }, [] {}},
      {"its folder moved", [&] { ::rename(pid_dir.c_str(), moved.c_str()); },
       [&] { std::filesystem::remove_all(pid_dir); ::rename(moved.c_str(), pid_dir.c_str()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TallydServer server(sandbox_, {"-p", "0"});
    ASSERT_TRUE(server.ready());
    c.take_away();
    EXPECT_EQ(server.wait(120000), 3);  // a limit for a hang, never what is tested
    EXPECT_NE(server.log().find("was removed or replaced"), std::string::npos) << server.log();
    EXPECT_FALSE(any_object_left());
    c.put_back();
  }
}

TEST_F(Lifecycle, DebugLogNamesStartRequestsAndEnd) {
  TallydServer server(sandbox_, {"-d"});
  ASSERT_TRUE(server.ready());
  int numbers[2];
  ASSERT_EQ(get_user_number(2, numbers), 0);
  ASSERT_EQ(request_release_user(numbers[0]), 0);
  EXPECT_EQ(server.stop(), 4);
  const std::string log = server.log();
  const std::string pid = std::to_string(::getpid());
  for (const std::string& line :
       {std::string("tallyd: invoked on "),
        "tallyd: got an ASSIGN USER NUMBER message from pid " + pid + ", user " +
            std::to_string(numbers[0]) + "\n",
        "tallyd: Deleting user number " + std::to_string(numbers[0]) + "\n",
        "tallyd: got an DELETE USER NUMBER message from pid " + pid + ", user " +
            std::to_string(numbers[0]) + "\n",
        std::string("tallyd: removing message queue\n"), std::string("tallyd: exiting on ")}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n--- log:\n" << log;
  }
}

}  // namespace
