#include "vurn/lib/lib_open.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "vurn/chan/chan_share.h"
#include "vurn/element/elem_create.h"
#include "vurn/element/element_ctrl.h"
#include "vurn/engine/engine_error.h"
#include "vurn/element/fd_share.h"
#include "vurn/element/first_access.h"
#include "vurn/names/host_paths.h"
#include "vurn/l_vurnif.h"
#include "vurn/lib/lib_load.h"
#include "vurn/names/names.h"
#include "vurn/element/packet_io.h"
#include "vurn/host/sys_io.h"
#include "vurn/engine/vurn_work.h"

namespace vurn {
namespace {

// The channel number a slot stands for in find_open_fcb's results.
constexpr int slot_channel(LibSlotId id) { return id == LibSlotId::kA ? -1 : -2; }
constexpr LibSlotId other_slot(LibSlotId id) { return id == LibSlotId::kA ? LibSlotId::kB : LibSlotId::kA; }

LibrarySlot& current_slot() { return library_slot(vurn_work.libraries.current); }

// Gives the slot's share of its descriptor back; the last user closes it.
void release_slot(vurn_packet& pk, LibrarySlot& slot) {
  if (!slot.open()) return;
  const int fd = slot.fd;
  slot = LibrarySlot{};
  if (!ok_or_report(pk, check_fd(fd))) return;
  if (fd_ref_dec(fd) == 0) sys_close(fd);
}

std::uint32_t file_tracks(const struct stat& st) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(whole_tracks(static_cast<std::uint64_t>(st.st_size)), kMaxTracks));
}

// ---- Channel hooks -----------------------------------------------------------

bool hook_find_slot(int excluded, int volume, const char* host_name, OpenFcbMatch& out) {
  if (host_name == nullptr) return false;
  for (LibSlotId id : {LibSlotId::kA, LibSlotId::kB}) {
    const LibrarySlot& slot = library_slot(id);
    if (!slot.open() || excluded == slot_channel(id) || slot.volume != volume) continue;
    if (std::strncmp(slot.name, host_name, sizeof slot.name) != 0) continue;
    out = OpenFcbMatch{};
    out.fd = slot.fd;
    out.chan = slot_channel(id);
    out.host_dev = slot.host_dev;
    out.host_ino = slot.host_ino;
    return true;
  }
  return false;
}

void hook_replace_fd(int new_fd, int old_fd) {
  for (LibrarySlot& slot : vurn_work.libraries.slot)
    if (slot.open() && slot.fd == old_fd) slot.fd = new_fd;
}

int hook_slot_users(int fd) {
  int users = 0;
  for (const LibrarySlot& slot : vurn_work.libraries.slot)
    if (slot.open() && slot.fd == fd) ++users;
  return users;
}

void hook_close_slots_on_volume(int volume) {
  for (LibrarySlot& slot : vurn_work.libraries.slot) {
    if (!slot.open() || slot.volume != volume) continue;
    vurn_packet step{};
    release_slot(step, slot);
  }
}

// First-access validation of a library channel: the information sector
// against the control area and the file's size.
int check_channel_header(vurn_packet& pk, int chan) {
  const int fd = vurn_work.fcb[chan].fd;
  std::array<std::byte, kLibInfoSize> bytes{};
  const std::int64_t got = sys_pread_full(fd, bytes.data(), bytes.size(), kLibInfo);
  if (got < 0) {
    err_errno(pk);
    return -1;
  }
  if (static_cast<std::size_t>(got) < bytes.size()) return 0;
  library_info info = library_info::decode(bytes);
  return libhdr_check(pk, info, fd);
}

}  // namespace

// ---- Slots -------------------------------------------------------------------

LibrarySlot& library_slot(LibSlotId id) {
  return vurn_work.libraries.slot[static_cast<std::size_t>(id)];
}

LibSlotId libmng_select_slot(int lib) {
  vurn_work.libraries.current = lib == 0 ? LibSlotId::kA : LibSlotId::kB;
  return vurn_work.libraries.current;
}

bool libmng_open(vurn_packet& pk) {
  install_library_hooks();
  const LibSlotId id = vurn_work.libraries.current;
  LibrarySlot& slot = library_slot(id);
  const int vol = pk.pk_pvol;
  const int lib = pk.pk_lib;
  if (vol >= kLocalVolumes) {
    err_internal(pk, VE_VOL_RANGE);
    return false;
  }
  int device = 0;
  char volume_host[10] = {};
  if (!lookup_volume(pk, vol, device, volume_host)) {
    if (pk.pk_status == kPkOk) err_internal(pk, VE_VOL_CLOSED);
    return false;
  }
  const char* built = getpaths_lib_path(pk, vol, lib);
  if (built == nullptr) return false;
  const std::string path = built;

  struct stat st {};
  if (!sys_stat(path.c_str(), st)) {
    if (errno != ENOENT)
      err_errno(pk);
    else if (packet_cmd(pk) == Cmd::kValprog)
      set_status(pk, LoadStatus::kNoLibrary);
    else
      err_internal(pk, VE_NO_LIBRARY);
    return false;
  }
  // One descriptor per host file in the process: a channel's, or the other
  // slot's, when one has the library open.
  int fd = -1;
  UniqueFd owned;
  OpenFcbMatch match;
  const LibrarySlot& twin = library_slot(other_slot(id));
  if (find_fcb_by_file(kExcludeNone, st.st_dev, st.st_ino, match)) {
    fd = match.fd;
  } else if (twin.open() && twin.host_dev == st.st_dev && twin.host_ino == st.st_ino) {
    fd = twin.fd;
  } else {
    owned = UniqueFd(sys_open(path.c_str(), O_RDWR));
    if (!owned.valid()) {
      if (errno == ENOENT && packet_cmd(pk) == Cmd::kValprog)
        set_status(pk, LoadStatus::kNoLibrary);
      else if (errno == ENOENT)
        err_internal(pk, VE_NO_LIBRARY);
      else
        err_errno(pk);
      return false;
    }
    if (!ok_or_report(pk, check_fd(owned.get()))) return false;
    fd = owned.get();
  }

  lib_control_area area;
  if (!ok_or_report(pk, lctrl_read(fd, area))) return false;
  LibrarySlot fresh;
  fresh.fd = fd;
  fresh.device = static_cast<std::uint8_t>(device);
  fresh.volume = static_cast<std::uint8_t>(vol);
  fresh.number = static_cast<std::uint8_t>(lib);
  char name[kLcaNameSize + 1];
  lib_name_text(area.name, name);
  (void)name_to_hostname(name, fresh.name);
  fresh.installed = area.installed;
  fresh.host_dev = st.st_dev;
  fresh.host_ino = st.st_ino;
  if (fresh.installed != 0 && !libmng_read_directory(pk, fresh)) return false;

  if (owned.valid()) fd_ref_clear(fd);
  fd_ref_inc(fd);
  (void)owned.release();
  slot = fresh;
  return true;
}

bool libmng_close_slot(vurn_packet& pk) {
  LibrarySlot& slot = current_slot();
  if (!slot.open()) return true;
  release_slot(pk, slot);
  return pk.pk_status == kPkOk;
}

LibrarySlot* libmng_slot_for_load(vurn_packet& pk) {
  const LibSlotId id = libmng_select_slot(pk.pk_lib);
  LibrarySlot& slot = library_slot(id);
  const bool same = slot.open() && slot.volume == pk.pk_pvol &&
                    (id == LibSlotId::kA || slot.number == pk.pk_lib);
  if (!same && (!libmng_close_slot(pk) || !libmng_open(pk))) return nullptr;
  // An installed library's directory was read at open and stays.
  if (slot.installed == 0 && !libmng_read_directory(pk, slot)) return nullptr;
  return &slot;
}

bool libmng_read_directory(vurn_packet& pk, LibrarySlot& slot) {
  return ok_or_report(pk, read_exact(slot.fd, slot.directory.data(), slot.directory.size(), kLibDirectory));
}

const LibrarySlot* find_slot_by_file(dev_t dev, ino_t ino) {
  for (const LibrarySlot& slot : vurn_work.libraries.slot)
    if (slot.open() && slot.host_dev == dev && slot.host_ino == ino) return &slot;
  return nullptr;
}

void close_library_slots_of_file(dev_t dev, ino_t ino) {
  for (LibrarySlot& slot : vurn_work.libraries.slot) {
    if (!slot.open() || slot.host_dev != dev || slot.host_ino != ino) continue;
    vurn_packet step{};
    release_slot(step, slot);
  }
}

void rename_library_slots_of_file(dev_t dev, ino_t ino, const char* host_name) {
  for (LibrarySlot& slot : vurn_work.libraries.slot) {
    if (!slot.open() || slot.host_dev != dev || slot.host_ino != ino) continue;
    std::memset(slot.name, 0, sizeof slot.name);
    std::memcpy(slot.name, host_name, strnlen(host_name, sizeof slot.name - 1));
  }
}

void install_library_hooks() {
  ChannelHooks hooks = channel_hooks();
  if (hooks.find_library_slot == hook_find_slot) return;
  hooks.find_library_slot = hook_find_slot;
  hooks.replace_library_slot_fd = hook_replace_fd;
  hooks.library_slot_users = hook_slot_users;
  hooks.close_library_slots_on_volume = hook_close_slots_on_volume;
  (void)set_channel_hooks(hooks);
  (void)set_library_header_check(check_channel_header);
}

// ---- Header and control area ------------------------------------------------

int libhdr_check(vurn_packet& pk, library_info& info, int fd) {
  lib_control_area area;
  if (!ok_or_report(pk, lctrl_read(fd, area))) return -1;
  struct stat st {};
  if (!sys_fstat(fd, st)) {
    err_errno(pk);
    return -1;
  }
  const std::uint32_t tracks = file_tracks(st);
  if (libhdr_matches(info, area, tracks)) return 1;
  libhdr_rebuild(info, area, tracks);
  return 0;
}

bool elemmng_init_lib_header(vurn_packet& pk, int fd) {
  lib_control_area area;
  if (!ok_or_report(pk, lctrl_read(fd, area))) return false;
  struct stat st {};
  if (!sys_fstat(fd, st)) {
    err_errno(pk);
    return false;
  }
  const std::uint32_t tracks = file_tracks(st);
  library_info info = library_info::fresh(area, static_cast<std::uint16_t>(tracks));
  // A header needs a whole track in front of the control area.
  const int verdict = tracks == 0 ? 0 : libhdr_check(pk, info, fd);
  if (verdict < 0) return false;
  if (verdict == 0) {
    set_status(pk, CreatelStatus::kBadControl);
    return false;
  }
  std::array<std::byte, kLibHeaderSize> header{};
  info.encode(std::span(header).subspan<kLibInfo, kLibInfoSize>());
  if (!ok_or_report(pk, write_exact(fd, header.data(), header.size(), 0))) return false;
  if (area.control[0] == 0) return true;
  static constexpr std::array<std::byte, kTrackSize - kLibHeaderSize> kZeroIndex{};
  return ok_or_report(pk, write_exact(fd, kZeroIndex.data(), kZeroIndex.size(), kLibHeaderSize));
}

bool libmng_ctrl_name(vurn_packet& pk, int fd, char (&host_name)[9]) {
  lib_control_area area;
  if (!ok_or_report(pk, lctrl_read(fd, area))) return false;
  char name[kLcaNameSize + 1];
  lib_name_text(area.name, name);
  (void)name_to_hostname(name, host_name);
  return true;
}

int libmng_ctrl_libno(vurn_packet& pk, int fd) {
  lib_control_area area;
  if (!ok_or_report(pk, lctrl_read(fd, area))) return -1;
  return area.library_number();
}

}  // namespace vurn
