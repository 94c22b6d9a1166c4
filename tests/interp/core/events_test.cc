// Process messages in one interpreter process, against a user table and a
// queue made by the test: the broadcast queue, the trace control, the
// refusal of requests that come on the shared queue, the page request
// answered by a peer or timed out, and the other-user functions of system
// routine -138.
#include "interp/statements/broadcasts.h"
#include "interp/statements/messages.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "interp/core/machine.h"
#include "interp/core/monitor_hooks.h"
#include "interp/core/runtime.h"
#include "interp/data/user_channel.h"
#include "interp/statements/userinfo.h"
#include "tests/interp/core/spine_fixture.h"
#include "tests/support/ipc_probe.h"
#include "tests/support/poll.h"
#include "tests/support/tallyd_server.h"
#include "vurn/format/usernum_format.h"

namespace {

using namespace interp::core;
using namespace interp::statements;
using vurn::MessageKind;
using vurn::process_message;
using vurn::QueueMessage;
using vurn::user_entry;

constexpr int kMaxUsers = 16;

class EventsTest : public spinetest::SpineTest {
 protected:
  void SetUp() override {
    SpineTest::SetUp();
    qid_ = ::msgget(vurn::kUsernumQueueKey, IPC_CREAT | 0660);
    ASSERT_GE(qid_, 0);
    const int shm = ::shmget(vurn::kUserTableKey, vurn::user_table_size(kMaxUsers), IPC_CREAT | 0660);
    ASSERT_GE(shm, 0);
    table_ = static_cast<std::uint8_t*>(::shmat(shm, nullptr, 0));
    std::memset(table_, 0, vurn::user_table_size(kMaxUsers));
    vurn::put_le32(table_ + vurn::kMaxUsersOffset, kMaxUsers);
    struct sigaction sa {};
    sa.sa_handler = ev_sigusr1;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGUSR1, &sa, nullptr);
    g_proc.stderr_dup = ::dup(2);
    g_trace_flags = 0;
    broadcast_queue_clear();
    ev_open_channel();
    channel_ = interp::data::user_channel_own();
    ASSERT_GE(channel_, 0);
  }
  void TearDown() override {
    for (pid_t pid : children_) {
      ::kill(pid, SIGKILL);
      testsupport::wait_child(pid);
    }
    ::dup2(g_proc.stderr_dup, 2);
    ::close(g_proc.stderr_dup);
    g_proc.stderr_dup = -1;
    ::shmdt(table_);
    SpineTest::TearDown();
  }

  void set_entry(int n, pid_t pid, int kind, const char* name = "tester", const char* tty = "pts/7") {
    user_entry e{};
    std::strncpy(e.name, name, sizeof e.name - 1);
    e.pid = pid;
    e.kind = static_cast<std::uint8_t>(kind);
    e.device = 40 + n;
    std::strncpy(e.tty, tty, sizeof e.tty - 1);
    e.oper = 300 + n;
    std::memcpy(table_ + vurn::kUserEntriesOffset + sizeof(user_entry) * static_cast<std::size_t>(n), &e,
                sizeof e);
  }

  // A child that waits to be killed; as `uid` when not -1 (root only).
  pid_t idle_child(uid_t uid = static_cast<uid_t>(-1), bool exec_sleep = false, bool hold_usr1 = true) {
    const pid_t pid = testsupport::run_in_child([&] {
      if (uid != static_cast<uid_t>(-1) && ::setuid(uid) != 0) return 9;
      sigset_t usr1;
      sigemptyset(&usr1);
      sigaddset(&usr1, SIGUSR1);
      if (hold_usr1) sigprocmask(SIG_BLOCK, &usr1, nullptr);
      if (exec_sleep) ::execl("/bin/sleep", "sleep", "600", nullptr);
      for (;;) ::pause();
    });
    children_.push_back(pid);
    // Until its exec has happened the child still runs this program.
    if (exec_sleep) {
      EXPECT_TRUE(testsupport::poll_until([pid] { return exe_of(pid) != exe_of(::getpid()); })) << pid;
    }
    return pid;
  }

  // The program that process pid runs ("" when gone).
  static std::string exe_of(pid_t pid) {
    char path[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : "";
  }

  // Messages queued for pid (taken off the queue), with their sizes.
  std::vector<std::pair<ssize_t, process_message>> take_all(pid_t pid, int queue = -1) {
    std::vector<std::pair<ssize_t, process_message>> got;
    QueueMessage raw;
    for (ssize_t n; (n = ::msgrcv(queue < 0 ? qid_ : queue, &raw, sizeof raw.payload, pid, IPC_NOWAIT)) >= 0;) {
      process_message m;
      if (n == static_cast<ssize_t>(vurn::kMessageSize)) m.decode(raw.payload);
      got.emplace_back(n, m);
    }
    return got;
  }

  void queue_raw(pid_t to, const process_message& m, std::size_t size = vurn::kMessageSize) {
    QueueMessage raw;
    raw.mtype = to;
    m.encode(raw.payload);
    ASSERT_EQ(::msgsnd(qid_, &raw, size, IPC_NOWAIT), 0);
  }

  static process_message message(MessageKind kind, pid_t from) {
    process_message m;
    m.kind = static_cast<std::int32_t>(kind);
    m.sender_pid = from;
    return m;
  }

  unsigned long queued() { return testsupport::find_ipc("msg", vurn::kUsernumQueueKey)->count; }
  unsigned long queued_privately() {
    return testsupport::find_ipc("msg", interp::data::user_channel_key(::getuid()))->count;
  }

  int qid_ = -1;
  int channel_ = -1;
  std::uint8_t* table_ = nullptr;
  std::vector<pid_t> children_;
};

TEST_F(EventsTest, BroadcastTextsQueueUpToTenAndLoseTheOldest) {
  for (int i = 1; i <= 11; ++i) {
    process_message m = message(MessageKind::kBroadcast, 1);
    const std::string text = "NOTE " + std::to_string(i) + (i == 11 ? "\x1b[2J\x1d" : "");
    std::memcpy(m.data.data(), text.c_str(), text.size() + 1);
    ev_handle_message(m);
  }
  EXPECT_EQ(broadcast_queue_count(), 10);
  EXPECT_STREQ(broadcast_queue_oldest(), "NOTE 2");
  EXPECT_NE(g_broadcast_pending, 0);
  // A text of 100 characters is cut to 80; control bytes never reach the
  // terminal.
  broadcast_queue_clear();
  process_message m = message(MessageKind::kBroadcast, 1);
  std::memset(m.data.data(), 'x', 100);
  m.data[0] = 0x1b;
  ev_handle_message(m);
  EXPECT_EQ(std::string(broadcast_queue_oldest()), " " + std::string(79, 'x'));
}

// A purge drops the program's cached segments, unless it came from this
// process (which has dropped them itself).
TEST_F(EventsTest, PurgeFromAnotherProcessOnly) {
  load(".program 1\n        ESC\n.program 2\n        ESC\n", 0, 5);
  seg_load(0, 5, 1, 0);
  seg_load(0, 5, 2, 0);  // program 1 cached, not running
  process_message purge = message(MessageKind::kPurgeProgram, ::getpid());
  purge.set_word(0, 0);
  purge.set_word(1, 5);
  purge.set_word(2, 1);
  const spinetest::SegKey one{0, 5, 1, 0};
  for (const pid_t from : {::getpid(), static_cast<pid_t>(1)}) {
    purge.sender_pid = from;
    ev_handle_message(purge);
    const int before = spinetest::g_loads[one];
    seg_load(0, 5, 1, 0);
    seg_load(0, 5, 2, 0);
    EXPECT_EQ(spinetest::g_loads[one] - before, from == ::getpid() ? 0 : 1) << from;
  }
  EXPECT_EQ(g_proc.terminate_request, 0);
}

// Trace control: the bits flip only while standard error goes to a file of
// the log directory; a name with a '/' is refused. Terminate, trace control
// and page requests count only when they come on the private channel: the
// same messages on the shared queue change nothing. A page is answered on
// the channel, and only to a process that runs this program.
TEST_F(EventsTest, RequestsCountOnlyOnThePrivateChannel) {
  const pid_t own = idle_child();
  const pid_t sleeper = idle_child(static_cast<uid_t>(-1), true);  // not an interpreter
  const std::string log_dir = sandbox_.kwe() + "/log/";
  auto debug = [](MessageSource from, int sub, int value, const char* name) {
    process_message m = message(MessageKind::kDebug, ::getpid());
    m.set_word(0, sub);
    m.set_word(1, value);
    std::strcpy(reinterpret_cast<char*>(m.data.data()) + 8, name);
    ev_handle_message(m, from);
    return static_cast<int>(g_trace_flags);
  };
  const MessageSource priv = MessageSource::kPrivate;
  EXPECT_EQ(debug(priv, 0, 1, ""), 0);  // not redirected: every bit cleared
  EXPECT_EQ(debug(MessageSource::kShared, 0, 1, "t.log"), 0);
  EXPECT_FALSE(std::filesystem::exists(log_dir + "t.log"));
  EXPECT_EQ(debug(priv, 1, 1, "../t.log"), 0);
  EXPECT_FALSE(std::filesystem::exists(sandbox_.kwe() + "/t.log"));
  // Names planted in the log directory: a pipe must not hold the open up,
  // a link must not be followed.
  ASSERT_EQ(::mkfifo((log_dir + "p.log").c_str(), 0600), 0);
  EXPECT_EQ(debug(priv, 0, 1, "p.log"), 0);
  std::filesystem::create_symlink(sandbox_.kwe() + "/linked.log", log_dir + "l.log");
  EXPECT_EQ(debug(priv, 0, 1, "l.log"), 0);
  EXPECT_FALSE(std::filesystem::exists(sandbox_.kwe() + "/linked.log"));
  EXPECT_EQ(debug(priv, 0, 1, "t.log"), kTraceMessages);
  EXPECT_EQ(debug(priv, 3, 1, "t.log"), kTraceMessages | kTraceSaks);
  std::fprintf(stderr, "to the trace file\n");
  EXPECT_EQ(debug(MessageSource::kShared, 3, 1, ""), kTraceMessages | kTraceSaks);  // refused
  EXPECT_EQ(debug(priv, 3, 1, ""), 0);  // restored: the bits go
  std::fprintf(stderr, "back on standard error\n");
  const std::string traced = testsupport::read_file(log_dir + "t.log");
  EXPECT_NE(traced.find("to the trace file\n"), std::string::npos);
  EXPECT_NE(traced.find(": Received msg type 15 from pid " + std::to_string(::getpid())), std::string::npos);
  EXPECT_NE(traced.find("refused msg type 15"), std::string::npos);
  EXPECT_EQ(traced.find("back on standard error"), std::string::npos);

  // Terminate: only from the channel.
  process_message end = message(MessageKind::kAbort, own);
  ev_handle_message(end);
  EXPECT_EQ(g_proc.terminate_request, 0);

  // Page requests: not from the shared queue, not for a process that is no
  // interpreter; on the channel, answered there.
  page().buf_r[0] = 0xC1;
  for (const auto& [from, requester] : {std::pair{MessageSource::kShared, own}, std::pair{priv, sleeper}}) {
    process_message ask = message(MessageKind::kAskUserPage, requester);
    ask.set_word(0, 4);
    ev_handle_message(ask, from);
    EXPECT_EQ(queued(), 0u);
    EXPECT_EQ(queued_privately(), 0u);
  }
  EXPECT_EQ(::kill(sleeper, 0), 0);
  process_message ask = message(MessageKind::kAskUserPage, own);
  ask.set_word(0, 4);
  ev_handle_message(ask, priv);
  EXPECT_EQ(queued(), 0u);
  const auto answers = take_all(own, channel_);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].second.kind, static_cast<int>(MessageKind::kReturnUserPage));
  EXPECT_EQ(answers[0].second.data[0], 0);
  EXPECT_EQ(answers[0].second.data[1], 0xC1);

  // A page answer on the shared queue is not taken for the one awaited.
  std::uint8_t destination[256] = {};
  ev_expect_page(destination, own);
  process_message forged = message(MessageKind::kReturnUserPage, own);
  forged.data[1] = 0xEE;
  ev_handle_message(forged);
  EXPECT_EQ(destination[0], 0);
  ev_handle_message(forged, priv);
  EXPECT_EQ(destination[0], 0xEE);
}

// -138 function 3: a peer answers with its page; a silent peer lets the
// request time out, and the request leaves the channel while another
// message there for that peer stays.
TEST_F(EventsTest, PageRequestsAnsweredAndTimedOut) {
  // The peer drains its messages like an interpreter between instructions.
  page().buf_r[10] = 0xD1;
  g_machine.user = 0x0102;
  const pid_t peer = testsupport::run_in_child([] {
    sigset_t usr1, none;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigprocmask(SIG_BLOCK, &usr1, &none);
    sigdelset(&none, SIGUSR1);
    for (;;) {
      while (g_broadcast_pending == 0) ::sigsuspend(&none);
      g_broadcast_pending = 0;
      ev_drain_queue();
    }
    return 0;
  });
  children_.push_back(peer);
  const pid_t silent = idle_child();
  set_entry(3, peer, 1);
  set_entry(4, silent, 1);
  page().buf_r[10] = 0;
  g_machine.user = 7;
  g_proc.msg_timeout_s = 30;  // a guard: the peer answers at once

  auto ask = [&](int status, int n2, int page_number, int n0 = 3) {
    std::memset(page().buf_z, 0, 256);
    page().status = static_cast<std::uint8_t>(status);
    page().n[0] = n0;
    page().n[1] = 6;  // parameter field ZP: the Z buffer
    page().n[2] = n2;
    page().n[5] = page_number;
    part()[6] = 0;
    part()[7] = 5;
    sys_userinfo();
    return static_cast<int>(page().status);
  };
  EXPECT_EQ(ask(255, 3, 4), 0);
  EXPECT_EQ(page().buf_z[10], 0xD1);  // the peer's R buffer
  EXPECT_EQ(ask(3, 0, 0, 49), 0);     // page 0, USER refreshed high byte first
  EXPECT_EQ(page().buf_z[56], 0x01);
  EXPECT_EQ(page().buf_z[57], 0x02);
  EXPECT_EQ(ask(255, 9, 4), 2);  // no such user

  process_message note = message(MessageKind::kDebug, ::getpid());
  std::strcpy(reinterpret_cast<char*>(note.data.data()) + 8, "STAYS");
  ASSERT_EQ(interp::data::user_channel_put(channel_, silent, note), 0);
  g_proc.msg_timeout_s = 1;
  EXPECT_EQ(ask(4, 0, 4), 3);
  const auto left = take_all(silent, channel_);
  ASSERT_EQ(left.size(), 1u);  // the other message, not the request
  EXPECT_EQ(left[0].second.kind, static_cast<int>(MessageKind::kDebug));
  EXPECT_EQ(queued(), 0u);
  EXPECT_EQ(queued_privately(), 0u);
}

TEST_F(EventsTest, UserTableEntriesAbortAndBroadcast) {
  const pid_t sleeper = idle_child(static_cast<uid_t>(-1), true);  // not an interpreter
  const pid_t same = idle_child(static_cast<uid_t>(-1), false, false);
  const pid_t gone = testsupport::run_in_child([] { return 0; });
  testsupport::wait_child(gone);
  set_entry(2, sleeper, 1, "sleepy", "pts/12");
  set_entry(3, gone, 1);
  set_entry(5, same, 1);
  set_entry(6, same, 2);

  // 74 and 75 through pointer slot RP (the R buffer).
  part()[2] = 0;
  part()[3] = 4;
  page().flag[0] = 2;
  page().n[0] = 75;
  page().n[1] = 2;
  sys_userinfo();
  ASSERT_EQ(page().status, 0);
  const std::uint8_t expected[] = {'s' | 0x80, 'l' | 0x80, 'e' | 0x80, 'e' | 0x80, 'p' | 0x80, 'y',
                                   'p' | 0x80, 't' | 0x80, 's' | 0x80, '/' | 0x80, '1' | 0x80, '2',
                                   0x01, 0x2E, 1};
  EXPECT_EQ(std::memcmp(page().buf_r, expected, sizeof expected), 0);
  EXPECT_EQ(page().n[0], sleeper);
  EXPECT_EQ(page().n[1], 42);
  EXPECT_EQ(page().n[2], 2);
  EXPECT_EQ(part()[2], 0);  // the slot is back at its page start
  page().n[0] = 74;
  page().n[1] = 4;
  sys_userinfo();
  EXPECT_EQ(page().status, 0);
  EXPECT_EQ(page().n[2], 5);  // the next entry in use
  page().n[0] = 75;
  page().n[1] = 4;
  sys_userinfo();
  EXPECT_EQ(page().status, 2);

  // Abort: only an interpreter of this user is signalled.
  struct Case {
    int user;
    int status;
  } cases[] = {{2, 1}, {3, 1}, {300, 1}, {5, 0}};
  for (const Case& c : cases) {
    page().n[0] = 0;
    page().n[1] = c.user;
    sys_userinfo();
    EXPECT_EQ(page().status, c.status) << c.user;
  }
  EXPECT_EQ(testsupport::wait_child(same), 128 + SIGUSR2);
  EXPECT_EQ(::kill(sleeper, 0), 0);

  // A broadcast to all skips the entry whose process is gone, the one whose
  // process is no interpreter, and entries of other kinds; no error.
  const pid_t listener = idle_child();
  set_entry(5, listener, 1);
  set_entry(6, listener, 2);
  const std::uint8_t text[] = {'H' | 0x80, 'I'};
  EXPECT_EQ(user_broadcast(255, text), 0);
  const auto got = take_all(listener);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_STREQ(reinterpret_cast<const char*>(got[0].second.data.data()), "HI");
  EXPECT_EQ(queued(), 0u);
  EXPECT_EQ(::kill(sleeper, 0), 0);
  EXPECT_EQ(log(), "");
  EXPECT_EQ(user_broadcast(3, text), -3);  // the one entry, gone
  EXPECT_EQ(user_broadcast(2, text), -3);  // no interpreter
  set_entry(6, 0, 0);
  EXPECT_EQ(user_broadcast(6, text), -3);  // not in use
  page().n[0] = 99;
  sys_userinfo();
  EXPECT_EQ(page().status, 1);  // no such function
}

// A message that cannot be sent is run-time error 32 (no queue).
TEST_F(EventsTest, SendFailureIsARunTimeError) {
  set_entry(2, idle_child(), 1);
  ASSERT_EQ(::msgctl(qid_, IPC_RMID, nullptr), 0);
  const std::uint8_t text[] = {'X'};
  EXPECT_FALSE(guarded([&] { (void)user_broadcast(2, text); }));
  EXPECT_EQ(last_error(), "Error accessing kwe message queue");
}

// Host broadcasts off and on through the broadcast-control command; while
// they are off, broadcast texts are dropped. A terminal slot without a
// utmp record runs no command when switching off.
TEST_F(EventsTest, HostBroadcastControl) {
  ::setenv("KWE_SLOT", "999", 1);
  const std::string args = sandbox_.kwe() + "/log/hushcast.args";
  process_message note = message(MessageKind::kBroadcast, 1);
  std::strcpy(reinterpret_cast<char*>(note.data.data()), "TEXT");

  EXPECT_EQ(bc_control(0), 0);
  EXPECT_EQ(testsupport::read_file(args), "");
  ev_handle_message(note);
  EXPECT_EQ(broadcast_queue_count(), 0);  // off

  ::setenv("HUSHCAST_EXIT", "3", 1);
  EXPECT_EQ(bc_control(1), 3);  // failed: still off
  ev_handle_message(note);
  EXPECT_EQ(broadcast_queue_count(), 0);
  ::unsetenv("HUSHCAST_EXIT");
  EXPECT_EQ(bc_control(1), 0);
  EXPECT_EQ(testsupport::read_file(args), "-s999 -d\n-s999 -d\n");
  ev_handle_message(note);
  EXPECT_EQ(broadcast_queue_count(), 1);  // on again
  EXPECT_EQ(bc_control(1), 0);            // already on: no command
  EXPECT_EQ(testsupport::read_file(args), "-s999 -d\n-s999 -d\n");
  ::unsetenv("KWE_SLOT");
}

}  // namespace
