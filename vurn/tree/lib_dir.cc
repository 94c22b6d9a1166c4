#include "vurn/tree/lib_dir.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "vurn/chan/chan_open.h"
#include "vurn/element/element_ctrl.h"
#include "vurn/element/packet_io.h"
#include "vurn/engine/chan_share.h"
#include "vurn/engine/engine_error.h"
#include "vurn/engine/fd_share.h"
#include "vurn/engine/vurn_work.h"
#include "vurn/host/sys_fs.h"
#include "vurn/l_vurnif.h"
#include "vurn/lib/lib_open.h"
#include "vurn/names/element_suffix.h"
#include "vurn/names/names.h"
#include "vurn/paths/host_paths.h"
#include "vurn/tree/elem_access.h"

namespace vurn {
namespace {

constexpr int kLibraryType = 4;
constexpr int kFirstHandedOut = 1;  // 0 and 63 are never handed out
constexpr int kLastHandedOut = 62;

// The one answer of getlibname and getlibno to any failure.
void not_found(vurn_packet& pk) {
  set_status(pk, LibdirStatus::kNoSuchLibrary);
  pk.pk_code = 0;
  pk.pk_code2 = 0;
  std::memset(pk.pk_rname, 0, sizeof pk.pk_rname);
}

// Reads the control area of the library file `path`, through a descriptor of
// this process when one has it open. False when there is no such library
// (whatever the reason: the commands asking report it as not found).
bool read_library_area(const char* path, int flags, lib_control_area& area) {
  ElementFile file;
  if (file.open(path, flags) != 0) return false;
  // A library holds at least one track before its control area; a shorter
  // file (one cut short) would have its first bytes read as the area.
  struct stat st {};
  if (!sys_fstat(file.fd(), st) || st.st_size < static_cast<off_t>(kTrackSize + kControlAreaSize))
    return false;
  return lctrl_read(file.fd(), static_cast<std::uint64_t>(st.st_size), area).is_ok();
}

// While re-opening, a descriptor whose count fell to 0 was closed.
bool shareable(int fd) { return !vurn_work.reopen.on || fd_ref_count(fd) != 0; }

// The descriptor a library channel takes: one this process already has on
// the file (channel by element name, open-library slot, or any channel or
// slot on the same host file), else a new one that `owned` keeps.
bool acquire_library_fd(vurn_packet& pk, vurn_fcb& fresh, const char* path, const struct stat& st,
                        OwnedHandle& owned) {
  fresh.host_dev = st.st_dev;
  fresh.host_ino = st.st_ino;
  OpenFcbMatch match;
  if ((find_open_fcb(kExcludeNone, fresh.volume, fresh.name, 0, FcbType::kLibrary, match) ||
       find_fcb_by_file(kExcludeNone, st.st_dev, st.st_ino, match)) &&
      shareable(match.fd)) {
    fresh.fd = static_cast<std::int16_t>(match.fd);
    return true;
  }
  if (const LibrarySlot* slot = find_slot_by_file(st.st_dev, st.st_ino);
      slot != nullptr && shareable(slot->fd)) {
    fresh.fd = static_cast<std::int16_t>(slot->fd);
    return true;
  }
  if (!ok_or_report(pk, open_channel_fd(path, owned))) return false;
  struct stat opened {};
  if (!sys_fstat(owned.fd.get(), opened)) {
    err_errno(pk);
    return false;
  }
  fresh.host_dev = opened.st_dev;
  fresh.host_ino = opened.st_ino;
  fd_ref_clear(owned.fd.get());
  fresh.fd = static_cast<std::int16_t>(owned.fd.get());
  return true;
}

}  // namespace

void libmng_getlibname(vurn_packet& pk) {
  const int lib = pk.pk_arg;
  lib_control_area area;
  const char* path = nullptr;
  if (lib >= 0 && lib < kLibraryCount) (void)getpaths_lib_path(pk.pk_opt, lib, path);  // no path: not found
  if (path == nullptr || !read_library_area(path, O_RDONLY, area)) {
    not_found(pk);
    return;
  }
  char name[kLcaNameSize + 1];
  lib_name_text(area.name, name);
  std::memset(pk.pk_rname, 0, sizeof pk.pk_rname);
  std::memcpy(pk.pk_rname, name, std::strlen(name));
}

void libmng_getlibno(vurn_packet& pk) {
  char host[9] = {};
  lib_control_area area;
  const char* path = nullptr;
  if (pk.pk_name != nullptr && valid_name8(pk.pk_name) && name_to_hostname(pk.pk_name, host))
    (void)getpaths_elem_path(pk.pk_opt, host, kLibraryType, path);  // no path: not found
  if (path == nullptr || !read_library_area(path, O_RDWR, area)) {
    not_found(pk);
    return;
  }
  pk.pk_code = area.library_number();
}

void libmng_nextlibno(vurn_packet& pk) {
  pk.pk_code = -1;
  const int vol = pk.pk_opt;
  int device = 0;
  char volume_host[10] = {};
  if (vol < 0 || vol >= kLocalVolumes) {
    set_status(pk, LibdirStatus::kVolumeNotOpen);
    return;
  }
  if (!ok_or_report(pk, lookup_volume(vol, device, volume_host, Result::status(LibdirStatus::kVolumeNotOpen))))
    return;
  for (int lib = kFirstHandedOut; lib <= kLastHandedOut; ++lib) {
    const char* path = nullptr;
    if (!ok_or_report(pk, getpaths_lib_path(vol, lib, path))) return;
    struct stat st {};
    if (sys_lstat(path, st)) continue;
    if (errno != ENOENT) {
      err_errno(pk);
      return;
    }
    pk.pk_code = static_cast<std::int16_t>(lib);
    return;
  }
  set_status(pk, LibdirStatus::kAllNumbersUsed);
}

void libmng_instlib(vurn_packet& pk) {
  const int chan = pk.pk_chan;
  vurn_fcb* found = nullptr;
  if (!ok_or_report(pk, fcb_of(chan, found))) return;
  const vurn_fcb& ch = *found;
  // Only a library has a flag here: anything else would have its bytes
  // 781 and 13 of the control area overwritten.
  if (!ch.in_use || !ch.protected_flag || ch.type != FcbType::kLibrary) {
    set_status(pk, LibdirStatus::kNotProtectedLibrary);
    return;
  }
  const auto option = static_cast<InstlibOption>(pk.pk_opt);
  if (option != InstlibOption::kRead && option != InstlibOption::kSet && option != InstlibOption::kClear) {
    err_internal(pk, VE_BAD_OPTION);
    return;
  }
  lib_control_area area;
  if (!ok_or_report(pk, lctrl_read(ch.fd, area))) return;
  if (option == InstlibOption::kRead) {
    pk.pk_code2 = area.installed;
    return;
  }
  const std::uint8_t flag = option == InstlibOption::kSet ? 1 : 0;
  if (!ok_or_report(pk, write_exact(ch.fd, &flag, 1, kLibInfo + kLiInstalled))) return;
  area.installed = flag;
  (void)ok_or_report(pk, lctrl_write(ch.fd, area));
}

void chanmng_doplib(vurn_packet& pk) {
  install_library_hooks();
  const int chan = pk.pk_chan;
  if (!ok_or_report(pk, channel_number_ok(chan))) return;
  const int vol = pk.pk_arg;
  int device = 0;
  char volume_host[10] = {};
  char host[9] = {};
  if (vol < 0 || vol >= kLocalVolumes) {
    set_status(pk, OpenStatus::kUnknown);
    return;
  }
  if (!ok_or_report(pk, lookup_volume(vol, device, volume_host, Result::status(OpenStatus::kUnknown)))) return;
  if (pk.pk_name == nullptr || !valid_name8(pk.pk_name) || !name_to_hostname(pk.pk_name, host)) {
    set_status(pk, OpenStatus::kUnknown);
    return;
  }
  const char* built = nullptr;
  if (!ok_or_report(pk, getpaths_elem_path(vol, host, kLibraryType, built))) return;
  const std::string path = built;
  struct stat st {};
  if (!sys_lstat(path.c_str(), st)) {
    if (errno == ENOENT)
      set_status(pk, OpenStatus::kNoSuchFile);
    else
      err_errno(pk);
    return;
  }

  vurn_fcb fresh;
  fresh.type = FcbType::kLibrary;
  fresh.device = static_cast<std::uint8_t>(device);
  fresh.volume = static_cast<std::uint8_t>(vol);
  fresh.validate = 1;
  std::memcpy(fresh.name, host, sizeof fresh.name);
  OwnedHandle owned;
  if (!acquire_library_fd(pk, fresh, path.c_str(), st, owned)) return;
  lib_control_area area;
  if (!ok_or_report(pk, lctrl_read(fresh.fd, area))) return;
  if (!ok_or_report(pk, libhdr_mend(fresh.fd))) return;
  struct stat now {};
  if (!sys_fstat(fresh.fd, now)) {
    err_errno(pk);
    return;
  }

  // The program-name index as the record commands see it.
  const KeyedGeometry& g = kLibraryIndexGeometry;
  fresh.tfa = area.library_number();
  fresh.hash_tracks = static_cast<std::int16_t>(g.hash_tracks);
  const std::uint64_t whole = whole_tracks(static_cast<std::uint64_t>(now.st_size));
  fresh.tracks = static_cast<std::uint16_t>(whole > kMaxTracks ? kMaxTracks : whole);
  fresh.index_sectors = g.index_sectors;
  fresh.entry_len = g.entry_length;
  fresh.key_len = g.key_length;
  fresh.entries_per_track = static_cast<std::int16_t>(g.entries_per_track);
  fresh.index_bytes = static_cast<std::uint16_t>(g.index_bytes());
  fresh.record_len = static_cast<std::int16_t>(g.record_length);
  const bool has_index = area.control[0] != 0;
  fresh.flags = static_cast<std::uint8_t>(kFcbNoHash | kFcbFixedRecords | (has_index ? 0 : kFcbBadFile));
  if (!ok_or_report(pk, install_channel(chan, fresh, owned))) return;
  // Open all the same: its header and programs serve the sector commands.
  if (!has_index) set_status(pk, LibdirStatus::kNoNameIndex);
}

}  // namespace vurn
