// dmokal: listing programs of a real library from the command line.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/mokal_run_fixture.h"

namespace {

using testsupport::read_file;

// What one run of dmokal left behind. The two streams are kept apart because the usage text is
// expected on stderr, while listings and load errors are expected on stdout.
struct Listing {
  int status = -1;
  std::string out;
  std::string err;
};

class ListingModeTest : public testsupport::MokalRunTest {
 protected:
  void SetUp() override {
    MokalRunTest::SetUp();
    // Program 12 spans two segments: its first four statements fill bytes 0 to 3, the jump starts
    // at 4 and .NEXT sits at 8, so far is byte 0 of segment 1, listed as 1000. Program 13 puts a
    // byte the lister does not know between two NOPs, so the second NOP must never be listed.
    store(R"(.library LIST 5
.program 12 TWO
        N2
        5
        +
        N1=
        GO TO far
        .NEXT
far:    3
        DELAY
        RETURN
.program 13 BAD
        NOP
        .byte 0x5C
        NOP
)");
  }

  Listing dmokal(const std::vector<std::string>& args) {
    // Numbers the output files, so a second run within one test does not overwrite the first
    // one's.
    static int runs = 0;
    const std::string base = sandbox_.path("dmokal" + std::to_string(++runs));
    const pid_t pid = testsupport::run_in_child([&] {
      const int out = ::open((base + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open((base + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      ::dup2(err, 2);
      // All words must be in place before argv takes their addresses, since a growing vector may
      // move its strings.
      std::vector<std::string> words{"dmokal"};
      words.insert(words.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      ::execv((std::string(MOKAL_BINARY_DIR) + "/interp/dmokal").c_str(), argv.data());
      // Reached only when execv fails; 127 lies outside the statuses 0 to 3 that the tests expect.
      return 127;
    });
    Listing l;
    // The child has to end before its files are read, or the output could be incomplete.
    l.status = testsupport::wait_child(pid);
    l.out = read_file(base + ".out");
    l.err = read_file(base + ".err");
    return l;
  }
};

TEST_F(ListingModeTest, ListsAWholeProgramAcrossItsSegments) {
  const Listing l = dmokal({"-d", "0", "-v", "/SYSVOL", "-l", "5", "-p", "12"});
  EXPECT_EQ(l.status, 0) << l.out << l.err;
  EXPECT_EQ(l.out,
            "\n"
            "     0 N1 = N2 + 5\n"
            "     4 GO TO 1000 \n"
            "     8\n"
            "       .NEXT\n"
            "  1000 DELAY 3\n"
            "  1002 RETURN\n"
            "  1003 \n"
            "     END 012\n");
}

TEST_F(ListingModeTest, StartsAtASegmentOrListsOneStatementAtAByte) {
  const Listing from_segment = dmokal({"-d", "0", "-v", "/SYSVOL", "-l", "5", "-p", "12", "-s", "1"});
  EXPECT_EQ(from_segment.status, 0);
  EXPECT_EQ(from_segment.out, "\n  1000 DELAY 3\n  1002 RETURN\n  1003 \n     END 012\n");
  // With -b one statement is listed alone, without the leading blank line or the END trailer.
  const Listing one = dmokal({"-d", "0", "-v", "/SYSVOL", "-l", "5", "-p", "12", "-b", "4"});
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(one.out, "     4 GO TO 1000 \n");
  const Listing hex = dmokal({"-d", "0", "-v", "/SYSVOL", "-l", "5", "-p", "12", "-s", "1", "-b", "2"});
  EXPECT_EQ(hex.out, "  1002 RETURN\n");
}

TEST_F(ListingModeTest, ErrorsAndTheirExitStatuses) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {{"-x"}, 1, ""},
      {{"-p", "999"}, 1, ""},
      {{"-l", "5", "extra"}, 1, ""},
      {{"-d", "0", "-v", "/NOVOL", "-l", "5", "-p", "12"}, 1, "Unable to open VOLUME 0:/NOVOL\n"},
      {{"-d", "0", "-v", "/SYSVOL", "-l", "5", "-p", "99"}, 1, "Could not determine program length"},
      {{"-d", "0", "-v", "/SYSVOL", "-l", "5", "-p", "12", "-s", "9"}, 2, "Could not load segment 9\n"},
      // An unknown opcode: what came before is listed, and the status says so.
      {{"-d", "0", "-v", "/SYSVOL", "-l", "5", "-p", "13"}, 3, "\n     0 NOP\n     1 \nUNKNOWN at --->\n1\n5C\n\n"},
  };
  for (const Case& c : cases) {
    const Listing l = dmokal(c.args);
    EXPECT_EQ(l.status, c.status) << c.args[0] << " " << l.out;
    EXPECT_EQ(l.out, c.out) << c.args[0];
    // Status 1 covers two kinds of failure: a usage error leaves stdout empty, whereas a volume or
    // program that cannot be found is reported there.
    if (c.status == 1 && c.out.empty()) {
      EXPECT_EQ(l.err, "USAGE: dmokal -d dev# -v VOLNAME -l lib# -p prog# -s seg# -b byte#\n ");
    }
  }
}

}  // namespace
