// A terminal of another process attached to the IL monitor: the checks
// of the terminal and the requester in the process (each refusal answered
// with SIGUSR2, a detach with SIGUSR1), and a running interpreter attached
// and detached through the remote-control sender.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "interp/core/runtime.h"
#include "interp/data/user_channel.h"
#include "interp/term/omt_screen.h"
#include "interp/term/ports.h"
#include "tests/interp/monitor/monitor_fixture.h"
#include "tests/support/mokal_run_fixture.h"
#include "tests/support/poll.h"
#include "tests/support/pty_program.h"
#include "tests/support/tallyd_server.h"
#include "vurn/format/usernum_format.h"

namespace {

using namespace interp::core;
using namespace interp::monitor;
using interp::term::OmtScreen;
using interp::term::port_same_fd;

constexpr uid_t kOtherUid = 65534;

std::string wire(const std::string& text) {
  std::string w = text;
  for (char& c : w) c = static_cast<char>(c | 0x80);
  return w;
}

// A pseudo-terminal for another session; its master side read into a t630
// screen model.
class OtherTerminal {
 public:
  OtherTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    name_ = ::ptsname(master_);
    slave_ = ::open(name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    screen_.active = true;
  }
  ~OtherTerminal() { hang_up(); }
  OtherTerminal(const OtherTerminal&) = delete;
  OtherTerminal& operator=(const OtherTerminal&) = delete;

  // The terminal goes away: both sides closed, as when its window closes.
  void hang_up() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
    slave_ = master_ = -1;
  }

  bool ok() const { return slave_ >= 0; }
  const std::string& name() const { return name_; }
  int slave() const { return slave_; }
  // Takes what arrived without waiting.
  void drain() {
    for (;;) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 0) != 1 || (p.revents & POLLIN) == 0) return;
      char chunk[4096];
      const ssize_t n = ::read(master_, chunk, sizeof chunk);
      if (n <= 0) return;
      bytes_.append(chunk, static_cast<std::size_t>(n));
      screen_.feed(std::string_view(chunk, static_cast<std::size_t>(n)));
    }
  }
  bool wait_screen(const std::function<bool(const OmtScreen&)>& done) {
    return testsupport::poll_until([&] {
      drain();
      return done(screen_);
    });
  }
  void type(const std::string& keys) {
    for (char c : keys) {
      (void)::write(master_, &c, 1);
      testsupport::sleep_ms(20);
    }
  }
  const std::string& bytes() const { return bytes_; }
  const OmtScreen& screen() const { return screen_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string name_;
  std::string bytes_;
  OmtScreen screen_;
};

// ---- in the process ----

// A process that asks for the attach: it runs as uid and waits to be
// signalled; its exit status then tells which signal came (128 + signal).
struct Requester {
  pid_t pid = -1;
  explicit Requester(uid_t uid) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid = testsupport::run_in_child([&] {
      ::close(ready[0]);
      if (uid != 0 && ::setresuid(uid, uid, uid) != 0) return 99;
      (void)::write(ready[1], "r", 1);
      for (;;) ::pause();
    });
    ::close(ready[1]);
    char c;
    (void)::read(ready[0], &c, 1);
    ::close(ready[0]);
  }
  // The signal that ended it: SIGUSR1, SIGUSR2.
  int answer() { return testsupport::wait_child(pid) - 128; }
  ~Requester() {
    if (pid > 0 && ::kill(pid, SIGKILL) == 0) (void)testsupport::wait_child(pid);
  }
};

class AttachTest : public monitortest::MonitorTest {
 protected:
  void SetUp() override {
    MonitorTest::SetUp();
    for (int p = 0; p < interp::term::kPortCount; ++p) interp::term::port_init(p, p % 2);
    g_settings.monitor_enable = false;
  }
  void TearDown() override {
    interp::monitor::ilmon_detach();
    MonitorTest::TearDown();
  }
  static bool attached() { return !port_same_fd(1, 5) && g_monitor_attached; }
};

TEST_F(AttachTest, RefusedTerminalsAnswerUsr2AndChangeNothing) {
  OtherTerminal tty;
  ASSERT_TRUE(tty.ok());
  const std::string file = sandbox_.path("plain");
  ASSERT_TRUE(testsupport::write_file(file, "x"));
  const std::string link = sandbox_.path("link");
  ASSERT_EQ(::symlink(tty.name().c_str(), link.c_str()), 0);
  struct Case {
    const char* what;
    std::string path;
    uid_t requester;
  } cases[] = {
      {"no such path", sandbox_.path("none"), 0},
      {"a regular file", file, 0},
      {"a symbolic link to a terminal", link, 0},
      {"no path", "", 0},
      {"another user's terminal", tty.name(), kOtherUid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.requester != 0 && ::geteuid() != 0) continue;  // needs a second user
    Requester r(c.requester);
    ilmon_attach(r.pid, c.path.c_str());
    EXPECT_EQ(r.answer(), SIGUSR2);
    EXPECT_FALSE(attached());
    EXPECT_EQ(g_ilmon_loaded, 0);
    EXPECT_FALSE(g_settings.monitor_enable);
  }
  // A requester that is gone gets nothing, and nothing changes.
  const pid_t gone = testsupport::run_in_child([] { return 0; });
  (void)testsupport::wait_child(gone);
  ilmon_attach(gone, tty.name().c_str());
  EXPECT_FALSE(attached());
  EXPECT_EQ(g_ilmon_loaded, 0);
}

TEST_F(AttachTest, AttachedTerminalIsTheMonitorsUntilTheDetach) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a second user";
  OtherTerminal tty;
  ASSERT_TRUE(tty.ok());
  struct Case {
    const char* what;
    uid_t owner;      // of the terminal
    uid_t requester;
  } cases[] = {
      {"the requester's own terminal", kOtherUid, kOtherUid},
      {"root may name any terminal", kOtherUid, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(::fchown(tty.slave(), c.owner, static_cast<gid_t>(-1)), 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(tty.slave(), &before), 0);
    Requester r(c.requester);
    ilmon_attach(r.pid, tty.name().c_str());
    ASSERT_TRUE(attached());
    EXPECT_EQ(g_ilmon_loaded, 1);
    EXPECT_EQ(g_ilmon.run_mode, ILMON_STOP) << "stops before the next instruction";
    EXPECT_TRUE(g_settings.monitor_enable);
    // A second request while one terminal is attached is refused.
    Requester second(c.requester);
    ilmon_attach(second.pid, tty.name().c_str());
    EXPECT_EQ(second.answer(), SIGUSR2);
    interp::monitor::ilmon_detach();
    EXPECT_EQ(r.answer(), SIGUSR1);
    EXPECT_FALSE(attached());
    termios after{};
    ASSERT_EQ(::tcgetattr(tty.slave(), &after), 0);
    EXPECT_TRUE(testsupport::same_modes(before, after));
    tty.drain();
    EXPECT_NE(tty.bytes().find(wire("\x1bK")), std::string::npos)
        << "the attached terminal cleared";
    reset_monitor();
    g_settings.monitor_enable = false;
  }
}

// ---- a running interpreter and the sender ----

constexpr const char* kWaiter = R"(
.library WAIT 26
.program 203 WAIT
        5
        0
        CURSOR AT
loop:   DISPLAY LIT "x"
        FIELD 1 #100
        DELAY
        GO TO loop
)";

// The sender, started as uid; its standard output read line by line.
class Sender {
 public:
  Sender(const std::vector<std::string>& args, uid_t uid = 0) {
    int out[2];
    if (::pipe(out) != 0) return;
    const std::string path = std::string(MOKAL_BINARY_DIR) + "/tests/support/monitor_sender";
    pid_ = testsupport::run_in_child([&] {
      ::dup2(out[1], 1);
      ::close(out[0]);
      if (uid != 0 && ::setresuid(uid, uid, uid) != 0) return 99;
      std::vector<char*> argv{const_cast<char*>("monitor_sender")};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(path.c_str(), argv.data());
      return 127;
    });
    ::close(out[1]);
    out_ = out[0];
  }
  ~Sender() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      (void)testsupport::wait_child(pid_);
    }
    if (out_ >= 0) ::close(out_);
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  // Waits until a line equal to text has come.
  bool wait_line(const std::string& text) {
    return testsupport::poll_until([&] {
      read_some();
      return text_.find(text + "\n") != std::string::npos;
    });
  }
  const std::string& text() {
    read_some();
    return text_;
  }

 private:
  void read_some() {
    pollfd p{out_, POLLIN, 0};
    while (::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0) {
      char chunk[256];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return;
      text_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  pid_t pid_ = -1;
  int out_ = -1;
  std::string text_;
};

class AttachRunTest : public testsupport::MokalRunTest {
 protected:
  void SetUp() override {
    MokalRunTest::SetUp();
    store(kWaiter);
  }

  // Starts the waiting program on its pty and waits for its first x.
  bool start(testsupport::PtyProgram& p) {
    testsupport::PtyOptions options;
    options.stdout_on_pty = true;
    options.screen_model = true;
    options.env = {{"TERM", "t630"}};
    options.unset_env = {"KWE_SERVER", "OMT_TERM"};
    if (!p.start({std::string(MOKAL_BINARY_DIR) + "/interp/mokal", "-l", "WAIT", "-P", "X"}, options)) return false;
    return wait_more_x(p, 1);
  }

  static std::size_t xs(const testsupport::PtyProgram& p) { return p.screen().row_text(5).size(); }
  // Waits until n more x's have been shown: the program runs.
  static bool wait_more_x(testsupport::PtyProgram& p, std::size_t n) {
    const std::size_t from = xs(p);
    return p.wait_screen([&](const OmtScreen&) { return xs(p) >= from + n; });
  }
  static bool stopped_on(OtherTerminal& tty) {
    return tty.wait_screen([](const OmtScreen& s) {
      return s.row_text(0).find("break") != std::string::npos && s.row_text(0).find("Command:") != std::string::npos;
    });
  }
};

TEST_F(AttachRunTest, AttachStopsTheProgramAndUUnloads) {
  testsupport::PtyProgram p;
  ASSERT_TRUE(start(p));
  OtherTerminal tty;
  ASSERT_TRUE(tty.ok());
  Sender sender({"attach", std::to_string(p.pid()), tty.name()});
  ASSERT_TRUE(sender.wait_line("sent"));
  ASSERT_TRUE(stopped_on(tty)) << tty.screen().dump_text();
  EXPECT_NE(tty.screen().row_text(0).find("LIB: 26 PROG: 203"), std::string::npos);
  EXPECT_EQ(p.terminal().find("Command:"), std::string::npos);
  EXPECT_EQ(p.terminal().find(wire("Command:")), std::string::npos)
      << "nothing of the monitor on the program's terminal";
  tty.type("U\r");
  ASSERT_TRUE(sender.wait_line("USR1")) << sender.text();
  EXPECT_TRUE(tty.wait_screen([](const OmtScreen& s) { return s.row_text(0).empty(); })) << "cleared";
  EXPECT_TRUE(wait_more_x(p, 2)) << "the program runs on";
  p.signal(SIGTERM);
  (void)p.wait_exit();
}

// A detach message while the monitor is stopped on the attached terminal
// ends the stop; shutdown while attached detaches too.
TEST_F(AttachRunTest, DetachMessageAndShutdownAnswerUsr1) {
  testsupport::PtyProgram p;
  ASSERT_TRUE(start(p));
  {
    OtherTerminal tty;
    Sender sender({"attach", std::to_string(p.pid()), tty.name()});
    ASSERT_TRUE(stopped_on(tty));
    Sender detach({"detach", std::to_string(p.pid())});
    ASSERT_TRUE(sender.wait_line("USR1")) << sender.text();
    EXPECT_TRUE(wait_more_x(p, 2)) << "the program runs on";
  }
  OtherTerminal tty;
  Sender sender({"attach", std::to_string(p.pid()), tty.name()});
  ASSERT_TRUE(stopped_on(tty));
  tty.type("\x1b");  // runs on with the terminal still attached
  EXPECT_TRUE(wait_more_x(p, 1));
  p.signal(SIGTERM);
  (void)p.wait_exit();
  EXPECT_TRUE(sender.wait_line("USR1")) << sender.text();
}

// The attached terminal goes away while the monitor is stopped on it: the
// monitor lets it go as a detach would (the requester is answered) and
// the program runs on, with no terminal error.
TEST_F(AttachRunTest, ALostMonitorTerminalDetachesAndTheProgramRunsOn) {
  testsupport::PtyProgram p;
  ASSERT_TRUE(start(p));
  OtherTerminal tty;
  ASSERT_TRUE(tty.ok());
  Sender sender({"attach", std::to_string(p.pid()), tty.name()});
  ASSERT_TRUE(stopped_on(tty)) << tty.screen().dump_text();
  const std::size_t logged = log().size();
  tty.hang_up();
  EXPECT_TRUE(sender.wait_line("USR1")) << sender.text();
  EXPECT_TRUE(wait_more_x(p, 2)) << "the program runs on";
  EXPECT_EQ(log().substr(logged), "");
  // Detached: a new terminal can be attached.
  OtherTerminal again;
  Sender second({"attach", std::to_string(p.pid()), again.name()});
  EXPECT_TRUE(stopped_on(again)) << again.screen().dump_text();
  again.type("U\r");
  EXPECT_TRUE(wait_more_x(p, 1));
  p.signal(SIGTERM);
  (void)p.wait_exit();
}

// Requests the interpreter must not act on: from a process of another
// user, and naming a requester that is gone.
TEST_F(AttachRunTest, RefusedSendersLeaveTheProgramRunning) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a second user";
  testsupport::PtyProgram p;
  ASSERT_TRUE(start(p));
  const pid_t gone = testsupport::run_in_child([] { return 0; });
  (void)testsupport::wait_child(gone);
  const int queue = ::msgget(vurn::kUsernumQueueKey, 0);
  ASSERT_GE(queue, 0);
  struct Case {
    const char* what;
    std::vector<std::string> extra;
    uid_t uid;
  } cases[] = {
      {"a sender of another user", {}, kOtherUid},
      {"a requester that is gone", {"--sender", std::to_string(gone)}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OtherTerminal tty;
    std::vector<std::string> args{"attach", std::to_string(p.pid()), tty.name()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Sender sender(args, c.uid);
    ASSERT_TRUE(sender.wait_line("sent"));
    // Another user cannot signal the interpreter: the message is taken at
    // its next drain, which this signal starts.
    p.signal(SIGUSR1);
    // Both places a request can wait are emptied: the shared queue and the
    // private channel of the interpreter's user.
    const int channel = interp::data::user_channel_of(::getuid());
    const auto empty = [](int q) {
      msqid_ds st{};
      return q < 0 || (::msgctl(q, IPC_STAT, &st) == 0 && st.msg_qnum == 0);
    };
    ASSERT_TRUE(testsupport::poll_until([&] { return empty(queue) && empty(channel); }));
    EXPECT_TRUE(wait_more_x(p, 2)) << "the program runs on";
    tty.drain();
    EXPECT_EQ(tty.bytes(), "");
    EXPECT_EQ(sender.text(), "sent\n");
  }
  p.signal(SIGTERM);
  (void)p.wait_exit();
}

}  // namespace
