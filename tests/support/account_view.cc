#include "tests/support/account_view.h"

#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <sstream>

#include "tests/support/sandbox.h"

namespace testsupport {
namespace {

// `file`'s lines without those of `name`, and `entry` (a whole line, or "")
// after them.
std::string without_then(const std::string& file, const std::string& name, const std::string& entry) {
  std::istringstream in(read_file(file));
  std::string out, line;
  while (std::getline(in, line))
    if (line.compare(0, name.size() + 1, name + ":") != 0) out += line + "\n";
  return out + entry;
}

// The host's name service switch with passwd and group read from the files
// only (another source, a directory service or systemd's, could still know
// the account); every other database as the host has it.
std::string files_only_switch() {
  std::istringstream in(read_file("/etc/nsswitch.conf"));
  std::string out, line;
  while (std::getline(in, line)) {
    const std::string key = line.substr(0, line.find(':'));
    if (key != "passwd" && key != "group") out += line + "\n";
  }
  return out + "passwd: files\ngroup: files\n";
}

bool bind(const std::string& file, const char* over) {
  return ::mount(file.c_str(), over, nullptr, MS_BIND, nullptr) == 0;
}

// What the host's own files say of the account.
bool host_shows(const std::string& name, std::optional<AccountIds> ids) {
  const passwd* account = ::getpwnam(name.c_str());
  if (!ids) return account == nullptr && ::getgrnam(name.c_str()) == nullptr;
  return account != nullptr && account->pw_uid == ids->uid && account->pw_gid == ids->gid;
}

}  // namespace

bool enter_account_view(const std::string& scratch_dir, const std::string& name, std::optional<AccountIds> ids) {
  std::string user, group;
  if (ids) {
    user = name + ":x:" + std::to_string(ids->uid) + ":" + std::to_string(ids->gid) + "::/nonexistent:/bin/false\n";
    group = name + ":x:" + std::to_string(ids->gid) + ":\n";
  }
  const std::string passwd_file = scratch_dir + "/view.passwd", group_file = scratch_dir + "/view.group",
                    switch_file = scratch_dir + "/view.nsswitch";
  if (!write_file(passwd_file, without_then("/etc/passwd", name, user)) ||
      !write_file(group_file, without_then("/etc/group", name, group)) ||
      !write_file(switch_file, files_only_switch()))
    return false;
  // Not root, the process holds a user namespace of its own (the test
  // programs' start), which lets it make a mount namespace.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return host_shows(name, ids);
  if (!bind(passwd_file, "/etc/passwd") || !bind(group_file, "/etc/group")) return false;
  // A host without the file looks its accounts up in the files already.
  if (::access("/etc/nsswitch.conf", F_OK) == 0 && !bind(switch_file, "/etc/nsswitch.conf")) return false;
  return host_shows(name, ids);
}

}  // namespace testsupport
