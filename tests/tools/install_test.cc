// make install and the README's session: everything is installed into a
// staging folder, and the session script runs there with nothing of the
// build tree on its way (PATH holds only the installation's bin/ and the
// host's folders), as a new user would run it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/sandbox.h"

namespace {

class Install : public testsupport::SandboxTest {
 protected:
  // Runs a shell command line with its output in a file; its exit status.
  int sh(const std::string& line, const std::string& log) {
    const int status = std::system((line + " >" + log + " 2>&1 </dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(Install, TheSessionRunsFromTheInstalledTreeAlone) {
  const std::string stage = sandbox_.path("stage");
  const std::string root = stage + "/mokal";
  // A make run by the test run stands on its own: no job server of an outer
  // make, no build of anything the tests did not need.
  const std::string install_log = sandbox_.path("install.log");
  ASSERT_EQ(sh("env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -s -C " + std::string(MOKAL_SOURCE_DIR) +
                   " install JOBS=2 BUILD=" + MOKAL_BINARY_DIR + " DESTDIR=" + stage + " PREFIX=/mokal",
               install_log),
            0)
      << testsupport::read_file(install_log);
  for (const char* file :
       {"bin/mokal", "bin/dmokal", "bin/tallyd", "bin/ilasm", "bin/vurncall", "bin/libstow", "bin/formpad",
        "bin/forgebench", "bin/phrasepack", "bin/keyfilemint", "bin/formstamp", "bin/helppress", "bin/areaprobe",
        "bin/areafix", "bin/mokalpath", "bin/tapeload", "bin/keyplant", "bin/pidprobe", "bin/signaltallyd",
        "bin/lineseat", "bin/nocr", "include/l_vurnif", "share/mokal/terminfo/t/t630", "share/mokal/tio/%masks.dat",
        "share/mokal/demo.il", "share/mokal/session.sh", "share/mokal/restart.il",
        "share/mokal/doc/writing-programs.md", "share/mokal/doc/guests.il", "share/mokal/doc/guests.sh"}) {
    SCOPED_TRACE(file);
    struct stat st {};
    EXPECT_EQ(::stat((root + "/" + file).c_str(), &st), 0);
  }

  // The session on its installation root, without a terminal; TERM unset,
  // so the interpreter needs the terminfo entry installed beside it.
  const std::string session_log = sandbox_.path("session.log");
  const int status = sh("env -i HOME=" + sandbox_.home() + " KWE=" + root + " PATH=/usr/bin:/bin sh " + root +
                            "/share/mokal/session.sh",
                        session_log);
  const std::string out = testsupport::read_file(session_log);
  EXPECT_EQ(status, 0) << out;
  // The demo's screen as text, its listing, and the end.
  EXPECT_NE(out.find("MOKAL runtime demo\n\nNo terminal here: nothing is asked.\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nGoodbye.\n"), std::string::npos) << out;
  EXPECT_NE(out.find("     END 203"), std::string::npos) << out;
  EXPECT_NE(out.find("session done\n"), std::string::npos) << out;
  EXPECT_EQ(out.find_first_of("\x1b\x9b"), std::string::npos) << out;

  // The manual's example, installed beside it, on the installation the
  // session set up.
  const std::string example_log = sandbox_.path("example.log");
  EXPECT_EQ(sh("env -i HOME=" + sandbox_.home() + " KWE=" + root + " PATH=/usr/bin:/bin sh " + root +
                   "/share/mokal/doc/guests.sh",
               example_log),
            0)
      << testsupport::read_file(example_log);
  EXPECT_NE(testsupport::read_file(example_log).find("ANN, visits:   2\n"), std::string::npos)
      << testsupport::read_file(example_log);
  EXPECT_EQ(testsupport::read_file(root + "/log/kwe_errlog"), "");
}

// The README prints the session from the script itself, indented as a code
// block between two marks; a change to either shows here.
TEST(Readme, PrintsTheSessionScriptAsItStands) {
  const std::string readme = testsupport::read_file(std::string(MOKAL_SOURCE_DIR) + "/README.md");
  const std::string script = testsupport::read_file(std::string(MOKAL_SOURCE_DIR) + "/scripts/session.sh");
  const std::string open = "<!-- scripts/session.sh -->\n", close = "<!-- end of scripts/session.sh -->\n";
  const std::size_t from = readme.find(open), to = readme.find(close);
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  std::string printed;
  for (std::size_t at = from + open.size(); at < to;) {
    const std::size_t end = readme.find('\n', at);
    const std::string line = readme.substr(at, end - at);
    printed += (line.starts_with("    ") ? line.substr(4) : line) + "\n";
    at = end + 1;
  }
  EXPECT_EQ(printed, script);
}

}  // namespace
