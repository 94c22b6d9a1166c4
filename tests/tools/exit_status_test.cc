// What the programs tell a script and a user: for each case its exit status
// and the first line it writes (of standard output or standard error), in
// one table per set-up: an installation whose server runs and which holds
// the demo program, and installations that are missing or wrong.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/mokal_run_fixture.h"

namespace {

struct Case {
  const char* what;
  std::string command;  // a shell command line, programs of the build tree
  int status;
  bool on_stderr;       // which stream the first line is looked for in
  std::string first;    // its first line that is not empty
};

std::string bin(const std::string& path) { return std::string(MOKAL_BINARY_DIR) + "/" + path; }

// Runs the case, standard input from /dev/null, each stream to a file in the
// sandbox, and checks its status and first line.
void check(const testsupport::Sandbox& sandbox, const Case& c) {
  SCOPED_TRACE(c.what);
  const std::string out = sandbox.path("case.out"), err = sandbox.path("case.err");
  const int raw = std::system(("(" + c.command + ") </dev/null >" + out + " 2>" + err).c_str());
  const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  const std::string text = testsupport::read_file(c.on_stderr ? err : out);
  EXPECT_EQ(status, c.status) << "stdout:\n" << testsupport::read_file(out) << "stderr:\n"
                              << testsupport::read_file(err);
  std::size_t from = text.find_first_not_of('\n');
  if (from == std::string::npos) from = text.size();
  const std::size_t end = text.find('\n', from);
  EXPECT_EQ(text.substr(from, end == std::string::npos ? std::string::npos : end - from), c.first) << text;
}

using ExitStatus = testsupport::SandboxTest;

class ExitStatusInstalled : public testsupport::MokalRunTest {
 protected:
  void SetUp() override {
    MokalRunTest::SetUp();
    ::unsetenv("KWE_SERVER");
    store(testsupport::read_file(std::string(MOKAL_SOURCE_DIR) + "/scripts/demo.il"));
    store(".library ZERO 2\n.program 9\n        0\n        N=\n        ESC\n");
  }
};

TEST_F(ExitStatusInstalled, StatusesAndFirstLines) {
  const std::string mokal = bin("interp/mokal"), dmokal = bin("interp/dmokal");
  const std::string libstow = bin("tools/libstow/libstow"), ilasm = bin("tools/ilasm/ilasm");
  const std::string demo = std::string(MOKAL_SOURCE_DIR) + "/scripts/demo.il";
  const Case cases[] = {
      {"the demo without a terminal: its screen as text", mokal + " -s -l DEMO -P HELLO", 0, false,
       "MOKAL runtime demo"},
      // Error 25 for program 7, then for program 0, which is missing too: the
      // start never ran a program.
      {"a start program that does not exist", mokal + " -s -l DEMO -p 7", 5, true,
       "KWE SYSTEM ERROR: No such program 00-01-007-00"},
      {"words after the options", mokal + " -s -l DEMO -P HELLO extra", 9, true, "Usage: " + mokal + " [options]"},
      {"dmokal by a path", dmokal + " -d 0 -v /SYSVOL -l 1 -p 203", 0, false, "     0 FORMF"},
      {"a listing cut short by a 0 byte", dmokal + " -d 0 -v /SYSVOL -l 2 -p 9", 4, false, "     0 "},
      {"libstow without arguments", libstow, 0, false,
       "usage:\tlibstow -kkeep_path [-nprogname] [-pprogram] [-sstart_sector] [-u]"},
      {"libstow -?", libstow + " -?", 0, false,
       "usage:\tlibstow -kkeep_path [-nprogname] [-pprogram] [-sstart_sector] [-u]"},
      {"libstow with a bad option", libstow + " -Z", 2, true,
       "usage:\tlibstow -kkeep_path [-nprogname] [-pprogram] [-sstart_sector] [-u]"},
      {"ilasm -h", ilasm + " -h", 0, false, "usage: ilasm [--store DEVICE VOLUME [-u USER] | --objects DIR] FILE"},
      {"ilasm --objects into a missing folder", ilasm + " --objects " + sandbox_.path("none") + " " + demo, 3, true,
       "ilasm: cannot write " + sandbox_.path("none") + "/203.j: No such file or directory"},
      {"tallyd with a bad option", testsupport::tallyd_path() + " -x", 2, false, "Usage: tallyd [-cdkqr?]"},
      {"tallyd -k stops the server", testsupport::tallyd_path() + " -k", 0, false, ""},
  };
  for (const Case& c : cases) check(sandbox_, c);
  // Stopped by -k, the server ended as killed.
  EXPECT_EQ(server_->wait(), 4);
}

// Output lost to a full device is a failure: every program that writes its
// result on standard output says so on standard error and ends with the
// status the README's table gives, instead of 0 for a cut or empty result.
TEST_F(ExitStatusInstalled, OutputLostToAFullDeviceIsAFailure) {
  const std::string tools = bin("tools/"), demo = std::string(MOKAL_SOURCE_DIR) + "/scripts/demo.il";
  const std::string messages = sandbox_.path("m.src");
  ASSERT_TRUE(testsupport::write_file(messages, "K = text\n"));
  struct Lost {
    const char* what;
    std::string command;  // its standard output goes to /dev/full
    int status;
  };
  const Lost cases[] = {
      {"dmokal", bin("interp/dmokal") + " -d 0 -v /SYSVOL -l 1 -p 203", 74},
      {"mokal -s", bin("interp/mokal") + " -s -l DEMO -P HELLO", 74},
      {"colons", "echo '   GOSUB :HELLO' | " + tools + "colons/colons -l 0:/SYSVOL:DEMO", 74},
      {"mokalpath", tools + "mokalpath/mokalpath -?", 1},
      {"ilasm", tools + "ilasm/ilasm " + demo, 3},
      {"vurncall", "echo 'echo lost' | " + tools + "vurncall/vurncall -u 3", 74},
      // The second makes its records in the file the first made.
      {"keyfilemint", tools + "forgebench/keyfilemint 0:/SYSVOL:/MESS 3 20 4", 8},
      {"phrasepack", tools + "forgebench/phrasepack 0:/SYSVOL:/MESS " + messages, 8},
  };
  const std::string err = sandbox_.path("lost.err");
  for (const Lost& c : cases) {
    SCOPED_TRACE(c.what);
    const int raw = std::system(("(" + c.command + ") </dev/null >/dev/full 2>" + err).c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, c.status);
    // The host's reason, when the failed write is the last look.
    EXPECT_NE(testsupport::read_file(err).find(": cannot write standard output"), std::string::npos)
        << testsupport::read_file(err);
  }
}

// No server, and installations that are missing or wrong: every program that
// logs on says which installation it looked at and what it lacks.
TEST_F(ExitStatus, MissingOrWrongInstallations) {
  std::filesystem::create_directories(sandbox_.data() + "/0.device/%sysvol");
  const std::string kwe = sandbox_.kwe(), data = sandbox_.data();
  const std::string where = "installation: KWE=" + kwe + "; MOKALPATH=" + data;
  // A root whose tmp/ is a file: no lock file there.
  const std::string broken = sandbox_.path("broken");
  std::filesystem::create_directories(broken);
  ASSERT_TRUE(testsupport::write_file(broken + "/tmp", ""));
  const Case cases[] = {
      {"the interpreter without a server", bin("interp/mokal") + " -s", 1, true,
       "KWE SYSTEM ERROR: CANNOT COMMUNICATE WITH TALLYD"},
      {"the installation it looked at", bin("interp/mokal") + " -s 2>&1 >/dev/null | sed -n 3p >&2", 0, true, where},
      {"why: tallyd is not on PATH", "PATH=/usr/bin:/bin " + bin("tools/vurncall/vurncall") +
       " -u 1 2>&1 >/dev/null | sed -n 3p >&2", 0, true,
       "vurncall: tallyd is not on PATH: a logon that finds no server starts \"tallyd -q\" from PATH"},
      {"a root without its tmp folder", "KWE=" + broken + " " + bin("tools/vurncall/vurncall") + " -u 1", 3, true,
       "vurncall: installation: KWE=" + broken + "; MOKALPATH=" + data},
      {"why: the lock files", "KWE=" + broken + " " + bin("tools/vurncall/vurncall") +
       " -u 1 2>&1 >/dev/null | sed -n 2p >&2", 0, true,
       "vurncall: cannot open the shared tables' lock files in " + broken + "/tmp: Not a directory"},
      {"dmokal's own line first", "KWE=" + broken + " " + bin("interp/dmokal") + " -l 1 -p 1", 1, false,
       "unable to initialize vurn"},
      {"then the report", "KWE=" + broken + " " + bin("interp/dmokal") + " -l 1 -p 1", 1, true,
       "dmokal: installation: KWE=" + broken + "; MOKALPATH=" + data},
      {"ilasm storing", "KWE=" + broken + " " + bin("tools/ilasm/ilasm") + " --store 0 /SYSVOL " + MOKAL_SOURCE_DIR +
       "/scripts/demo.il", 3, true, "ilasm: cannot log on to store the programs"},
  };
  for (const Case& c : cases) check(sandbox_, c);
}

// The text and update tools say, after their own line, which installation
// their logon looked at and what it lacks, as every program that logs on
// does; colons -? is its usage, never a logon.
TEST_F(ExitStatus, TheTextToolsSayWhyTheirLogonFailed) {
  std::filesystem::create_directories(sandbox_.data() + "/0.device/%sysvol");
  const std::string broken = sandbox_.path("broken");
  std::filesystem::create_directories(broken);
  ASSERT_TRUE(testsupport::write_file(broken + "/tmp", ""));
  struct Tool {
    const char* name;
    std::string args;
    std::string own_line;  // what the tool says first
  };
  const Tool tools[] = {
      {"areaload", "-f 0%/SYSVOL%AREA%TEXT", "VURN initialization error."},
      {"areadump", "-f 0%/SYSVOL%AREA%TEXT", "VURN initialization error."},
      {"menumerge", "-d text", "cif_init failed"},
      {"colons", "-l 0:/SYSVOL:LIB", "toolkit initialisation failure"},
  };
  const std::string err = sandbox_.path("tool.err");
  for (const Tool& t : tools) {
    SCOPED_TRACE(t.name);
    const std::string dir = std::string(t.name) == "areadump" ? "areaload" : t.name;
    const int raw = std::system(("KWE=" + broken + " " + bin("tools/" + dir + "/" + t.name) + " " + t.args +
                                 " </dev/null >/dev/null 2>" + err)
                                    .c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1);
    const std::string who = std::string(t.name) + ": ";
    EXPECT_EQ(testsupport::read_file(err),
              who + t.own_line + "\n" + who + "installation: KWE=" + broken + "; MOKALPATH=" + sandbox_.data() + "\n" +
                  who + "cannot open the shared tables' lock files in " + broken + "/tmp: Not a directory\n");
  }
  const std::string colons = "KWE=" + broken + " " + bin("tools/colons/colons");
  const std::string usage = "usage: colons [-u user] -l dev:vol:lib < source > converted";
  check(sandbox_, {"colons -?", colons + " -?", 0, true, usage});
  check(sandbox_, {"colons with a bad option", colons + " -Z 2>&1 >/dev/null | sed -n 2p >&2", 0, true, usage});
  check(sandbox_, {"colons -l without its argument", colons + " -l", 2, true,
                   "colons: bad option or missing argument: -l"});
}

// The pid folder of the root cannot take the server's pid file: the utility
// that tried to start the server says so, with the path and the reason.
TEST_F(ExitStatus, APidFolderThatIsNoFolder) {
  std::filesystem::create_directories(sandbox_.data() + "/0.device/%sysvol");
  std::filesystem::remove_all(sandbox_.kwe() + "/pid");
  ASSERT_TRUE(testsupport::write_file(sandbox_.kwe() + "/pid", ""));
  // Lines of vurncall's report (the server says its own first).
  check(sandbox_, {"the report's cause", "PATH=" + bin("tallyd") + ":/usr/bin:/bin " + bin("tools/vurncall/vurncall") +
         " -u 1 2>&1 >/dev/null | grep ^vurncall: | sed -n 3p >&2", 0, true,
         "vurncall: " + bin("tallyd") + "/tallyd cannot make its pid file in " + sandbox_.kwe() +
             "/pid: not a directory"});
}

}  // namespace
