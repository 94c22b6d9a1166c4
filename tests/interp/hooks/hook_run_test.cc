// Hook servers in a whole interpreter run: the configured ones start with
// it, stay through a program's close and get the shutdown frame at its end;
// an on-demand server gets the close frame at the end.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/interp/hooks/hook_fixture.h"
#include "tests/support/mokal_run_fixture.h"
#include "tests/support/poll.h"

namespace {

class HookRunTest : public testsupport::MokalRunTest {
 protected:
  std::string log_of(const std::string& name) const {
    return testsupport::read_file(sandbox_.kwe() + "/log/" + name + ".log");
  }
  bool logged(const std::string& name, const std::string& text) const {
    return testsupport::poll_until([&] { return log_of(name).find(text) != std::string::npos; });
  }
};

// -4 with F0 = f0 on the server named in A (when given) or entry F1.
std::string hook(int f0, const std::string& name = "") {
  return (name.empty() ? "" : "        STR= A \"" + name + "\"\n") + "        " + std::to_string(f0) +
         "\n        LET F\n        FIELD 1 #-4\n        GOSUB\n";
}

TEST_F(HookRunTest, ConfiguredServersLiveAsLongAsTheInterpreter) {
  const std::string servers = sandbox_.kwe() + "/servers";
  std::filesystem::create_directory(servers);
  for (const char* name : {"conf", "demand"})
    std::filesystem::create_symlink(hooktest::stand_in(), servers + "/" + name);
  ASSERT_TRUE(testsupport::write_file(sandbox_.kwe() + "/config/servers", "conf\n"));
  ASSERT_TRUE(testsupport::write_file(servers + "/demand.script", "read-sys 50\nend\n"));
  // Open and close the configured server, open and call the other.
  store(".library HOOKS 8\n.program 203 X\n" + hook(0, "conf") + hook(2) + hook(0, "demand") +
        "        9\n        LET STATUS\n" + hook(1) + "        ESC\n");
  ASSERT_EQ(testsupport::wait_child(start_mokal({"-s", "-l", "HOOKS", "-P", "X"})), 0) << log();
  EXPECT_TRUE(logged("conf", "shutdown\n"));
  EXPECT_EQ(log_of("conf").find("close"), std::string::npos);
  EXPECT_TRUE(logged("demand", "close\n"));
  EXPECT_NE(log_of("demand").find("call\nsys 50 = 0\n"), std::string::npos) << log_of("demand");
  const std::string start = "start conf -r3 -w4 fds ";
  EXPECT_EQ(log_of("conf").compare(0, start.size(), start), 0) << log_of("conf");
}

}  // namespace
