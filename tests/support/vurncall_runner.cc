/*
 * Runs the vurncall tool through a shell with a script file from the sandbox as its input, and
 * hands back its standard output and exit status.
 */
#include "tests/support/vurncall_runner.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

namespace testsupport {

VurncallRun run_vurncall(const Sandbox& sandbox, const std::string& options, const std::string& script) {
  const std::string script_path = sandbox.path("script");
  EXPECT_TRUE(write_file(script_path, script));
  std::string command = std::string(MOKAL_BINARY_DIR) + "/tools/vurncall/vurncall";
  if (!options.empty()) command += " " + options;
  command += " < " + script_path + " 2>/dev/null";
  VurncallRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char chunk[4096];
  // Read to end of file before pclose, since a tool blocked on a full pipe would never exit.
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) run.out.append(chunk, got);
  const int status = ::pclose(pipe);
  // An end by signal, or a failed pclose, is not a normal exit status.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string run_vurncall_script(const Sandbox& sandbox, const std::string& script) {
  const VurncallRun run = run_vurncall(sandbox, "", script);
  // A failed expectation does not stop the function, so the caller still gets the output.
  EXPECT_EQ(run.exit_code, 0);
  return run.out;
}

}  // namespace testsupport
