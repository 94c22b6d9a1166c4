// The user-number client against a server played by the test (exact bytes,
// exact timing) and against the real server (races).
#include "interp/data/usernum_client.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/ipc_probe.h"
#include "tests/support/sandbox.h"
#include "tests/support/tallyd_server.h"
#include "vurn/format/usernum_format.h"
#include "vurn/tables/pidfile.h"

namespace {

using vurn::process_message;
using vurn::QueueMessage;
using testsupport::run_in_child;
using testsupport::sleep_ms;
using testsupport::wait_child;

constexpr key_t kQueueKey = 0x03333537;

// The test plays the server: it holds the server's pid file, makes the
// queue and reads requests off it. Clients run in child processes, which see
// the lock on the pid file as a running server.
int g_no_server_reports = 0;

// A pause in a client child while the test changes the server: the child
// says it is ready and waits for the test's go.
class Handshake {
 public:
  Handshake() {
    if (::pipe(ready_) != 0 || ::pipe(go_) != 0) std::abort();
  }
  ~Handshake() {
    for (const int fd : {ready_[0], ready_[1], go_[0], go_[1]})
      if (fd >= 0) ::close(fd);
  }
  Handshake(const Handshake&) = delete;
  Handshake& operator=(const Handshake&) = delete;

  // In the child.
  bool ready_then_wait() {
    char step = 1;
    return ::write(ready_[1], &step, 1) == 1 && ::read(go_[0], &step, 1) == 1;
  }
  // In the test, after the fork: false when the child ended first.
  bool await_ready() {
    ::close(ready_[1]);
    ready_[1] = -1;
    char step = 0;
    return ::read(ready_[0], &step, 1) == 1;
  }
  void go() {
    const char step = 1;
    (void)!::write(go_[1], &step, 1);
  }

 private:
  int ready_[2] = {-1, -1};
  int go_[2] = {-1, -1};
};

class FakeServer : public testsupport::SandboxTest {
 protected:
  void SetUp() override {
    g_no_server_reports = 0;
    ASSERT_EQ(vurn::pidfile_create("tallyd", &pid_fd_, nullptr), 0);
    qid_ = ::msgget(kQueueKey, IPC_CREAT | 0660);
  }
  void TearDown() override {
    ::msgctl(qid_, IPC_RMID, nullptr);
    vurn::pidfile_remove("tallyd", pid_fd_);
  }

  // Runs `body` as a client of its own, in a child: a client keeps the
  // queues it looked up, the server it checked, its settings and its signal
  // handling for the whole process, and each test starts from a client
  // that has done nothing. The child's failed expectations fail the test.
  template <typename Body>
  void as_new_client(Body body) {
    const pid_t client = run_in_child([&] {
      body();
      return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(wait_child(client), 0);
  }

  // The next request as it sits on the queue (72 bytes); empty after 10 s.
  std::vector<std::uint8_t> take_request() {
    QueueMessage raw;
    for (int tries = 0; tries < 2000; ++tries) {
      const ssize_t got = ::msgrcv(qid_, &raw, sizeof raw.payload, 1, IPC_NOWAIT);
      if (got >= 0) return {raw.payload, raw.payload + got};
      sleep_ms(5);
    }
    return {};
  }

  void reply(pid_t to, std::int32_t result, std::int32_t second = -1) {
    QueueMessage raw;
    raw.mtype = to;
    vurn::server_reply{result, second}.encode(raw.payload);
    ASSERT_EQ(::msgsnd(qid_, &raw, vurn::kReplySize, 0), 0);
  }

  void send_message(pid_t to, std::int32_t kind, std::int32_t word0) {
    process_message message;
    message.sender_pid = ::getpid();
    message.kind = kind;
    message.set_word(0, word0);
    QueueMessage raw;
    raw.mtype = to;
    message.encode(raw.payload);
    ASSERT_EQ(::msgsnd(qid_, &raw, vurn::kMessageSize, 0), 0);
    ::kill(to, SIGUSR1);
  }

  unsigned long queued() { return testsupport::find_ipc("msg", kQueueKey)->count; }

  int qid_ = -1;
  int pid_fd_ = -1;
};

std::vector<std::uint8_t> le32(std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  return {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
          static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 24)};
}

TEST_F(FakeServer, TypeOneRequestCarriesTheUsersFileNumbersAndCutNames) {
  ASSERT_TRUE(testsupport::write_file(sandbox_.kwe() + "/config/kwe_users",
                                      "# terminal lines first\n"
                                      "/dev/dialin/line-0123456789 12,-1:7\n"
                                      "abcdefghijkl 30,31:9\n"));
  ::setenv("KWE_REALTTY", "/dev/dialin/line-0123456789", 1);
  const pid_t client = run_in_child([] {
    usernum_process().login = "abcdefghijkl";
    usernum_process().oper = 3;
    int out[2] = {-7, -7};
    const int rc = get_user_number(1, out);
    return rc == 0 && out[0] == 0 && out[1] == 9 ? 0 : 1;  // user 0 is a success
  });
  const std::vector<std::uint8_t> request = take_request();

  std::vector<std::uint8_t> expected;
  auto put = [&](const std::vector<std::uint8_t>& bytes) {
    expected.insert(expected.end(), bytes.begin(), bytes.end());
  };
  put(le32(client));  // sender pid
  put(le32(1));       // ASSIGN USER NUMBER
  put(le32(1));       // kind: interactive
  put(le32(2));       // two preferred numbers, from the tty line
  for (int p : {12, -1, -1, -1, -1, -1}) put(le32(p));
  put(le32(9));  // the login line's oper wins
  const char login[10] = "abcdefghi";       // cut to 9
  const char tty[18] = "ine-0123456789";    // no "/dev/", the last 14
  expected.insert(expected.end(), login, login + 10);
  expected.insert(expected.end(), tty, tty + 18);
  ASSERT_EQ(expected.size(), 72u);
  EXPECT_EQ(request, expected);

  reply(client, 0);
  EXPECT_EQ(wait_child(client), 0);
}

TEST_F(FakeServer, MissingQueueIsReportedAndLookedUpAgainNextTime) {
  ::msgctl(qid_, IPC_RMID, nullptr);
  Handshake step;
  const pid_t client = run_in_child([&] {
    usernum_process().report_no_server = [] { ++g_no_server_reports; };
    int out[2];
    if (get_user_number(2, out) != -2 || request_find_user(4) != -2 || g_no_server_reports != 2) return 1;
    if (!step.ready_then_wait()) return 2;
    return request_find_user(4) == 55 && g_no_server_reports == 2 ? 0 : 3;
  });
  ASSERT_TRUE(step.await_ready());
  qid_ = ::msgget(kQueueKey, IPC_CREAT | 0660);  // the server has started since
  step.go();
  ASSERT_EQ(take_request().size(), 72u);
  reply(client, 55);
  EXPECT_EQ(wait_child(client), 0);
}

TEST_F(FakeServer, QueueRemovedWhileAReplyIsAwaitedEndsTheRequestWithOneReport) {
  const pid_t client = run_in_child([] {
    usernum_process().report_no_server = [] { ++g_no_server_reports; };
    const int result = request_find_user(4);
    return result == -2 && g_no_server_reports == 1 ? 0 : 1;
  });
  ASSERT_EQ(take_request().size(), 72u);
  ::msgctl(qid_, IPC_RMID, nullptr);  // the server went away without answering
  EXPECT_EQ(wait_child(client), 0);
}

// No wait for the server is endless: a server that dies ends it at once
// (its pid file's lock is gone, the queue stays), one that lives but never
// answers, or leaves no room on the queue, ends it at the time-out.
TEST_F(FakeServer, AWaitForTheServerEndsWhenItDiesOrAtTheTimeOut) {
  enum class Fault { kDeadBefore, kDiesWhileAwaited, kNeverAnswers, kQueueFull };
  struct Row {
    const char* what;
    Fault fault;
    long timeout_ms;
    int expected;         // of usernum_request
    bool hold_all = false;  // the caller's mask holds every signal it may
  };
  std::signal(SIGUSR1, SIG_IGN);  // a client that finds the queue full tells the server
  const Row rows[] = {
      {"dead before the request", Fault::kDeadBefore, 600'000, -2},
      {"dies while the reply is awaited", Fault::kDiesWhileAwaited, 600'000, -2},
      {"never answers", Fault::kNeverAnswers, 50, -1},
      {"never answers, every signal held", Fault::kNeverAnswers, 50, -1, true},
      {"no room on the queue", Fault::kQueueFull, 50, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (pid_fd_ == -1) {
      ASSERT_EQ(vurn::pidfile_create("tallyd", &pid_fd_, nullptr), 0);
    }
    QueueMessage raw;
    if (row.fault == Fault::kDeadBefore) {
      ::close(pid_fd_);  // as killed: the file stays, its lock goes
      pid_fd_ = -1;
    } else if (row.fault == Fault::kQueueFull) {
      raw.mtype = 99;
      while (::msgsnd(qid_, &raw, vurn::kMessageSize, IPC_NOWAIT) == 0) {
      }
    }
    const pid_t client = run_in_child([&row] {
      g_no_server_reports = 0;
      usernum_process().report_no_server = [] { ++g_no_server_reports; };
      usernum_process().reply_timeout_ms = row.timeout_ms;
      if (row.hold_all) {
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, nullptr);
      }
      const int rc = usernum_request(3);
      return rc == row.expected && g_no_server_reports == 1 ? 0 : 1;
    });
    if (row.fault == Fault::kDiesWhileAwaited) {
      ASSERT_EQ(take_request().size(), 72u);
      ::close(pid_fd_);
      pid_fd_ = -1;
    }
    EXPECT_EQ(wait_child(client), 0);
    while (::msgrcv(qid_, &raw, sizeof raw.payload, 0, IPC_NOWAIT | MSG_NOERROR) >= 0) {
    }
  }
}

// Messages the client's SIGUSR1 handler has taken, in order.
std::atomic<int> g_taken{0};
std::int32_t g_taken_words[64];

void take_all(int) {
  process_message message;
  while (usernum_take_message(&message) == 1) {
    const int n = g_taken.load();
    if (n < 64) g_taken_words[n] = message.word(0);
    g_taken.store(n + 1);
  }
}

void install_taker() {
  struct sigaction action{};
  action.sa_handler = take_all;
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR1, &action, nullptr);
}

// Waits (up to 5 s) until the handler has taken `count` messages.
bool taken_at_least(int count) {
  for (int tries = 0; tries < 6000 && g_taken.load() < count; ++tries) sleep_ms(5);
  return g_taken.load() >= count;
}

TEST_F(FakeServer, MessageArrivingWhileAReplyIsAwaitedIsKeptForTheHandler) {
  const pid_t client = run_in_child([] {
    install_taker();
    const int result = request_find_user(777);
    if (result != 55) return 10 + (result & 0x3f);  // a message taken for the reply
    if (!taken_at_least(1)) return 2;                // the message was lost
    return g_taken.load() == 1 && g_taken_words[0] == 4242 ? 0 : 3;
  });
  ASSERT_EQ(take_request().size(), 72u);
  send_message(client, 12, 4242);
  // The client reads it off the queue while it waits for its reply.
  for (int tries = 0; tries < 6000 && queued() != 0; ++tries) sleep_ms(5);
  EXPECT_EQ(queued(), 0u);
  reply(client, 55);
  EXPECT_EQ(wait_child(client), 0);
}

TEST_F(FakeServer, LeftoverReplyForTheSamePidIsNotTakenAsTheAnswer) {
  const pid_t client = run_in_child([this] {
    // What an earlier process with our pid left behind.
    QueueMessage stale;
    stale.mtype = ::getpid();
    vurn::server_reply{999, 999}.encode(stale.payload);
    if (::msgsnd(qid_, &stale, vurn::kReplySize, 0) != 0) return 9;
    return request_find_user(1) == 55 ? 0 : 1;
  });
  ASSERT_EQ(take_request().size(), 72u);
  reply(client, 55);
  EXPECT_EQ(wait_child(client), 0);
}

sigjmp_buf g_abandon;
void abandon(int) { siglongjmp(g_abandon, 1); }

TEST_F(FakeServer, ReplyToAnAbandonedRequestIsNotHandedToTheNextOne) {
  const pid_t client = run_in_child([] {
    std::signal(SIGALRM, abandon);
    if (sigsetjmp(g_abandon, 1) == 0) {
      ::alarm(1);
      request_find_user(1);  // left by the signal before its reply comes
      return 9;
    }
    return request_find_user(2) == 22 ? 0 : 1;
  });
  ASSERT_EQ(take_request().size(), 72u);
  ASSERT_EQ(take_request().size(), 72u);  // the second comes only after the first was left
  reply(client, 11);                      // the first request's answer, late
  reply(client, 22);
  EXPECT_EQ(wait_child(client), 0);
}

TEST_F(FakeServer, TakeMessageGivesQueuedMessagesAndDropsStrayReplies) {
  as_new_client([&] {
    install_taker();
    QueueMessage raw;
    raw.mtype = ::getpid();
    vurn::server_reply{1, 2}.encode(raw.payload);
    ASSERT_EQ(::msgsnd(qid_, &raw, vurn::kReplySize, 0), 0);  // owed to nobody
    ASSERT_EQ(::msgsnd(qid_, &raw, 100, 0), 0);                       // no message of ours
    process_message message;
    message.set_word(0, 31);
    message.encode(raw.payload);
    ASSERT_EQ(::msgsnd(qid_, &raw, vurn::kMessageSize, 0), 0);

    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigprocmask(SIG_BLOCK, &usr1, nullptr);  // taken here, not by the handler
    process_message got;
    EXPECT_EQ(usernum_take_message(&got), 1);
    EXPECT_EQ(got.word(0), 31);
    EXPECT_EQ(usernum_take_message(&got), 0);
    EXPECT_EQ(queued(), 0u);
  });
}

TEST_F(FakeServer, SendProcessMessageFillsSenderAndTimeAndSignals) {
  as_new_client([&] {
    install_taker();
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigprocmask(SIG_BLOCK, &usr1, nullptr);
    process_message message;
    message.kind = 12;
    message.set_word(0, 5);
    const std::time_t before = std::time(nullptr);
    ASSERT_EQ(send_process_message(::getpid(), message), 0);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_TRUE(sigismember(&pending, SIGUSR1));

    QueueMessage raw;
    ASSERT_EQ(::msgrcv(qid_, &raw, sizeof raw.payload, ::getpid(), IPC_NOWAIT),
              static_cast<ssize_t>(vurn::kMessageSize));
    process_message on_queue;
    on_queue.decode(raw.payload);
    EXPECT_EQ(on_queue.sender_pid, ::getpid());
    EXPECT_GE(on_queue.send_time, before);
    EXPECT_LE(on_queue.send_time, std::time(nullptr));
    EXPECT_EQ(on_queue.kind, 12);
    EXPECT_EQ(on_queue.word(0), 5);
  });
}

TEST_F(FakeServer, SendProcessMessageRefusesProcessesThatAreNotThere) {
  as_new_client([&] {
    const pid_t gone = run_in_child([] { return 0; });
    wait_child(gone);
    process_message message;
    // 1 would be taken for a request, 0 and below name process groups.
    for (int pid : {static_cast<int>(gone), 1, 0, -1, -static_cast<int>(::getpid())}) {
      SCOPED_TRACE(pid);
      EXPECT_EQ(send_process_message(pid, message), -4);
    }
    EXPECT_EQ(queued(), 0u);
  });
}

TEST_F(FakeServer, SendProcessMessageWithoutQueueAndWithTrace) {
  ::msgctl(qid_, IPC_RMID, nullptr);
  Handshake step;
  const std::string trace_file = sandbox_.path("stderr");
  const pid_t client = run_in_child([&] {
    process_message message;
    if (send_process_message(::getpid(), message) != -2 || !step.ready_then_wait()) return 1;
    std::signal(SIGUSR1, SIG_IGN);
    static const volatile std::uint8_t kMessageTrace = 1;
    usernum_process().trace_flags = &kMessageTrace;
    const int file = ::open(trace_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, 2);
    return send_process_message(::getpid(), message) == 0 ? 0 : 2;
  });
  ASSERT_TRUE(step.await_ready());
  qid_ = ::msgget(kQueueKey, IPC_CREAT | 0660);
  step.go();
  EXPECT_EQ(wait_child(client), 0);
  const std::string pid = std::to_string(client);
  EXPECT_EQ(testsupport::read_file(trace_file), "pid " + pid + ": Sending a message to pid " + pid + "\n");
}

// A client keeps the queue it looked up. When the server has gone and made
// a new one since, a message still gets through on the new queue; when it
// has gone for good, the message is refused as with no queue at all.
TEST_F(FakeServer, AMessageAfterTheServersQueueWasMadeAnewFindsTheNewOne) {
  Handshake made_anew, gone;
  const pid_t client = run_in_child([&] {
    std::signal(SIGUSR1, SIG_IGN);
    process_message message;
    if (send_process_message(::getpid(), message) != 0 || !made_anew.ready_then_wait()) return 1;
    message.set_word(0, 2);
    if (send_process_message(::getpid(), message) != 0 || !gone.ready_then_wait()) return 2;
    return send_process_message(::getpid(), message) == -2 ? 0 : 3;
  });
  ASSERT_TRUE(made_anew.await_ready());
  ::msgctl(qid_, IPC_RMID, nullptr);
  qid_ = ::msgget(kQueueKey, IPC_CREAT | 0660);
  made_anew.go();
  ASSERT_TRUE(gone.await_ready());
  QueueMessage raw;
  ASSERT_EQ(::msgrcv(qid_, &raw, sizeof raw.payload, client, IPC_NOWAIT),
            static_cast<ssize_t>(vurn::kMessageSize));
  process_message second;
  second.decode(raw.payload);
  EXPECT_EQ(second.word(0), 2);
  ::msgctl(qid_, IPC_RMID, nullptr);
  gone.go();
  EXPECT_EQ(wait_child(client), 0);
}

// ---------------------------------------------------------------------------
// Against the real server: messages rain on a client while it makes
// requests. Every reply must be its own, every message must arrive once.

class RealServer : public testsupport::SandboxTest {};

TEST_F(RealServer, RepliesAndMessagesNeverTakeEachOthersPlaceUnderFire) {
  testsupport::TallydServer server(sandbox_);
  ASSERT_TRUE(server.ready());
  constexpr int kRounds = 5;
  constexpr int kRequests = 1000;
  constexpr int kMessages = 1000;

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    int ready_pipe[2];
    ASSERT_EQ(::pipe(ready_pipe), 0);
    const pid_t client = run_in_child([&] {
      install_taker();
      int numbers[2];
      if (get_user_number(2, numbers) != 0) return 20;
      const char go = 1;
      if (::write(ready_pipe[1], &go, 1) != 1) return 21;
      for (int i = 0; i < kRequests; ++i) {
        const int got = request_find_user(::getpid());
        if (got != numbers[0]) return 22;  // a message was taken for the reply
      }
      if (!taken_at_least(kMessages)) return 23;  // a message was lost
      if (g_taken.load() != kMessages) return 24;
      for (int i = 0; i < 64; ++i)
        if (g_taken_words[i] != i) return 25;  // out of order or doubled
      return request_release_user(numbers[0]) == 0 ? 0 : 26;
    });

    char go = 0;
    ASSERT_EQ(::read(ready_pipe[0], &go, 1), 1);
    ::close(ready_pipe[0]);
    ::close(ready_pipe[1]);
    const pid_t flooder = run_in_child([client] {
      const int qid = ::msgget(kQueueKey, 0);
      for (int i = 0; i < kMessages; ++i) {
        // Keep clear of the queue-full handling, which may drop messages.
        msqid_ds info{};
        while (::msgctl(qid, IPC_STAT, &info) == 0 && info.msg_qnum > 20) sleep_ms(1);
        process_message message;
        message.kind = 10;
        message.set_word(0, i);
        if (send_process_message(client, message) != 0) return 30;
      }
      return 0;
    });
    EXPECT_EQ(wait_child(flooder, 20000), 0);
    EXPECT_EQ(wait_child(client, 20000), 0);
    if (HasFailure()) break;
  }
}

}  // namespace
