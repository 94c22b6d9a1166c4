// Release terminal, the library's side: the phases run as the interpreter
// runs them, in two real processes. The test process is the terminal
// process (phase 0, then 2 or 3); a fork is the child (phase 1), which
// reports over a pipe and stays alive, holding what it took, until the
// test is done looking. Locks are looked at from a third process, since a
// process never sees its own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "tests/support/chan_fixture.h"
#include "tests/support/lock_probe.h"
#include "vurn/client/accounting.h"
#include "vurn/client/call_trace.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/format/shm_format.h"
#include "vurn/l_vurnerr.h"
#include "vurn/l_vurnif.h"
#include "vurn/tables/shm_tables.h"
#include "vurn/text/txtchan.h"

namespace {

using testsupport::Child;
using testsupport::lock_seen_from_outside;
using testsupport::status_text;
using testsupport::TableView;

// Drives cif_relterm through its phases and checks who ends up with the text channels, the data
// channel and a protected volume. The fixture opens them all; the table test then runs phase 0
// here, phase 1 in a forked child, and phase 2 here, or phase 3 when the child was refused. That
// child answers over its link and then blocks, because fcntl locks vanish with the process that
// holds them. Library calls leave their outcome in the shared c_status and c_errcode, so these are
// read before the next call. Two smaller tests cover a phase number outside the range and the
// trace and accounting files.
constexpr int kWrite = 1;      // write-mode text channel on "W"
constexpr int kRead = 2;       // read-mode text channel on "R"
constexpr int kSpooler = 128;  // write-mode text channel on "S"
constexpr int kDataChan = 3;   // FCB channel on the data file "DATA"
constexpr int kChildUser = 77;

class ReleaseTerminal : public testsupport::SysvolTreeTest {
 protected:
  void SetUp() override {
    // Built for every row, but only the row about a protected volume opens it, as "EXTRA".
    make_volume(1, "extra");
    SysvolTreeTest::SetUp();
    ASSERT_EQ(cif_opvol(0, "/SYSVOL"), 1) << status_text();
    // Copied because a later cif_opvol, such as the one for "EXTRA", reports its own number in
    // c_vol.
    vol_ = c_vol;
    tfa_dir_ = sysvol_.tfa("BOOKS", {{"W", 0, false, "w\n"}, {"R", 0, false, "r\n"}, {"S", 0, false, "s\n"}});
    ASSERT_EQ(cif_opentfa(vol_, "BOOKS"), 1) << status_text();
    const int tfa = c_tfa;
    ASSERT_EQ(cif_openchan(1, kWrite, tfa, "W", 0, nullptr), 1) << status_text();
    ASSERT_EQ(cif_openchan(0, kRead, tfa, "R", 0, nullptr), 1) << status_text();
    ASSERT_EQ(cif_openchan(1, kSpooler, tfa, "S", 0, nullptr), 1) << status_text();
    data_path_ = sysvol_.data_file("DATA", testsupport::KeyedSpec{});
    ASSERT_EQ(cif_opdata(kDataChan, vol_, "DATA"), 1) << status_text();
  }

 public:
  // The document's file name on the host comes from the library's own mapping, so the probe looks
  // at the same file the channel has open.
  std::string doc(const char* name) const { return tfa_dir_ + "/" + vurn::txtchmng_host_name(name, nullptr); }
  // Who holds a lock on document `name`, as a third process sees it: the
  // pid, or 0 when the file is free.
  pid_t holder(const char* name) const {
    // Offset 0 with length 0 covers the file up to its end, so a lock on any part of it counts.
    const testsupport::SeenLock seen = lock_seen_from_outside(doc(name), 0, 0);
    return seen.found ? seen.pid : 0;
  }
  // Whether text channel `chan` is open in this process.
  static bool text_open(int chan) { return cif_rewndchan(chan) == 1 || c_status != 6; }
  // Call this only while the volume is open in this process: once it is closed,
  // local_to_global_vol gives -1, which is no index into the table.
  const vol_entry& volume_entry(int local) {
    if (!vols_) vols_.emplace(kVolTableKey);
    return (*vols_)->entries()[vurn::local_to_global_vol(local)];
  }

  int vol_ = -1;
  std::string tfa_dir_;
  std::string data_path_;
  std::optional<TableView<vol_table>> vols_;
};

// What a row sees at each step: the test is the terminal process.
struct Step {
  ReleaseTerminal& t;
  // Still 0 in after_prepare, when there is no child yet; after_child and after_undo get the pid
  // the child has sent.
  pid_t child = 0;
};

struct Row {
  const char* name;
  int transfer;
  int spooler;
  std::function<void(ReleaseTerminal&)> setup = nullptr;
  int prepare_status = 0;  // c_status phase 0 gives
  bool third_takes_write_lock = false;  // between phases 0 and 1
  // A value other than 0 leads to phase 3 and to the use of third, so such a row must also set
  // third_takes_write_lock.
  int child_status = 0;    // c_status phase 1 gives
  // Runs once the child has answered and before the last phase. Removing the data file here makes
  // its reopen in phase 2 fail, which also shows that the data channel is reopened when the
  // transfer flag is 0.
  std::function<void(ReleaseTerminal&)> before_undo = nullptr;
  int undo_status = 0;     // c_status phase 2 (or 3) gives
  int undo_errcode = 0;
  std::function<void(Step)> after_prepare = nullptr;
  std::function<void(Step)> after_child = nullptr;
  std::function<void(Step)> after_undo = nullptr;
};

TEST_F(ReleaseTerminal, PhasesHandTheProgramOverBetweenTwoProcesses) {
  const pid_t me = ::getpid();
  // Filled by one row's setup and read by its later hooks, which hold it by reference; it
  // therefore has to outlive the rows.
  int extra_vol = -1;
  const std::vector<Row> rows = {
      {.name = "with the transfer flag every text channel goes to the child",
       .transfer = 1,
       .spooler = 0,
       .after_prepare = [](Step s) { EXPECT_EQ(s.t.holder("W"), 0) << "the write lock is released"; },
       .after_child = [](Step s) { EXPECT_EQ(s.t.holder("W"), s.child); },
       .after_undo =
           [](Step s) {
             // text_open overwrites c_status, which is why the loop checks the status of the last
             // phase before it calls this hook.
             EXPECT_FALSE(ReleaseTerminal::text_open(kWrite));
             EXPECT_FALSE(ReleaseTerminal::text_open(kRead));
             EXPECT_FALSE(ReleaseTerminal::text_open(kSpooler));
             EXPECT_EQ(s.t.holder("R"), s.child) << "the child took the read lock";
             EXPECT_EQ(s.t.holder("S"), s.child);
             std::array<char, 64> record{};
             // Both the result 0 and the c_status 0 on the next line are needed, since a failed
             // call may return 0 as well.
             EXPECT_EQ(cif_rdrec(0, kDataChan, 1, record.data()), 0) << "the data channel is open again";
             EXPECT_EQ(c_status, 0) << status_text();
           }},
      {.name = "without it the child closes its copies and the terminal process keeps its locks",
       .transfer = 0,
       .spooler = 0,
       .after_prepare = [me](Step s) { EXPECT_EQ(s.t.holder("W"), me); },
       .after_child = [me](Step s) { EXPECT_EQ(s.t.holder("W"), me); },
       .after_undo =
           [me](Step s) {
             EXPECT_TRUE(ReleaseTerminal::text_open(kWrite));
             EXPECT_TRUE(ReleaseTerminal::text_open(kRead));
             // A fork does not inherit fcntl locks, and closing a file in the child drops none of
             // the parent's, so all three documents can stay locked by this process.
             EXPECT_EQ(s.t.holder("W"), me);
             EXPECT_EQ(s.t.holder("S"), me);
             EXPECT_EQ(s.t.holder("R"), me);
           }},
      {.name = "spooler flag 1 hands channel 128 over",
       .transfer = 0,
       .spooler = 1,
       .after_prepare = [](Step s) { EXPECT_EQ(s.t.holder("S"), 0); },
       .after_child = [me](Step s) {
         // Only "S" changes hands here: with transfer 0 and spooler 1 the lock on "W" stays where
         // it was.
         EXPECT_EQ(s.t.holder("S"), s.child);
         EXPECT_EQ(s.t.holder("W"), me);
       },
       .after_undo =
           [me](Step s) {
             EXPECT_FALSE(ReleaseTerminal::text_open(kSpooler));
             EXPECT_TRUE(ReleaseTerminal::text_open(kWrite));
             EXPECT_EQ(s.t.holder("W"), me);
           }},
      {.name = "a lock taken between phases 0 and 1 fails the child, and phase 3 locks again",
       .transfer = 1,
       .spooler = 0,
       .third_takes_write_lock = true,
       .child_status = -1,
       .after_undo =
           [me](Step s) {
             EXPECT_TRUE(ReleaseTerminal::text_open(kWrite));
             // By now the third process has ended, so phase 3 finds "W" free. The child is still
             // alive, so a lock it had kept on "S" would show up on the next line.
             EXPECT_EQ(s.t.holder("W"), me);
             EXPECT_EQ(s.t.holder("S"), me);
           }},
      {.name = "a protected volume moves to the child",
       .transfer = 0,
       .spooler = 0,
       .setup =
           [&extra_vol](ReleaseTerminal&) {
             ASSERT_EQ(cif_opvol(1, "EXTRA"), 1) << status_text();
             extra_vol = c_vol;
             ASSERT_EQ(cif_protdir(0, extra_vol), 1) << status_text();
           },
       .after_child =
           [&extra_vol](Step s) {
             // After phase 1 the volume is protected in the child's name but is still open here
             // too, hence the count of 2. Phase 2 ends this process's use, and the local number
             // then maps to -1.
             EXPECT_EQ(s.t.volume_entry(extra_vol).vtprot, s.child);
             EXPECT_EQ(s.t.volume_entry(extra_vol).opncnt, 2);
           },
       .after_undo = [&extra_vol](Step) { EXPECT_EQ(vurn::local_to_global_vol(extra_vol), -1); }},
      {.name = "a protected data file refuses the hand-over",
       .transfer = 1,
       .spooler = 0,
       .setup = [](ReleaseTerminal&) { ASSERT_EQ(cif_protfile(kDataChan), 1) << status_text(); },
       .prepare_status = 2,
       .after_prepare = [me](Step s) { EXPECT_EQ(s.t.holder("W"), me) << "nothing was released"; }},
      {.name = "a reopen that fails with a positive status is VURN error 74",
       .transfer = 0,
       .spooler = 0,
       .before_undo = [](ReleaseTerminal& t) { std::filesystem::remove(t.data_path_); },
       .undo_status = -2,
       .undo_errcode = VE_RELTERM},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row on a fresh process state.
    TearDown();
    // The framework has run SetUp once before the body and runs TearDown once after it, so tearing
    // down first keeps the two in pairs, also for the first row.
    SetUp();
    if (row.setup) row.setup(*this);
    // A failed ASSERT in SetUp or in a setup hook leaves only that function; without this line the
    // row would go on with half its channels.
    ASSERT_FALSE(HasFatalFailure());

    const int prepared = cif_relterm(0, 0, row.transfer, row.spooler);
    EXPECT_EQ(c_status, row.prepare_status) << status_text();
    if (row.after_prepare) row.after_prepare(Step{*this});
    // A refused phase 0 has handed nothing over, so there is no child to start and nothing to
    // undo.
    if (prepared != 1) continue;

    std::optional<Child> third;
    if (row.third_takes_write_lock) {
      const std::string path = doc("W");
      // Takes part only after phase 0 has released "W". The zeroed l_start and l_len make the lock
      // cover the whole file, and the process then waits in receive, since its end would free the
      // lock.
      third.emplace([path](Child::Link& link) {
        const int fd = ::open(path.c_str(), O_RDWR);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        link.send(::fcntl(fd, F_SETLK, &fl));
        (void)link.receive();
      });
      // Waiting for the answer makes sure the lock is in place before the child starts phase 1; 0
      // is fcntl's success.
      ASSERT_EQ(third->receive(), 0);
    }
    const int transfer = row.transfer, spooler = row.spooler;
    Child child([=](Child::Link& link) {
      const int ok = cif_relterm(1, kChildUser, transfer, spooler);
      // c_status has to be sent before text_open runs below, because the rewind in there replaces
      // it.
      link.send(ok == 1 ? 0 : c_status);
      link.send(::getpid());
      link.send(text_open(kWrite) ? 1 : 0);
      (void)link.receive();
    });
    // The three answers arrive in the order they were sent: status, pid, state of the write
    // channel. Receiving the first also means that phase 1 is over.
    const std::optional<int> child_status = child.receive();
    const pid_t child_pid = child.receive().value_or(0);
    const std::optional<int> child_write_open = child.receive();
    ASSERT_EQ(child_status, row.child_status);
    if (row.after_child) row.after_child(Step{*this, child_pid});
    if (row.before_undo) row.before_undo(*this);

    if (row.child_status == 0) {
      // The transfer flag doubles as the expected answer: with 1 the child still has "W" open,
      // with 0 it has closed its copy.
      EXPECT_EQ(child_write_open, row.transfer) << "the child keeps only what is handed over";
      cif_relterm(2, kChildUser, row.transfer, row.spooler);
    } else {
      EXPECT_EQ(child_write_open, 0) << "the refused channel is closed in the child";
      // The third process has to be gone before phase 3, which could not lock "W" again while that
      // process holds it.
      third->send(0);
      EXPECT_EQ(third->join(), 0);
      cif_relterm(3, 0, row.transfer, row.spooler);
    }
    EXPECT_EQ(c_status, row.undo_status) << status_text();
    EXPECT_EQ(c_errcode, row.undo_errcode) << status_text();
    if (row.after_undo) row.after_undo(Step{*this, child_pid});
    // Released only after the last hook, which may still look for locks held by the child.
    child.send(0);
    EXPECT_EQ(child.join(), 0);
  }
}

TEST_F(ReleaseTerminal, APhaseOutsideTheFourDoesNothing) {
  // Both flags are set, so a phase that was wrongly acted on could show as a lost lock on "W" or
  // "S".
  EXPECT_EQ(cif_relterm(4, 0, 1, 1), 1) << status_text();
  EXPECT_EQ(holder("W"), ::getpid());
  EXPECT_EQ(holder("S"), ::getpid());
  EXPECT_TRUE(text_open(kWrite));
}

std::string slurp(const std::string& path) {
  // A file that cannot be opened reads as an empty string, so a missing log fails the checks that
  // look for a text but passes those that expect none.
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(ReleaseTerminal, TheChildsTraceAndAccountingGoToItsOwnFiles) {
  // Gives a number from 70000 to 79999, so that parallel runs seldom share files in /tmp: pid
  // 12345 gives user 72345 and the trace /tmp/vurn72345.
  const int user = 70000 + static_cast<int>(::getpid() % 10000);
  const std::string child_trace = "/tmp/vurn" + std::to_string(user);
  const std::string child_acct = "/tmp/acct" + std::to_string(user);
  ::setenv("TRACELOG", sandbox_.path("trace").c_str(), 1);
  ::setenv("ACCTLOG", sandbox_.path("acct").c_str(), 1);
  vurn::trace_enable(0);
  vurn::trace_note_user(0);
  vurn::acct_enable(0);
  ASSERT_EQ(cif_relterm(0, 0, 1, 0), 1) << status_text();
  Child child([&](Child::Link& link) {
    link.send(cif_relterm(1, user, 1, 0));
    // Written before the pid is sent and before the process ends, so the file is complete once the
    // parent has joined the child.
    vurn::acct_report();
    link.send(::getpid());
  });
  ASSERT_EQ(child.receive(), 1);
  const pid_t child_pid = child.receive().value_or(0);
  // This child does not wait for a message; it ends by itself, as no lock is looked at here.
  EXPECT_EQ(child.join(), 0);
  ASSERT_EQ(cif_relterm(2, user, 1, 0), 1) << status_text();

  const std::string mine = slurp(sandbox_.path("trace"));
  const std::string theirs = slurp(child_trace);
  const std::string acct = slurp(child_acct);
  // Both files lie outside the sandbox and have to be removed by hand, after their contents were
  // read.
  std::remove(child_trace.c_str());
  std::remove(child_acct.c_str());
  const std::string me = std::to_string(::getpid());
  EXPECT_NE(mine.find("CMD| cif_relterm() pid [" + me + "] userno[0]\n----\n    Arguments Passed\n    option 0 "),
            std::string::npos)
      << mine;
  EXPECT_NE(mine.find("option 2 backgrd uid 0\n"), std::string::npos) << mine;
  EXPECT_EQ(mine.find("option 1 "), std::string::npos) << "phase 1 is not in the terminal process's trace";
  EXPECT_NE(theirs.find("CMD| cif_relterm() pid [" + std::to_string(child_pid) + "] userno[" +
                        std::to_string(user) + "]"),
            std::string::npos)
      << theirs;
  EXPECT_NE(theirs.find("RET| SUCCESS! cif_relterm()"), std::string::npos) << theirs;
  EXPECT_NE(acct.find("cif_relterm"), std::string::npos) << "the child's fresh table counts phase 1: " << acct;
  EXPECT_EQ(acct.find("cif_opvol"), std::string::npos) << "and nothing from before the move";
}

}  // namespace
