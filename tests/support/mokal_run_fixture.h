// Fixture for tests that run the interpreter program on a real data tree:
// "/SYSVOL" on device 0 holding the system control file that every start
// opens, the user-number server running, the error log in the sandbox, and
// helpers to store assembled IL programs and to start the interpreter.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/sandbox.h"
#include "tests/support/tallyd_server.h"

namespace testsupport {

class MokalRunTest : public SandboxTest {
 protected:
  void SetUp() override {
    ::setenv("KWE_ERRLOG", errlog().c_str(), 1);
    ::setenv("KWE_SERVER", "1", 1);
    std::filesystem::create_directories(sandbox_.data() + "/0.device/%sysvol");
    server_ = std::make_unique<TallydServer>(sandbox_);
    ASSERT_TRUE(server_->ready());
    // The system control file that every start opens.
    run_tool("vurncall", "-u 3", "opvol 0 /SYSVOL\ncreatel 0 0 0 /SCF 2 1 0x011714\n");
  }

  std::string errlog() const { return sandbox_.kwe() + "/log/kwe_errlog"; }
  std::string log() const { return read_file(errlog()); }

  // Runs the product tool tools/<tool> with `args` and `input` on its
  // standard input.
  void run_tool(const std::string& tool, const std::string& args, const std::string& input) {
    static int runs = 0;
    const std::string base = sandbox_.path("tool" + std::to_string(++runs));
    ASSERT_TRUE(write_file(base + ".in", input));
    const std::string cmd = std::string(MOKAL_BINARY_DIR) + "/tools/" + tool + "/" + tool + " " + args +
                            " < " + base + ".in > " + base + ".out 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << read_file(base + ".out");
  }

  // Assembles text and stores its libraries on "/SYSVOL".
  void store(const std::string& text) {
    const std::string source = sandbox_.path("prog.il");
    ASSERT_TRUE(write_file(source, text));
    run_tool("ilasm", "--store 0 /SYSVOL " + source, "");
  }

  // Where a started interpreter's standard output and error go.
  std::string mokal_out() const { return sandbox_.path("mokal.out"); }

  // Starts mokal with `args` in a session of its own, standard input from
  // /dev/null and no core dump, with `env` (a name and its value, such as a
  // crash point's arming) added to its environment when given; its pid.
  pid_t start_mokal(const std::vector<std::string>& args,
                    const std::pair<std::string, std::string>& env = {}) {
    const std::string out = mokal_out();
    return run_in_child([&] {
      if (!env.first.empty()) ::setenv(env.first.c_str(), env.second.c_str(), 1);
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
  }

  std::unique_ptr<TallydServer> server_;
};

}  // namespace testsupport
