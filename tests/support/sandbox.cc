#include "tests/support/sandbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "vurn/client/logonoff.h"

namespace testsupport {
namespace {

// Settings that would make a test depend on the developer's environment.
constexpr const char* kClearedVars[] = {
    "VURNTRACE", "TRACELOG",        "VURNACCT",         "ACCTLOG",   "KWE_EXTEND",
    "LOCAL",     "REMOTE",          "UNMOUNTED",        "KWE_ERRLOG", "KWE_MAILTO",
    "KWE_DEBUG_VOLTBL", "KWE_DEBUG_FILESIZE", "V_HOLD_SIGNALS", "KWE_MAXVOLS",
    "KWE_MAXUSERS", "FBUSER", "KWE_MSGMAXAGE", "KWE_REALTTY", "KWE_TTY", "KWE_SLOT", "KWE_UNIX",
    "KEYAUDIT_LOG", "KEYAUDIT_STATUS",
};

// Auxiliary programs the system starts but does not deliver: stand-ins from
// tests/support/bin go into the sandbox's KWE root (bin/), which is also put
// first on PATH.
constexpr const char* kAuxPrograms[] = {"pidprobe", "signaltallyd", "lineseat", "Rowtwin", "twinscan",
                                         "vurn",     "nocr",         "hushcast", "keyaudit", "pg", "lp",
                                         "kwe_tape"};

// Ends what this process holds of the installation under `root`: its logon
// to the file access library (whose logoff closes the lock files and the
// record it keeps open), then every descriptor still open on a file under
// the root. A test's channels stay open when it ends (logging off closes
// none: a program ends there), and one process runs many tests: left open,
// they would use up the descriptor numbers the library can share.
void leave_installation(const std::string& root) {
  vurn::logonoff_logoff();
  std::vector<int> fds;
  std::error_code ec;
  for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (!ec && target.starts_with(root + "/")) fds.push_back(std::stoi(e.path().filename().string()));
  }
  for (const int fd : fds) ::close(fd);
}

}  // namespace

Sandbox::Sandbox() {
  std::string templ = (std::filesystem::temp_directory_path() / "mokal-test-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) std::abort();
  root_ = templ;
  for (const char* dir : {"kwe", "kwe/tmp", "kwe/log", "kwe/pid", "kwe/config", "kwe/etc",
                          "kwe/bin", "data", "home"})
    std::filesystem::create_directory(root_ + "/" + dir);
  for (const char* program : kAuxPrograms)
    std::filesystem::create_symlink(std::string(MOKAL_SOURCE_DIR) + "/tests/support/bin/" + program,
                                    kwe() + "/bin/" + program);
  std::error_code ec;
  saved_cwd_ = std::filesystem::current_path(ec).string();
  const char* path = std::getenv("PATH");
  saved_path_ = path != nullptr ? path : "/usr/bin:/bin";
  ::setenv("PATH", (kwe() + "/bin:" + saved_path_).c_str(), 1);
  ::setenv("KWE", kwe().c_str(), 1);
  ::setenv("MOKALPATH", data().c_str(), 1);
  ::setenv("HOME", home().c_str(), 1);
  for (const char* var : kClearedVars) ::unsetenv(var);
}

Sandbox::~Sandbox() {
  ::setenv("PATH", saved_path_.c_str(), 1);
  // A test that worked in the sandbox must not leave the process in a
  // folder that is about to go.
  std::error_code ec;
  if (const std::string cwd = std::filesystem::current_path(ec).string(); cwd == root_ || cwd.starts_with(root_ + "/"))
    (void)!::chdir(saved_cwd_.c_str());
  leave_installation(root_);
  std::filesystem::remove_all(root_, ec);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

}  // namespace testsupport
