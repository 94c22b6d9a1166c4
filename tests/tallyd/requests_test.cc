// Requests to the real server: user numbers, devices, who may act on whose
// entry, dead holders, and a full queue.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "interp/data/usernum_client.h"
#include "interp/data/usertable.h"
#include "tests/support/ipc_probe.h"
#include "tests/support/poll.h"
#include "tests/support/sandbox.h"
#include "tests/support/tallyd_server.h"
#include "vurn/format/usernum_format.h"

namespace {

using vurn::AssignData;
using vurn::user_entry;
using testsupport::run_in_child;
using testsupport::poll_until;
using testsupport::TallydServer;
using testsupport::wait_child;

constexpr key_t kQueueKey = 0x03333537;

// A type-1 request with the given preferred list (count = list size unless
// given); the number answered.
int assign(const std::vector<int>& preferred, int count = -1, int kind = 1) {
  AssignData data;
  data.kind = kind;
  data.count = count >= 0 ? count : static_cast<int>(preferred.size());
  for (std::size_t i = 0; i < preferred.size() && i < 6; ++i) data.preferred[i] = preferred[i];
  std::strcpy(data.login.data(), "tester");
  vurn::server_request& request = usernum_request_buffer();
  request.data.fill(0);
  data.encode(request);
  EXPECT_EQ(usernum_request(1), 0);
  return usernum_reply_buffer().result;
}

user_entry entry_of(int user) {
  user_entry e{};
  EXPECT_EQ(usertable_attach(), 0);
  const int rc = usertable_get(1, &e, user);
  usertable_detach();
  if (rc != 0) e.kind = 0;
  return e;
}

// A child that holds a user number (as `uid`, unless 0) and waits to be
// killed. Its number arrives through `numbers_fd`.
pid_t start_holder(int numbers_fd, uid_t uid = 0) {
  return run_in_child([numbers_fd, uid]() -> int {
    if (uid != 0 && ::setuid(uid) != 0) return 99;
    int numbers[2] = {-9, -9};
    const int rc = get_user_number(2, numbers);
    const int answer = rc == 0 ? numbers[0] : -100 + rc;
    if (::write(numbers_fd, &answer, sizeof answer) != sizeof answer) return 98;
    for (;;) ::pause();
  });
}

int read_number(int fd) {
  int number = -999;
  return ::read(fd, &number, sizeof number) == sizeof number ? number : -999;
}

class Requests : public testsupport::SandboxTest {};

TEST_F(Requests, AssignmentFollowsPreferredListsReservedNumbersAndFirstFree) {
  struct Row {
    const char* what;
    std::vector<int> preferred;
    int count;  // -1: the list's size
    int expected;
  };
  {
    TallydServer server(sandbox_, {}, {{"KWE_MAXUSERS", "600"}, {"FBUSER", "250"}});
    ASSERT_TRUE(server.ready());
    const Row rows[] = {
        {"any number starts at FBUSER", {-1}, -1, 250},
        {"the next free one", {-1}, -1, 251},
        {"a free preferred number", {7, -1}, -1, 7},
        {"preferred in use: first free", {7, -1}, -1, 252},
        {"255 is never given", {255}, -1, 253},
        {"510 is never given", {510}, -1, 254},
        {"the free search skips 255", {-1}, -1, 256},
        {"user 0 can be handed out", {0}, -1, 0},
        {"list order: first free entry", {0, 3}, -1, 3},
        {"other negatives are skipped", {-5, 8}, -1, 8},
        {"numbers beyond the table are skipped", {600, 9000, 9}, -1, 9},
        {"count 0 gives nothing", {10}, 0, -1},
        {"count is taken modulo 24", {11}, 25, 11},
        {"at most six entries are looked at", {0, 3, 7, 8, 9, 11, 12}, 7, 257},
        {"a count beyond the list stops at -1 entries", {12}, 3, 12},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.what);
      EXPECT_EQ(assign(row.preferred, row.count), row.expected);
    }
    // A freed number can be had again; freeing twice fails.
    EXPECT_EQ(request_release_user(7), 0);
    EXPECT_EQ(request_release_user(7), -1);
    EXPECT_EQ(request_release_user(600), -1);
    EXPECT_EQ(assign({7}), 7);
    const user_entry seven = entry_of(7);
    EXPECT_EQ(seven.pid, ::getpid());
    EXPECT_EQ(seven.kind, 1);
    EXPECT_STREQ(seven.name, "tester");
  }
  {
    // The free search goes up from FBUSER and never wraps around.
    TallydServer server(sandbox_, {}, {{"KWE_MAXUSERS", "512"}, {"FBUSER", "509"}});
    ASSERT_TRUE(server.ready());
    const Row rows[] = {
        {"FBUSER 509", {-1}, -1, 509},
        {"510 skipped", {-1}, -1, 511},
        {"nothing above: none", {-1}, -1, -1},
        {"below FBUSER by preference only", {3}, -1, 3},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.what);
      EXPECT_EQ(assign(row.preferred, row.count), row.expected);
    }
  }
  {
    // A full table, and an FBUSER that is no number.
    TallydServer server(sandbox_, {}, {{"KWE_MAXUSERS", "3"}, {"FBUSER", "x1"}});
    ASSERT_TRUE(server.ready());
    const Row rows[] = {
        {"corrupt FBUSER starts at 0", {-1}, -1, 0},
        {"then 1", {-1}, -1, 1},
        {"then 2", {2}, -1, 2},
        {"full table", {-1}, -1, -1},
        {"full table, preferred", {1}, -1, -1},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.what);
      EXPECT_EQ(assign(row.preferred, row.count), row.expected);
    }
  }
}

TEST_F(Requests, DeviceNumbersAreAssignedMovedAndGivenUp) {
  TallydServer server(sandbox_);
  ASSERT_TRUE(server.ready());
  const int a = assign({-1});
  const int b = assign({-1});
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  struct Step {
    const char* what;
    int type;  // 5 assign (first = device, second = user), 6 move (from, to)
    int first, second;
    int result, holder;  // the reply; holder only for type 5
  };
  const Step steps[] = {
      {"a free device", 5, 5, a, 1, -1},
      {"held by another entry", 5, 5, b, 0, a},
      {"held by the requester itself", 5, 5, a, 0, a},
      {"moved to b", 6, a, b, 1, -1},
      {"now held by b", 5, 5, a, 0, b},
      {"b gives it up", 5, 0, b, 1, -1},
      {"free again", 5, 5, a, 1, -1},
      {"user outside the table", 5, 6, 9999, -1, -1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.type == 5) {
      EXPECT_EQ(request_device_number(step.first, step.second), step.result);
      EXPECT_EQ(usernum_reply_buffer().second, step.holder);
    } else {
      vurn::server_request& request = usernum_request_buffer();
      request.set_word(0, step.first);
      request.set_word(1, step.second);
      ASSERT_EQ(usernum_request(6), 0);
      EXPECT_EQ(usernum_reply_buffer().result, step.result);
    }
  }
  EXPECT_EQ(entry_of(a).device, 5);
  EXPECT_EQ(entry_of(b).device, 0);
}

TEST_F(Requests, OtherUsersMayNotActOnAnEntryTheSameUserAndRootMay) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  TallydServer server(sandbox_);
  ASSERT_TRUE(server.ready());
  constexpr uid_t kHolderUid = 65534;
  constexpr uid_t kOtherUid = 65533;

  struct Row {
    const char* what;
    int type;
    uid_t sender;
    int refused_result;  // what a refusal answers
    bool allowed;        // else refused
  };
  const Row rows[] = {
      {"take over, other user", 7, kOtherUid, -1, false},
      {"release, other user", 2, kOtherUid, -1, false},
      {"oper update, other user", 8, kOtherUid, 0, false},
      {"device move, other user", 6, kOtherUid, 0, false},
      {"oper update, same user", 8, kHolderUid, 0, true},
      {"take over, same user", 7, kHolderUid, -1, true},
      {"release, root", 2, 0, -1, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t holder = start_holder(pipe_fds[1], kHolderUid);
    const int user = read_number(pipe_fds[0]);
    ASSERT_GE(user, 0);
    const int spare = assign({-1});  // a second entry for the device move
    const pid_t sender = run_in_child([&] {
      if (row.sender != 0 && ::setuid(row.sender) != 0) return 99;
      vurn::server_request& request = usernum_request_buffer();
      request.data.fill(0);
      request.set_word(0, row.type == 7 ? holder : user);
      request.set_word(1, row.type == 6 ? spare : 42);
      if (usernum_request(row.type) != 0) return 98;
      return usernum_reply_buffer().result + 10;
    });
    const int answer = wait_child(sender) - 10;
    const user_entry after = entry_of(user);
    if (!row.allowed) {
      EXPECT_EQ(answer, row.refused_result);
      EXPECT_EQ(after.kind, 2);  // still the holder's, untouched
      EXPECT_EQ(after.pid, holder);
      EXPECT_EQ(after.oper, 0);
      EXPECT_EQ(after.device, 0);
    } else if (row.type == 8) {
      EXPECT_EQ(answer, 1);
      EXPECT_EQ(after.oper, 42);
    } else if (row.type == 7) {
      EXPECT_EQ(answer, user);
      EXPECT_EQ(after.pid, sender);
      EXPECT_EQ(after.kind, 1);
    } else {
      EXPECT_EQ(answer, 0);
      EXPECT_EQ(after.kind, 0);
    }
    ::kill(holder, SIGKILL);
    wait_child(holder);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    request_release_user(spare);
    request_release_user(user);
  }
}

TEST_F(Requests, TakeOverMovesTheEntryToTheRequester) {
  TallydServer server(sandbox_);
  ASSERT_TRUE(server.ready());
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t holder = start_holder(pipe_fds[1]);
  const int user = read_number(pipe_fds[0]);
  ASSERT_GE(user, 0);
  EXPECT_EQ(request_attach_user(holder), user);
  const user_entry after = entry_of(user);
  EXPECT_EQ(after.pid, ::getpid());
  EXPECT_EQ(after.kind, 1);
  EXPECT_EQ(request_find_user(::getpid()), user);
  EXPECT_EQ(request_find_user(holder), -1);
  EXPECT_EQ(request_attach_user(holder), -1);  // nothing left to take over
  ::kill(holder, SIGKILL);
  wait_child(holder);
}

TEST_F(Requests, TenClientsAtOnceGetDistinctNumbersAndDeadOnesAreFreedAtThePing) {
  TallydServer server(sandbox_);
  ASSERT_TRUE(server.ready());
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  std::vector<pid_t> clients;
  for (int i = 0; i < 10; ++i) clients.push_back(start_holder(pipe_fds[1]));
  std::vector<int> numbers;
  for (int i = 0; i < 10; ++i) numbers.push_back(read_number(pipe_fds[0]));
  const std::set<int> distinct(numbers.begin(), numbers.end());
  EXPECT_EQ(distinct.size(), 10u);
  EXPECT_TRUE(std::all_of(numbers.begin(), numbers.end(), [](int n) { return n >= 0; }));

  // Which number belongs to which client, from the table.
  ASSERT_EQ(usertable_attach(), 0);
  std::vector<int> killed_numbers, live_numbers;
  for (int n : numbers) {
    user_entry e{};
    ASSERT_EQ(usertable_get(1, &e, n), 0);
    const bool kill_it = std::find(clients.begin(), clients.begin() + 4, e.pid) != clients.begin() + 4;
    (kill_it ? killed_numbers : live_numbers).push_back(n);
  }
  ASSERT_EQ(killed_numbers.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    ::kill(clients[static_cast<std::size_t>(i)], SIGKILL);
    wait_child(clients[static_cast<std::size_t>(i)]);  // reaped: no zombie left to look alive
  }
  user_entry e{};
  for (int n : killed_numbers) EXPECT_EQ(usertable_get(1, &e, n), 0) << "freed before the ping";

  ::kill(server.pid(), SIGALRM);  // the ping, without waiting its half hour
  poll_until([&] { return usertable_get(1, &e, killed_numbers.back()) != 0; });
  for (int n : killed_numbers) EXPECT_EQ(usertable_get(1, &e, n), -3) << n;
  for (int n : live_numbers) EXPECT_EQ(usertable_get(1, &e, n), 0) << n;
  usertable_detach();
  for (std::size_t i = 4; i < clients.size(); ++i) {
    ::kill(clients[i], SIGKILL);
    wait_child(clients[i]);
  }
}

TEST_F(Requests, NumberOfADeadHolderCountsAsFree) {
  TallydServer server(sandbox_, {"-p", "0"}, {{"KWE_MAXUSERS", "2"}});
  ASSERT_TRUE(server.ready());
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t holder = start_holder(pipe_fds[1]);
  const int user = read_number(pipe_fds[0]);
  ASSERT_EQ(assign({-1}), 1 - user);  // the table is now full
  ::kill(holder, SIGKILL);
  wait_child(holder);
  EXPECT_EQ(assign({user}), user);  // no ping ran; the dead holder's entry is free
}

// A flood of bad requests must not flood the log: a few lines, then a count.
TEST_F(Requests, InvalidRequestsAreLoggedAFewTimesAndThenCounted) {
  TallydServer server(sandbox_);
  ASSERT_TRUE(server.ready());
  constexpr int kInvalid = 1000;
  const int qid = ::msgget(kQueueKey, 0);
  vurn::server_request request;
  request.sender_pid = ::getpid();
  request.type = 99;
  vurn::QueueMessage raw;
  raw.mtype = 1;
  request.encode(raw.payload);
  for (int i = 0; i < kInvalid; ++i) {
    ASSERT_EQ(::msgsnd(qid, &raw, vurn::kRequestSize, 0), 0);
    // Its answer, so the queue never fills.
    ASSERT_EQ(::msgrcv(qid, &raw, sizeof raw.payload, ::getpid(), 0),
              static_cast<ssize_t>(vurn::kReplySize));
    request.encode(raw.payload);
    raw.mtype = 1;
  }
  EXPECT_EQ(server.stop(), 4);  // the count left is written at the end

  const std::string log = server.log();
  const std::string line = "tallyd: invalid message 99 received from pid ";
  long lines = 0, counted = 0;
  for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
    ++lines;
  const std::string more = " more invalid messages not logged\n";
  for (std::size_t at = log.find(more); at != std::string::npos; at = log.find(more, at + 1)) {
    const std::size_t start = log.rfind("tallyd: ", at) + 8;
    counted += std::stol(log.substr(start, at - start));
  }
  EXPECT_GE(lines, 1);
  EXPECT_LE(lines, 20) << "ten a minute";
  EXPECT_EQ(lines + counted, kInvalid) << log;
}

// ---------------------------------------------------------------------------
// A full queue.

// Queues `count` process messages for `pid`, sent `age_s` seconds ago, or
// until the queue is full when count is -1. The number queued.
int fill_queue(int qid, pid_t pid, int count, long age_s) {
  vurn::process_message message;
  message.sender_pid = ::getpid();
  message.send_time = static_cast<std::int32_t>(std::time(nullptr) - age_s);
  message.kind = 10;
  vurn::QueueMessage raw;
  raw.mtype = pid;
  message.encode(raw.payload);
  int queued = 0;
  while (count == -1 || queued < count) {
    if (::msgsnd(qid, &raw, vurn::kMessageSize, IPC_NOWAIT) != 0) break;
    ++queued;
  }
  return queued;
}

msqid_ds queue_state(int qid) {
  msqid_ds info{};
  if (::msgctl(qid, IPC_STAT, &info) != 0) info.msg_qnum = ~0UL;  // never "empty"
  return info;
}

// Copies the message at `position` on the queue, leaving it there.
bool copy_queued(int qid, unsigned long position, vurn::QueueMessage& raw) {
  return ::msgrcv(qid, &raw, sizeof raw.payload, static_cast<long>(position),
                  IPC_NOWAIT | MSG_COPY | MSG_NOERROR) >= 0;
}

// The messages queued for `pid`, counted on copies so that the queue stays
// as the server sees it: a message taken off to be counted and put back
// after is missed by a server that looks for it meanwhile (taking back
// stale replies, purging), and is then never looked at again. A count the
// queue changed under is made again (a while; then the last one stands).
unsigned long queued_for(int qid, pid_t pid) {
  const auto same = [](const msqid_ds& a, const msqid_ds& b) {
    return a.msg_qnum == b.msg_qnum && a.msg_cbytes == b.msg_cbytes && a.msg_stime == b.msg_stime &&
           a.msg_rtime == b.msg_rtime && a.msg_lspid == b.msg_lspid && a.msg_lrpid == b.msg_lrpid;
  };
  for (int scan = 1;; ++scan) {
    const msqid_ds before = queue_state(qid);
    unsigned long count = 0;
    vurn::QueueMessage raw;
    for (unsigned long at = 0; copy_queued(qid, at, raw); ++at)
      if (raw.mtype == pid) ++count;
    if (same(before, queue_state(qid)) || scan == 1000) return count;
  }
}

// The kernel can copy queued messages (a kernel built without that refuses
// every copy with ENOSYS, the queue empty or not).
bool can_copy_queued(int qid) {
  vurn::QueueMessage raw;
  return copy_queued(qid, 0, raw) || errno != ENOSYS;
}

bool stopped(pid_t pid) {
  const std::string stat = testsupport::read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'T';
}

class QueueFull : public testsupport::SandboxTest {
 protected:
  // KWE_MSGMAXAGE of the server.
  virtual const char* max_age() const { return "60"; }

  void SetUp() override {
    server_ = std::make_unique<TallydServer>(sandbox_, std::vector<std::string>{},
                                             testsupport::EnvList{{"KWE_MSGMAXAGE", max_age()}});
    ASSERT_TRUE(server_->ready());
    qid_ = ::msgget(kQueueKey, 0);
    if (!can_copy_queued(qid_)) GTEST_SKIP() << "this kernel cannot copy a queued message (MSG_COPY)";
    // A live process with a user number that never reads its messages.
    ASSERT_EQ(::pipe(pipe_fds_), 0);
    holder_ = start_holder(pipe_fds_[1]);
    started_.push_back(holder_);
    holder_user_ = read_number(pipe_fds_[0]);
    ASSERT_GE(holder_user_, 0);
    // Another one without a user number.
    stranger_ = start_idle();
  }
  void TearDown() override {
    // Only the children started here and not reaped yet (a test may have
    // ended one): a pid reaped is free for any process to get, and a
    // failed start's -1 would make kill() reach every process.
    for (pid_t pid : started_) {
      int status = 0;
      if (pid <= 0 || ::waitpid(pid, &status, WNOHANG) != 0) continue;
      ::kill(pid, SIGKILL);
      wait_child(pid);
    }
    for (int fd : pipe_fds_)
      if (fd != -1) ::close(fd);
  }

  // A live process without a user number that never reads its messages,
  // ended with the test.
  pid_t start_idle() {
    started_.push_back(run_in_child([]() -> int {
      for (;;) ::pause();
    }));
    return started_.back();
  }

  std::unique_ptr<TallydServer> server_;
  int qid_ = -1;
  int pipe_fds_[2] = {-1, -1};
  pid_t holder_ = -1;
  int holder_user_ = -1;
  pid_t stranger_ = -1;
  std::vector<pid_t> started_;
};

TEST_F(QueueFull, OldMessagesToALiveUserAreRemovedAllTogether) {
  const int queued = fill_queue(qid_, holder_, -1, 3600);
  ASSERT_GT(queued, 10);
  vurn::process_message fresh;
  fresh.kind = 10;
  EXPECT_EQ(send_process_message(holder_, fresh), 0);  // signalled the server, then got through
  EXPECT_EQ(queued_for(qid_, holder_), 1u);
  EXPECT_EQ(request_find_user(holder_), holder_user_);  // the holder keeps its number
}

TEST_F(QueueFull, AYoungMessageIsRemovedAlone) {
  const int queued = fill_queue(qid_, holder_, -1, 0);
  ASSERT_GT(queued, 10);
  vurn::process_message fresh;
  EXPECT_EQ(send_process_message(holder_, fresh), 0);
  EXPECT_EQ(queued_for(qid_, holder_), static_cast<unsigned long>(queued));
}

TEST_F(QueueFull, MessagesToAProcessWithoutNumberAreRemovedAllTogether) {
  const int young = fill_queue(qid_, stranger_, 3, 0);
  const int queued = fill_queue(qid_, holder_, -1, 0);
  ASSERT_EQ(young, 3);
  ASSERT_GT(queued, 10);
  vurn::process_message fresh;
  EXPECT_EQ(send_process_message(holder_, fresh), 0);
  EXPECT_EQ(queued_for(qid_, stranger_), 0u);
  EXPECT_EQ(queued_for(qid_, holder_), static_cast<unsigned long>(queued + 1));
}

TEST_F(QueueFull, MessagesToADeadUserFreeItsNumber) {
  fill_queue(qid_, holder_, -1, 0);
  ::kill(holder_, SIGKILL);
  wait_child(holder_);
  ::kill(server_->pid(), SIGUSR1);
  EXPECT_TRUE(poll_until([&] { return request_find_user(holder_) == -1; }));
  EXPECT_EQ(queued_for(qid_, holder_), 0u);
}

TEST_F(QueueFull, NoServerToSignalMeansNotSent) {
  fill_queue(qid_, holder_, -1, 0);
  // Held still while its pid file is gone: a running server ends (and takes
  // its queue with it) as soon as it sees the file removed.
  ::kill(server_->pid(), SIGSTOP);
  ASSERT_TRUE(poll_until([&] { return stopped(server_->pid()); }));
  ASSERT_EQ(::unlink((sandbox_.kwe() + "/pid/tallyd").c_str()), 0);
  vurn::process_message fresh;
  EXPECT_EQ(send_process_message(holder_, fresh), -3);
  ::kill(server_->pid(), SIGCONT);
}

TEST_F(QueueFull, RequestsAndRepliesOwedToLiveProcessesSurviveTheHandling) {
  // With the server stopped, a client's request waits on the queue; a reply
  // owed to a live process sits there too; old messages fill the rest.
  ::kill(server_->pid(), SIGSTOP);
  ASSERT_TRUE(poll_until([&] { return stopped(server_->pid()); }));

  vurn::QueueMessage reply;
  reply.mtype = stranger_;
  vurn::server_reply{77, -1}.encode(reply.payload);
  ASSERT_EQ(::msgsnd(qid_, &reply, vurn::kReplySize, IPC_NOWAIT), 0);
  const pid_t client = run_in_child([] { return request_find_user(::getpid()) == -1 ? 0 : 1; });
  ASSERT_TRUE(poll_until([] { return testsupport::find_ipc("msg", kQueueKey)->count >= 2; }));
  ASSERT_EQ(testsupport::find_ipc("msg", kQueueKey)->count, 2u);
  ASSERT_GT(fill_queue(qid_, holder_, -1, 3600), 10);

  ::kill(server_->pid(), SIGUSR1);
  ::kill(server_->pid(), SIGCONT);
  EXPECT_EQ(wait_child(client, 60000), 0);  // its request was answered, not thrown away
  EXPECT_TRUE(poll_until([&] { return queued_for(qid_, holder_) == 0; }));

  vurn::QueueMessage kept;
  ASSERT_EQ(::msgrcv(qid_, &kept, sizeof kept.payload, stranger_, IPC_NOWAIT),
            static_cast<ssize_t>(vurn::kReplySize));
  vurn::server_reply value;
  value.decode(kept.payload);
  EXPECT_EQ(value.result, 77);
}

// Requests in the name of a live process that never reads: its replies
// would fill the queue and the server's outbox without end.
TEST_F(QueueFull, RepliesToAProcessThatNeverReadsAreDropped) {
  constexpr int kFlood = 4000;  // far more replies than the queue holds
  const pid_t flooder = run_in_child([this] {
    vurn::server_request request;
    request.sender_pid = stranger_;
    request.type = 3;
    vurn::QueueMessage raw;
    raw.mtype = 1;
    request.encode(raw.payload);
    for (int i = 0; i < kFlood; ++i)
      if (::msgsnd(qid_, &raw, vurn::kRequestSize, 0) != 0) return 1;
    return 0;
  });
  EXPECT_EQ(wait_child(flooder, 60000), 0) << "the flood was taken off the queue";
  const pid_t client = run_in_child([] { return request_find_user(::getpid()) == -1 ? 0 : 1; });
  EXPECT_EQ(wait_child(client, 60000), 0) << "a client still gets its answer";
  const std::string dropped = "replies unread by pid " + std::to_string(stranger_) + "\n";
  EXPECT_NE(server_->log().find(dropped), std::string::npos) << server_->log();
}

TEST_F(QueueFull, RepliesIntoAFullQueueNeverBlockTheServer) {
  // Room for one request only: every reply races with the next request for
  // the space. Each of the clients must still get all its answers.
  msqid_ds info{};
  ASSERT_EQ(::msgctl(qid_, IPC_STAT, &info), 0);
  info.msg_qbytes = vurn::kRequestSize;
  ASSERT_EQ(::msgctl(qid_, IPC_SET, &info), 0);
  std::vector<pid_t> clients;
  for (int i = 0; i < 6; ++i) {
    clients.push_back(run_in_child([] {
      const int user = assign({-1});
      if (user < 0) return 1;
      for (int round = 0; round < 50; ++round)
        if (request_find_user(::getpid()) != user) return 2;
      return request_release_user(user) == 0 ? 0 : 3;
    }));
  }
  for (pid_t client : clients) EXPECT_EQ(wait_child(client, 120000), 0);
}

// A server whose replies count as uncollected after 2 seconds.
class StaleReplies : public QueueFull {
 protected:
  const char* max_age() const override { return "2"; }
};

// A flood of requests in the name of live processes that never read fills
// the queue with their replies, no more to each than a client may be owed,
// so that the queue-full handling finds nothing to drop: the server takes
// back what nobody collected within the maximum age, and a client that
// found the queue full is served after that.
TEST_F(StaleReplies, AQueueFullOfUncollectedRepliesIsServedAgainAfterTheAge) {
  constexpr int kReaders = 12;
  constexpr int kReplies = kReaders * 8;
  std::vector<pid_t> idle;
  for (int i = 0; i < kReaders; ++i) idle.push_back(start_idle());
  // The whole flood at once, so that its replies are all made within the
  // age: the queue has room for every request.
  for (int i = 0; i < kReplies; ++i) {
    vurn::server_request request;
    request.sender_pid = idle[static_cast<std::size_t>(i % kReaders)];
    request.type = 3;
    vurn::QueueMessage raw;
    raw.mtype = 1;
    request.encode(raw.payload);
    ASSERT_EQ(::msgsnd(qid_, &raw, vurn::kRequestSize, IPC_NOWAIT), 0);
  }
  const auto only_replies_queued = [this] {
    const msqid_ds now = queue_state(qid_);
    return now.msg_cbytes == now.msg_qnum * vurn::kReplySize;
  };
  ASSERT_TRUE(poll_until(only_replies_queued));
  // Then room for the replies and a little more, but not for a request.
  msqid_ds info = queue_state(qid_);
  info.msg_qbytes = kReplies * vurn::kReplySize + vurn::kRequestSize - 1;
  ASSERT_EQ(::msgctl(qid_, IPC_SET, &info), 0);

  const pid_t client = run_in_child([] { return request_find_user(::getpid()) == -1 ? 0 : 1; });
  EXPECT_EQ(wait_child(client, 120000), 0) << "served once the replies were taken back";
  // The client took its reply; nothing else is left once the idle ones'
  // replies are taken back.
  EXPECT_TRUE(poll_until([this] { return queue_state(qid_).msg_qnum == 0; }))
      << queue_state(qid_).msg_qnum << " left: taken back after the maximum age";
  EXPECT_NE(server_->log().find("replies unread by pid "), std::string::npos) << server_->log();
}

// A request names its sender, and any number will do: one that names no
// process is neither carried out nor answered.
TEST_F(QueueFull, RequestsInTheNameOfNoProcessAreNotCarriedOut) {
  const pid_t gone = run_in_child([] { return 0; });
  ASSERT_EQ(wait_child(gone), 0);
  AssignData data;
  data.kind = 1;
  data.count = 1;
  data.preferred[0] = -1;
  std::strcpy(data.login.data(), "ghost");
  vurn::server_request request;
  request.data.fill(0);
  data.encode(request);
  request.sender_pid = gone;
  request.type = 1;
  vurn::QueueMessage raw;
  raw.mtype = 1;
  request.encode(raw.payload);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(::msgsnd(qid_, &raw, vurn::kRequestSize, 0), 0);
  // Requests are handled in order: once this one is answered, so were those.
  EXPECT_EQ(request_find_user(gone), -1) << "no number was handed to the process that is gone";
  EXPECT_EQ(queued_for(qid_, gone), 0u);
  ASSERT_EQ(usertable_attach(), 0);
  user_entry e{};
  int held = 0;
  for (int n = 0; n < usertable_max_users(); ++n)
    if (usertable_get(1, &e, n) == 0 && e.kind != 0 && e.pid == gone) ++held;
  usertable_detach();
  EXPECT_EQ(held, 0);
}

}  // namespace
