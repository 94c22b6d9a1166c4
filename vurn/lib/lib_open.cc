/*
 * Keeps two open-library slots, loads program directories into them, and checks, mends or writes
 * library headers. A load enters through libmng_slot_for_load, which selects a slot, closes and
 * reopens it when it holds another library, and refreshes the directory where needed. libmng_open
 * fills whichever slot is current, so selecting and closing come first. Slots share descriptors
 * with the channel table through a reference count, and the hooks let that table find, retarget,
 * count and close slots. Header work compares the information sector with the control area and the
 * file's size.
 */
#include "vurn/lib/lib_open.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "vurn/element/element_ctrl.h"
#include "vurn/element/first_access.h"
#include "vurn/element/packet_io.h"
#include "vurn/engine/chan_share.h"
#include "vurn/engine/engine_error.h"
#include "vurn/engine/fd_share.h"
#include "vurn/element/lock_region.h"
#include "vurn/engine/vurn_work.h"
#include "vurn/host/sys_fs.h"
#include "vurn/host/sys_io.h"
#include "vurn/host/tree_open.h"
#include "vurn/l_vurnif.h"
#include "vurn/lib/lib_load.h"
#include "vurn/names/names.h"
#include "vurn/paths/host_paths.h"

namespace vurn {
namespace {

// The channel number a slot stands for in find_open_fcb's results.
constexpr int slot_channel(LibSlotId id) { return id == LibSlotId::kA ? -1 : -2; }
constexpr LibSlotId other_slot(LibSlotId id) { return id == LibSlotId::kA ? LibSlotId::kB : LibSlotId::kA; }

LibrarySlot& current_slot() { return library_slot(vurn_work.libraries.current); }

// Gives the slot's share of its descriptor back; the last user closes it.
Result release_slot(LibrarySlot& slot) {
  if (!slot.open()) return Result::ok();
  const int fd = slot.fd;
  // The slot is emptied before the descriptor is checked, so it counts as closed even when
  // check_fd fails; the number is kept in fd because the reset wipes it.
  slot = LibrarySlot{};
  if (const Result checked = check_fd(fd); !checked.is_ok()) return checked;
  if (fd_ref_dec(fd) == 0) sys_close(fd);
  return Result::ok();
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
    // An excluded of -1 leaves out slot A and -2 slot B. The volume is compared too, because
    // different volumes may hold libraries of the same name.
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

// Gives 2 when both slots are on fd, since each slot holds its own share.
int hook_slot_users(int fd) {
  int users = 0;
  for (const LibrarySlot& slot : vurn_work.libraries.slot)
    if (slot.open() && slot.fd == fd) ++users;
  return users;
}

void hook_close_slots_on_volume(int volume) {
  for (LibrarySlot& slot : vurn_work.libraries.slot) {
    if (!slot.open() || slot.volume != volume) continue;
    (void)release_slot(slot);  // the slot is closed either way
  }
}

// First-access validation of a library channel: the information sector
// against the control area and the file's size.
Result check_channel_header(int chan, bool& matches) {
  matches = false;
  const int fd = vurn_work.fcb[chan].fd;
  std::array<std::byte, kLibInfoSize> bytes{};
  const std::int64_t got = sys_pread_full(fd, bytes.data(), bytes.size(), kLibInfo);
  if (got < 0) return Result::host_now();
  // A file too short for an information sector is not an error: the result is ok with matches
  // still false.
  if (static_cast<std::size_t>(got) < bytes.size()) return Result::ok();
  library_info info = library_info::decode(bytes);
  return libhdr_check(info, fd, matches);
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

namespace {

// A library file that is missing: status 2 for valprog, else VURN error 112.
Result no_library(bool valprog) {
  return valprog ? Result::status(LoadStatus::kNoLibrary) : Result::vurn_now(VE_NO_LIBRARY);
}

}  // namespace

// Works on the current slot whatever lib is, so libmng_select_slot must have run for that lib. The
// slot must be closed because the final assignment overwrites it without giving up an earlier
// share.
Result libmng_open(int vol, int lib, bool valprog) {
  install_library_hooks();
  const LibSlotId id = vurn_work.libraries.current;
  LibrarySlot& slot = library_slot(id);
  if (vol >= kLocalVolumes) return Result::vurn_now(VE_VOL_RANGE);
  int device = 0;
  char volume_host[10] = {};
  bool found = false;
  if (const Result r = lookup_volume(vol, device, volume_host, found); !r.is_ok()) return r;
  if (!found) return Result::vurn_now(VE_VOL_CLOSED);
  const char* built = nullptr;
  if (const Result r = getpaths_lib_path(vol, lib, built); !r.is_ok()) return r;
  const std::string path = built;

  // By the name itself: a link put in the library's place is refused below.
  struct stat st {};
  if (!sys_lstat(path.c_str(), st)) return errno != ENOENT ? Result::host_now() : no_library(valprog);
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
    owned = UniqueFd(sys_open_tree(path.c_str(), O_RDWR));
    // The file can vanish between the lstat and this open, so ENOENT is treated as a missing
    // library here too.
    if (!owned.valid()) return errno == ENOENT ? no_library(valprog) : Result::host_now();
    // Refreshes st from the opened descriptor, so the device and inode stored in the slot belong
    // to the file really opened, even if the path was replaced since the lstat.
    if (!sys_fstat(owned.get(), st)) return Result::host_now();
    if (const Result checked = check_fd(owned.get()); !checked.is_ok()) return checked;
    fd = owned.get();
  }

  lib_control_area area;
  if (const Result r = lctrl_read(fd, area); !r.is_ok()) return r;
  // Everything is gathered in a local slot; an error on the way returns with the real slot
  // unchanged.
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
  // Only an installed library is read here; for others libmng_slot_for_load reads the directory on
  // each load, and reading it here would do it twice.
  if (fresh.installed != 0) {
    if (const Result r = libmng_read_directory(fresh); !r.is_ok()) return r;
  }

  // A descriptor opened here has its count cleared first and then counts this slot alone, while a
  // shared one just gains a share. Ownership leaves owned only after the last step that can fail,
  // so earlier returns still let it close the file.
  if (owned.valid()) fd_ref_clear(fd);
  fd_ref_inc(fd);
  (void)owned.release();
  slot = fresh;
  return Result::ok();
}

Result libmng_close_slot() { return release_slot(current_slot()); }

Result libmng_slot_for_load(int vol, int lib, bool valprog, LibrarySlot*& out) {
  out = nullptr;
  const LibSlotId id = libmng_select_slot(lib);
  LibrarySlot& slot = library_slot(id);
  // Selection sends only library 0 to slot A, so its number is not compared. Slot B serves the
  // rest: with library 5 of volume 3 in it, a load of library 7 closes and reopens B and leaves A
  // alone.
  const bool same = slot.open() && slot.volume == vol && (id == LibSlotId::kA || slot.number == lib);
  if (!same) {
    if (const Result r = libmng_close_slot(); !r.is_ok()) return r;
    if (const Result r = libmng_open(vol, lib, valprog); !r.is_ok()) return r;
  }
  // An installed library's directory was read at open and stays.
  if (slot.installed == 0) {
    if (const Result r = libmng_read_directory(slot); !r.is_ok()) return r;
  }
  out = &slot;
  return Result::ok();
}

Result libmng_read_directory(LibrarySlot& slot) {
  return read_exact(slot.fd, slot.directory.data(), slot.directory.size(), kLibDirectory);
}

const LibrarySlot* find_slot_by_file(dev_t dev, ino_t ino) {
  for (const LibrarySlot& slot : vurn_work.libraries.slot)
    if (slot.open() && slot.host_dev == dev && slot.host_ino == ino) return &slot;
  return nullptr;
}

void close_library_slots_of_file(dev_t dev, ino_t ino) {
  for (LibrarySlot& slot : vurn_work.libraries.slot) {
    if (!slot.open() || slot.host_dev != dev || slot.host_ino != ino) continue;
    (void)release_slot(slot);  // the slot is closed either way
  }
}

void rename_library_slots_of_file(dev_t dev, ino_t ino, const char* host_name) {
  for (LibrarySlot& slot : vurn_work.libraries.slot) {
    if (!slot.open() || slot.host_dev != dev || slot.host_ino != ino) continue;
    std::memset(slot.name, 0, sizeof slot.name);
    // Copies at most sizeof slot.name - 1 bytes into the zeroed field, so it stays NUL-terminated
    // and hook_find_slot can compare it.
    std::memcpy(slot.name, host_name, strnlen(host_name, sizeof slot.name - 1));
  }
}

void install_library_hooks() {
  ChannelHooks hooks = channel_hooks();
  // One hook stands for all four, since they are set together. Starting from the current hooks
  // keeps any fields not assigned here.
  if (hooks.find_library_slot == hook_find_slot) return;
  hooks.find_library_slot = hook_find_slot;
  hooks.replace_library_slot_fd = hook_replace_fd;
  hooks.library_slot_users = hook_slot_users;
  hooks.close_library_slots_on_volume = hook_close_slots_on_volume;
  (void)set_channel_hooks(hooks);
  (void)set_library_header_check(check_channel_header);
}

// ---- Header and control area ------------------------------------------------

Result libhdr_check(library_info& info, int fd, bool& matches) {
  matches = false;
  lib_control_area area;
  if (const Result r = lctrl_read(fd, area); !r.is_ok()) return r;
  struct stat st {};
  if (!sys_fstat(fd, st)) return Result::host_now();
  const std::uint32_t tracks = file_tracks(st);
  // matches tells about info as it was passed in, so it stays false after the rebuild; nothing is
  // written to the file here.
  matches = libhdr_matches(info, area, tracks);
  if (!matches) libhdr_rebuild(info, area, tracks);
  return Result::ok();
}

Result libhdr_mend(int fd) {
  std::array<std::byte, kLibInfoSize> bytes{};
  const std::int64_t got = sys_pread_full(fd, bytes.data(), bytes.size(), kLibInfo);
  if (got < 0) return Result::host_now();
  if (static_cast<std::size_t>(got) < bytes.size()) return Result::ok();  // no header to mend
  library_info info = library_info::decode(bytes);
  lib_control_area area;
  if (const Result r = lctrl_read(fd, area); !r.is_ok()) return r;
  struct stat st {};
  if (!sys_fstat(fd, st)) return Result::host_now();
  const std::uint32_t tracks = file_tracks(st);
  if (libhdr_matches(info, area, tracks)) return Result::ok();
  libhdr_rebuild(info, area, tracks);
  // The rebuild cannot repair every header, so a second check decides whether the result is fit to
  // write.
  if (!libhdr_matches(info, area, tracks)) return Result::ok();
  info.encode(bytes);
  const bool protects = fd_protected(fd);
  const LockRange header = sector_lock_range(0, 0, kLibHeaderSectors);
  // A protected descriptor skips both the lock and the unlock. A lock held elsewhere gives EAGAIN
  // or EACCES, which counts as success and leaves the header unmended.
  if (!protects && sector_lock(fd, header) != 0)
    return errno == EAGAIN || errno == EACCES ? Result::ok() : Result::host_now();
  const Result written = write_exact(fd, bytes.data(), bytes.size(), kLibInfo);
  // An unlock failure is reported only after a good write, so it does not hide the write's own
  // error.
  if (!protects && sector_unlock(fd, header) != 0 && written.is_ok()) return Result::host_now();
  return written;
}

Result elemmng_init_lib_header(int fd) {
  lib_control_area area;
  if (const Result r = lctrl_read(fd, area); !r.is_ok()) return r;
  struct stat st {};
  if (!sys_fstat(fd, st)) return Result::host_now();
  const std::uint32_t tracks = file_tracks(st);
  library_info info = library_info::fresh(area, static_cast<std::uint16_t>(tracks));
  // A header needs a whole track in front of the control area.
  bool matches = false;
  if (tracks != 0) {
    if (const Result r = libhdr_check(info, fd, matches); !r.is_ok()) return r;
  }
  // A file under one track leaves matches false and ends here. Otherwise the fresh sector has to
  // pass libhdr_check before anything is written, so a bad control area leaves the file as it was.
  if (!matches) return Result::status(LibHeaderStatus::kBadControl);
  std::array<std::byte, kLibHeaderSize> header{};
  info.encode(std::span(header).subspan<kLibInfo, kLibInfoSize>());
  if (const Result r = write_exact(fd, header.data(), header.size(), 0); !r.is_ok()) return r;
  // Control byte 0 being 0 means there is no name index, so the rest of the track is left as it
  // is; otherwise sectors 4 to 31 are zeroed.
  if (area.control[0] == 0) return Result::ok();
  static constexpr std::array<std::byte, kTrackSize - kLibHeaderSize> kZeroIndex{};
  return write_exact(fd, kZeroIndex.data(), kZeroIndex.size(), kLibHeaderSize);
}

Result libmng_ctrl_name(int fd, char (&host_name)[9]) {
  lib_control_area area;
  if (const Result r = lctrl_read(fd, area); !r.is_ok()) return r;
  char name[kLcaNameSize + 1];
  lib_name_text(area.name, name);
  (void)name_to_hostname(name, host_name);
  return Result::ok();
}

Result libmng_ctrl_libno(int fd, int& number) {
  // Set before the read, so a failed lctrl_read leaves -1 for the caller.
  number = -1;
  lib_control_area area;
  if (const Result r = lctrl_read(fd, area); !r.is_ok()) return r;
  number = area.library_number();
  return Result::ok();
}

}  // namespace vurn
