#include "vurn/tree/elem_rename.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "vurn/element/element_ctrl.h"
#include "vurn/element/lock_region.h"
#include "vurn/element/packet_io.h"
#include "vurn/engine/chan_share.h"
#include "vurn/engine/engine_error.h"
#include "vurn/engine/vurn_work.h"
#include "vurn/format/library_codec.h"
#include "vurn/host/sys_fs.h"
#include "vurn/host/sys_io.h"
#include "vurn/l_vurnif.h"
#include "vurn/lib/lib_open.h"
#include "vurn/names/element_suffix.h"
#include "vurn/names/names.h"
#include "vurn/paths/host_paths.h"
#include "vurn/tables/shm_tables.h"

namespace vurn {
namespace {

// Frozen: the host name of the reserved directory element.
constexpr char kReservedVolumeName[] = ".volume";

template <std::size_t N>
void set_host_name(char (&dest)[N], const char* src) {
  std::memset(dest, 0, N);
  std::memcpy(dest, src, strnlen(src, N - 1));
}

// A failed link, rename or unlink as the command reports it.
void rename_failure(vurn_packet& pk, int err) {
  switch (err) {
    case EEXIST:
    case ENOTEMPTY: set_status(pk, RenamelStatus::kExists); return;
    case EPERM:
    case ENOENT:
    case ENOTDIR: set_status(pk, RenamelStatus::kNotUsable); return;
    default:
      errno = err;
      err_errno(pk);
  }
}

// The library name in the control area, then in the header (bytes
// 773-780). The control area is the one the header is checked against: a
// kill between the two leaves a header that the check on the next open
// rebuilds from it (lib_open.h).
Result write_library_name(int fd, const std::array<std::uint8_t, kLcaNameSize>& field) {
  if (const Result r = lctrl_set_name(fd, field); !r.is_ok()) return r;
  return write_exact(fd, field.data(), field.size(), kLibInfo + kLiName);
}

bool elemmng_rename_file(vurn_packet& pk, const vurn_fcb& ch, const std::string& from,
                         const std::string& to, const char* new_name) {
  const bool library = ch.type == FcbType::kLibrary;
  lib_control_area area;
  if (library && !ok_or_report(pk, lctrl_read(ch.fd, area))) return false;
  if (!sys_link(from.c_str(), to.c_str())) {
    rename_failure(pk, errno);
    return false;
  }
  if (library && !ok_or_report(pk, write_library_name(ch.fd, lib_name_field(new_name)))) {
    (void)write_library_name(ch.fd, area.name);  // the undo's own failure is not reported
    (void)sys_unlink(to.c_str());
    return false;
  }
  if (!sys_unlink(from.c_str())) {
    const int err = errno;
    (void)sys_unlink(to.c_str());
    if (library) (void)write_library_name(ch.fd, area.name);
    rename_failure(pk, err);
    return false;
  }
  return true;
}

bool elemmng_rename_dir(vurn_packet& pk, const std::string& from, const std::string& to) {
  if (sys_rename_noreplace(from.c_str(), to.c_str())) return true;
  rename_failure(pk, errno);
  return false;
}

// Every channel on the element (the renamed one and those sharing it) and
// every record of it in this process takes the new host name.
void take_new_name(const vurn_fcb& renamed, const char* old_host, const char* new_host) {
  const FcbType type = renamed.type;
  const int volume = renamed.volume;
  for (vurn_fcb& ch : vurn_work.fcb) {
    if (!ch.in_use || ch.type != type || ch.volume != volume ||
        std::strncmp(ch.name, old_host, sizeof ch.name) != 0)
      continue;
    set_host_name(ch.name, new_host);
  }
  if (type == FcbType::kLibrary) rename_library_slots_of_file(renamed.host_dev, renamed.host_ino, new_host);
}

}  // namespace

void elemmng_renamel(vurn_packet& pk) {
  const int chan = pk.pk_chan;
  vurn_fcb* found = nullptr;
  if (!ok_or_report(pk, fcb_of(chan, found))) return;
  vurn_fcb& ch = *found;
  if (!ch.in_use) {
    set_status(pk, RenamelStatus::kNotUsable);
    return;
  }
  const int type = static_cast<int>(ch.type);
  if (type < 1 || type > 6) {
    err_vurn(pk, VE_NOT_PERMITTED);
    return;
  }
  const bool tfa = ch.type == FcbType::kTfaDir;
  if (tfa) {
    int protector = -1;
    bool mine = false;
    // A table that cannot be read counts as someone else's protection.
    if (!tfa_protector(ch.tfa, protector, mine).is_ok() || !mine) {
      set_status(pk, RenamelStatus::kLockedByOther);
      return;
    }
  } else if (protect_locked_by_other(ch.fd)) {
    set_status(pk, RenamelStatus::kLockedByOther);
    return;
  }
  char new_host[9] = {};
  if (pk.pk_name == nullptr || !valid_name8(pk.pk_name) || !name_to_hostname(pk.pk_name, new_host)) {
    set_status(pk, RenamelStatus::kNotUsable);
    return;
  }
  const bool keyed = ch.type == FcbType::kData || ch.type == FcbType::kDirectory;
  // A library under a number link's name would pass for library number n.
  if ((keyed && std::strcmp(new_host, kReservedVolumeName) == 0) ||
      (ch.type == FcbType::kLibrary && is_lib_number_name((std::string(new_host) + ".lib").c_str()))) {
    set_status(pk, RenamelStatus::kReserved);
    return;
  }
  const char* built = nullptr;
  if (!ok_or_report(pk, getpaths_elem_path(ch.volume, ch.name, type, built))) return;
  const std::string from = built;
  if (!ok_or_report(pk, getpaths_elem_path(ch.volume, new_host, type, built))) return;
  const std::string to = built;
  struct stat st {};
  if (sys_lstat(to.c_str(), st)) {
    set_status(pk, RenamelStatus::kExists);
    return;
  }
  if (errno != ENOENT) {
    rename_failure(pk, errno);
    return;
  }

  const bool renamed = tfa ? elemmng_rename_dir(pk, from, to)
                           : elemmng_rename_file(pk, ch, from, to, pk.pk_name);
  if (!renamed) return;
  char old_host[sizeof ch.name] = {};
  std::memcpy(old_host, ch.name, sizeof old_host);
  take_new_name(ch, old_host, new_host);
  if (tfa) {
    // The directory has its new name; the table entry follows when it can.
    (void)rename_tfa_entry(ch.tfa, new_host);
    CurrentTfa& current = vurn_work.tfa;
    if (current.volume == ch.volume && std::strncmp(current.host_name, old_host, sizeof old_host) == 0) {
      set_host_name(current.host_name, new_host);
      set_current_tfa_host_name(new_host);
    }
  }
}

}  // namespace vurn
