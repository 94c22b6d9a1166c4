// RELEASE TERMINAL as the rest of the system sees it: what refuses the
// hand-over before anything is forked, a server that went away, who holds
// the text-file locks and the user number afterwards, the printer and the
// communication lines that move to the child, and no process left behind.
//
// Where a test must look while the processes run, the program waits at a
// gate: it reads the document GATE of the text file area DOCS until it
// holds a line, which the test writes once it has seen what it looks for.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "interp/data/usertable.h"
#include "tests/interp/comm/comm_fixture.h"
#include "tests/interp/relterm/release_fixture.h"
#include "tests/support/data_tree.h"
#include "tests/support/lock_probe.h"
#include "tests/support/poll.h"
#include "tests/support/printers.h"
#include "vurn/format/usernum_format.h"

namespace {

using reltermtest::after;
using reltermtest::children_of;
using reltermtest::kShowAfter;
using testsupport::read_file;

// The text file area DOCS of volume 0 opened.
constexpr const char* kOpenDocs =
    "        STR= KEY \"DOCS\"\n        0\n        LET VOL\n        OPENSCOM OPEN TEXT AREA fail\n";
// Waits until the document GATE holds a line (channel 9, opened afresh on
// every try).
constexpr const char* kAwaitGate =
    "gate:   STR= KEY \"GATE\"\n        9\n        OPENSCOM OPEN gate\n"
    "        0\n        LET LENGTH\n        0\n        LET TERM\n"
    "        9\n        TFCOMMAND READ 0 YP shut\n"
    "        9\n        OPENSCOM CLOSE\n        GO TO opened\n"
    "shut:   9\n        OPENSCOM CLOSE\n        GO TO gate\n"
    "opened: NOP\n";
// A process marks where it is by creating the document UP. After the
// statement, with its STATUS in N1, only the child (STATUS 0) marks that it
// went on before both wait at the gate.
constexpr const char* kMark =
    "        STR= KEY \"UP\"\n        8\n        OPENSCOM CREATE fail\n        8\n        OPENSCOM CLOSE\n";
constexpr const char* kChildMarks = "        SYSVAR STATUS\n        N1=\n        N1\n        0\n        IF # gate\n";
constexpr const char* kEscThree = "        FIELD 1 #3\n        LET ESC\n";

class ReleaseMoreTest : public reltermtest::ReleaseTest {
 protected:
  void SetUp() override {
    ReleaseTest::SetUp();
    testsupport::DataTree tree(sandbox_.data());
    testsupport::Volume sysvol = tree.volume(0, "/SYSVOL");
    docs_ = sysvol.tfa("DOCS", {{"GATE", 0, false, ""}, {"NOTE", 0, false, "one\x8d"}});
    testsupport::KeyedSpec spec;
    spec.key_length = 8;
    spec.index_sectors = 1;
    spec.tracks = 2;
    sysvol.data_file("CUST", spec);
    tree.volume(0, "/DATA").data_file("ORDERS", spec);
  }

  std::string document(const std::string& host_name) const { return docs_ + "/" + host_name; }

  // Waits until a process made its mark.
  bool await_mark() {
    return testsupport::poll_until([&] { return std::filesystem::exists(document("up")); });
  }

  // Lets every process waiting at the gate go on.
  void open_gate() {
    const int fd = ::open(document("gate").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "go\x8d", 3), 3);
    ::close(fd);
  }

  // Runs program X of library `library` (stored from `text`): the
  // terminal process's pid.
  pid_t start(const std::string& library, const std::string& text) {
    store(".library " + library + "\n.program 203 X\n" + text);
    return start_mokal({"-s", "-l", library.substr(0, library.find(' ')), "-P", "X"},
                       {"KWE_BACKGROUND", background()});
  }

  // The user number that process pid holds at the server, with its entry.
  struct Held {
    int number = -1;
    vurn::user_entry entry{};
  };
  static std::optional<Held> held_by(pid_t pid) {
    if (usertable_attach() != 0) return std::nullopt;
    std::optional<Held> found;
    Held h;
    for (int n = 0; (n = usertable_get(2, &h.entry, n)) >= 0; ++n)
      if (h.entry.pid == pid) h.number = n, found = h;
    usertable_detach();
    return found;
  }

  // No mokal among this process's children, running or ended: nothing was
  // forked (the terminal process itself was reaped already).
  static bool no_mokal_child() {
    for (const auto& [pid, state] : children_of(::getpid()))
      if (read_file("/proc/" + std::to_string(pid) + "/comm").rfind("mokal", 0) == 0) return false;
    return true;
  }

  std::string docs_;
};

// The record lock and a protected data file refuse the hand-over with their
// run-time errors before anything is forked. Closing another volume (and a
// file on it) leaves the lock note of a file elsewhere in place.
TEST_F(ReleaseMoreTest, LocksAndProtectionsRefuseTheHandOver) {
  const std::string lock_cust =
      "        STR= KEY \"CUST\"\n        3\n        OPENDCOM OPEN DATA ON 0 fail\n"
      "        STR= KEY \"R1\"\n        REC=0\n        8\n        FIELD= 1 W\n        3\n        WRITE KEY fail\n"
      "        STR= KEY \"R1\"\n        REC=0\n        LOCK\n        3\n        READ KEY fail\n";
  struct Case {
    const char* what;
    std::string body;   // before the statement
    const char* error;  // in the error log
  } cases[] = {
      {"a record lock", lock_cust, "Unable to RELEASE TERMINAL due to record lock"},
      {"a record lock, another volume closed",
       lock_cust +
           "        STR= KEY \"/DATA\"\n        0\n        LET VOL\n        OPENSCOM OPEN VOLUME fail\n"
           "        STR= KEY \"ORDERS\"\n        4\n        OPENDCOM OPEN DATA ON 0 fail\n"
           "        OPENSCOM CLOSE VOLUME\n",
       "Unable to RELEASE TERMINAL due to record lock"},
      {"file 5 protected",
       "        STR= KEY \"CUST\"\n        5\n        OPENDCOM OPEN DATA ON 0 fail\n"
       "        5\n        N=\n        INIT ZP\n        FIELD 1 #95\n        LET STATUS\n"
       "        FIELD 2 #-96\n        GOSUB\n",
       "Unable to RELEASE TERMINAL due to protected file 5"},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(errlog());
    ++run;
    const pid_t terminal = start("REF" + std::to_string(run) + " " + std::to_string(20 + run),
                                 c.body + "        RELEASE TERMINAL fail\n" + kShowAfter);
    (void)testsupport::wait_child(terminal);
    EXPECT_NE(log().find(c.error), std::string::npos) << log() << read_file(mokal_out());
    EXPECT_FALSE(after(read_file(mokal_out())).has_value()) << "the error ends the run: " << read_file(mokal_out());
    EXPECT_TRUE(no_mokal_child()) << "a child was forked";
    EXPECT_FALSE(std::filesystem::exists(background()));
  }
}

// The server ends while the program runs: the child finds no server, the
// terminal process gets STATUS 6 and error 52 and no child stays.
TEST_F(ReleaseMoreTest, AStoppedServerGivesStatusSixAndErrorFiftyTwo) {
  const pid_t terminal =
      start("GON 30", std::string(kOpenDocs) + kMark + kAwaitGate + "        RELEASE TERMINAL fail\n" + kShowAfter);
  // Stopped once the program runs.
  ASSERT_TRUE(await_mark()) << read_file(mokal_out()) << log();
  ASSERT_EQ(server_->stop(), 4) << server_->log();
  open_gate();
  EXPECT_EQ(testsupport::wait_child(terminal), 0);
  const auto shown = after(read_file(mokal_out()));
  ASSERT_TRUE(shown.has_value()) << read_file(mokal_out()) << log();
  EXPECT_FALSE(shown->went_on);
  EXPECT_EQ(shown->status, 6);
  // Reported by the terminal process where the statement stands.
  const std::regex reported("CANNOT COMMUNICATE WITH TALLYD\nPVOL [^\n]* LIB 30 PROG 203 [^\n]*\nLogin: \\S+ Pid " +
                            std::to_string(terminal) + " ");
  EXPECT_TRUE(std::regex_search(log(), reported)) << log();
  EXPECT_TRUE(testsupport::poll_until([&] { return adopted_mokal(terminal) == -1; })) << "the child stays";
}

// With ESC = 3 both go on. While they wait at the gate a third process
// finds the transferred text channels' locks held by the child (the write
// lock of a document written, the read lock of one read), the server lists
// the child under a number of its own of kind 2, and the terminal process
// has no ended child left unreaped. Both end normally afterwards.
TEST_F(ReleaseMoreTest, TheChildHoldsTheTextLocksUnderAKindTwoNumber) {
  const pid_t terminal = start("TXT 31", std::string(kEscThree) + kOpenDocs +
                                             "        STR= KEY \"OUT\"\n        5\n        OPENSCOM CREATE fail\n"
                                             "        STR= KEY \"NOTE\"\n        6\n        OPENSCOM OPEN fail\n"
                                             "        RELEASE TERMINAL fail\n" + kChildMarks + kMark +
                                             kAwaitGate + "        N1\n        LET STATUS\n" + kShowAfter);
  ASSERT_TRUE(await_mark()) << read_file(mokal_out()) << log();
  const pid_t child = await_child(terminal);
  ASSERT_GT(child, 0);
  const struct {
    const char* document;
    char kind;
  } locks[] = {{"out", 'w'}, {"note", 'r'}};
  for (const auto& l : locks) {
    SCOPED_TRACE(l.document);
    const testsupport::SeenLock seen = testsupport::lock_seen_from_outside(document(l.document), 0, 0);
    EXPECT_TRUE(seen.found);
    EXPECT_EQ(seen.pid, child);
    EXPECT_EQ(seen.kind, l.kind);
  }
  const auto theirs = held_by(child);
  const auto mine = held_by(terminal);
  ASSERT_TRUE(theirs.has_value() && mine.has_value());
  EXPECT_EQ(theirs->entry.kind, 2);
  EXPECT_EQ(mine->entry.kind, 1);
  EXPECT_NE(theirs->number, mine->number);
  // The first child of the double fork was reaped by the terminal process.
  for (const auto& [pid, state] : children_of(terminal)) EXPECT_NE(state, "Z") << "pid " << pid;

  open_gate();
  EXPECT_EQ(testsupport::wait_child(terminal), 0);
  EXPECT_EQ(finish_child(), 0);
  for (const auto& [pid, state] : children_of(::getpid())) EXPECT_NE(state, "Z") << "pid " << pid;
  const auto shown_here = after(read_file(mokal_out()));
  const auto shown_there = after(read_file(background()));
  ASSERT_TRUE(shown_here.has_value() && shown_there.has_value()) << read_file(mokal_out()) << read_file(background());
  EXPECT_EQ(shown_here->status, 1);
  EXPECT_EQ(shown_there->status, 0);
  EXPECT_EQ(shown_here->user, mine->number);
  EXPECT_EQ(shown_there->user, theirs->number);
  EXPECT_EQ(log(), "");
}

// A printer that collects into a temporary file keeps the program in the
// terminal process: STATUS 0, the statement goes on, nothing is forked.
TEST_F(ReleaseMoreTest, ACollectingPrinterKeepsTheProgramHere) {
  ASSERT_TRUE(testsupport::write_printers(sandbox_, "8 i cat > '" + sandbox_.path("printed") + "'\n"));
  const pid_t terminal = start("COL 32", "        8\n        ASSIGN DEVICE 0, fail\n"
                                         "        RELEASE TERMINAL fail\n" + std::string(kShowAfter));
  EXPECT_EQ(testsupport::wait_child(terminal), 0);
  const auto shown = after(read_file(mokal_out()));
  ASSERT_TRUE(shown.has_value()) << read_file(mokal_out()) << log();
  EXPECT_TRUE(shown->went_on);
  EXPECT_EQ(shown->status, 0);
  EXPECT_TRUE(no_mokal_child()) << "a child was forked";
  EXPECT_FALSE(std::filesystem::exists(background()));
  EXPECT_EQ(log(), "");
}

// An assigned filter printer goes with the program: the server moves its
// reservation to the child's number, the terminal process lets go of it
// without waiting for the filter (which the child still feeds), and what
// the child prints afterwards reaches the printer.
TEST_F(ReleaseMoreTest, AnAssignedFilterPrinterMovesToTheChild) {
  const std::string printed = sandbox_.path("printed");
  ASSERT_TRUE(testsupport::write_printers(sandbox_, testsupport::capture_printer(6, printed)));
  const pid_t terminal = start("PRN 33", std::string(kEscThree) + kOpenDocs +
                                             "        6\n        ASSIGN DEVICE 0, fail\n"
                                             "        RELEASE TERMINAL fail\n" + kChildMarks + kMark +
                                             kAwaitGate +
                                             "        N1\n        0\n        IF # shown\n"
                                             "        DEVICE ON\n        DISPLAY LIT \"child\"\n        NL\n"
                                             "        DEVICE OFF\n        RELEASE DEVICE\n"
                                             "shown:  N1\n        LET STATUS\n" +
                                             kShowAfter);
  // The child goes on once the terminal process has given the go-ahead,
  // which it gives after the move.
  ASSERT_TRUE(await_mark()) << read_file(mokal_out()) << log();
  const pid_t child = await_child(terminal);
  ASSERT_GT(child, 0);
  const auto theirs = held_by(child);
  const auto mine = held_by(terminal);
  ASSERT_TRUE(theirs.has_value() && mine.has_value());
  EXPECT_EQ(theirs->entry.device, 6);
  EXPECT_EQ(mine->entry.device, 0);
  open_gate();
  EXPECT_EQ(testsupport::wait_child(terminal), 0);
  EXPECT_EQ(finish_child(), 0);
  EXPECT_EQ(read_file(printed), "child\r\n");
  const auto shown = after(read_file(mokal_out()));
  ASSERT_TRUE(shown.has_value()) << read_file(mokal_out());
  EXPECT_EQ(shown->status, 1);
  EXPECT_EQ(log(), "");
}

// A communication line goes with the program: the terminal process tells
// the administrator it leaves and ends its line program; the child opens
// the line again under its own pid, gets a line program of its own, and
// writes through it.
class ReleaseLineTest : public ReleaseMoreTest {
 protected:
  void SetUp() override {
    ReleaseMoreTest::SetUp();
    commtest::install_comm(sandbox_, 20);
    peers_.admin_config(commtest::line_config(2));
    peers_.start_admin();
  }
  void TearDown() override {
    peers_.stop_admin();
    ::unsetenv(interp::comm::kWaitVariable);
    ReleaseMoreTest::TearDown();
  }

  // The administrator's requests as (command, pid, line, name).
  struct Request {
    char command;
    pid_t pid;
    int line;
    std::string name;
    friend bool operator==(const Request&, const Request&) = default;
  };
  std::vector<Request> requests() const {
    std::vector<Request> out;
    for (const std::string& r : peers_.admin_requests()) {
      std::int32_t pid = 0;
      std::memcpy(&pid, r.data(), 4);
      out.push_back({r[4], pid, static_cast<std::uint8_t>(r[5]), r.substr(6, 20).c_str()});
    }
    return out;
  }

  commtest::CommPeers peers_{sandbox_.kwe()};
};

TEST_F(ReleaseLineTest, TheChildReopensTheLines) {
  const pid_t terminal = start("LIN 34", std::string(kEscThree) +
                                             "        FIELD 8 #254\n        LET TFA\n"
                                             "        STR= KEY \"ASYNC\"\n        FIELD 8 #3\n        OPENSCOM OPEN fail\n" +
                                             kOpenDocs + "        RELEASE TERMINAL fail\n" + kChildMarks + kMark +
                                             kAwaitGate +
                                             "        N1\n        0\n        IF # shown\n"
                                             "        FIELD 8 #254\n        LET TFA\n"
                                             "        STR= R \"hi\"\n        FIELD 8 #0x8D\n        LET TERM\n"
                                             "        FIELD 8 #3\n        TFCOMMAND WRITE RP fail\n"
                                             "shown:  N1\n        LET STATUS\n" +
                                             kShowAfter);
  ASSERT_TRUE(await_mark()) << read_file(mokal_out()) << log();
  const pid_t child = await_child(terminal);
  ASSERT_GT(child, 0);
  const std::vector<Request> before_end = {
      {'4', terminal, 3, "ASYNC"}, {'P', terminal, 0, ""}, {'4', child, 3, "ASYNC"}};
  EXPECT_EQ(requests(), before_end);

  open_gate();
  EXPECT_EQ(testsupport::wait_child(terminal), 0);
  EXPECT_EQ(finish_child(), 0);
  // Each open started a line program; the child's wrote "hi".
  std::vector<pid_t> lanes;
  std::string written;
  pid_t writer = 0;
  for (const commtest::LaneMessage& m : peers_.lane_messages("driftlane")) {
    if (m.command() == '4') lanes.push_back(m.lane);
    if (m.command() == 0x37) written = commtest::hex(m.text), writer = m.lane;
  }
  ASSERT_EQ(lanes.size(), 2u);
  EXPECT_NE(lanes[0], lanes[1]);
  EXPECT_EQ(writer, lanes[1]);
  EXPECT_EQ(written, "3703028de869");
  EXPECT_EQ(log(), "");
}

// The terminal process starts its hook servers afresh after the hand-over;
// one that cannot start is reported with its name, and the terminal process
// takes the ESCAPE path (a -P run ends) while the child goes on.
TEST_F(ReleaseMoreTest, AHookServerThatCannotRestartIsNamed) {
  const std::string server = sandbox_.kwe() + "/servers/conf";
  std::filesystem::create_directories(sandbox_.kwe() + "/servers");
  std::filesystem::create_symlink(std::string(MOKAL_BINARY_DIR) + "/tests/support/hookstand", server);
  ASSERT_TRUE(testsupport::write_file(sandbox_.kwe() + "/config/servers", "conf\n"));
  const pid_t terminal = start("HOK 35", std::string(kEscThree) + kOpenDocs + kMark + kAwaitGate +
                                             "        RELEASE TERMINAL fail\n" + kShowAfter);
  ASSERT_TRUE(await_mark()) << read_file(mokal_out()) << log();
  std::filesystem::remove(server);
  open_gate();
  EXPECT_EQ(testsupport::wait_child(terminal), 0);
  ASSERT_TRUE(testsupport::poll_until([&] { return after(read_file(background())).has_value(); }))
      << read_file(background()) << log();
  EXPECT_EQ(after(read_file(background()))->status, 0);
  EXPECT_FALSE(after(read_file(mokal_out())).has_value()) << read_file(mokal_out());
  EXPECT_NE(log().find("Can't initialize CHooks server conf"), std::string::npos) << log();
}

}  // namespace
