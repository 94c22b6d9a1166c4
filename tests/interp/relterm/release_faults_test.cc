// RELEASE TERMINAL when one side fails after the fork. The child's host
// calls are failed or killed through its own arming (counted from the
// fork), the terminal process's through the usual one; whichever process
// is hit, the other one must finish or end cleanly, and a new hand-over
// must find nothing left behind: no lock, no user number still taken.
//
// This process adopts the detached child (a subreaper) so that it can wait
// for it, and waits for every process a run left before it looks.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "interp/comm/comm_admin.h"
#include "tests/interp/comm/comm_fixture.h"
#include "tests/interp/relterm/release_fixture.h"
#include "tests/support/crash_points.h"
#include "tests/support/data_tree.h"
#include "tests/support/lock_probe.h"
#include "tests/support/mokal_run_fixture.h"
#include "tests/support/poll.h"
#include "tests/support/sandbox.h"
#include "vurn/text/txtchan.h"

namespace {

using reltermtest::plain;
using testsupport::read_file;

// No step of a run waits for anything that takes long: a run not over by
// then hangs.
constexpr auto kRunLimit = std::chrono::seconds(30);

// IL lines: -4 (hook servers) with F0 = f0, on the server named in A when
// a name is given.
std::string hook(int f0, const std::string& name = "") {
  return (name.empty() ? "" : "        STR= A \"" + name + "\"\n") + "        " + std::to_string(f0) +
         "\n        LET F\n        FIELD 1 #-4\n        GOSUB\n";
}

// DISPLAY of `label` and a system variable.
std::string show(const std::string& label, const std::string& var) {
  return "        DISPLAY LIT \"" + label + "\"\n        SYSVAR " + var + "\n        DISPLAY FMT 0 3.0\n";
}

// A program that holds one of everything the hand-over moves or leaves:
// the hook server "demand" open, the text files NOTE and NOTE2 open for
// writing (write locks), the data file CUST open, a sort set up with one tag in its
// work file. With ESC = 3 both processes go on after the statement and
// show "went on". At the failure label (with `use_after`) it calls the
// server with STATUS in N1 (the server's log shows it), uses its text and
// data file again and calls the server once more, with N1 9 when all went
// well (99 when not), then waits to be stopped: the server's log is what
// the test reads while it runs, since its screen output waits in its
// buffer.
std::string program(bool use_after) {
  std::string text =
      ".library RTF 16\n.program 203 X\n" + hook(0, "demand") +
      "        STR= KEY \"DOCS\"\n        0\n        LET VOL\n        OPENSCOM OPEN TEXT AREA bad\n"
      "        STR= KEY \"NOTE\"\n        0\n        LET STATUS\n        5\n        OPENSCOM CREATE bad\n"
      "        STR= KEY \"NOTE2\"\n        0\n        LET STATUS\n        6\n        OPENSCOM CREATE bad\n"
      "        STR= KEY \"CUST\"\n        3\n        OPENDCOM OPEN DATA ON 0 bad\n"
      "        40\n        FIELD 2 #-63\n        GOSUB\n"
      "        1\n        REC=\n        STR= A \"TAGA\"\n        4\n        SORT A\n"
      "        FIELD 1 #3\n        LET ESC\n"
      "        RELEASE TERMINAL fail\n"
      "        DISPLAY LIT \"went on\"\n        ESC\n"
      "fail:   NOP\n";
  if (!use_after)
    return text + show("S=", "STATUS") + "        ESC\nbad:    DISPLAY LIT \"bad\"\n        ESC\n";
  return text + "        SYSVAR STATUS\n        N1=\n" + hook(1) +
         "        STR= R \"after\"\n        FIELD 8 #0x8D\n        LET TERM\n        5\n"
         "        TFCOMMAND WRITE RP bad\n"
         "        STR= KEY \"R1\"\n        REC=0\n        3\n        READ KEY bad\n"
         "        9\n        N1=\n" + hook(1) +
         "spin:   GO TO spin\n"
         "bad:    FIELD 1 #99\n        N1=\n" + hook(1) + "        GO TO spin\n";
}

class ReleaseFaultsTest : public testsupport::MokalRunTest {
 protected:
  void SetUp() override {
    // Two entries: a hand-over gets its second user number only where the
    // server finds a dead holder's entry and frees it.
    ::setenv("KWE_MAXUSERS", "2", 1);
    MokalRunTest::SetUp();
    ::setenv("KWE_BACKGROUND", background().c_str(), 1);
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // What earlier tests of this process left to be reaped is not ours.
    ASSERT_TRUE(reap_all());
    const std::string servers = sandbox_.kwe() + "/servers";
    std::filesystem::create_directory(servers);
    std::filesystem::create_symlink(std::string(MOKAL_BINARY_DIR) + "/tests/support/hookstand",
                                    servers + "/demand");
    ASSERT_TRUE(testsupport::write_file(servers + "/demand.script", "read-num 1\nend\n"));
    docs_ = testsupport::Volume(sandbox_.data() + "/0.device/%sysvol").tfa("DOCS");
    run_tool("vurncall", "-u 3", "opvol 0 /SYSVOL\ncreatel 0 0 0 CUST 2 1 0x011714\n");
    store(".library INIT 8\n.program 203 X\n"
          "        STR= KEY \"CUST\"\n        3\n        OPENDCOM OPEN DATA ON 0 bad\n"
          "        STR= KEY \"R1\"\n        REC=0\n        8\n        FIELD= 1 W\n        3\n        WRITE KEY bad\n"
          "        ESC\nbad:    TRAP\n");
    ASSERT_EQ(testsupport::wait_child(start_mokal({"-s", "-l", "INIT", "-P", "X"})), 0) << log();
  }
  void TearDown() override {
    if (terminal_ > 0) ::kill(terminal_, SIGKILL);
    if (server_) (void)reap_all();
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    MokalRunTest::TearDown();
    ::unsetenv("KWE_MAXUSERS");
    ::unsetenv("KWE_BACKGROUND");
  }

  std::string background() const { return sandbox_.path("background.out"); }
  std::string server_log() const { return sandbox_.kwe() + "/log/demand.log"; }
  // The values of N1 the hook server read, one per call, in order.
  std::vector<std::string> server_statuses() const {
    std::vector<std::string> values;
    const std::string text = read_file(server_log());
    const std::string mark = "num 1 = ";
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1))
      values.push_back(text.substr(at + mark.size(), text.find('\n', at) - at - mark.size()));
    return values;
  }
  std::string note(const char* name = "NOTE") const {
    return docs_ + "/" + vurn::txtchmng_host_name(name, nullptr);
  }

  // A process of ours other than the server: its pid, or 0 when none is
  // left (reaped or never there).
  pid_t other_child() const {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string stat = read_file("/proc/" + name + "/stat");
      const std::size_t end = stat.rfind(')');
      if (end == std::string::npos) continue;
      int parent = 0;
      char state = 0;
      if (std::sscanf(stat.c_str() + end + 1, " %c %d", &state, &parent) != 2) continue;
      const pid_t pid = std::stoi(name);
      if (parent == ::getpid() && pid != server_->pid() && pid != kept_) return pid;
    }
    return 0;
  }

  // Waits for every process of ours but the server (the terminal process,
  // the adopted child, what they started): false when one is still there
  // after the limit (it is killed then). The mokal ones' statuses, as
  // wait_child gives them, in `mokals`.
  bool reap_all(std::vector<int>* mokals = nullptr) {
    bool in_time = true;
    const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
    for (;;) {
      siginfo_t info{};
      if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) {
        const pid_t pid = info.si_pid;
        const bool mokal = read_file("/proc/" + std::to_string(pid) + "/comm").rfind("mokal", 0) == 0;
        int status = 0;
        if (::waitpid(pid, &status, 0) == pid && mokal && mokals != nullptr)
          mokals->push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        if (pid == terminal_) terminal_ = -1;
        continue;
      }
      const pid_t left = other_child();
      if (left == 0) return in_time;
      if (std::chrono::steady_clock::now() >= deadline) {
        ADD_FAILURE() << "process " << left << " (" << read_file("/proc/" + std::to_string(left) + "/cmdline")
                      << ") still running after the limit";
        in_time = false;
        ::kill(left, SIGKILL);
      }
      const timespec tick{0, 1000000};
      ::nanosleep(&tick, nullptr);
    }
  }

  // Starts the program with `arming` and, when given, `also` (a second
  // arming) in its environment.
  pid_t start(const testsupport::Arming& arming, const testsupport::Arming& also = {}) {
    ::unlink(background().c_str());
    ::unlink(mokal_out().c_str());
    if (!also.first.empty()) ::setenv(also.first.c_str(), also.second.c_str(), 1);
    terminal_ = start_mokal({"-s", "-l", "RTF", "-P", "X"}, arming);
    if (!also.first.empty()) ::unsetenv(also.first.c_str());
    return terminal_;
  }

  // What one run of the program left: the exit statuses of the terminal
  // process and of the child (-1: none), and whether all ended in time.
  struct Outcome {
    int terminal = -1;
    int child = -1;
    bool in_time = true;
    bool forked = false;
  };
  Outcome run(const testsupport::Arming& arming, const testsupport::Arming& also = {}) {
    Outcome o;
    std::vector<int> mokals;
    o.terminal = testsupport::wait_child(start(arming, also), kRunLimit.count() * 1000);
    terminal_ = -1;
    if (o.terminal == -1) {
      ADD_FAILURE() << "the terminal process still ran after the limit";
      o.in_time = false;
    }
    o.in_time = reap_all(&mokals) && o.in_time;
    // The first child of the double fork is the terminal process's to
    // reap; what this process adopted is the detached child.
    EXPECT_LE(mokals.size(), 1u);
    if (!mokals.empty()) o.child = mokals.front();
    o.forked = std::filesystem::exists(background());
    return o;
  }

  // A whole hand-over with nothing armed: both processes go on after the
  // statement and end.
  void expect_clean_hand_over(const std::string& after) {
    SCOPED_TRACE(after);
    const Outcome o = run({});
    EXPECT_EQ(o.terminal, 0);
    EXPECT_EQ(o.child, 0);
    EXPECT_NE(plain(read_file(mokal_out())).find("wenton"), std::string::npos) << read_file(mokal_out()) << log();
    EXPECT_NE(plain(read_file(background())).find("wenton"), std::string::npos)
        << read_file(background()) << log();
  }

  // The first host call of the terminal process after the fork: the
  // lowest kill point after which a child was there (it makes the
  // background file). Every run starts where a whole hand-over left the
  // tree, so that each counts its calls alike (a run after a killed one
  // makes more: it clears what the dead one left).
  long first_call_after_fork() {
    const auto forked = [&](long n) {
      expect_clean_hand_over("before kill point " + std::to_string(n));
      return run(testsupport::kill_at(n)).forked;
    };
    long before = 0, after = 1;
    while (!forked(after)) {
      before = after;
      after *= 2;
      if (after > 100000) {
        ADD_FAILURE() << "no fork found";
        return 0;
      }
    }
    while (after - before > 1) {
      const long middle = before + (after - before) / 2;
      (forked(middle) ? after : before) = middle;
    }
    return after;
  }

  // A run of program(true), held at its end.
  struct Held {
    pid_t terminal = -1;
    std::vector<std::string> values;  // N1 at the server's calls
    std::string errors;               // the error log
    std::vector<int> mokals;          // the exits of both processes, sorted
  };
  // Runs program(true) with the armings until the terminal process is
  // through its failure label (the server read N1 twice) or has ended (it
  // went on); `inspect` looks then, while it waits; then it is stopped and
  // everything reaped.
  Held run_held(const testsupport::Arming& arming, const testsupport::Arming& also,
                const std::function<void(const Held&)>& inspect) {
    EXPECT_TRUE(testsupport::write_file(errlog(), ""));
    ::unlink(server_log().c_str());
    Held h;
    h.terminal = start(arming, also);
    EXPECT_TRUE(testsupport::poll_until(
        [&] {
          h.values = server_statuses();
          return h.values.size() >= 2 || plain(read_file(mokal_out())).find("wenton") != std::string::npos;
        },
        kRunLimit))
        << "the terminal process is stuck: " << read_file(mokal_out()) << log();
    h.errors = log();
    inspect(h);
    ::kill(h.terminal, SIGTERM);
    EXPECT_TRUE(reap_all(&h.mokals));
    std::sort(h.mokals.begin(), h.mokals.end());
    return h;
  }

  // Held runs with arm(n) (and `also`), n = from, from + 1, ..., each after
  // a whole hand-over, until one reports `error`: that n (0 when none does
  // within 100 calls). `inspect(h, hit)` looks at each while it waits;
  // the one that reported stays in `held_`, the report's numbers in
  // `numbers_`.
  long first_failure(long from, const std::function<testsupport::Arming(long n)>& arm,
                     const testsupport::Arming& also, const std::regex& error,
                     const std::function<void(const Held&, bool hit)>& inspect) {
    for (long n = from; n < from + 100; ++n) {
      SCOPED_TRACE(n);
      expect_clean_hand_over("before failing call " + std::to_string(n));
      bool hit = false;
      held_ = run_held(arm(n), also, [&](const Held& h) {
        hit = std::regex_search(h.errors, numbers_, error);
        inspect(h, hit);
      });
      if (hit) return n;
    }
    return 0;
  }

  // The terminal process's sort work file holds the tag written before
  // the statement.
  bool sort_work_file_kept(pid_t terminal) const {
    for (const auto& entry : std::filesystem::directory_iterator(sandbox_.kwe() + "/tmp"))
      if (entry.path().filename().string().rfind("psort" + std::to_string(terminal) + ".", 0) == 0)
        return plain(read_file(entry.path())).find("TAGA") != std::string::npos;
    return false;
  }
  // The write lock of text file `name` is the terminal process's.
  bool note_locked_by(pid_t terminal, const char* name = "NOTE") const {
    const testsupport::SeenLock seen = testsupport::lock_seen_from_outside(note(name), 0, 0);
    return seen.found && seen.pid == terminal;
  }

  pid_t kept_ = -1;  // a process of the test's own, never waited for here
  Held held_;
  std::smatch numbers_;
  std::string docs_;
  pid_t terminal_ = -1;
};

// The child fails at one of its host calls before it takes over, each in
// turn up to the end of its phase 1. Whatever the failure, the terminal
// process goes on at the failure label with all it had: its text files
// locked again (also where the child found no user number, or where it
// had locked NOTE before NOTE2 failed: phase 3 waits for its end), its
// data file, hook server and sort work file. A failure in phase 1 is
// reported as error 40 with the library's three numbers. Failures before
// it end the hand-over other ways or are got over (the background file
// falls back to /dev/null: the child goes on).
TEST_F(ReleaseFaultsTest, AChildFailingBeforeItTakesOverLeavesTheTerminalProcessWithAllItHad) {
  store(program(true));
  const std::regex error40(
      "RELEASE TERMINAL: child could not set up new user\\s*c_status=(-?\\d+) c_errcode=(-?\\d+) "
      "c_io_errcode=(-?\\d+)");
  int phase_one_failures = 0;
  bool went_on_after = false;
  for (long n = 1; n <= 100 && !went_on_after; ++n) {
    SCOPED_TRACE(n);
    expect_clean_hand_over("before failing call " + std::to_string(n));
    bool reported = false;
    const Held held = run_held(testsupport::child_fail_at(n, EIO), {}, [&](const Held& h) {
      std::smatch numbers;
      reported = std::regex_search(h.errors, numbers, error40);
      if (h.values.size() < 2) {
        went_on_after = phase_one_failures > 0;
        return;
      }
      EXPECT_EQ(h.values[1], "9") << "the files and the server are used again";
      EXPECT_TRUE(note_locked_by(h.terminal, "NOTE"));
      EXPECT_TRUE(note_locked_by(h.terminal, "NOTE2"));
      EXPECT_TRUE(sort_work_file_kept(h.terminal));
      if (!reported) return;
      ++phase_one_failures;
      // The host call failed with EIO: a host error (-1) with its errno.
      EXPECT_EQ(numbers[1], "-1") << h.errors;
      EXPECT_EQ(numbers[2], std::to_string(EIO)) << h.errors;
      EXPECT_EQ(h.values[0], "0") << "STATUS from phase 3";
    });
    if (reported) {
      EXPECT_NE(plain(read_file(note())).find("after"), std::string::npos) << "the line written after the failure";
      EXPECT_EQ(held.mokals, (std::vector<int>{0, 1})) << "the terminal process ended, the child took the reduced exit";
    }
  }
  EXPECT_TRUE(went_on_after) << "the child's phase 1 never ended";
  // Its two locks at least: NOTE's and NOTE2's.
  EXPECT_GE(phase_one_failures, 2);
}

// Kill points after the fork. A run killed at one of the process's host
// calls must leave the other process ending by itself (the terminal
// process with its exit, the child with its exit or its reduced exit),
// everything over within the limit, and then a whole hand-over must go
// through: no lock is left to block it, and with two entries in the
// server's table both come free only where the server finds the dead
// holder's entry and frees it.
class ReleaseKillTest : public ReleaseFaultsTest {
 protected:
  void SetUp() override {
    ReleaseFaultsTest::SetUp();
    store(program(false));
  }

  // Walks the kill over the calls `arm(k)` names, k = 1, 2, ... until a
  // run is not killed there; `killed` picks the armed process's status,
  // `other(o)` checks the other one. Every run starts where a whole
  // hand-over left the tree, so that each counts its calls alike (a run
  // after a killed one makes more: it clears what the dead one left). The
  // points walked.
  long walk(const std::function<testsupport::Arming(long k)>& arm, int Outcome::*killed,
            const std::function<void(const Outcome&)>& other) {
    expect_clean_hand_over("before the walk");
    Outcome last;
    return testsupport::for_each_program_crash_point(
        [&](const testsupport::Arming& a) {
          last = run(arm(std::stol(a.second)));
          return last.*killed;
        },
        [&] { ASSERT_TRUE(testsupport::write_file(errlog(), "")); },
        [&](long k) {
          SCOPED_TRACE(k);
          EXPECT_TRUE(last.in_time);
          other(last);
          expect_clean_hand_over("after kill point " + std::to_string(k));
        });
  }
};

TEST_F(ReleaseKillTest, KillingTheTerminalProcessAfterTheForkLeavesTheChildEndingCleanly) {
  const long first = first_call_after_fork();
  ASSERT_GT(first, 1);
  const long points = walk([&](long k) { return testsupport::kill_at(first + k - 1); }, &Outcome::terminal,
                           [&](const Outcome& o) {
                             EXPECT_TRUE(o.forked) << "killed before the fork";
                             EXPECT_TRUE(o.child == 0 || o.child == 1) << "the child's exit: " << o.child;
                           });
  std::fprintf(stderr, "terminal process: %ld calls before the fork, %ld after\n", first - 1, points);
  EXPECT_GT(points, 0);
}

TEST_F(ReleaseKillTest, KillingTheChildLeavesTheTerminalProcessEndingCleanly) {
  const long points = walk([&](long k) { return testsupport::child_kill_at(k); }, &Outcome::child,
                           [&](const Outcome& o) { EXPECT_EQ(o.terminal, 0) << "the terminal process's exit"; });
  std::fprintf(stderr, "child: %ld calls\n", points);
  EXPECT_GT(points, 0);
}

// A failed phase of the terminal process: the library's three numbers in
// the report, STATUS the low byte of that phase's status (the report runs
// library calls of its own, which must not change it), the child gone by
// its reduced exit, and the terminal process going on with its write lock
// back where its text file is still open. The failing call is the first
// one after the fork whose failure gives the phase's report; phase 3 runs
// after the child's phase 1 failed, so the child is failed too, through
// its own arming.
TEST_F(ReleaseFaultsTest, AFailedPhaseOfTheTerminalProcessGivesTheStatusOfThatPhase) {
  store(program(true));
  const long first = first_call_after_fork();
  ASSERT_GT(first, 1);
  const std::regex error40("child could not set up new user");
  const long child_call =
      first_failure(1, [](long k) { return testsupport::child_fail_at(k, EIO); }, {}, error40, [](const Held&, bool) {});
  ASSERT_GT(child_call, 0);
  struct Case {
    const char* phase;
    testsupport::Arming child;  // the child's arming, when it fails too
    const char* report;
    const char* status;                // c_status in the report
    int errcode;                       // c_errcode in it (a host error's errno); -1 unchecked
    std::vector<std::string> values;   // STATUS, then 9 (files used) or 99
    bool locked;                       // the text file still open and locked
  } cases[] = {
      {"2", {}, "VURN would not complete", "-1", EIO, {"255", "9"}, true},
      // The text file that cannot be locked again is closed: its write
      // fails at the failure label.
      {"3", testsupport::child_fail_at(child_call, EIO), "VURN would not undo", "3", -1, {"3", "99"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("phase ") + c.phase);
    const long n = first_failure(first, [](long k) { return testsupport::fail_at(k, EIO); }, c.child,
                                 std::regex(std::string(c.report) + "\\s*c_status=(-?\\d+) c_errcode=(-?\\d+)"),
                                 [&](const Held& h, bool hit) {
                                   if (!hit) return;
                                   EXPECT_EQ(h.values, c.values);
                                   EXPECT_EQ(note_locked_by(h.terminal), c.locked);
                                 });
    ASSERT_GT(n, 0) << "no failure of the terminal process's calls after the fork reached the phase";
    EXPECT_EQ(numbers_[1], c.status) << held_.errors;
    if (c.errcode != -1) {
      EXPECT_EQ(numbers_[2], std::to_string(c.errcode)) << held_.errors;
    }
    EXPECT_EQ(held_.mokals, (std::vector<int>{0, 1})) << "the child took the reduced exit";
    expect_clean_hand_over(std::string("after the failed phase ") + c.phase);
  }
}

// A communication line is reopened by the child before it reports; the
// line's program it starts must not hold pipe Q, or a child killed after
// that would leave the terminal process waiting for its message for ever.
// The child is killed at each of its calls in turn; the terminal process
// must end by itself each time. Line programs outlive a killed child and
// are ended here.
class ReleaseLineKillTest : public ReleaseFaultsTest {
 protected:
  void SetUp() override {
    ReleaseFaultsTest::SetUp();
    commtest::install_comm(sandbox_, 20);
    peers_.admin_config(commtest::line_config(2));
    kept_ = peers_.start_admin();
    store(".library RTF 16\n.program 203 X\n        FIELD 1 #3\n        LET ESC\n"
          "        FIELD 8 #254\n        LET TFA\n        STR= KEY \"ASYNC\"\n        FIELD 8 #3\n"
          "        OPENSCOM OPEN fail\n"
          "        RELEASE TERMINAL fail\n        DISPLAY LIT \"went on\"\n        ESC\n"
          "fail:   DISPLAY LIT \"failed\"\n        ESC\n");
  }
  void TearDown() override {
    end_line_programs();
    peers_.stop_admin();
    kept_ = -1;
    ::unsetenv(interp::comm::kWaitVariable);
    ReleaseFaultsTest::TearDown();
  }

  // Our running children other than the server and the administrator,
  // with whether each is a mokal.
  std::vector<std::pair<pid_t, bool>> running_children() const {
    std::vector<std::pair<pid_t, bool>> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string stat = read_file("/proc/" + name + "/stat");
      const std::size_t end = stat.rfind(')');
      int parent = 0;
      char state = 0;
      if (end == std::string::npos || std::sscanf(stat.c_str() + end + 1, " %c %d", &state, &parent) != 2) continue;
      const pid_t pid = std::stoi(name);
      if (parent != ::getpid() || state == 'Z' || pid == server_->pid() || pid == kept_) continue;
      found.emplace_back(pid, read_file("/proc/" + name + "/comm").rfind("mokal", 0) == 0);
    }
    return found;
  }
  void end_line_programs() {
    for (const auto& [pid, mokal] : running_children())
      if (!mokal) ::kill(pid, SIGKILL);
  }

  // One run: the child's exit status; the terminal process must end by
  // itself with 0 and the child by itself, each within the limit.
  int run_line(const testsupport::Arming& arming) {
    const int terminal = testsupport::wait_child(start(arming), kRunLimit.count() * 1000);
    terminal_ = -1;
    EXPECT_EQ(terminal, 0) << "the terminal process's end (-1: still waiting after the limit)";
    EXPECT_TRUE(testsupport::poll_until(
        [&] {
          for (const auto& [pid, mokal] : running_children())
            if (mokal) return false;
          return true;
        },
        kRunLimit))
        << "the child still runs";
    end_line_programs();
    std::vector<int> mokals;
    EXPECT_TRUE(reap_all(&mokals));
    return mokals.empty() ? -1 : mokals.front();
  }

  commtest::CommPeers peers_{sandbox_.kwe()};
};

TEST_F(ReleaseLineKillTest, AChildKilledAfterItReopenedALineLeavesNoPipeOpen) {
  ASSERT_EQ(run_line({}), 0) << read_file(mokal_out()) << log();
  ASSERT_NE(plain(read_file(background())).find("wenton"), std::string::npos) << "the child took the line over";
  const long points = testsupport::for_each_program_crash_point(
      [&](const testsupport::Arming& a) { return run_line(testsupport::child_kill_at(std::stol(a.second))); },
      [&] { ASSERT_TRUE(testsupport::write_file(errlog(), "")); }, [](long) {});
  EXPECT_GT(points, 0);
}

}  // namespace
