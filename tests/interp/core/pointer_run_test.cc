// The interpreter itself, with programs from real program libraries, moving
// pointers outside the partition and reading and writing through them: each
// attempt is a run-time error, the program restarts and the interpreter goes
// on (the sanitizer build runs this with the interpreter instrumented).
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"
#include "tests/support/tallyd_server.h"

namespace {

std::string tool(const std::string& name) {
  return std::string(MOKAL_BINARY_DIR) + "/tests/support/" + name;
}

class PointerRunTest : public testsupport::SandboxTest {
 protected:
  void SetUp() override {
    ::setenv("KWE_ERRLOG", errlog().c_str(), 1);
    ::setenv("KWE_SERVER", "1", 1);
    std::filesystem::create_directories(sandbox_.data() + "/0.device/%sysvol");
    server_ = std::make_unique<testsupport::TallydServer>(sandbox_);
    ASSERT_TRUE(server_->ready());
    run_tool("vurncall -u 3", "opvol 0 /SYSVOL\ncreatel 0 0 0 /SCF 2 1 0x011714\n");
  }

  std::string errlog() const { return sandbox_.kwe() + "/log/kwe_errlog"; }
  std::string log() const { return testsupport::read_file(errlog()); }

  void run_tool(const std::string& command, const std::string& input) {
    static int runs = 0;
    const std::string base = sandbox_.path("tool" + std::to_string(++runs));
    ASSERT_TRUE(testsupport::write_file(base + ".in", input));
    const std::string cmd = tool(command) + " < " + base + ".in > " + base + ".out 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << testsupport::read_file(base + ".out");
  }

  void store(const std::string& text) {
    const std::string source = sandbox_.path("prog.il");
    ASSERT_TRUE(testsupport::write_file(source, text));
    run_tool("ilasm --store 0 /SYSVOL " + source, "");
  }

  // Starts mokal, waits until the error log holds `until`, then stops it
  // with SIGTERM; the exit status.
  int run_until(const std::vector<std::string>& args, const std::string& until) {
    const std::string out = sandbox_.path("mokal.out");
    const pid_t pid = testsupport::run_in_child([&] {
      ::setsid();
      rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      const int in = ::open("/dev/null", O_RDONLY);
      const int to = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(in, 0);
      ::dup2(to, 1);
      ::dup2(to, 2);
      std::vector<std::string> words{"mokal"};
      words.insert(words.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      ::execv((std::string(MOKAL_BINARY_DIR) + "/interp/mokal").c_str(), argv.data());
      return 127;
    });
    for (int waited = 0; waited < 30000 && log().find(until) == std::string::npos; waited += 20) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid)  // ended by itself
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      testsupport::sleep_ms(20);
    }
    ::kill(pid, SIGTERM);
    return testsupport::wait_child(pid);
  }

  std::unique_ptr<testsupport::TallydServer> server_;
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
