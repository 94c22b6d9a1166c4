/*
 * Builds the text a program prints when its logon fails, and writes it to standard error. The
 * report opens with the KWE and MOKALPATH settings, then the error code picks the explanation. For
 * a missing server or missing shared tables the code examines the host itself, so those lines
 * describe the state when the report is made, not when the logon failed.
 */
#include "vurn/client/installation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vurn/format/shm_format.h"
#include "vurn/l_vurnerr.h"
#include "vurn/l_vurnif.h"
#include "vurn/names/names.h"
#include "vurn/names/path_settings.h"
#include "vurn/tables/shm_tables.h"

namespace vurn {
namespace {

// The value of a setting as the logon takes it, and how it came to be.
std::string setting_text(const char* variable, const char* fallback, const char* what) {
  const char* value = std::getenv(variable);
  // A variable set to nothing counts as not set, so the default is reported.
  if (value != nullptr && *value != '\0') return std::string(variable) + "=" + value;
  return std::string(variable) + " is not set, so the " + what + " is " + fallback;
}

std::string host_reason(int io_errcode) {
  return io_errcode != 0 ? std::strerror(io_errcode) : "no reason given";
}

// The program file the library starts a server from: the first "tallyd"
// on PATH that may be run; "" when there is none.
std::string tallyd_on_path() {
  const std::string path = env_setting("PATH", "");
  // The bound is <= so that an empty last element is tried too: for "a:" the second round has from
  // = 2, equal to the size, and looks in ".".
  for (std::size_t from = 0; from <= path.size();) {
    std::size_t colon = path.find(':', from);
    if (colon == std::string::npos) colon = path.size();
    // An empty PATH element means the current directory.
    const std::string dir = colon == from ? "." : path.substr(from, colon - from);
    const std::string file = dir + "/tallyd";
    struct stat st {};
    // access alone would accept a directory named tallyd, since X_OK on a directory means it may
    // be searched.
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0) return file;
    from = colon + 1;
  }
  return "";
}

// Why a server could not run here, when a look at the installation tells:
// its pid file cannot be made. "" when nothing there stops it.
std::string pid_directory_fault() {
  const std::string dir = kwe_root() + "/pid";
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return dir + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return dir + ": not a directory";
  // Making a file in a directory takes both write and search permission.
  if (::access(dir.c_str(), W_OK | X_OK) != 0) return dir + ": " + std::strerror(errno);
  return "";
}

std::string no_server_started() {
  std::string text =
      "no user-number server (tallyd) serves this installation, and the logon could not start one\n";
  // The causes are tested in the order a start meets them: a program to run, then a place for its
  // pid file. Only when neither explains the failure is the reader sent to the server's log.
  const std::string program = tallyd_on_path();
  if (program.empty())
    return text + "tallyd is not on PATH: a logon that finds no server starts \"tallyd -q\" from PATH\n";
  if (const std::string fault = pid_directory_fault(); !fault.empty())
    return text + program + " cannot make its pid file in " + fault + "\n";
  return text + program + " was started but made no shared tables: see its log " + kwe_root() + "/log/tallyd\n";
}

std::string no_user_number_server() {
  std::string text =
      "no user-number server (tallyd) serves this installation: start one with \"tallyd &\" "
      "(the interpreter starts none; the logon of a utility starts \"tallyd -q\" when tallyd is on PATH)\n";
  if (const std::string fault = pid_directory_fault(); !fault.empty())
    text += "tallyd cannot make its pid file in " + fault + "\n";
  return text;
}

}  // namespace

std::string installation_report(int errcode, int io_errcode) {
  std::string text = "installation: " + setting_text("KWE", kDefaultKwe, "installation root") + "; " +
                     setting_text("MOKALPATH", kDefaultMokalpath, "data tree") + "\n";
  switch (errcode) {
    case kNoUserNumberServer:
      return text + no_user_number_server();
    case VE_NO_HOME:
      return text + "HOME is not set\n";
    case VE_NO_SYSVOL: {
      char host[64];
      const std::string volume = name_to_hostname("/SYSVOL", host) ? host : "%sysvol";
      return text + "no system volume /SYSVOL: " + env_setting("MOKALPATH", kDefaultMokalpath) + "/0.device/" + volume +
             ": " + host_reason(io_errcode) + "\n";
    }
    case VE_SHM_LOCKFILES: {
      // Both lock files lie in one folder of the root.
      const std::string file = kwe_root() + kVolLockFile;
      // Cutting at the last slash leaves the folder, as the error code does not tell which lock
      // file failed.
      return text + "cannot open the shared tables' lock files in " + file.substr(0, file.rfind('/')) + ": " +
             host_reason(io_errcode) + "\n";
    }
    case VE_SHM_VOL_GET:
    case VE_SHM_TFA_GET:
      return text + no_server_started();
    case VE_SHM_VOL_ATTACH:
    case VE_SHM_TFA_ATTACH:
    case VE_SHM_VOL_STAT:
      return text + "the user-number server's shared tables cannot be used: " + host_reason(io_errcode) + "\n";
    default:
      return text + std::string(vurn_error_text(errcode)) + " (VURN error " + std::to_string(errcode) + ")" +
             (io_errcode != 0 ? std::string(": ") + std::strerror(io_errcode) : "") + "\n";
  }
}

void report_installation(const char* program, int errcode, int io_errcode) {
  const std::string text = installation_report(errcode, io_errcode);
  // The text must end in a line feed, as each branch of the report does. Without it find would
  // return npos, end + 1 would wrap to 0 and the loop would start over for ever.
  for (std::size_t from = 0; from < text.size();) {
    const std::size_t end = text.find('\n', from);
    std::fprintf(stderr, "%s: %s\n", program, text.substr(from, end - from).c_str());
    from = end + 1;
  }
  std::fflush(stderr);
}

}  // namespace vurn
