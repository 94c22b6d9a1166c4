// The interpreter program from its command line: invocation names, options,
// usage and version texts, start-up failures with their reports and exit
// statuses, and the start-up settings read from the environment.
#include <fcntl.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "interp/core/inter.h"
#include "interp/core/machine.h"
#include "interp/core/runtime.h"
#include "tests/support/sandbox.h"
#include "tests/support/tallyd_server.h"
#include "vurn/tables/pidfile.h"

namespace {

using namespace interp::core;
using testsupport::ProgramResult;

// The binary that run() executes whatever argv[0] says, so a test can change the invocation name
// without needing a link of that name.
std::string mokal_path() { return std::string(MOKAL_BINARY_DIR) + "/interp/mokal"; }

// The tests up to the demo scripts run real programs in child processes and judge them by exit
// status, output and error log. The later ones call the start-up functions in this process, so
// they set the globals g_settings, g_proc and g_machine that they depend on themselves.
class StartupTest : public testsupport::SandboxTest {
 protected:
  // The variables are set in the test process and pass to the children through execv. A test that
  // changes one later therefore changes the next run.
  void SetUp() override {
    ::setenv("KWE_ERRLOG", errlog().c_str(), 1);
    ::setenv("KWE_SERVER", "1", 1);  // no report waits for a key
  }

  std::string errlog() const { return sandbox_.kwe() + "/log/kwe_errlog"; }

  // Runs mokal with argv[0] = argv0, stdin from /dev/null and no controlling
  // terminal.
  ProgramResult run(const std::string& argv0, const std::vector<std::string>& args) {
    // Numbers the output files: two runs in one test write mokal-run1.out and mokal-run2.out, say,
    // so neither overwrites the other's.
    static int runs = 0;
    const std::string base = sandbox_.path("mokal-run" + std::to_string(++runs));
    const pid_t pid = testsupport::run_in_child([&] {
      ::setsid();
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = ::open((base + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // Files rather than pipes: a child that prints a lot cannot block on a full pipe while the
      // parent only waits for it.
      const int err = ::open((base + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      std::vector<std::string> words{argv0};
      words.insert(words.end(), args.begin(), args.end());
      std::vector<char*> argv;
      // The pointers lead into the strings of words, so words must be complete by now; a later
      // insertion could move the strings and leave argv dangling.
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      ::execv(mokal_path().c_str(), argv.data());
      // Reached only when execv fails, since a successful call does not return. 127 is none of the
      // statuses the tests expect.
      return 127;
    });
    ProgramResult r;
    // Waiting comes before reading, because the two files are complete only once the child has
    // ended.
    r.status = testsupport::wait_child(pid);
    r.out = testsupport::read_file(base + ".out");
    r.err = testsupport::read_file(base + ".err");
    return r;
  }

  // Reads the file afresh at each call. Reports of earlier runs in the same test may still be in
  // it, which is why the data tree test unlinks it before each case.
  std::string log() const { return testsupport::read_file(errlog()); }

  // "/SYSVOL" on device 0, as logon needs it.
  void make_system_volume() {
    // On the host a volume is a lower-case folder under its device, with "%" for the slash:
    // "/SYSVOL" on device 0 becomes 0.device/%sysvol. Missing parent folders are made too.
    std::filesystem::create_directories(sandbox_.data() + "/0.device/%sysvol");
  }
};

// No server is started here, and a normal start would fail without one. Status 0 and an empty log
// thus show that -V is answered before that point.
TEST_F(StartupTest, VersionIsPrintedAndTheProgramEnds) {
  const ProgramResult r = run(mokal_path(), {"-V"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "@(#)version\t1.36 - 09/06/25 (J/OXB 5.0.0)\n");
  EXPECT_EQ(log(), "");
}

// No server runs, so a command line that was accepted would end with status 1. Status 9 shows that
// the refusal came from the option parsing. Cut down to a byte, 256 would become 0 and 300 would
// become 44, both valid-looking numbers; "1-2-3-4" lacks the fifth part of a target.
TEST_F(StartupTest, BadCommandLinesPrintTheUsageAndExitNine) {
  // Out-of-range and malformed numbers are refused as bad options are, not
  // cut down to some other program, device or target.
  const std::vector<std::vector<std::string>> lines = {
      {"-x"},          {"-d"},          {"-t", "1-2-3-4"},      {"-t", "nonsense"},
      {"-p", "999"},   {"-p", "256"},   {"-p", "-1"},           {"-p", "7x"},
      {"-p", ""},      {"-d", "256"},   {"-d", "abc"},          {"-u", "0"},
      {"-u", "12ab"},  {"-N", "1e3"},   {"-N", "99999999999"},  {"-t", "01-64-001-00-00"},
      {"-t", "01-05-300-00-00"}, {"-P", "HELLO", "extra"}, {"-l", "DEMO", "7"}};
  for (const auto& args : lines) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    const ProgramResult r = run("mokal", args);
    EXPECT_EQ(r.status, 9);
    // The whole of stderr is compared, so an extra line, such as a message from getopt itself,
    // would fail the test.
    EXPECT_EQ(r.err,
              "Usage: mokal [options]\n"
              "\t[-d DEV] [-v VOLUME] [-l LIB] [-p PROG] [-u USER]\n"
              "\t[-t PVOL-LIB-PROG-SEG-BYTE] [-P PROGRAM_NAME] [-N INITTIAL_N]\n"
              "\t(-P starts program 203 of the library with KEY := PROGRAM_NAME, N0 := INITTIAL_N)\n");
  }
}

// The setsid in run() takes the terminal away from the child, so /dev/tty cannot be opened even
// when the tests are started from a terminal.
TEST_F(StartupTest, EmulationWithoutATerminalFailsAndSaysSo) {
  // The test runs without a controlling terminal.
  const ProgramResult r = run("mokal", {"-E"});
  EXPECT_EQ(r.err, "Can't open /dev/tty\n");
  EXPECT_NE(r.status, 0);
}

// The lister's name is told by the base name of argv[0], so the link in the
// build tree and in an installation lists; any other name runs programs.
TEST_F(StartupTest, ListingModeUnderTheNameDmokal) {
  // The same -x that gives mokal status 9 and "Usage: " gives the lister status 1 and "USAGE: ",
  // which tells the two modes apart.
  for (const char* name : {"dmokal", "/usr/local/bin/dmokal", "./dmokal"}) {
    SCOPED_TRACE(name);
    const ProgramResult r = run(name, {"-x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("USAGE: ")) << r.err;
  }
  EXPECT_EQ(log(), "");  // no interpreter start-up was tried
  // A name that merely begins with dmokal must not list. Both modes end with status 1 here, so it
  // is the report in the log that proves an interpreter start was tried.
  const ProgramResult other = run("/usr/local/bin/dmokal2", {});
  EXPECT_NE(log().find("CANNOT COMMUNICATE WITH TALLYD"), std::string::npos);
  EXPECT_EQ(other.status, 1);
}

TEST_F(StartupTest, WithoutMessageQueueTheStartFailsInStageOne) {
  const ProgramResult r = run("mokal", {});
  EXPECT_EQ(r.status, 1);
  // One failure, one report.
  const std::string text = log();
  // What the installation lacks is said with it.
  const std::string report = "\nKWE SYSTEM ERROR: CANNOT COMMUNICATE WITH TALLYD\ninstallation: KWE=" +
                             sandbox_.kwe() + "; MOKALPATH=" + sandbox_.data() +
                             "\nno user-number server (tallyd) serves this installation: start one with";
  EXPECT_NE(text.find(report), std::string::npos) << text;
  // First and last occurrence being the same place means the report is there once. The check
  // before it is needed, as two failed searches would also compare equal.
  EXPECT_EQ(text.find(report), text.rfind(report));
}

// A server queue that never answers: the start can still be stopped.
TEST_F(StartupTest, TermSignalWhileWaitingForAUserNumberEndsTheStart) {
  int pid_fd = -1;  // a server that runs (holds its pid file) but never answers
  ASSERT_EQ(vurn::pidfile_create("tallyd", &pid_fd, nullptr), 0);
  // The test makes the queue itself and never receives from it, so the request stays there to be
  // counted. A System V queue outlives its processes, hence the removal at the end.
  const int queue = ::msgget(0x03333537, IPC_CREAT | 0660);
  ASSERT_GE(queue, 0);
  const std::string base = sandbox_.path("waiting");
  // run() would not do here: it returns only after the child has ended, and this child must be
  // signalled while it waits.
  const pid_t pid = testsupport::run_in_child([&] {
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    // execv takes pointers to non-const characters but does not change the strings, so the cast is
    // harmless.
    char* argv[] = {const_cast<char*>("mokal"), nullptr};
    ::execv(mokal_path().c_str(), argv);
    return 127;
  });
  // Its request on the queue shows that it waits for the reply.
  msqid_ds info{};
  // Polls for at most 6000 times 5 ms, about 30 seconds, and stops early when a message arrives or
  // the queue can no longer be read.
  for (int i = 0; i < 6000 && ::msgctl(queue, IPC_STAT, &info) == 0 && info.msg_qnum == 0; ++i)
    testsupport::sleep_ms(5);
  // Without a request on the queue the signal might hit the program before it waits, and the test
  // would prove nothing about the wait.
  ASSERT_GT(info.msg_qnum, 0u);
  ::kill(pid, SIGTERM);
  // The same status as a start that fails in stage one.
  EXPECT_EQ(testsupport::wait_child(pid, 30000), 1);
  ::msgctl(queue, IPC_RMID, nullptr);
  vurn::pidfile_remove("tallyd", pid_fd);
}

TEST_F(StartupTest, LogonFailureIsStageThreeWithTheLibraryError) {
  // The server is there, but the data tree has no "/SYSVOL".
  testsupport::TallydServer server(sandbox_);
  // If the server were not ready the start would already end in stage one with status 1, and the
  // missing volume would never be looked for.
  ASSERT_TRUE(server.ready());
  const ProgramResult r = run("mokal", {});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(log().find("KWE SYSTEM ERROR: Error initializing access to database\n"
                       "vurnerr=51 could not open /SYSVOL\ninstallation: KWE=" +
                       sandbox_.kwe() + "; MOKALPATH=" + sandbox_.data() + "\nno system volume /SYSVOL: " +
                       sandbox_.data() + "/0.device/%sysvol: No such file or directory\n"),
            std::string::npos)
      << log();
}

// A start that fails on the data tree names, on one more line, the host
// path it tried and what chose it; a library file that is there but cannot
// be read is damaged, not missing.
TEST_F(StartupTest, DataTreeFailuresNameTheHostPathAndTheVariable) {
  make_system_volume();
  testsupport::TallydServer server(sandbox_);
  ASSERT_TRUE(server.ready());
  const std::string script = sandbox_.path("make-lib");
  // The tool makes a sound library first, so that the later cut is the one thing wrong with it.
  ASSERT_TRUE(testsupport::write_file(script, "opvol 0 /SYSVOL\ncreatel 0 0 0 CUTLIB 4 1 0x000007\n"));
  const std::string cmd = std::string(MOKAL_BINARY_DIR) + "/tools/vurncall/vurncall -u 3 < " +
                          script + " > " + sandbox_.path("make-lib.out") + " 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string volume = sandbox_.data() + "/0.device/%sysvol";
  // The file keeps its name but loses everything after byte 600. The start must therefore report
  // damage, where NOLIB, which has no file at all, is "not found".
  ASSERT_EQ(::truncate((volume + "/cutlib.lib").c_str(), 600), 0);
  const std::string chosen = " (MOKALPATH=" + sandbox_.data() + ")\n";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string mokalpath;  // "-": unset
    // 3 when the system volume itself cannot be opened, 5 when logon succeeded but the start
    // device, volume or library did not open.
    int status;
    std::string report;
  } cases[] = {
      {"tree missing", {}, sandbox_.path("nowhere"), 3,
       "Error initializing access to database\nvurnerr=51 could not open /SYSVOL\ninstallation: KWE=" +
           sandbox_.kwe() + "; MOKALPATH=" + sandbox_.path("nowhere") + "\nno system volume /SYSVOL: " +
           sandbox_.path("nowhere") + "/0.device/%sysvol: No such file or directory\n"},
      {"MOKALPATH unset", {}, "-", 3,
       "Error initializing access to database\nvurnerr=51 could not open /SYSVOL\ninstallation: KWE=" +
           sandbox_.kwe() +
           "; MOKALPATH is not set, so the data tree is /pelvorn/data\n"
           "no system volume /SYSVOL: /pelvorn/data/0.device/%sysvol: No such file or directory\n"},
      {"device", {"-d", "7"}, sandbox_.data(), 5,
       "Device 7 failed to open\n" + sandbox_.data() + "/7.device" + chosen},
      {"volume", {"-v", "NOSUCH"}, sandbox_.data(), 5,
       "Volume NOSUCH failed to open\n" + sandbox_.data() + "/0.device/nosuch" + chosen},
      {"library", {"-l", "NOLIB"}, sandbox_.data(), 5,
       "Library NOLIB not found\n" + volume + "/nolib.lib" + chosen},
      {"library cut short", {"-l", "CUTLIB"}, sandbox_.data(), 5,
       "Library CUTLIB is damaged: cut short or not a program library\n" + volume + "/cutlib.lib" +
           chosen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(errlog().c_str());
    // Where the host has a tree at the default path, the start would not fail as this case
    // expects, so the case is passed over.
    if (c.mokalpath == "-" && std::filesystem::exists("/pelvorn/data")) continue;  // a real tree
    if (c.mokalpath == "-")
      ::unsetenv("MOKALPATH");
    else
      ::setenv("MOKALPATH", c.mokalpath.c_str(), 1);
    const ProgramResult r = run("mokal", c.args);
    EXPECT_EQ(r.status, c.status);
    // The report must follow the prefix directly and run unbroken to its last line, so a changed
    // order of its lines fails too.
    EXPECT_NE(log().find("KWE SYSTEM ERROR: " + c.report), std::string::npos) << log();
  }
  ::setenv("MOKALPATH", sandbox_.data().c_str(), 1);
}

TEST_F(StartupTest, MissingSemaphoreIsStageFour) {
  // The volume and the server get the start past stages one and three; otherwise it would end
  // there and never ask for the semaphore.
  make_system_volume();
  testsupport::TallydServer server(sandbox_);
  ASSERT_TRUE(server.ready());
  // With a count of 0 and no IPC_CREAT, semget only finds an existing set. Success shows that the
  // semaphore is there before the next step removes it.
  const int sem = ::semget(0x01474747, 0, 0);
  ASSERT_GE(sem, 0);
  ASSERT_EQ(::semctl(sem, 0, IPC_RMID), 0);
  const ProgramResult r = run("mokal", {});
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(log().find("KWE SYSTEM ERROR: Failed to get G register semaphore\n"),
            std::string::npos);
}

TEST_F(StartupTest, MissingStartDeviceIsReportedAndTheExitIsNotZero) {
  make_system_volume();
  testsupport::TallydServer server(sandbox_);
  ASSERT_TRUE(server.ready());
  // The sandbox got a folder for device 0 only, so there is no 7.device to open.
  const ProgramResult r = run("mokal", {"-d", "7"});
  EXPECT_EQ(r.status, 5);
  EXPECT_NE(log().find("KWE SYSTEM ERROR: Device 7 failed to open\n"), std::string::npos);
}

TEST_F(StartupTest, MissingStartVolumeIsReportedAndTheExitIsNotZero) {
  make_system_volume();
  testsupport::TallydServer server(sandbox_);
  ASSERT_TRUE(server.ready());
  // Without -d the volume is looked for on device 0, whose folder exists, so the failure is the
  // volume's and not the device's.
  const ProgramResult r = run("mokal", {"-v", "NOSUCH"});
  EXPECT_EQ(r.status, 5);
  EXPECT_NE(log().find("KWE SYSTEM ERROR: Volume NOSUCH failed to open\n"), std::string::npos);
}

// The start library is looked up by name among the program libraries only.
TEST_F(StartupTest, ALibraryNameHeldOnlyByADataFileIsNoLibrary) {
  make_system_volume();
  testsupport::TallydServer server(sandbox_);
  ASSERT_TRUE(server.ready());
  // A data file ONLYDATA on "/SYSVOL" (three control bytes: 1 index sector,
  // entries of 23 bytes, keys of 20).
  const std::string script = sandbox_.path("make-data");
  // The sizes are given in hex: 23 is 0x17 and 20 is 0x14, which makes 0x011714. The fifth word of
  // createl is the element type, 2 for the data file and 4 for the library.
  ASSERT_TRUE(testsupport::write_file(script,
                                      "opvol 0 /SYSVOL\n"
                                      "createl 0 0 0 ONLYDATA 2 1 0x011714\n"
                                      "createl 0 0 0 REALLIB 4 1 0x000007\n"));
  const std::string out = sandbox_.path("make-data.out");
  const std::string cmd = std::string(MOKAL_BINARY_DIR) + "/tools/vurncall/vurncall -u 3 < " +
                          script + " > " + out + " 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << testsupport::read_file(out);
  // A creation must have reported result 1. Had the tool made nothing, ONLYDATA would be "not
  // found" for want of a file, and the type would go untested.
  ASSERT_NE(testsupport::read_file(out).find("createl: result 1"), std::string::npos)
      << testsupport::read_file(out);
  const ProgramResult r = run("mokal", {"-l", "ONLYDATA"});
  EXPECT_EQ(r.status, 5);
  EXPECT_NE(log().find("KWE SYSTEM ERROR: Library ONLYDATA not found\n"), std::string::npos);
  // A real library is found; the start then stops at the missing "/SCF".
  const ProgramResult real = run("mokal", {"-l", "REALLIB"});
  // Both runs end with status 5, so only the log tells a library that was refused from one that
  // was found. The log is not emptied in between, but the two names keep the reports apart.
  EXPECT_EQ(real.status, 5);
  EXPECT_EQ(log().find("Library REALLIB not found"), std::string::npos);
  EXPECT_NE(log().find("KWE SYSTEM ERROR: /SCF failed to open\n"), std::string::npos);
}

// The demo script tells when the interpreter it runs fails: its exit status
// is not 0 and it says so, however the rest went.
TEST_F(StartupTest, TheDemoScriptFailsLoudlyWhenTheInterpreterFails) {
  const std::string build = sandbox_.path("build");
  for (const char* dir : {"/interp", "/tools/vurncall", "/tools/ilasm", "/tallyd"})
    std::filesystem::create_directories(build + dir);
  const std::string real = MOKAL_BINARY_DIR;
  for (const char* tool : {"/tools/vurncall/vurncall", "/tools/ilasm/ilasm", "/tallyd/tallyd"})
    std::filesystem::create_symlink(real + tool, build + tool);
  ASSERT_TRUE(testsupport::write_file(build + "/interp/mokal", "#!/bin/sh\nexit 3\n"));
  ASSERT_EQ(::chmod((build + "/interp/mokal").c_str(), 0755), 0);
  const std::string out = sandbox_.path("demo.out");
  const std::string cmd = "DEMO_DIR=" + sandbox_.path("demo") + " BUILD=" + build + " sh " +
                          MOKAL_SOURCE_DIR + "/scripts/demo.sh > " + out + " 2>&1";
  const int status = std::system(cmd.c_str());
  // WEXITSTATUS has a meaning only for a process that exited by itself, so this is checked first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0) << testsupport::read_file(out);
  const std::string text = testsupport::read_file(out);
  EXPECT_NE(text.find("demo: the interpreter failed (exit status 3)"), std::string::npos) << text;
  EXPECT_NE(text.find("demo: FAILED"), std::string::npos) << text;
}

// The demo as `make run` runs it: each step says what it shows, the one
// call that fails says that it should, and nothing reports an error.
TEST_F(StartupTest, TheDemoSaysWhatItShowsAndReportsNoError) {
  const std::string out = sandbox_.path("demo.out");
  // Removes the two variables that SetUp exported. The demo then chooses its own error log, which
  // the last check reads under its own folder.
  const std::string cmd = "env -u KWE_ERRLOG -u KWE_SERVER DEMO_DIR=" + sandbox_.path("demo") +
                          " BUILD=" + MOKAL_BINARY_DIR + " sh " + MOKAL_SOURCE_DIR + "/scripts/demo.sh > " + out +
                          " 2>&1 </dev/null";
  const int status = std::system(cmd.c_str());
  const std::string text = testsupport::read_file(out);
  // The script needs a private IPC namespace, which some hosts do not allow. This comes before the
  // status checks, so such a host skips the test instead of failing it.
  if (text.find("no private IPC namespace here") != std::string::npos) GTEST_SKIP() << text;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << text;
  for (const char* line :
       {"The folder of volume 7, which is not open: this call fails with status 1, as it should:\n"
        "    elempath: result 0 status 1 ",
        "The same program started by its number (mokal -s -l DEMO -p 203): its ESC at the end restarts\n"
        "at program 0 of DEMO, which ends the session; exit status 0 (0: as it should)\n",
        "counted in the record VISITS of its data file DEMODATA: 2\n",
        "\ndemo: done; every step showed what it should\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  // The search minds case: the expected "this call fails" passes, "FAILED" does not. "demo: the"
  // catches "demo: the interpreter failed" but not the closing "demo: done".
  for (const char* error : {"ERROR", "FAILED", "error log", "demo: the"})
    EXPECT_EQ(text.find(error), std::string::npos) << error << "\n" << text;
  EXPECT_EQ(testsupport::read_file(sandbox_.path("demo/kwe/log/kwe_errlog")), "");
}

// ---- settings, in this process ----

void parse(std::vector<std::string> words) {
  // The settings are global and outlive a call, so an option from an earlier parse would otherwise
  // still show in the next one.
  g_settings = StartSettings{};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  ::optind = 1;
  // getopt keeps its place between calls, hence the reset of optind to 1 just before. The count
  // comes from words because argv also holds the closing null pointer.
  parse_options(static_cast<int>(words.size()), argv.data());
}

TEST_F(StartupTest, OptionsFillTheStartSettings) {
  parse({"mokal", "-d", "3", "-v", "VOL", "-l", "LIB", "-p", "17", "-P", "NAME", "-N", "-1",
         "-t", "1-2-3-4-1F", "-I", "-s"});
  EXPECT_EQ(g_settings.device, 3);
  EXPECT_EQ(g_settings.volume, "VOL");
  EXPECT_EQ(g_settings.library, "LIB");
  EXPECT_EQ(g_settings.program, 17);
  EXPECT_EQ(g_settings.program_name, "NAME");
  // -1 as a 32-bit number is 0xFFFFFFFF, so N0 starts as 4294967295 and not as -1.
  EXPECT_EQ(g_settings.initial_n0, 0xFFFFFFFFLL);  // widened without its sign
  // The parts of -t are read as hexadecimal: "1F" is byte 31.
  EXPECT_EQ(g_settings.target_byte, 0x1F);
  EXPECT_TRUE(g_settings.monitor_at_start && g_settings.monitor_enable && g_settings.server_mode);
}

TEST_F(StartupTest, BrisanderForcesItsStartProgramBehindAnyPath) {
  // The options name another device, volume, library and program, so the values checked below can
  // only come from the name brisander.
  parse({"/opt/app/brisander", "-d", "3", "-v", "VOL", "-l", "LIB", "-p", "17"});
  EXPECT_EQ(g_settings.device, 0);
  EXPECT_EQ(g_settings.volume, "/SYSVOL");
  EXPECT_EQ(g_settings.library, "BRISAND");
  EXPECT_EQ(g_settings.program, 2);
  // The whole base name has to match; with one more character the option keeps its effect.
  parse({"/opt/app/brisander2", "-p", "17"});
  EXPECT_EQ(g_settings.program, 17);
}

TEST_F(StartupTest, StopKeysComeFromKweStop) {
  // The expected numbers agree with the low five bits of each character: "a" is 0x61 and gives 1,
  // 0x83 gives 3. "OFF" is an exception that gives 0 for both keys, as an unset variable does.
  struct Case {
    const char* value;  // nullptr: unset
    int first, second;
  } cases[] = {{nullptr, 0, 0}, {"OFF", 0, 0}, {"", 11, 12}, {"ab", 1, 2}, {"\x83\x84", 3, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    if (c.value == nullptr)
      ::unsetenv("KWE_STOP");
    else
      ::setenv("KWE_STOP", c.value, 1);
    read_stop_keys();
    EXPECT_EQ(g_proc.stop_key_1, c.first);
    EXPECT_EQ(g_proc.stop_key_2, c.second);
  }
}

TEST_F(StartupTest, IdleTimeoutFromTheUserSecurityFile) {
  ASSERT_TRUE(machine_alloc());
  // User 12 and operator 3 are the keys that the "#USER" and "#OPERATOR" cases look up; the line
  // for user 7 must not match.
  g_machine.user = 12;
  g_machine.oper = 3;
  const std::string file = sandbox_.kwe() + "/etc/user_security";
  struct Case {
    const char* name;
    const char* text;
    const char* logname;
    const char* timecnt;
    // The third field of the matching line, or of "_def" when none matches. A line that matches
    // but lacks the field gives 0, not the default. The overlong LOGNAME has 34 characters and
    // begins with the file's 30-character key, yet must not match it, so 300 is expected.
    int expected;
  } cases[] = {
      {"by user, default", "#USER\n_def:x:300\n7:pw:60\n", "me", nullptr, 300},
      {"by user, match", "#USER\n_def:x:300\n12:pw:60\n", "me", nullptr, 60},
      {"empty third field", "#USER\n_def:x:300\n12:pw\n", "me", nullptr, 0},
      {"by operator", "#OPERATOR\n3:pw:45\n", "me", nullptr, 45},
      {"by login, no header", "me:pw:90\n", "me", nullptr, 90},
      {"by login header", "#LOGIN\nyou:pw:5\nme:pw:15\n", "me", nullptr, 15},
      {"no logname", "#LOGIN\n_def:x:300\n", nullptr, nullptr, 0},
      {"overlong key", "#LOGIN\nabcdefghijklmnopqrstuvwxyzabcd:pw:9\n_def:x:300\n",
       "abcdefghijklmnopqrstuvwxyzabcdefgh", nullptr, 300},
      {"TIMECNT wins", "#USER\n12:pw:60\n", "me", "77", 77},
      {"missing file", nullptr, "me", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.text != nullptr)
      ASSERT_TRUE(testsupport::write_file(file, c.text));
    else
      ::unlink(file.c_str());
    if (c.logname != nullptr)
      ::setenv("LOGNAME", c.logname, 1);
    else
      ::unsetenv("LOGNAME");
    // Cleared again for the other cases: a TIMECNT left at 77 would win in the missing-file case
    // that follows.
    if (c.timecnt != nullptr)
      ::setenv("TIMECNT", c.timecnt, 1);
    else
      ::unsetenv("TIMECNT");
    load_time_count();
    // The cases share g_proc, so a result of 0 must be stored as well: the third case expects 0
    // right after one that left 60.
    EXPECT_EQ(g_proc.idle_timeout_s, c.expected);
  }
  machine_free();
}

TEST_F(StartupTest, TraceFileIsPrivateAndNeverFollowsALink) {
  char path[64];
  // The trace file's name carries the process number. open_trace_file runs in this process, so the
  // test can work out the name and occupy it beforehand.
  std::snprintf(path, sizeof path, "/tmp/i_inter%d", static_cast<int>(::getpid()));
  const std::string target = sandbox_.path("victim");
  ASSERT_TRUE(testsupport::write_file(target, "keep"));
  ::unlink(path);
  ASSERT_EQ(::symlink(target.c_str(), path), 0);
  g_settings = StartSettings{};
  open_trace_file();
  EXPECT_EQ(g_settings.trace, nullptr);
  // Opening through the link with truncation would have emptied the target even if nothing was
  // written to it.
  EXPECT_EQ(testsupport::read_file(target), "keep");
  ::unlink(path);
  // The same call succeeds once the link is gone, which shows that the link was the reason for the
  // refusal.
  open_trace_file();
  ASSERT_NE(g_settings.trace, nullptr);
  struct stat st {};
  // lstat looks at the name itself, where stat would follow a link and report on its target.
  ASSERT_EQ(::lstat(path, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The stream stays open in g_settings after open_trace_file returns, so closing it falls to the
  // test.
  std::fclose(g_settings.trace);
  ::unlink(path);
}

// Another user may make the name first, to read what root's trace says.
TEST_F(StartupTest, TraceFileMadeFirstBySomeoneElseIsNotUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's file";
  char path[64];
  std::snprintf(path, sizeof path, "/tmp/i_inter%d", static_cast<int>(::getpid()));
  ::unlink(path);
  ASSERT_TRUE(testsupport::write_file(path, "theirs"));
  // This is a regular file and not a link, so the owner is what the trace has to refuse here.
  ASSERT_EQ(::chown(path, 65534, 65534), 0);
  g_settings = StartSettings{};
  open_trace_file();
  EXPECT_EQ(g_settings.trace, nullptr);
  // The old text is still there, so the file was neither emptied nor written to before it was
  // refused.
  EXPECT_EQ(testsupport::read_file(path), "theirs");
  ::unlink(path);
}

}  // namespace
