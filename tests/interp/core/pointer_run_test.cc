// The interpreter itself, with programs from real program libraries, moving
// pointers outside the partition and reading and writing through them: each
// attempt is a run-time error, the program restarts and the interpreter goes
// on (the sanitizer build runs this with the interpreter instrumented).
#include <sys/wait.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/support/mokal_run_fixture.h"
#include "tests/support/tallyd_server.h"

namespace {

class PointerRunTest : public testsupport::MokalRunTest {
 protected:
  // Starts mokal, waits until the error log holds `until`, then stops it
  // with SIGTERM; the exit status.
  int run_until(const std::vector<std::string>& args, const std::string& until) {
    const pid_t pid = start_mokal(args);
    for (int waited = 0; waited < 30000 && log().find(until) == std::string::npos; waited += 20) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid)  // ended by itself
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      testsupport::sleep_ms(20);
    }
    ::kill(pid, SIGTERM);
    return testsupport::wait_child(pid);
  }
};

// Program 1 sets a page byte beyond the partition. Every error restarts
// program 0, which counts its starts in byte 200 and tries the next way out:
// a field read far past the end, a store below the start (the pointer wrapped
// round), a field skip that finds no end before the end, then marks the end of
// the run with an illegal instruction and idles.
TEST_F(PointerRunTest, PointersOutsideThePartitionAreErrorsAndTheRunGoesOn) {
  store(R"(
.library ADDR 7
.program 1
        FIELD 2, #64
        LET RP2
        TRAP

.library SYS0 0
.program 0
        SYSVAR 200
        1
        +
        LET 200
        SYSVAR 200
        1
        IF = overread
        SYSVAR 200
        2
        IF = overwrite
        SYSVAR 200
        3
        IF = pastend
        SYSVAR 200
        4
        IF = finish
idle:   NOP
        GO TO idle
overread:
        FIELD 2, #5000
        SKIP RP
        FIELD 2, R
        GO TO idle
overwrite:
        FIELD 2, #3000
        NEG
        SKIP WP
        7
        FIELD= 2, W
        GO TO idle
pastend:
        INIT VP
        FIELD 2, #510
        SKIP VP
        FIELD 1, #0x80
        FIELD= 1, V
        FIELD 1, #0x80
        FIELD= 1, V
        2
        NEG
        SKIP VP
        1
        SKIP A VP
        GO TO idle
finish: NOP
        .byte 0xE5
)");
  const std::string marker = "KWE SYSTEM ERROR: Illegal instruction - hex E5\n";
  EXPECT_EQ(run_until({"-l", "ADDR", "-p", "1"}, marker), 0);
  const std::string text = log();
  const char* expected[] = {
      "KWE SYSTEM ERROR: Tried to set buffer pointer out of bounds, to hex 40\n"
      "PVOL 0 (0:/SYSVOL) LIB 7 PROG 1 SEG 0x00 BYTE ",
      "KWE SYSTEM ERROR: Buffer Overflow\nPVOL 0 (0:/SYSVOL) LIB 63 PROG 0 SEG 0x00 BYTE ",
      "KWE SYSTEM ERROR: Buffer Overflow\nPVOL 0 (0:/SYSVOL) LIB 63 PROG 0 SEG 0x00 BYTE ",
      "KWE SYSTEM ERROR: Buffer Overflow\nPVOL 0 (0:/SYSVOL) LIB 63 PROG 0 SEG 0x00 BYTE ",
      marker.c_str(),
  };
  std::size_t at = 0;
  for (const char* e : expected) {
    const std::size_t found = text.find(e, at);
    ASSERT_NE(found, std::string::npos) << e << "\nin\n" << text;
    at = found + 1;
  }
  EXPECT_EQ(text.find("KWE SYSTEM ERROR", at), std::string::npos) << text;
}

}  // namespace
