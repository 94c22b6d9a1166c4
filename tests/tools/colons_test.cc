// colons over sources against a library's program-name index: the
// conversions, the marker line for names the library does not hold (also
// a name that sorts between two stored ones), the failures and their
// statuses, long lines, and output that a pipe sees line by line.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/data_tree.h"
#include "tests/support/mokal_run_fixture.h"

namespace {

struct Outcome {
  int status = -1;
  std::string out, err;
};

// Follows the commented-out source line when the library does not hold the name, in the place
// where the line with the number would be.
const std::string kMarker = "SOURCE_CONVERTER_UNABLE_TO_CONVERT_NAME_TO_NUMBER\n";
const std::string kBinary = MOKAL_BINARY_DIR "/tools/colons/colons";

class ColonsTest : public testsupport::MokalRunTest {
 protected:
  void SetUp() override {
    MokalRunTest::SetUp();
    // The numbers do not follow the order of the names, so a number taken from a position in the
    // index would be wrong. AAA and CCC leave a gap in which the unknown name BBB falls.
    store(R"(
.library DEMO 1
.program 17 PAYROLL
        ESC
.program 3 AAA
        ESC
.program 5 CCC
        ESC
)");
  }

  // Both streams go to files and are read after the run has ended, so only the final output is
  // seen here. The pipe test checks when each line appears.
  Outcome run(std::vector<std::string> args, const std::string& input, bool no_home = false) {
    const std::string in = sandbox_.path("c.in"), out = sandbox_.path("c.out"), err = sandbox_.path("c.err");
    EXPECT_TRUE(testsupport::write_file(in, input));
    // HOME is removed and the streams are redirected in the child, which leaves the test's own
    // environment as it was.
    const pid_t pid = testsupport::run_in_child([&] {
      if (no_home) ::unsetenv("HOME");
      const int i = ::open(in.c_str(), O_RDONLY);
      const int f = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(i, 0);
      ::dup2(f, 1);
      ::dup2(e, 2);
      // Must come before the pointers are collected, since an insert can move the strings.
      args.insert(args.begin(), "colons");
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(kBinary.c_str(), argv.data());
      // Reached only when execv fails, and different from every status the cases expect.
      return 127;
    });
    Outcome r;
    r.status = testsupport::wait_child(pid);
    r.out = testsupport::read_file(out);
    r.err = testsupport::read_file(err);
    return r;
  }
};

TEST_F(ColonsTest, LinesAreConvertedOrCopiedAndUnknownNamesMarked) {
  // A converted line is kept with "* " before it and the call by number follows, so three leading
  // blanks become a star and four blanks. Lines are taken in pieces of at most 511 characters:
  // GOSUB :CCC has 10, so 501 of the 600 blanks stay with it and the other 99 come out as a line
  // of their own. A line without a newline at its end gets one.
  struct Case {
    const char* what;
    std::string in, out;
    int status;
  } cases[] = {
      {"GOSUB by name", "   GOSUB :PAYROLL !x\n", "*    GOSUB :PAYROLL !x\nGOSUB  17\n", 0},
      {"LOAD by name, blanks and tabs around", "LOAD :\t AAA \t! c\n", "* LOAD :\t AAA \t! c\nLOAD  3\n", 0},
      {"a comment line", "* GOSUB :PAYROLL\n", "* GOSUB :PAYROLL\n", 0},
      {"GOSUB by number", "   GOSUB 12\n", "   GOSUB 12\n", 0},
      {"GOSUB only after the colon: a LOAD", "LOAD :CCC ! GOSUB 4\n", "* LOAD :CCC ! GOSUB 4\nLOAD  5\n", 0},
      // Any colon after GOSUB makes the line a GOSUB (the README says so).
      {"a colon anywhere after GOSUB", "A: GOSUB 4; LOAD :CCC\n", "* A: GOSUB 4; LOAD :CCC\nGOSUB  5\n", 0},
      {"a name between two stored ones", "GOSUB :BBB\n", "* GOSUB :BBB\n" + kMarker, 3},
      {"a longer name whose start is stored", "GOSUB :PAYROLLS\n", "* GOSUB :PAYROLLS\n" + kMarker, 3},
      {"unknown, then known: the run goes on", "GOSUB :NOPE\nGOSUB :CCC\n",
       "* GOSUB :NOPE\n" + kMarker + "* GOSUB :CCC\nGOSUB  5\n", 3},
      {"no newline at the end", "GOSUB :CCC", "* GOSUB :CCC\nGOSUB  5\n", 0},
      {"a line longer than 511 characters", "GOSUB :CCC" + std::string(600, ' ') + "\n",
       "* GOSUB :CCC" + std::string(501, ' ') + "\nGOSUB  5\n" + std::string(99, ' ') + "\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome r = run({"-u", "4", "-l", "0:/SYSVOL:DEMO"}, c.in);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    // The message comes once for the whole run and not for each name. A name converted later does
    // not take back the status 3.
    EXPECT_EQ(r.err, c.status == 3 ? "colons: program name conversion errors have occured\n" : "");
  }
}

TEST_F(ColonsTest, FailuresEndWithTheirStatus) {
  // This library exists but has no index of program names, so it fails in another way than a
  // missing library and still gives the same message and status.
  testsupport::DataTree(sandbox_.data()).volume(0, "/SYSVOL").library("NOIDX", {.number = 9});
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool no_home;
    int status;
    std::string err;
  } cases[] = {
      {"no library", {"-u", "4"}, false, 2, "colons: user failed to specify library\n"},
      {"a failed logon", {"-l", "0:/SYSVOL:DEMO"}, true, 1,
       "colons: toolkit initialisation failure\ncolons: installation: KWE=" + sandbox_.kwe() + "; MOKALPATH=" +
           sandbox_.data() + "\ncolons: HOME is not set\n"},
      {"no such library", {"-l", "0:/SYSVOL:NONE"}, false, 1, "colons: failed to open library\n"},
      {"no such volume", {"-l", "0:/NOVOL:DEMO"}, false, 1, "colons: failed to open library\n"},
      {"a library without a name index", {"-l", "0:/SYSVOL:NOIDX"}, false, 1, "colons: failed to open library\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // CCC could be converted if the library opened, so the empty output shows that each failure
    // comes before any source line is handled.
    const Outcome r = run(c.args, "GOSUB :CCC\n", c.no_home);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

// Through a pipe, each converted line can be read before the next input
// line is written.
TEST_F(ColonsTest, EachLineIsFlushedAtOnce) {
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  // The child closes its copies of the ends that the test uses. If it kept the writing end of its
  // own input, it would never see the end of that input and would not stop.
  const pid_t pid = testsupport::run_in_child([&] {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    ::execl(kBinary.c_str(), "colons", "-l", "0:/SYSVOL:DEMO", static_cast<char*>(nullptr));
    return 127;
  });
  ::close(in[0]);
  ::close(out[1]);
  // Returns what has arrived once the wanted text is in it. After 30 seconds of silence, or at the
  // end of the output, it returns what it has, so the comparison fails and the test does not hang.
  auto read_until = [&](const std::string& wanted) {
    std::string got;
    while (got.find(wanted) == std::string::npos) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 30000) != 1) break;
      char buffer[256];
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  };
  // The input stays open after this line, so the answer cannot come from a flush at exit. Output
  // held back in a buffer would run into the time limit.
  ASSERT_EQ(::write(in[1], "GOSUB :PAYROLL\n", 15), 15);
  EXPECT_EQ(read_until("GOSUB  17\n"), "* GOSUB :PAYROLL\nGOSUB  17\n");
  // A line that is only copied must come through at once too, not just a converted one.
  ASSERT_EQ(::write(in[1], "X = 1\n", 6), 6);
  EXPECT_EQ(read_until("X = 1\n"), "X = 1\n");
  ::close(in[1]);
  // The end of the input, with no unknown name seen, ends the run with status 0.
  EXPECT_EQ(testsupport::wait_child(pid), 0);
  ::close(out[0]);
}

}  // namespace
