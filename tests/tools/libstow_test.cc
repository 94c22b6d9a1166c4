// The object keeper against a real data tree: header and option errors,
// the library rules, numbers, the reports and the exit statuses; and an
// interpreter that picks up a program replaced while it runs.
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/crash_points.h"
#include "tests/support/ipc_probe.h"
#include "tests/support/library_probe.h"
#include "tests/support/mokal_run_fixture.h"
#include "tests/support/object_file.h"

namespace {

using testsupport::ObjectSpec;

struct Outcome {
  int status = -1;
  std::string out, err;
};

class LibstowTest : public testsupport::MokalRunTest {
 protected:
  void SetUp() override {
    MokalRunTest::SetUp();
    store(R"(
.library DEMO 1
.program 12 PAYROLL
        ESC
.program 13 OTHER
        ESC
)");
  }

  std::string object(const ObjectSpec& spec, int sectors = -1) {
    const std::string path = sandbox_.path("obj" + std::to_string(++objects_) + ".j");
    EXPECT_TRUE(testsupport::write_object_file(path, spec, testsupport::object_sectors('a', sectors < 0 ? spec.sectors : sectors)));
    return path;
  }

  // Runs libstow; standard output and standard error to files of their own,
  // or both to one file; `arming` (crash_points.h) set in its environment.
  Outcome run(std::vector<std::string> args, bool one_file = false,
              const testsupport::Arming& arming = {}) {
    const std::string out = sandbox_.path("libstow.out"), err = sandbox_.path("libstow.err");
    const pid_t pid = testsupport::run_in_child([&] {
      if (!arming.first.empty()) ::setenv(arming.first.c_str(), arming.second.c_str(), 1);
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = one_file ? o : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(o, 1);
      ::dup2(e, 2);
      args.insert(args.begin(), "libstow");
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv((std::string(MOKAL_BINARY_DIR) + "/tools/libstow/libstow").c_str(), argv.data());
      return 127;
    });
    Outcome r;
    r.status = testsupport::wait_child(pid);
    r.out = testsupport::read_file(out);
    r.err = one_file ? "" : testsupport::read_file(err);
    return r;
  }

  // Whether another process can protect the library now.
  bool protectable() {
    const std::string out = sandbox_.path("protect.out");
    const std::string cmd = std::string(MOKAL_BINARY_DIR) + "/tools/vurncall/vurncall -u 4 > " + out +
                            " 2>&1 <<'EOF'\nopvol 0 /SYSVOL\ndoplib 20 0 DEMO\nprotfile 20\nEOF";
    if (std::system(cmd.c_str()) != 0) return false;
    return testsupport::read_file(out).find("protfile: result 1") != std::string::npos;
  }

  std::string library_file(int number) const {
    return sandbox_.data() + "/0.device/%sysvol/." + std::to_string(number) + ".lib";
  }

  int objects_ = 0;
};

TEST_F(LibstowTest, HeaderAndOptionErrors) {
  const std::string good = object({.sectors = 1, .name = "NEWP"});
  const std::string bad_mark = sandbox_.path("mark.j");
  {
    std::vector<std::uint8_t> h = testsupport::object_header({.sectors = 1, .name = "NEWP"});
    h[0] = '-';
    ASSERT_TRUE(testsupport::write_file(bad_mark, std::string(h.begin(), h.end()) + std::string(256, 'x')));
  }
  const std::string no_plus = sandbox_.path("noplus.j");
  ASSERT_TRUE(testsupport::write_file(no_plus, "+++T\nDEMO\nNEWP\n\n1\n0\n0" + std::string(80 + 256 - 22, '\0')));
  const std::string empty_size = sandbox_.path("nosize.j");
  ASSERT_TRUE(testsupport::write_file(empty_size, "+++T\nDEMO\nNEWP\n\n\n0\n0+" + std::string(80 + 256 - 22, '\0')));
  const std::string short_file = sandbox_.path("short.j");
  ASSERT_TRUE(testsupport::write_file(short_file, "+++T\nDEMO\nNEWP\n\n1\n0\n0+"));
  // A pipe (nobody writes it) or a directory where a file belongs is
  // refused at once, never waited on.
  const std::string fifo = sandbox_.path("fifo.j");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string directory = sandbox_.path("dir.j");
  std::filesystem::create_directory(directory);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string text;  // on standard error
  } cases[] = {
      {{"-k", "0:/SYSVOL:DEMO", "-o", bad_mark}, 107, "\nCorrupt object file header\n NOT KEPT\n\n"},
      {{"-k", "0:/SYSVOL:DEMO", "-o", no_plus}, 107, "Corrupt object file header"},
      {{"-k", "0:/SYSVOL:DEMO", "-o", empty_size}, 107, "Corrupt object file header"},
      {{"-k", "0:/SYSVOL:DEMO", "-o", short_file}, 107, "Corrupt object file header"},
      {{"-k", "0:/SYSVOL:DEMO", "-o", sandbox_.path("absent.j")}, 114, "Object file does not exist"},
      {{"-k", "0:/SYSVOL:DEMO", "-o", fifo}, 300 & 0xFF, "UNIX error 22 during open of object: not a regular file"},
      {{"-k", "0:/SYSVOL:DEMO", "-o", directory}, 300 & 0xFF, "during open of object: not a regular file"},
      {{"-M", fifo}, 110, "Error opening options file " + fifo},
      {{"-F", "205", "-k", "0:/SYSVOL:DEMO"}, 205, "\nUnable to write temporary file: LEXMILL_PRT.TMP\n NOT KEPT\n\n"},
      {{"-F", "150"}, 113, "Invalid fatal lexmill error 150"},
      {{"-F", "230"}, 230, "\nInvalid libstow error\n"},
      {{"-F", "256", "-o", good}, 103, "Missing or invalid device number"},  // low byte 0: ignored
      {{"-k", ":/SYSVOL:DEMO", "-o", good}, 103, "Missing or invalid device number"},
      {{"-k", "0::DEMO", "-o", good}, 104, "Missing or invalid volume name"},
      {{"-k", "0:/SYSVOL:LONGLIBNAME", "-o", good}, 105, "Missing or invalid keep target information"},
      {{"-k", "0:/SYSVOL:DEMO"}, 106, "Missing or invalid object name"},
      {{"-k", "0:/SYSVOL:NOLIB", "-o", good}, 100, "LIB NOLIB NOT FOUND"},
      {{"-k", "0:/NOVOL:DEMO", "-o", good}, 122, "Volume not defined or invalid volume name"},
      {{"-k", "0:/SYSVOL:NOT_KEPT", "-n", "PAY"}, 0, "\nPAY NOT KEPT\n\n"},
      {{"-k", "0:/SYSVOL:/USERLIB", "-p", "2", "-o", good}, 115, "Program number is reserved for lib: /USERLIB"},
      {{"-k", "0:/SYSVOL:/USERLIB", "-p", "247", "-o", good}, 115, "reserved"},
      {{"-k", "0:/SYSVOL:/USERLIB", "-p", "231", "-o", good}, 100, "LIB /USERLIB NOT FOUND"},  // passed the rule
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const Outcome r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;  // not quiet: shown on both
  }
  EXPECT_TRUE(protectable());
}

TEST_F(LibstowTest, NamesNumbersAndConflicts) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    int status;
    const char* text;  // on standard error
  } cases[] = {
      {"PAYROLL", {"-p", "13"}, 111, "\n\"PAYROLL\" already exists as 12\n"},
      {"NEWP", {"-p", "13"}, 112, "\nProgram 13 already exists as OTHER\n"},
      {"NEWP", {"-p", "13", "-U", "-U"}, 112, "already exists as OTHER"},  // -U counts only once
      {"PAYROLL", {}, 0, "PROG# 12 PAYROLL"},                          // number from the index
      {"NEWP", {}, 0, "PROG# 0 NEWP"},                                 // the lowest free number
      {"NEWER", {"-p", "13", "-U"}, 0, "PROG# 13 NEWER"},              // replaces OTHER
      {"NEWER", {}, 0, "PROG# 13 NEWER"},                              // now indexed under its name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.extra.size()));
    std::vector<std::string> args{"-k", "0:/SYSVOL:DEMO", "-n", c.name, "-o", object({.sectors = 2, .name = "X"})};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Outcome r = run(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    EXPECT_TRUE(protectable());
  }
  // Compilation errors: refused without their text, stored with -U.
  const std::string errors = object({.sectors = 1, .name = "ERRP", .number = 40, .errors = 3});
  Outcome r = run({"-k", "0:/SYSVOL:DEMO", "-o", errors});
  EXPECT_EQ(r.status, 102);
  EXPECT_EQ(r.err, "\nLIB: DEMO  OBJ: ERRP  PROG #40  3 ERROR(S)\nERRP NOT KEPT\n\n");
  r = run({"-k", "0:/SYSVOL:DEMO", "-o", errors, "-U"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("\n3 ERROR(S)\n\nKEPT ON VOLUME /SYSVOL LIBRARY DEMO PROG# 40 ERRP\n"), std::string::npos);
  // A size the header does not match.
  r = run({"-k", "0:/SYSVOL:DEMO", "-o", object({.sectors = 3, .name = "SIZE", .number = 50}, 2)});
  EXPECT_EQ(r.status, 130);
  EXPECT_NE(r.err.find("Object file size does not match its sector count"), std::string::npos) << r.err;

  // Every number in use: no free one for a new name.
  std::string lib = testsupport::read_file(library_file(1));
  ASSERT_GT(lib.size(), 768u);
  for (int i = 512; i < 768; ++i) lib[static_cast<std::size_t>(i)] = lib[static_cast<std::size_t>(i)] == 0 ? 1 : lib[static_cast<std::size_t>(i)];
  ASSERT_TRUE(testsupport::write_file(library_file(1), lib));
  r = run({"-k", "0:/SYSVOL:DEMO", "-n", "FULL", "-o", object({.sectors = 1})});
  EXPECT_EQ(r.status, 109);
  EXPECT_NE(r.err.find("No available program numbers in library"), std::string::npos) << r.err;
  EXPECT_TRUE(protectable());
}

// -M: sectors of a plain file stored over part of a program that exists.
TEST_F(LibstowTest, MachineCodeOverlays) {
  const std::string sectors = sandbox_.path("overlay.bin");
  ASSERT_TRUE(testsupport::write_sector_file(sectors, testsupport::object_sectors('m', 2)));
  struct Case {
    std::string line;  // the options file's first line
    int status;
    const char* text;
  } cases[] = {
      {"0:/SYSVOL:DEMO," + sectors + ",12,0,1,1", 0, "KEPT ON VOLUME /SYSVOL LIBRARY DEMO PROG# 12 \n"},
      {"0:/SYSVOL:DEMO," + sectors + ",12,0,2,0", 120, "\nMachine code overlay is too big\n"},
      {"0:/SYSVOL:DEMO," + sectors + ",99,1,1,0", 119, "\nCannot keep overlay in non-existent program\n"},
      {"0:/SYSVOL:DEMO," + sectors + ",12,0,1,5", 130, "Object file size does not match its sector count"},
      {"0:/SYSVOL:DEMO", 106, "Missing or invalid object name"},
  };
  const std::string options = sandbox_.path("overlay.opt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_TRUE(testsupport::write_file(options, c.line + "\nsecond line, not read\n"));
    const Outcome r = run({"-M", options});
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
  }
  // The stored sector is sector 1 of the file.
  const std::string lib = testsupport::read_file(library_file(1));
  EXPECT_NE(lib.find("objm001"), std::string::npos);
  const Outcome r = run({"-M", sandbox_.path("absent.opt")});
  EXPECT_EQ(r.status, 110);
  EXPECT_NE(r.err.find("Error opening options file " + sandbox_.path("absent.opt")), std::string::npos);
  // The file name joined to the option names the same file.
  const Outcome joined = run({"-M" + sandbox_.path("absent.opt")});
  EXPECT_EQ(joined.status, 110);
  EXPECT_NE(joined.err.find("options file " + sandbox_.path("absent.opt")), std::string::npos) << joined.err;
  EXPECT_TRUE(protectable());
}

TEST_F(LibstowTest, ReportsListingAndQuietMode) {
  const std::string path = object({.sectors = 1, .title = "THE PAYROLL RUN OF THE MONTH END", .name = "PAYROLL"});
  Outcome r = run({"-l", "-k", "0:/SYSVOL:DEMO", "-o", path});
  ASSERT_EQ(r.status, 0) << r.err;
  char line[128];
  std::snprintf(line, sizeof line, "%-26.26s%-21.21s%5.1d%15.15s%11.3d\n", "THE PAYROLL RUN OF THE MONTH END",
                "PAYROLL", 0, "DEMO", 12);
  EXPECT_EQ(r.out, line);
  EXPECT_EQ(r.out.size(), 79u);
  EXPECT_EQ(r.err.rfind("\n0 ERROR(S)\n\nKEPT ON VOLUME /SYSVOL LIBRARY DEMO PROG# 12 PAYROLL\n", 0), 0u) << r.err;

  // One file for both streams: every line once.
  r = run({"-k", "0:/SYSVOL:DEMO", "-o", path}, true);
  ASSERT_EQ(r.status, 0);
  auto count = [](const std::string& s, const std::string& what) {
    int n = 0;
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(r.out, "KEPT ON VOLUME"), 1) << r.out;
  EXPECT_EQ(count(r.out, "ERROR(S)"), 1);
  r = run({"-k", "0:/SYSVOL:DEMO", "-n", "PAYROLL", "-p", "13", "-o", path}, true);
  EXPECT_EQ(r.status, 111);
  EXPECT_EQ(count(r.out, "already exists"), 1) << r.out;
  EXPECT_EQ(count(r.out, "NOT KEPT"), 1);

  // Usage.
  r = run({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "usage:\tlibstow -kkeep_path [-nprogname] [-pprogram] [-sstart_sector] [-u]\n"
            "\t[-o [path/]objname.j] [-M mach code options]\n");
}

// A running interpreter drops its copy of a program that libstow replaces:
// the loop calls program 21, whose first version sets G5 and returns, until
// its new version ends the run.
TEST_F(LibstowTest, ARunningInterpreterLoadsTheReplacedProgram) {
  store(R"(
.library DEMO 1
.program 20 LOOP
loop:   21
        GOSUB
        10
        DELAY
        GO TO loop
.program 21 STEP
        SYSVAR USER     ; G0 := USER takes the G registers
        0
        G[]=
        FIELD 4 #7
        5
        G[]=
        RETURN
)");
  const pid_t mokal = start_mokal({"-s", "-l", "DEMO", "-p", "20"});
  auto g5 = [] {
    const std::vector<std::uint8_t> table = testsupport::shm_bytes(0x02333537);
    return table.size() > 12 ? table[10] | table[11] << 8 : -1;
  };
  for (int i = 0; i < 6000 && g5() != 7; ++i) testsupport::sleep_ms(10);
  ASSERT_EQ(g5(), 7) << testsupport::read_file(mokal_out());  // the first version has run
  // The new version comes from the assembler as a compiler's object file.
  const std::string dir = sandbox_.path("objects");
  std::filesystem::create_directories(dir);
  const std::string source = sandbox_.path("step.il");
  ASSERT_TRUE(testsupport::write_file(source, ".library DEMO 1\n.program 21 STEP\n        ESC\n"));
  run_tool("ilasm", "--objects " + dir + " " + source, "");
  const std::string path = dir + "/21.j";
  const Outcome r = run({"-k", "0:/SYSVOL:DEMO", "-o", path});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testsupport::wait_child(mokal, 60000), 0) << testsupport::read_file(mokal_out());
}

// PAYROLL (program 12) replaced by a two-sector object whose header names
// no number, so that libstow takes it from the program-name index: the
// library's programs before, and after a run that went through; `restore`
// puts the library file back as it was before.
class ReplacementTest : public LibstowTest {
 protected:
  void SetUp() override {
    LibstowTest::SetUp();
    object_ = object({.sectors = 2, .name = "PAYROLL"});
    initial_ = testsupport::read_file(library_file(1));
    before_ = programs();
    ASSERT_EQ(run_armed({}), 0) << last_.err;
    after_ = programs();
    ASSERT_NE(after_.at(12), before_.at(12));
    ASSERT_EQ(after_.size(), before_.size());
  }

  void restore() { ASSERT_TRUE(testsupport::write_file(library_file(1), initial_)); }
  std::map<int, std::string> programs() const {
    return testsupport::program_contents(testsupport::stored_programs(library_file(1)));
  }
  int run_armed(const testsupport::Arming& arming) {
    last_ = run({"-k", "0:/SYSVOL:DEMO", "-o", object_}, false, arming);
    return last_.status;
  }
  testsupport::ArmedRun armed_run() {
    return [this](const testsupport::Arming& arming) { return run_armed(arming); };
  }

  std::string object_, initial_;
  std::map<int, std::string> before_, after_;
  Outcome last_;  // of the latest run
};

// libstow killed at each of its host calls in turn (the count reaches the
// tool through its environment): the program it replaces is whole, old or
// new, and no other program changes.
TEST_F(ReplacementTest, AKilledKeeperLeavesTheProgramOldOrNew) {
  const long calls = testsupport::for_each_program_crash_point(
      armed_run(), [this] { restore(); },
      [this](long n) {
        SCOPED_TRACE(n);
        const auto now = programs();
        EXPECT_TRUE(now == before_ || now == after_)
            << testsupport::directory_text(testsupport::stored_programs(library_file(1)));
      });
  EXPECT_GT(calls, 10);
  EXPECT_EQ(programs(), after_);
  EXPECT_TRUE(protectable());
}

// Every host call of a run failing in turn: the run ends with the error of
// the call that failed (a library or host error, never a verdict drawn from
// a read that did not happen) and stores nothing, or it goes through and
// stores the program under its number. A failed read of the program-name
// index is among them: taken for the index's end, it made PAYROLL look
// absent.
TEST_F(ReplacementTest, AFailedHostCallStoresNothingAndReportsTheError) {
  int index_read_failures = 0;
  const long calls = testsupport::for_each_program_fault(
      armed_run(), EIO, [this] { restore(); },
      [&](long n, int status) {
        SCOPED_TRACE(n);
        if (status == 0) {
          EXPECT_EQ(programs(), after_) << last_.err;
          return;
        }
        EXPECT_EQ(programs(), before_) << last_.err;
        // Verdicts drawn from the index and the size table: no free number,
        // the name or the number taken by another program.
        for (const int verdict : {109, 111, 112}) EXPECT_NE(status, verdict) << last_.err;
        if (last_.err.find("UNIX error 5 during c_rdkey") != std::string::npos) ++index_read_failures;
      });
  EXPECT_GT(calls, 10);
  EXPECT_GT(index_read_failures, 0);
  EXPECT_TRUE(protectable());
}

// The seam of a started program is armed only by a positive count (and an
// errno for a failure); anything else leaves the program running through.
TEST_F(LibstowTest, OnlyAPositiveCountArmsTheSeam) {
  struct Case {
    testsupport::Arming arming;
    int status;
  } cases[] = {
      {testsupport::kill_at(1), 128 + SIGKILL},
      {{"MOKAL_KILL_AT", "0"}, 0},
      {{"MOKAL_KILL_AT", "-1"}, 0},
      {{"MOKAL_KILL_AT", "1x"}, 0},
      {{"MOKAL_KILL_AT", ""}, 0},
      {{"MOKAL_FAIL_AT", "1"}, 0},
      {{"MOKAL_FAIL_AT", "1:0"}, 0},
      {{"MOKAL_FAIL_AT", "x:5"}, 0},
      // Armed to cut its first call, which writes nothing: it dies there.
      {testsupport::cut_at(1, 1), 128 + SIGKILL},
      {{"MOKAL_CUT_AT", "1"}, 0},
      {{"MOKAL_CUT_AT", "1:0"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arming.first + "=" + c.arming.second);
    EXPECT_EQ(run({}, false, c.arming).status, c.status);  // the usage, after looking at its outputs
  }
}

}  // namespace
