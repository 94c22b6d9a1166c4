/*
 * Reads and writes the control areas of data and library files and the head at the start of a
 * file, and takes and releases the header lock. Apart from dctrl_create, control area access asks
 * the host for the file size, derives the offset from it and moves one fixed-size block through
 * encode or decode. Functions return false on failure, with the cause already stored in the
 * packet. Only dctrl_read_locked takes the header lock by itself; the other reads and writes leave
 * locking to their caller.
 */
#include "vurn/element_ctrl.h"

#include <cerrno>

#include "vurn/engine_error.h"
#include "vurn/l_vurnif.h"
#include "vurn/sys_io.h"
#include "vurn/sys_lock.h"

namespace vurn {
namespace {

// File byte of the control area of the file as it is now.
bool control_offset(vurn_packet& pk, int fd, std::uint64_t& offset, std::uint64_t* file_size) {
  // The size is fetched on each call and not remembered, because the offset follows from it and
  // another process may have changed the file's length.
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

// Reads exactly `size` bytes; a short read is VURN error 3.
bool read_exact(vurn_packet& pk, int fd, std::byte* out, std::size_t size, std::uint64_t offset) {
  const std::int64_t got = sys_pread_full(fd, out, size, static_cast<std::int64_t>(offset));
  if (got < 0) {
    err_errno(pk);
    return false;
  }
  if (static_cast<std::size_t>(got) < size) {
    err_vurn(pk, VE_FCA_CORRUPT);
    return false;
  }
  return true;
}

// Writes; no room is status 3, other failures status -1.
bool write_exact(vurn_packet& pk, int fd, const std::byte* data, std::size_t size,
                 std::uint64_t offset) {
  if (sys_pwrite_all(fd, data, size, static_cast<std::int64_t>(offset))) return true;
  if (errno == ENOSPC)
    pk.pk_status = 3;
  else
    err_errno(pk);
  return false;
}

}  // namespace

// ---- Data variant -----------------------------------------------------------

bool dctrl_create(vurn_packet& pk, int fd, std::uint8_t byte0, std::uint8_t byte1,
                  std::uint8_t byte2, std::uint16_t tracks) {
  // The place comes from the track count and not from the present size, so the file may still be
  // shorter: writing its last bytes stretches it to full length.
  std::array<std::byte, kControlAreaSize> bytes{};
  file_control_area::create(byte0, byte1, byte2, tracks).encode(bytes);
  return write_exact(pk, fd, bytes.data(), bytes.size(), element_file_size(tracks) - kControlAreaSize);
}

// A file_size that is asked for is stored before the read, so it is set even when the read then
// fails; area changes only after a full read.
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
  // With protects set, no header lock is taken or given back. Otherwise the lock object lives
  // until the return expression has been evaluated, so the read falls inside its lifetime, and a
  // refused lock skips the read.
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
  // An area that fails its check is not written as it stands: a rebuilt one goes to the file and
  // is read back, so the caller's area matches the stored bytes. False can therefore also mean
  // that the write succeeded and only the reading back failed.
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
  // Blocks while another process holds a conflicting lock; shared requests do not conflict with
  // each other.
  if (sys_lock_wait(fd, exclusive ? LockKind::kWrite : LockKind::kRead, kHeaderLockRange.start,
                    kHeaderLockRange.length))
    return true;
  err_errno(pk);
  return false;
}

// One call either drops the lock or changes its kind, so with keep_shared there is no step between
// the two in which the header is unlocked.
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
  // Fields other than control and name keep the defaults of lib_control_area. Since lctrl_write
  // finds its place from the present file size, the file must have its final length before this
  // runs, unlike with dctrl_create.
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
  // The area is read first so that its other fields go back unchanged. Nothing is locked between
  // the read and the write, so keeping other writers out is up to the caller.
  if (!lctrl_read(pk, fd, area)) return false;
  area.name = name;
  return lctrl_write(pk, fd, area);
}

}  // namespace vurn
