#include "tests/support/sandbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace testsupport {
namespace {

// Settings that would make a test depend on the developer's environment.
constexpr const char* kClearedVars[] = {
    "VURNTRACE", "TRACELOG",        "VURNACCT",         "ACCTLOG",   "KWE_EXTEND",
    "LOCAL",     "REMOTE",          "UNMOUNTED",        "KWE_ERRLOG", "KWE_MAILTO",
    "KWE_DEBUG_VOLTBL", "KWE_DEBUG_FILESIZE", "V_HOLD_SIGNALS", "KWE_MAXVOLS",
    "KWE_MAXUSERS", "FBUSER",
};

}  // namespace

Sandbox::Sandbox() {
  std::string templ = (std::filesystem::temp_directory_path() / "mokal-test-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) std::abort();
  root_ = templ;
  for (const char* dir : {"kwe", "kwe/tmp", "kwe/log", "kwe/pid", "kwe/config", "kwe/etc",
                          "data", "home"})
    std::filesystem::create_directory(root_ + "/" + dir);
  ::setenv("KWE", kwe().c_str(), 1);
  ::setenv("MOKALPATH", data().c_str(), 1);
  ::setenv("HOME", home().c_str(), 1);
  for (const char* var : kClearedVars) ::unsetenv(var);
}

Sandbox::~Sandbox() {
  std::error_code ec;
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
