// The interpreter running programs stored in real program libraries of a
// data tree, beside the user-number server.
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "interp/core/greg.h"
#include "interp/core/il_loop.h"
#include "interp/core/machine.h"
#include "interp/core/runtime.h"
#include "vurn/lib/lib_header.h"
#include "tests/support/element_builder.h"
#include "tests/support/keyed_check.h"
#include "tests/support/mokal_run_fixture.h"
#include "tests/support/sandbox.h"
#include "tests/support/tallyd_server.h"

namespace {

using testsupport::ProgramResult;

class ProgramRunTest : public testsupport::MokalRunTest {
 protected:
  // Starts mokal; once `running` holds (polled with a generous limit) it
  // gets signal sig.
  ProgramResult run(const std::vector<std::string>& args,
                    const std::function<bool()>& running = nullptr, int sig = SIGTERM) {
    const pid_t pid = start_mokal(args);
    if (running) {
      for (int i = 0; i < 6000 && !running(); ++i) testsupport::sleep_ms(5);
      EXPECT_TRUE(running());
      ::kill(pid, sig);
    }
    ProgramResult r;
    r.status = testsupport::wait_child(pid);
    r.out = testsupport::read_file(mokal_out());
    return r;
  }
};

int g_simulated_loads = 0;
bool counting_loader(int, int, int, int, std::uint8_t* code) {
  ++g_simulated_loads;
  std::fill(code, code + 256, 0);
  return true;
}

int ldilseg_calls(const std::string& report) {
  const std::size_t at = report.find("cif_ldilseg");
  return at == std::string::npos ? -1 : std::atoi(report.c_str() + at + 11);
}

TEST_F(ProgramRunTest, TheDemoProgramRunsToItsEnd) {
  const std::string demo =
      testsupport::read_file(std::string(MOKAL_SOURCE_DIR) + "/scripts/demo.il");
  ASSERT_FALSE(demo.empty());
  store(demo);
  const ProgramResult r = run({"-s", "-l", "DEMO", "-P", "HELLO"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(log(), "");
  // With its data file the demo counts its runs in the record VISITS.
  run_tool("vurncall", "-u 3", "opvol 0 /SYSVOL\ncreatel 0 0 0 DEMODATA 2 1 0x011714\n");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(run({"-s", "-l", "DEMO", "-P", "HELLO"}).status, 0);
  EXPECT_EQ(log(), "");
  const testsupport::KeyedFileReport data =
      testsupport::check_keyed_file(sandbox_.data() + "/0.device/%sysvol/demodata.dat");
  ASSERT_TRUE(data.sound()) << testsupport::fault_text(data);
  ASSERT_EQ(data.records.size(), 1u);
  EXPECT_EQ(data.records[0].data, std::string("\0\0\0\0\0\0\0\2", 8));
}

// The demo tree's programs 0 (scripts/restart.il), where its runs restart:
// the demo program started by its number ends with an ESC that restarts at
// program 0 of DEMO; a start without -l and -p runs program 0 of /SYSLIB,
// and so does the restart after a run-time error. Each ends the session
// quietly: nothing is reported but the run-time error itself.
TEST_F(ProgramRunTest, TheDemoTreesProgramsZeroEndItsSessionsQuietly) {
  for (const char* file : {"/scripts/demo.il", "/scripts/restart.il"})
    store(testsupport::read_file(std::string(MOKAL_SOURCE_DIR) + file));
  const ProgramResult by_number = run({"-s", "-l", "DEMO", "-p", "203"});
  EXPECT_EQ(by_number.status, 0);
  EXPECT_NE(by_number.out.find("\nGoodbye.\n"), std::string::npos) << by_number.out;
  EXPECT_EQ(by_number.out.find("ERROR"), std::string::npos) << by_number.out;
  const ProgramResult plain = run({"-s"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out.find("ERROR"), std::string::npos) << plain.out;
  EXPECT_EQ(log(), "");
  store(".library DEMO 1\n.program 7\n        .byte 0xE5\n");
  const ProgramResult failing = run({"-s", "-l", "DEMO", "-p", "7"});
  EXPECT_EQ(failing.status, 0);
  const std::string text = log();
  EXPECT_EQ(text.find("KWE SYSTEM ERROR: Illegal instruction - hex E5\n"), text.find("KWE SYSTEM ERROR")) << text;
  EXPECT_EQ(text.find("KWE SYSTEM ERROR", text.find("KWE SYSTEM ERROR") + 1), std::string::npos) << text;
}

// A program of the system library that the volume does not hold comes from
// library 0 of volume 0 and runs as library 63: its error shows LIB 63. The
// library is asked once for each place, counted by the accounting.
TEST_F(ProgramRunTest, SystemLibraryProgramsComeFromLibraryZero) {
  store(R"(
.library SYS0 0
.program 230
        NOP
        .byte 0xE5      ; an illegal instruction: reported, then program 0
.program 0
loop:   NOP
        GO TO loop
)");
  const std::string acct = sandbox_.path("acct");
  ::setenv("VURNACCT", "1", 1);
  ::setenv("ACCTLOG", acct.c_str(), 1);
  const ProgramResult r = run({"-l", "SYS0", "-p", "230"}, [this] {
    return log().find("Illegal instruction - hex E5") != std::string::npos;
  });
  ::unsetenv("VURNACCT");
  EXPECT_EQ(r.status, 0);  // ended by SIGTERM from program 0's loop
  const std::string text = log();
  EXPECT_NE(text.find("KWE SYSTEM ERROR: Illegal instruction - hex E5\n"
                      "PVOL 0 (0:/SYSVOL) LIB 63 PROG 230 SEG 0x00 BYTE 0x01\n"),
            std::string::npos)
      << text;
  // Library 63, then library 0, for program 230 and again for program 0.
  EXPECT_EQ(ldilseg_calls(testsupport::read_file(acct)), 4);
}

// 17 segments, twice round: the library is asked for a segment exactly when
// the 16-slot cache does not hold it, as the cache's own ageing decides.
TEST_F(ProgramRunTest, SegmentsComeFromTheLibraryOnlyWhenTheCacheMissesThem) {
  std::string text = ".library CACHE 11\n.program 203\n";
  for (int s = 0; s < 17; ++s) {
    const std::string k = std::to_string(s), next = std::to_string(s + 1);
    text += ".segment " + k + "\n";
    if (s < 16) {
      text += "        .byte 0x8F        ; first round: .NEXT\n";
      text += "p2_" + k + ": GO TO p2_" + next + "\n";
    } else {
      text += "        GO TO p2_0        ; the second round\n";
      text += "p2_16:  ESC\n";
    }
  }
  store(text);
  const std::string acct = sandbox_.path("acct");
  ::setenv("VURNACCT", "1", 1);
  ::setenv("ACCTLOG", acct.c_str(), 1);
  const ProgramResult r = run({"-l", "CACHE", "-P", "X"});
  ::unsetenv("VURNACCT");
  ASSERT_EQ(r.status, 0) << log();
  // The same requests through the cache with a counting loader.
  using namespace interp::core;
  ASSERT_TRUE(machine_alloc());
  ASSERT_TRUE(seg_cache_alloc());
  set_segment_loader(&counting_loader);
  for (int round = 0; round < 2; ++round)
    for (int s = 0; s < 17; ++s) seg_load(0, 11, 203, s);
  EXPECT_GT(g_simulated_loads, 17);
  EXPECT_LT(g_simulated_loads, 34);
  EXPECT_EQ(ldilseg_calls(testsupport::read_file(acct)), g_simulated_loads);
  seg_cache_free();
  machine_free();
}

// A library cut short behind a program's entry is found by name but cannot
// be loaded from: the report says it is damaged and where
// it is, not that the program does not exist.
TEST_F(ProgramRunTest, ADamagedLibraryIsReportedAsDamagedWithItsHostPath) {
  store(R"(
.library HURT 9
.program 1
        ESC
)");
  const std::string path = sandbox_.data() + "/0.device/%sysvol/.9.lib";
  // Program 1's entry points past the end of the file (track 5 of 2).
  ASSERT_TRUE(testsupport::poke_le16(path, 2 * 1, vurn::lib_entry(5 * 32, 0)));
  const ProgramResult r = run({"-l", "HURT", "-p", "1"});
  EXPECT_EQ(log().find("No such program 00-09-001"), std::string::npos) << log();
  EXPECT_NE(log().find("KWE SYSTEM ERROR: Library 00-09 is damaged: "), std::string::npos) << log();
  EXPECT_NE(log().find("\n" + path + " (MOKALPATH=" + sandbox_.data() + ")\n"), std::string::npos)
      << log();
  EXPECT_NE(r.status, -1);
}

// Signals that reach a program in an endless loop end it through the
// orderly shutdown with their exit status and report. A fatal signal ends
// without that shutdown: the user number it held is still free for the next
// process (the server counts the entry of a process that is gone as free).
TEST_F(ProgramRunTest, SignalsEndARunningProgramWithTheirStatus) {
  store(R"(
.library LOOP 9
.program 1
        SYSVAR USER
        0
        G[]=            ; G0 names this user: the program runs
loop:   NOP
        GO TO loop
)");
  using interp::core::greg_read;
  using interp::core::kGFree;
  ASSERT_EQ(interp::core::greg_attach(), 0);
  struct Case {
    int sig;
    int status;
    const char* report;  // nullptr: none
  } cases[] = {
      {SIGUSR2, 7, nullptr},
      {SIGTERM, 0, nullptr},
      {SIGHUP, 0, "KWE SYSTEM ERROR: Got unexpected signal SIGHUP -- Quitting!!\n"},
      {SIGSEGV, 128 + SIGABRT, "KWE SYSTEM ERROR: Segmentation violation\ncreating core file in "},
      {SIGTERM, 0, nullptr},
  };
  int first_user = -1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sig);
    ::unlink(errlog().c_str());
    ASSERT_EQ(greg_read(0), kGFree);
    int user = -1;
    const ProgramResult r = run({"-l", "LOOP", "-p", "1"}, [&] { return (user = greg_read(0)) != kGFree; }, c.sig);
    if (first_user == -1) first_user = user;
    EXPECT_EQ(user, first_user) << "each run gets the number the one before it held";
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(greg_read(0), kGFree) << "given back on the way out";
    if (c.report == nullptr) {
      EXPECT_EQ(log(), "");
    } else {
      EXPECT_NE(log().find(c.report), std::string::npos) << log();
    }
  }
  interp::core::greg_detach();
}

}  // namespace

namespace {

// The start-up finds the start library with READ KEY on the volume's
// directory, and READ KEY leaves REC at the record it read: the first
// instruction of the start program sees REC at the library's directory
// record, as the program finds it by reading that record itself. Checked
// for two libraries, which lie in different records.
TEST_F(ProgramRunTest, TheFirstProgramSeesRecAtItsLibrarysDirectoryRecord) {
  std::string text;
  for (const char* lib : {"RECA 30", "RECB 31"}) {
    const std::string name = std::string(lib).substr(0, 4);
    text += std::string(".library ") + lib + "\n.program 203\n" +
            "        REC             ; as the start left it\n"
            "        STAY\n"
            "        DISPLAY FMT 0 5.0\n"
            "        1\n"
            "        OPENDCOM OPEN DIR VOLUME ON fail\n"
            "        STR= KEY \"" + name + "\"\n"
            "        REC=0\n"
            "        1\n"
            "        READ KEY fail\n"
            "        REC\n"
            "        STAY\n"
            "        DISPLAY FMT 0 5.0\n"
            "        ESC\n"
            "fail:   TRAP\n";
  }
  store(text);
  std::vector<std::string> shown;
  for (const char* lib : {"RECA", "RECB"}) {
    SCOPED_TRACE(lib);
    const ProgramResult r = run({"-s", "-l", lib, "-P", "X"});
    EXPECT_EQ(r.status, 0) << log();
    // Without a terminal the screen comes as text: both numbers on its
    // first row, five columns each, "<at start><directory record>".
    const std::string row = r.out.substr(0, r.out.find('\n'));
    ASSERT_EQ(row.size(), 10u) << r.out;
    const std::string at_start = row.substr(0, 5);
    const std::string record = row.substr(5, 5);
    EXPECT_EQ(at_start, record);
    shown.push_back(at_start);
  }
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_NE(shown[0], shown[1]);
}

}  // namespace
