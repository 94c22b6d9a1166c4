#include "vurn/element/element_ctrl.h"

#include "vurn/engine/engine_error.h"
#include "vurn/l_vurnif.h"
#include "vurn/element/packet_io.h"
#include "vurn/host/sys_io.h"
#include "vurn/host/sys_lock.h"

namespace vurn {
namespace {

// File byte of the control area of the file as it is now.
bool control_offset(vurn_packet& pk, int fd, std::uint64_t& offset, std::uint64_t* file_size) {
  struct stat st {};
  if (!sys_fstat(fd, st)) {
    err_errno(pk);
    return false;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  offset = control_area_offset(size);
  if (file_size != nullptr) *file_size = size;
  return true;
}

}  // namespace

// ---- Data variant -----------------------------------------------------------

bool dctrl_create(vurn_packet& pk, int fd, std::uint8_t byte0, std::uint8_t byte1,
                  std::uint8_t byte2, std::uint16_t tracks) {
  std::array<std::byte, kControlAreaSize> bytes{};
  file_control_area::create(byte0, byte1, byte2, tracks).encode(bytes);
  return write_exact(pk, fd, bytes.data(), bytes.size(), element_file_size(tracks) - kControlAreaSize);
}

bool dctrl_read(vurn_packet& pk, int fd, file_control_area& area, std::uint64_t* file_size) {
  std::uint64_t offset = 0;
  if (!control_offset(pk, fd, offset, file_size)) return false;
  std::array<std::byte, kControlAreaSize> bytes{};
  if (!read_exact(pk, fd, bytes.data(), bytes.size(), offset)) return false;
  (void)file_control_area::decode(bytes, area);  // cannot be short
  return true;
}

bool dctrl_read_locked(vurn_packet& pk, int fd, bool protects, file_control_area& area,
                       std::uint64_t* file_size) {
  if (protects) return dctrl_read(pk, fd, area, file_size);
  HeaderLock lock(pk, fd, false, false);
  return lock.ok() && dctrl_read(pk, fd, area, file_size);
}

bool dctrl_write(vurn_packet& pk, int fd, const file_control_area& area) {
  std::uint64_t offset = 0;
  if (!control_offset(pk, fd, offset, nullptr)) return false;
  std::array<std::byte, kControlAreaSize> bytes{};
  area.encode(bytes);
  return write_exact(pk, fd, bytes.data(), bytes.size(), offset);
}

bool dctrl_write_checked(vurn_packet& pk, int fd, file_control_area& area,
                         std::uint16_t previous_tracks) {
  if (area.check_valid()) return dctrl_write(pk, fd, area);
  if (!dctrl_write(pk, fd, area.rebuilt(previous_tracks))) return false;
  return dctrl_read(pk, fd, area);
}

bool dctrl_head_read(vurn_packet& pk, int fd, std::span<std::byte, kTrackHeadSize> out) {
  return read_exact(pk, fd, out.data(), out.size(), 0);
}

bool dctrl_head_write(vurn_packet& pk, int fd, std::span<const std::byte, kTrackHeadSize> head) {
  return write_exact(pk, fd, head.data(), head.size(), 0);
}

// ---- Header lock ------------------------------------------------------------

bool dctrl_hdr_lock(vurn_packet& pk, int fd, bool exclusive) {
  if (sys_lock_wait(fd, exclusive ? LockKind::kWrite : LockKind::kRead, kHeaderLockRange.start,
                    kHeaderLockRange.length))
    return true;
  err_errno(pk);
  return false;
}

bool dctrl_hdr_unlock(vurn_packet& pk, int fd, bool keep_shared) {
  // Turning this process's own lock into a shared one never waits.
  if (sys_lock_try(fd, keep_shared ? LockKind::kRead : LockKind::kUnlock, kHeaderLockRange.start,
                   kHeaderLockRange.length))
    return true;
  err_errno(pk);
  return false;
}

// ---- Library variant --------------------------------------------------------

bool lctrl_create(vurn_packet& pk, int fd, const std::array<std::uint8_t, 3>& control,
                  const std::array<std::uint8_t, kLcaNameSize>& name) {
  lib_control_area area;
  area.control = control;
  area.name = name;
  return lctrl_write(pk, fd, area);
}

bool lctrl_read(vurn_packet& pk, int fd, lib_control_area& area) {
  std::uint64_t offset = 0;
  if (!control_offset(pk, fd, offset, nullptr)) return false;
  std::array<std::byte, kControlAreaSize> bytes{};
  if (!read_exact(pk, fd, bytes.data(), bytes.size(), offset)) return false;
  (void)lib_control_area::decode(bytes, area);  // cannot be short
  return true;
}

bool lctrl_write(vurn_packet& pk, int fd, const lib_control_area& area) {
  std::uint64_t offset = 0;
  if (!control_offset(pk, fd, offset, nullptr)) return false;
  std::array<std::byte, kControlAreaSize> bytes{};
  area.encode(bytes);
  return write_exact(pk, fd, bytes.data(), bytes.size(), offset);
}

bool lctrl_set_name(vurn_packet& pk, int fd, const std::array<std::uint8_t, kLcaNameSize>& name) {
  lib_control_area area;
  if (!lctrl_read(pk, fd, area)) return false;
  area.name = name;
  return lctrl_write(pk, fd, area);
}

}  // namespace vurn
