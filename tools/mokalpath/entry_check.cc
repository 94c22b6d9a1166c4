/*
 * Compares an entry's owner and mode with what the tree requires, then either reports the
 * differences or repairs them. check decides from the lstat result alone; only repair opens the
 * entry, and it makes its changes through that descriptor. Owner and mode are judged separately,
 * so one entry can give two lines.
 */
#include "tools/mokalpath/entry_check.h"

#include "tools/mokalpath/examined.h"
#include "vurn/host/sys_fs.h"

namespace mokalpath {
namespace {

// Permissions with the set-ID and sticky bits; masking with it removes the file type.
constexpr mode_t kModeBits = 07777;

mode_t mode_of(const struct stat& st) { return st.st_mode & kModeBits; }

}  // namespace

void EntryChecker::check(const std::string& path, const struct stat& seen, mode_t expected) {
  const bool owner_ok = seen.st_uid == owner_.uid && seen.st_gid == owner_.gid;
  const bool mode_ok = mode_of(seen) == expected;
  if (owner_ok && mode_ok) return;
  if (report_.fix()) {
    repair(path, seen, expected);
    return;
  }
  if (!owner_ok && report_.reports(kReportOwner)) report_.line("Non-Mokal Owner    : %s\n", path.c_str());
  if (!mode_ok && report_.reports(kReportPermissions)) report_mode(path, seen, expected);
}

void EntryChecker::report_mode(const std::string& path, const struct stat& seen, mode_t expected) {
  const mode_t mode = mode_of(seen);
  // A file that should carry the locking mode and does not: set-group-ID
  // off, or group execute on (which turns the bit's meaning to executing).
  const bool locking_wrong =
      S_ISREG(seen.st_mode) && (expected & S_ISGID) != 0 && ((mode & S_ISGID) == 0 || (mode & S_IXGRP) != 0);
  // With 02660 expected, modes 0660 and 02670 give the locking message, while 02666 has its
  // locking bits right and is shown as 2666.
  if (locking_wrong)
    report_.line("Incorrect permissions/locking:  %s\n", path.c_str());
  else
    report_.line("Incorrect permissions: %04o %s\n", static_cast<unsigned>(mode), path.c_str());
}

void EntryChecker::repair(const std::string& path, const struct stat& seen, mode_t expected) {
  const bool owner_wrong = seen.st_uid != owner_.uid || seen.st_gid != owner_.gid;
  // Opened for reading even though it will be changed: fchown and fchmod need no write access on
  // the descriptor.
  vurn::UniqueFd fd(open_examined(path.c_str(), seen, false));
  if (!fd.valid()) {
    report_.host_error(std::string(kProgram) + (owner_wrong ? ": failed to modify ownership for "
                                                            : ": failed to modify permissions for ") + path);
    return;
  }
  struct stat now = seen;
  if (!vurn::sys_fstat(fd.get(), now) || !may_change(path.c_str(), now)) {
    report_.host_error(std::string(kProgram) + (owner_wrong ? ": failed to modify ownership for "
                                                            : ": failed to modify permissions for ") + path);
    return;
  }
  // The owner goes first, because a chown after the chmod could clear the set-group-ID bit just
  // set. If the chown fails, the mode is still attempted.
  if (owner_wrong) {
    if (vurn::sys_fchown(fd.get(), owner_.uid, owner_.gid)) {
      report_.line("Ownership fixed  : %s\n", path.c_str());
      // A change of owner can clear the set-group-ID bit: look again.
      if (!vurn::sys_fstat(fd.get(), now)) now = seen;
    } else {
      report_.host_error(std::string(kProgram) + ": failed to modify ownership for " + path);
    }
  }
  // Uses the status read through the descriptor, so a mode that is already right by now is left
  // alone.
  if (mode_of(now) == expected) return;
  if (vurn::sys_fchmod(fd.get(), expected))
    report_.line("Permissions fixed: %s\n", path.c_str());
  else
    report_.host_error(std::string(kProgram) + ": failed to modify permissions for " + path);
}

}  // namespace mokalpath
