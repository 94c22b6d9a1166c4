// make install and the README's installation: the release build is
// installed into a staging folder (DESTDIR), and the README's scripts run
// on it with nothing of the build tree on their way (PATH holds only the
// installation's bin/ and the host's folders), as a new user runs them:
// the session sets the installation up and runs the demo, the examples
// keep, list and check it, and the checker finds nothing to report.
//
// As root the session makes the account and group mokal. The test runs it
// in a mount namespace of its own over a copy of /etc, so the account is
// made there and never on the machine, whether the machine has one or not.
// As another user the session keeps the tree as that user's, and the check
// may report owners (the session says so) but nothing else.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "tests/support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;

// What bin/ may hold at most: a release build, stripped.
constexpr std::uintmax_t kBinLimit = 20u << 20;
// The scripts of the README, in the order a user runs them.
constexpr const char* kScripts[] = {"session", "store_object", "list_program", "check_tree"};

class Install : public testsupport::SandboxTest {
 protected:
  // Runs a shell command line with its output in a file; its exit status.
  int sh(const std::string& line, const std::string& log) {
    const int status = std::system((line + " >" + log + " 2>&1 </dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string output(const std::string& name) { return read_file(sandbox_.path(name)); }
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(Install, TheReadmeInstallationRunsAndChecksCleanFromAStagedInstall) {
  if (MOKAL_SANITIZED) GTEST_SKIP() << "the installation is a release build: the plain tree's run checks it";
  const bool root = ::geteuid() == 0;
  // Processes of the scripts end with the namespace's first process, even
  // when a script fails half-way.
  std::string ns = "unshare --mount --pid --fork --kill-child --mount-proc";
  if (sh(ns + " true", sandbox_.path("unshare.log")) != 0) {
    if (root) GTEST_SKIP() << "no mount namespace here: the session as root would make the account on the machine";
    ns.clear();
  }

  // make install, as the README says, into the staging folder. The release
  // tree lives beside the test build and is made once. A make run by the
  // test run stands on its own: no job server of an outer make.
  const std::string stage = sandbox_.path("stage"), root_dir = stage + "/mokal";
  const std::string release = std::string(MOKAL_BINARY_DIR) + "/install-build";
  ASSERT_EQ(sh("env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -s -C " + std::string(MOKAL_SOURCE_DIR) +
                   " install JOBS=4 INSTALL_BUILD=" + release + " DESTDIR=" + stage + " PREFIX=/mokal",
               sandbox_.path("install.log")),
            0)
      << output("install.log");
  for (const char* file :
       {"bin/mokal", "bin/dmokal", "bin/brisander", "bin/tallyd", "bin/ilasm", "bin/vurncall", "bin/libstow",
        "bin/formpad", "bin/forgebench", "bin/phrasepack", "bin/keyfilemint", "bin/formstamp", "bin/helppress",
        "bin/areaprobe", "bin/areafix", "bin/mokalpath", "bin/tapeload", "bin/keyplant", "bin/menumerge",
        "bin/areaload", "bin/areadump", "bin/colons", "bin/pidprobe", "bin/signaltallyd", "bin/lineseat",
        "bin/nocr", "include/l_vurnif", "man/mokalpath.man", "share/mokal/terminfo/t/t630",
        "share/mokal/tio/%masks.dat", "share/mokal/demo.il", "share/mokal/session.sh",
        "share/mokal/store_object.sh", "share/mokal/list_program.sh", "share/mokal/check_tree.sh",
        "share/mokal/restart.il", "share/mokal/doc/writing-programs.md", "share/mokal/doc/guests.il",
        "share/mokal/doc/guests.sh"}) {
    SCOPED_TRACE(file);
    struct stat st {};
    EXPECT_EQ(::stat((root_dir + "/" + file).c_str(), &st), 0);
  }
  // The interpreter's other names are links to it.
  for (const char* name : {"dmokal", "brisander"}) EXPECT_EQ(fs::read_symlink(root_dir + "/bin/" + name), "mokal");
  // A release build of only what is installed: no test, no debug
  // information.
  std::uintmax_t bin_bytes = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(root_dir + "/bin"))
    if (e.is_regular_file() && !e.is_symlink()) bin_bytes += e.file_size();
  EXPECT_LT(bin_bytes, kBinLimit);
  const std::string cache = read_file(release + "/CMakeCache.txt");
  EXPECT_TRUE(contains(cache, "\nCMAKE_BUILD_TYPE:STRING=Release\n"));
  EXPECT_TRUE(contains(cache, "\nMOKAL_TESTS:BOOL=OFF\n"));
  EXPECT_FALSE(fs::exists(release + "/tests"));

  // The scripts, run as printed from the installation, each with its
  // output and status in the sandbox; then -h of the checker on a host
  // path without pg. As root the account is made in a copy of /etc.
  fs::permissions(sandbox_.root(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
  const std::string host_path = root ? "/usr/sbin:/usr/bin:/sbin:/bin" : "/usr/bin:/bin";
  std::ostringstream driver;
  driver << "set -u\n"
         << "S=" << sandbox_.root() << " R=" << root_dir << "\n"
         << "if [ \"$(id -u)\" -eq 0 ]; then\n"
         << "  cp -a /etc \"$S/etc\" && mount --bind \"$S/etc\" /etc || exit 120\n"
         << "fi\n"
         // Scratch files (mktemp) of whoever the scripts run as, kept in
         // the sandbox.
         << "mkdir -m 1777 \"$S/scratch\"\n"
         << "for script in";
  for (const char* script : kScripts) driver << " " << script;
  driver << "; do\n"
         << "  env -i HOME=\"$S/home\" TMPDIR=\"$S/scratch\" KWE=\"$R\" PATH=" << host_path
         << " sh \"$R/share/mokal/$script.sh\" >\"$S/$script.out\" 2>\"$S/$script.err\"\n"
         << "  echo $? >\"$S/$script.status\"\n"
         << "done\n"
         // The manual's example, on the installation the scripts set up
         // (after the tree's check: it makes elements of its own).
         << "env -i HOME=\"$S/home\" TMPDIR=\"$S/scratch\" KWE=\"$R\" PATH=" << host_path
         << " sh \"$R/share/mokal/doc/guests.sh\" >\"$S/guests.out\" 2>\"$S/guests.err\"\n"
         << "echo $? >\"$S/guests.status\"\n"
         << "env -i KWE=\"$R\" PATH=/usr/bin:/bin \"$R/bin/mokalpath\" -h >\"$S/help.out\" 2>&1\n"
         << "echo $? >\"$S/help.status\"\n"
         << "env -i KWE=\"$R\" MOKALPATH=\"$R/data\" \"$R/bin/tallyd\" -k >/dev/null 2>&1\n"
         << "exit 0\n";
  ASSERT_TRUE(testsupport::write_file(sandbox_.path("driver.sh"), driver.str()));
  const std::string passwd = read_file("/etc/passwd");
  ASSERT_EQ(sh(ns + " sh " + sandbox_.path("driver.sh"), sandbox_.path("driver.log")), 0) << output("driver.log");
  EXPECT_EQ(read_file("/etc/passwd"), passwd);
  for (const char* script : kScripts) {
    SCOPED_TRACE(script);
    EXPECT_EQ(output(std::string(script) + ".status"), "0\n")
        << output(std::string(script) + ".out") << output(std::string(script) + ".err");
  }

  // The session: the demo's screen as text, its listing, the end.
  const std::string session = output("session.out");
  EXPECT_TRUE(contains(session, "MOKAL runtime demo\n\nNo terminal here: nothing is asked.\n")) << session;
  EXPECT_TRUE(contains(session, "\nGoodbye.\n")) << session;
  EXPECT_TRUE(contains(session, "     END 203")) << session;
  EXPECT_TRUE(contains(session, "session done\n")) << session;
  EXPECT_EQ(session.find_first_of("\x1b\x9b"), std::string::npos) << session;
  EXPECT_EQ(read_file(root_dir + "/log/kwe_errlog"), "");
  // The examples: the object kept, the program listed three ways.
  EXPECT_TRUE(contains(output("store_object.out"), "KEPT ON VOLUME /SYSVOL LIBRARY DEMO PROG# 203 HELLO\n"))
      << output("store_object.out");
  EXPECT_TRUE(contains(output("list_program.out"), "     END 203")) << output("list_program.out");

  // The check: nothing to report on the tree the session made as root;
  // as another user only the owner of each entry, as the session said.
  const std::string check = output("check_tree.out");
  if (root) {
    EXPECT_EQ(check, "") << check << output("check_tree.err");
  } else {
    EXPECT_TRUE(contains(session, "mokalpath reports each entry as Non-Mokal Owner")) << session;
    EXPECT_NE(check, "");
    std::istringstream lines(check);
    for (std::string line; std::getline(lines, line);)
      EXPECT_TRUE(line.starts_with("Non-Mokal Owner    : " + root_dir + "/data/")) << line;
  }

  // -h shows the installed manual page where the host has no pg.
  EXPECT_EQ(output("guests.status"), "0\n") << output("guests.out") << output("guests.err");
  EXPECT_TRUE(contains(output("guests.out"), "ANN, visits:   2\n")) << output("guests.out");
  EXPECT_EQ(output("help.status"), "0\n");
  EXPECT_TRUE(contains(output("help.out"), "MOKALPATH(1)")) << output("help.out");
  EXPECT_TRUE(contains(output("help.out"), "\nSYNOPSIS\n")) << output("help.out");
}

}  // namespace
