#include "tests/support/sandbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>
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

// Programs the system starts from its KWE root's bin/, which is also put
// first on PATH: the helpers the installation brings (tools/kwebin), and
// stand-ins of those it does not deliver (tests/support/bin).
constexpr const char* kProductHelpers[] = {"pidprobe", "signaltallyd", "lineseat", "nocr"};
constexpr const char* kAuxPrograms[] = {"Rowtwin", "twinscan", "vurn", "hushcast", "keyaudit", "pg", "lp", "kwe_tape"};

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
  for (const char* program : kProductHelpers)
    std::filesystem::create_symlink(std::string(MOKAL_SOURCE_DIR) + "/tools/kwebin/" + program,
                                    kwe() + "/bin/" + program);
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

namespace {

// The entry's mode, times and owner on its copy (a link's own, not its
// target's).
bool copy_attributes(const std::string& to, const struct stat& st) {
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (::geteuid() == 0 && ::lchown(to.c_str(), st.st_uid, st.st_gid) != 0) return false;
  if (!S_ISLNK(st.st_mode) && ::chmod(to.c_str(), st.st_mode & 07777) != 0) return false;
  return ::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool copy_entry(const std::string& from, const std::string& to, std::map<std::pair<dev_t, ino_t>, std::string>& copies) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return false;
  std::error_code ec;
  if (S_ISDIR(st.st_mode)) {
    if (!std::filesystem::create_directory(to, ec)) return false;
    for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(from, ec))
      if (!copy_entry(e.path().string(), to + "/" + e.path().filename().string(), copies)) return false;
    if (ec) return false;
  } else if (S_ISLNK(st.st_mode)) {
    std::filesystem::copy_symlink(from, to, ec);
    if (ec) return false;
  } else if (S_ISREG(st.st_mode)) {
    const auto seen = copies.find({st.st_dev, st.st_ino});
    if (seen != copies.end()) return ::link(seen->second.c_str(), to.c_str()) == 0;
    if (!std::filesystem::copy_file(from, to, ec)) return false;
    if (st.st_nlink > 1) copies[{st.st_dev, st.st_ino}] = to;
  } else {
    return false;  // no device, pipe or socket lives in a test's tree
  }
  return copy_attributes(to, st);
}

}  // namespace

bool copy_tree(const std::string& from, const std::string& to) {
  std::map<std::pair<dev_t, ino_t>, std::string> copies;
  return copy_entry(from, to, copies);
}

}  // namespace testsupport
