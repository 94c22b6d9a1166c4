// Two interpreters exchanging process messages through the real server: a
// broadcast shown on the other's status line, a terminate, a page request
// answered and one timed out, and the purge of a running program; and what a
// second user of the group can do with forged messages: nothing.
#include <signal.h>
#include <sys/syscall.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "interp/data/user_channel.h"
#include "tests/support/ipc_probe.h"
#include "tests/support/mokal_run_fixture.h"
#include "tests/support/pty_program.h"
#include "vurn/format/usernum_format.h"

namespace {

using vurn::process_message;

// The bytes of text as a terminal port gets them: bit 7 on every byte.
std::string wire(const std::string& text) {
  std::string w = text;
  for (char& c : w) c = static_cast<char>(c | 0x80);
  return w;
}

// Whether process pid waits in a read of descriptor 0, as the host shows
// its current system call; polled with a generous limit.
bool await_key_read(int pid) {
  for (int i = 0; i < 6000; ++i) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    std::string fd;
    if (in >> number >> fd && number == SYS_read && fd == "0x0") return true;
    testsupport::sleep_ms(10);
  }
  return false;
}

// Whether process pid runs (is there and has not ended).
bool running(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_field, name, state;
  return static_cast<bool>(in >> pid_field >> name >> state) && state != "Z";
}

class MessagesRunTest : public testsupport::MokalRunTest {
 protected:
  void SetUp() override {
    MokalRunTest::SetUp();
    store(R"(
.library DEMO 1
.program 20 WAITER
        STR= R, "MARKER"
loop:   10
        DELAY
        GO TO loop
.library ASK 2
.program 203 ASKER
        SYSVAR USER     ; G0 := USER: the G registers are ours
        0
        G[]=
        INIT ZP
        N               ; N0: the user asked comes with -N
        N2=
        FIELD 2 #3
        N=
        FIELD 2 #6      ; answer into ZP's place: the Z buffer
        N1=
        FIELD 2 #4      ; page 4: the R buffer
        N5=
        FIELD 1 #255
        LET STATUS
        FIELD 2 #-138
        GOSUB
        SYSVAR STATUS
        5
        G[]=
        INIT ZP
        IFS = Z, "MARKER" same
        ESC
same:   FIELD 4 #1
        6
        G[]=
        ESC
.library SEND 3
.program 203 SENDER
        STR= Z, "HELLO A"
        FIELD 1 #254
        LET STATUS
        FIELD 2 #255
        N=
        FIELD 1 #-35
        GOSUB
        ESC
.library ABORT 5
.program 203 ABORTER
        ZERO            ; N0 := 0: abort, N1 = 255: every user
        FIELD 2 #255
        N1=
        FIELD 2 #-138
        GOSUB
wait:   10
        DELAY
        GO TO wait
.library PURGE 4
.program 203 PURGER
        FIELD 2 #1
        N=
        FIELD 2 #20
        N1=
        FIELD 1 #-28
        GOSUB
        ESC
)");
  }

  // Starts the waiting program on a terminal of its own; its user number.
  int start_waiter(testsupport::PtyProgram& a, const char* terminal = "t630") {
    testsupport::PtyOptions options;
    options.unset_env = {"KWE_SERVER", "OMT_TERM", "OMT_STATUSTYPE"};
    options.env = {{"TERM", terminal}, {"KWE_BMDELAY", "0"}};
    if (std::strncmp(terminal, "mk-", 3) == 0) options.env.emplace_back("OMT_TERMINFO", OMT_TEST_TERMINFO);
    if (std::strcmp(terminal, "mk-25") == 0) options.rows = 25;  // the window agrees with the entry
    EXPECT_TRUE(a.start({std::string(MOKAL_BINARY_DIR) + "/interp/mokal", "-l", "DEMO", "-p", "20"}, options));
    for (int i = 0; i < 6000; ++i) {
      const int user = user_of_kind(1);
      if (user >= 0) return user;
      testsupport::sleep_ms(10);
    }
    return -1;
  }

  static std::vector<std::uint8_t> table() { return testsupport::shm_bytes(vurn::kUserTableKey); }

  // The first user number in use of kind 1, -1 none.
  static int user_of_kind(int kind) {
    const std::vector<std::uint8_t> t = table();
    if (t.size() < vurn::kUserEntriesOffset) return -1;
    for (std::size_t at = vurn::kUserEntriesOffset, n = 0; at + 44 <= t.size(); at += 44, ++n)
      if (t[at + 16] == kind) return static_cast<int>(n);
    return -1;
  }

  static int pid_of(int user) {
    const std::vector<std::uint8_t> t = table();
    return vurn::get_le32(t.data() + vurn::kUserEntriesOffset + 44 * user + 12);
  }

  static int g(int i) {
    const std::vector<std::uint8_t> t = table();
    return static_cast<std::int16_t>(t[2 * i] | t[2 * i + 1] << 8);
  }

  // Runs program 203 of a library in a second interpreter to its end (-P:
  // its ESC ends the run).
  int run_other(const std::string& library, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"-s", "-l", library, "-P", "X"};
    args.insert(args.end(), extra.begin(), extra.end());
    return testsupport::wait_child(start_mokal(args), 60000);
  }

  unsigned long queued() { return testsupport::find_ipc("msg", vurn::kUsernumQueueKey)->count; }

  // A message of kind on the shared queue for pid, naming sender.
  static int put_shared(int pid, vurn::MessageKind kind, int sender, const process_message& with = {}) {
    process_message m = with;
    m.kind = static_cast<std::int32_t>(kind);
    m.sender_pid = sender;
    vurn::QueueMessage raw;
    raw.mtype = pid;
    m.encode(raw.payload);
    const int qid = ::msgget(vurn::kUsernumQueueKey, 0);
    return qid < 0 ? -1 : ::msgsnd(qid, &raw, vurn::kMessageSize, IPC_NOWAIT);
  }

  // A terminate message for pid on the private channel of its user (this
  // test's: the interpreters run as the test's user).
  static void terminate(int pid) {
    process_message m;
    m.kind = static_cast<std::int32_t>(vurn::MessageKind::kAbort);
    const int channel = interp::data::user_channel_of(::getuid());
    ASSERT_GE(channel, 0);
    ASSERT_EQ(interp::data::user_channel_put(channel, pid, m), 0);
    ::kill(pid, SIGUSR1);
  }
};

TEST_F(MessagesRunTest, BroadcastOnTheStatusLineThenTerminate) {
  testsupport::PtyProgram a;
  const int user = start_waiter(a);
  ASSERT_GE(user, 0);
  ASSERT_EQ(run_other("SEND"), 0) << testsupport::read_file(mokal_out());
  const std::string shown = "\x87\x87\x87\x9b\xe4" + wire("HELLO A") + "\x9d\x9b\xe2";
  const std::string reset = "\x9b\xe3";
  ASSERT_TRUE(a.wait_for(shown)) << a.out();
  ASSERT_TRUE(await_key_read(pid_of(user)));  // keys typed before now are dropped
  a.type("\r");
  ASSERT_TRUE(a.wait_for(shown + reset)) << a.out();

  // Keys typed before the next text appears do not take it away: it stays
  // until RETURN.
  a.type("ab\r");
  a.pause(100);
  ASSERT_EQ(run_other("SEND"), 0) << testsupport::read_file(mokal_out());
  const std::size_t first = a.out().find(shown + reset) + shown.size() + reset.size();
  for (int i = 0; i < 3000 && a.out().find(shown, first) == std::string::npos; ++i) a.pause(10);
  const std::size_t second = a.out().find(shown, first);
  ASSERT_NE(second, std::string::npos) << a.out();
  ASSERT_TRUE(await_key_read(pid_of(user)));
  a.pause(300);
  EXPECT_EQ(a.out().find(reset, second), std::string::npos);
  a.type("\r");
  EXPECT_TRUE(a.wait_for(shown + reset, 30000));
  for (int i = 0; i < 3000 && a.out().find(reset, second) == std::string::npos; ++i) a.pause(10);
  EXPECT_NE(a.out().find(reset, second), std::string::npos) << a.out();

  // A terminate message (no interpreter sends one) on the private channel of
  // the interpreter's user: exit status 7.
  terminate(pid_of(user));
  EXPECT_EQ(a.wait_exit(), 7);
  EXPECT_EQ(log(), "");
}

// Through the terminal adapter a broadcast goes to the adapter's status
// line, drawn with the terminal's own strings (private terminfo entries);
// RETURN blanks it again. A terminal without a status line gets nothing.
TEST_F(MessagesRunTest, BroadcastOnTheAdaptersStatusLine) {
  struct Case {
    const char* terminal;
    std::string shown;    // "" when the text is dropped
    std::string blanked;
  };
  const std::vector<Case> cases = {
      {"mk-hs", "\x1b]2; HELLO A" + std::string(33, ' ') + "\a", "\x1b]2;" + std::string(41, ' ') + "\a"},
      {"mk-25", "\x1b[25;2H\x1b[m\x1b[7mHELLO A" + std::string(71, ' ') + "\x1b[m",
       "\x1b[25;2H\x1b[m" + std::string(78, ' ') + "\x1b[m"},
      {"mk-test", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.terminal);
    testsupport::PtyProgram a;
    const int user = start_waiter(a, c.terminal);
    ASSERT_GE(user, 0);
    ASSERT_EQ(run_other("SEND"), 0) << testsupport::read_file(mokal_out());
    if (c.shown.empty()) {
      // Taken off the queue and dropped: no bell, no text.
      for (int i = 0; i < 6000 && queued() != 0; ++i) testsupport::sleep_ms(10);
      EXPECT_EQ(queued(), 0u);
      a.pause(300);
      EXPECT_EQ(a.out().find('\a'), std::string::npos) << a.out();
      EXPECT_EQ(a.out().find("HELLO"), std::string::npos) << a.out();
    } else {
      ASSERT_TRUE(a.wait_for(c.shown)) << a.out();
      EXPECT_EQ(a.out().find("\x1b" "d"), std::string::npos);  // no t630 bytes leak through
      ASSERT_TRUE(await_key_read(pid_of(user)));
      a.type("\r");
      const std::size_t after = a.out().find(c.shown) + c.shown.size();
      ASSERT_TRUE(a.wait_until([&] { return a.out().find(c.blanked, after) != std::string::npos; })) << a.out();
    }
    a.signal(SIGTERM);
    a.wait_exit();
  }
}

TEST_F(MessagesRunTest, PageRequestAnsweredTimedOutAndPurge) {
  testsupport::PtyProgram a;
  const int user = start_waiter(a);
  ASSERT_GE(user, 0);
  const std::vector<std::string> ask{"-N", std::to_string(user)};
  ASSERT_EQ(run_other("ASK", ask), 0) << testsupport::read_file(mokal_out());
  EXPECT_EQ(g(5), 0);  // answered
  EXPECT_EQ(g(6), 1);  // with the other's R buffer

  // A stopped interpreter cannot answer: STATUS 3 after the time-out, and
  // its request is not left on the queue.
  a.signal(SIGSTOP);
  ::setenv("KWE_MSGTIMOUT", "1", 1);
  ASSERT_EQ(run_other("ASK", ask), 0) << testsupport::read_file(mokal_out());
  ::unsetenv("KWE_MSGTIMOUT");
  EXPECT_EQ(g(5), 3);
  EXPECT_EQ(queued(), 0u);
  a.signal(SIGCONT);

  // Purging the program it runs ends the other interpreter (exit status 7).
  ASSERT_EQ(run_other("PURGE"), 0) << testsupport::read_file(mokal_out());
  EXPECT_EQ(a.wait_exit(), 7);
  EXPECT_EQ(log(), "");
}

// Aborting every user ends the other interpreter and the sender too.
TEST_F(MessagesRunTest, AbortOfEveryUserEndsTheSenderToo) {
  testsupport::PtyProgram a;
  ASSERT_GE(start_waiter(a), 0);
  EXPECT_EQ(run_other("ABORT"), 7) << testsupport::read_file(mokal_out());
  EXPECT_EQ(a.wait_exit(), 7);
}

// A second user of the group forges messages for an interpreter of the
// test's user (root): on the shared queue they name any sender it likes, the
// private channel of root refuses it. The interpreter neither ends, nor
// turns a trace on, nor answers a page request (whose answer would carry
// its memory), nor signals the process the request names (a root process
// that is no interpreter and dies of SIGUSR1).
TEST_F(MessagesRunTest, ASecondUserReachesNothingWithForgedMessages) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a process as a second user";
  constexpr uid_t kOtherUser = 61054;  // keeps group 0: the queue and the table are 0660
  testsupport::PtyProgram a;
  const int user = start_waiter(a);
  ASSERT_GE(user, 0);
  const int victim = pid_of(user);
  const pid_t bystander = testsupport::run_in_child([] {
    ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
    return 127;
  });
  struct Reap {
    pid_t pid;
    ~Reap() {
      ::kill(pid, SIGKILL);
      testsupport::wait_child(pid);
    }
  } reap{bystander};

  // What the second user does: 0 when every forged message went on the
  // shared queue and the private channel of root let nothing in or out.
  const pid_t forger = testsupport::run_in_child([&] {
    if (::setuid(kOtherUser) != 0) return 9;
    process_message page_request;
    page_request.set_word(0, 4);  // the R buffer, where a typed password would be
    if (put_shared(victim, vurn::MessageKind::kAskUserPage, bystander, page_request) != 0) return 1;
    if (put_shared(victim, vurn::MessageKind::kAskUserPage, victim, page_request) != 0) return 2;
    process_message trace_on;
    trace_on.set_word(0, 0);
    trace_on.set_word(1, 1);
    std::strcpy(reinterpret_cast<char*>(trace_on.data.data()) + 8, "forged.log");
    if (put_shared(victim, vurn::MessageKind::kDebug, victim, trace_on) != 0) return 3;
    if (put_shared(victim, vurn::MessageKind::kAbort, victim) != 0) return 4;
    const int channel = ::msgget(interp::data::user_channel_key(0), 0);
    if (channel >= 0) {
      process_message m;
      m.kind = static_cast<std::int32_t>(vurn::MessageKind::kAbort);
      if (interp::data::user_channel_put(channel, victim, m) == 0 || errno != EACCES) return 5;
      if (interp::data::user_channel_take(channel, bystander, &m) != -1 || errno != EACCES) return 6;
    } else if (errno != EACCES && errno != ENOENT) {
      return 7;
    }
    return 0;
  });
  ASSERT_EQ(testsupport::wait_child(forger), 0);

  // The victim drains when a message of its own user comes: a broadcast,
  // queued behind the forged messages, is shown only once they are handled.
  ::kill(victim, SIGUSR1);
  ASSERT_EQ(run_other("SEND"), 0) << testsupport::read_file(mokal_out());
  ASSERT_TRUE(a.wait_for(wire("HELLO A"))) << a.out();
  EXPECT_TRUE(running(victim)) << "the session was ended";
  EXPECT_EQ(::waitpid(bystander, nullptr, WNOHANG), 0) << "the bystander got a signal";
  EXPECT_FALSE(std::filesystem::exists(sandbox_.kwe() + "/log/forged.log")) << "a trace was turned on";
  EXPECT_EQ(queued(), 0u);  // no answer for anyone on the shared queue
  const auto channel = testsupport::find_ipc("msg", interp::data::user_channel_key(0));
  EXPECT_TRUE(channel.has_value());
  if (channel.has_value()) {
    EXPECT_EQ(channel->count, 0u);  // nor on the channel
    EXPECT_EQ(channel->mode, 0600u);
  }

  // The session goes on; ended by SIGTERM it exits 0, not with the 7 of a
  // terminate request.
  ASSERT_TRUE(await_key_read(victim));
  a.type("\r");
  a.signal(SIGTERM);
  EXPECT_EQ(a.wait_exit(), 0) << "a forged terminate was obeyed";
}

}  // namespace
