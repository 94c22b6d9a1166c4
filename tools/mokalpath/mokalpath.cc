#include "tools/mokalpath/mokalpath.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/mokalpath/options.h"
#include "tools/mokalpath/report.h"
#include "tools/mokalpath/tree_walk.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/client/installation.h"
#include "vurn/format/tree_modes.h"
#include "vurn/host/host_command.h"
#include "vurn/host/sys_io.h"
#include "vurn/l_vurnif.h"
#include "vurn/names/path_settings.h"

namespace mokalpath {
namespace {

// Frozen: the installation's account, and the ids reports compare with
// when it is missing.
constexpr const char* kAccount = "mokal";
constexpr uid_t kDefaultUid = 500;
constexpr gid_t kDefaultGid = 100;
// The user number of the checker's logon.
constexpr int kLogonUser = 10;

// Frozen: the result of a command that could not be run at all (the
// shell's convention, also run_host_command's).
constexpr int kNotRun = 127;

// Copies the page to standard output: the last resort of -h.
bool print_page(const std::string& page) {
  // Outside the data tree: the installed manual page.
  vurn::UniqueFd in(vurn::sys_open(page.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return false;
  char block[8192];
  for (;;) {
    const std::int64_t got = vurn::sys_read_some(in.get(), block, sizeof block);
    if (got <= 0) return got == 0;
    if (!vurn::sys_write_all(STDOUT_FILENO, block, static_cast<std::size_t>(got))) return false;
  }
}

// -h: "{KWE}/man/mokalpath.man" through the pager "pg -n". A host without
// pg (no current Debian has it) pages with $PAGER, a command line of the
// user's run by the shell with the page as its argument, else with more,
// else the page is printed as it is.
int show_manual() {
  const std::string page = vurn::kwe_root() + "/man/" + kProgram + ".man";
  struct stat st {};
  if (!vurn::sys_stat(page.c_str(), st)) {
    std::fprintf(stderr, "%s: HELP manual page not found\n", kProgram);
    return 1;
  }
  std::fflush(nullptr);
  const char* const pg[] = {"pg", "-n", page.c_str(), nullptr};
  int result = vurn::run_host_command(pg, vurn::HostRun::kWait);
  if (const char* pager = std::getenv("PAGER"); result == kNotRun && pager != nullptr && *pager != '\0') {
    const std::string line = std::string(pager) + " \"$1\"";
    const char* const shell[] = {"/bin/sh", "-c", line.c_str(), "sh", page.c_str(), nullptr};
    result = vurn::run_host_command(shell, vurn::HostRun::kWait);
  }
  if (result == kNotRun) {
    const char* const more[] = {"more", page.c_str(), nullptr};
    result = vurn::run_host_command(more, vurn::HostRun::kWait);
  }
  if (result == kNotRun) result = print_page(page) ? 0 : 1;
  return result == 0 ? 0 : 1;
}

void log_off() { (void)cif_finish(); }

}  // namespace

int run(int argc, char** argv) {
  const Options options = parse_options(argc, argv, stderr);
  if (options.action == Action::kUsage) {
    print_usage(stdout);
    return 0;
  }
  if (options.action == Action::kManual) return show_manual();
  ::umask(vurn::kInstallationUmask);
  // 1. Repairs change owners: only the superuser may make them.
  if (options.fix && ::geteuid() != 0) {
    std::fprintf(stderr, "%s: owner must be %croot%c to run in fix mode\n", kProgram, '"', '"');
    return 1;
  }
  // 2. The owner every entry must have.
  TreeOwner owner{kDefaultUid, kDefaultGid};
  if (const passwd* account = ::getpwnam(kAccount); account != nullptr) {
    owner = {account->pw_uid, account->pw_gid};
  } else {
    std::fprintf(stderr, "%s: '%s' not in passwd file, using default owner/group id (%d/%d)\n", "Warning", kAccount,
                 static_cast<int>(kDefaultUid), static_cast<int>(kDefaultGid));
    // The tree is never handed to whoever holds the default ids.
    if (options.fix) {
      std::fprintf(stderr, "%s: '%s' not in passwd file, fix mode refused\n", kProgram, kAccount);
      return 1;
    }
  }
  // 3. The root.
  const char* env_root = std::getenv("MOKALPATH");
  std::string root = vurn::kDefaultMokalpath;
  if (env_root != nullptr && *env_root != '\0')
    root = env_root;
  else
    std::fprintf(stderr, "%s: 'MOKALPATH' is not defined, using default '%s'\n", "Warning", root.c_str());
  Report report(options.bits, options.fix, options.verbose);
  TreeWalk walk(report, owner, options.debug);
  // 4. The device directories.
  if (!walk.walk_root(root)) return 1;
  std::fflush(stdout);
  // 5. The logon through which text file areas are opened.
  if (cif_init(kLogonUser) != 1) {
    std::fprintf(stderr, "%s: failed starting VURN\n", kProgram);
    vurn::report_installation(kProgram, c_errcode, c_io_errcode);
    return 1;
  }
  set_fatal_hook(log_off);
  // 6. Devices, volumes, libraries, areas.
  walk.walk_devices();
  set_fatal_hook(nullptr);
  log_off();
  std::fflush(nullptr);
  return report.failed() ? 1 : 0;
}

}  // namespace mokalpath
