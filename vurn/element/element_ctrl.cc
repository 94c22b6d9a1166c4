/*
 * Places, decodes and encodes the 20-byte control area that ends an element file, for the data and
 * the library variant alike. The area's place is derived from the file's size or track count, so
 * it moves whenever tracks are added and is worked out anew for each access. Nothing is kept
 * between calls. Except for dctrl_read_locked, the reading and writing functions take no lock
 * themselves: a caller that reads, changes and writes back holds the header lock over the whole
 * sequence.
 */
#include "vurn/element/element_ctrl.h"

#include <algorithm>

#include "vurn/l_vurnif.h"
#include "vurn/element/packet_io.h"
#include "vurn/host/sys_io.h"
#include "vurn/host/sys_lock.h"

namespace vurn {
namespace {

// File byte of the control area of the file as it is now.
Result control_offset(int fd, std::uint64_t& offset, std::uint64_t* file_size) {
  // With 8192-byte tracks, a file of 3 tracks and its area is 24596 bytes long, and the offset
  // comes out as 24576. Size and offset come from one host call, so they describe the same moment.
  struct stat st {};
  if (!sys_fstat(fd, st)) return Result::host_now();
  const auto size = static_cast<std::uint64_t>(st.st_size);
  offset = control_area_offset(size);
  if (file_size != nullptr) *file_size = size;
  return Result::ok();
}

}  // namespace

// ---- Data variant -----------------------------------------------------------

Result dctrl_create(int fd, std::uint8_t byte0, std::uint8_t byte1, std::uint8_t byte2,
                    std::uint16_t tracks) {
  // The place comes from the track count asked for, not from the present size, so it is right
  // while the file is still shorter: for 3 tracks the area goes to bytes 24576-24595.
  std::array<std::byte, kControlAreaSize> bytes{};
  file_control_area::create(byte0, byte1, byte2, tracks).encode(bytes);
  return write_exact(fd, bytes.data(), bytes.size(), element_file_size(tracks) - kControlAreaSize);
}

// file_size is set before the area is read, so it holds the size even when that read fails. An
// area that is not valid is still a successful read; check_valid tells the two apart.
Result dctrl_read(int fd, file_control_area& area, std::uint64_t* file_size) {
  std::uint64_t offset = 0;
  if (Result r = control_offset(fd, offset, file_size); !r.is_ok()) return r;
  std::array<std::byte, kControlAreaSize> bytes{};
  if (Result r = read_exact(fd, bytes.data(), bytes.size(), offset); !r.is_ok()) return r;
  (void)file_control_area::decode(bytes, area);  // cannot be short
  return Result::ok();
}

Result dctrl_read_locked(int fd, bool protects, file_control_area& area, std::uint64_t* file_size) {
  // A protecting caller must not come through the lock and unlock below: the unlock keeps no
  // shared lock and would take away the one its protection needs.
  if (protects) return dctrl_read(fd, area, file_size);
  if (Result r = dctrl_hdr_lock(fd, false); !r.is_ok()) return r;
  // The outcome is kept rather than returned here, so that a failed read gives the lock up too.
  const Result read = dctrl_read(fd, area, file_size);
  const Result unlocked = dctrl_hdr_unlock(fd, false);
  // A lock that cannot be given up is reported over the read's outcome.
  return unlocked.is_ok() ? read : unlocked;
}

Result dctrl_tracks_in_use(int fd, std::uint64_t file_size, std::uint32_t& tracks, bool* unfinished) {
  const std::uint64_t whole = std::min<std::uint64_t>(whole_tracks(file_size), kMaxTracks);
  // The outputs are set before anything is read: when a read below fails, they hold the
  // whole-track count and false.
  tracks = static_cast<std::uint32_t>(whole);
  if (unfinished != nullptr) *unfinished = false;
  // A single track is never taken as unfinished, and without a complete control area behind the
  // last track there is nothing to judge it by.
  if (whole < 2 || file_size < element_file_size(whole)) return Result::ok();
  std::array<std::byte, kControlAreaSize> area{};
  std::array<std::byte, kControlAreaSize> start{};
  // For a file of 24596 bytes whole is 3: the area is read from 24576 and the first 20 bytes of
  // the last track, number 2, from 16384. If that track is unfinished, the result is 2 tracks.
  if (Result r = read_exact(fd, area.data(), area.size(), track_offset(static_cast<std::uint32_t>(whole)));
      !r.is_ok())
    return r;
  if (Result r = read_exact(fd, start.data(), start.size(), track_offset(static_cast<std::uint32_t>(whole - 1)));
      !r.is_ok())
    return r;
  if (track_unfinished(whole - 1, start, area)) {
    tracks = static_cast<std::uint32_t>(whole - 1);
    if (unfinished != nullptr) *unfinished = true;
  }
  return Result::ok();
}

// The present size decides the place, so after an extension the file must already have its new
// length: growing from 3 to 4 tracks moves the area from 24576 to 32768.
Result dctrl_write(int fd, const file_control_area& area) {
  std::uint64_t offset = 0;
  if (Result r = control_offset(fd, offset, nullptr); !r.is_ok()) return r;
  std::array<std::byte, kControlAreaSize> bytes{};
  area.encode(bytes);
  return write_exact(fd, bytes.data(), bytes.size(), offset);
}

Result dctrl_write_checked(int fd, file_control_area& area, std::uint16_t previous_tracks) {
  if (area.check_valid()) return dctrl_write(fd, area);
  // The rebuilt area goes only to the file; reading it back makes the caller's copy agree with
  // what is stored. If the write fails, the caller's copy keeps its invalid values.
  if (Result r = dctrl_write(fd, area.rebuilt(previous_tracks)); !r.is_ok()) return r;
  return dctrl_read(fd, area);
}

Result dctrl_head_read(int fd, std::span<std::byte, kTrackHeadSize> out) {
  return read_exact(fd, out.data(), out.size(), 0);
}

Result dctrl_head_write(int fd, std::span<const std::byte, kTrackHeadSize> head) {
  return write_exact(fd, head.data(), head.size(), 0);
}

// ---- Header lock ------------------------------------------------------------

Result dctrl_hdr_lock(int fd, bool exclusive) {
  if (sys_lock_wait(fd, exclusive ? LockKind::kWrite : LockKind::kRead, kHeaderLockRange.start,
                    kHeaderLockRange.length))
    return Result::ok();
  return Result::host_now();
}

// keep_shared must be true while the file is protected through this descriptor; HeaderLock passes
// on what its constructor was given.
Result dctrl_hdr_unlock(int fd, bool keep_shared) {
  // Turning this process's own lock into a shared one never waits.
  if (sys_lock_try(fd, keep_shared ? LockKind::kRead : LockKind::kUnlock, kHeaderLockRange.start,
                   kHeaderLockRange.length))
    return Result::ok();
  return Result::host_now();
}

// ---- Library variant --------------------------------------------------------

Result lctrl_create(int fd, const std::array<std::uint8_t, 3>& control,
                  const std::array<std::uint8_t, kLcaNameSize>& name) {
  // Unlike dctrl_create, this takes the place from the present size through lctrl_write, so the
  // file's tracks must exist before the call.
  lib_control_area area;
  area.control = control;
  area.name = name;
  return lctrl_write(fd, area);
}

Result lctrl_read(int fd, lib_control_area& area) {
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  if (Result r = control_offset(fd, offset, &size); !r.is_ok()) return r;
  return lctrl_read(fd, size, area);
}

// The size must still be current: if the file has grown by a track since, the bytes read are no
// longer its control area.
Result lctrl_read(int fd, std::uint64_t file_size, lib_control_area& area) {
  std::array<std::byte, kControlAreaSize> bytes{};
  if (Result r = read_exact(fd, bytes.data(), bytes.size(), control_area_offset(file_size)); !r.is_ok()) return r;
  (void)lib_control_area::decode(bytes, area);  // cannot be short
  return Result::ok();
}

Result lctrl_write(int fd, const lib_control_area& area) {
  std::uint64_t offset = 0;
  if (Result r = control_offset(fd, offset, nullptr); !r.is_ok()) return r;
  std::array<std::byte, kControlAreaSize> bytes{};
  area.encode(bytes);
  return write_exact(fd, bytes.data(), bytes.size(), offset);
}

// Reading and then writing the whole area keeps its other decoded fields. The caller's exclusive
// header lock keeps another process from changing them in between.
Result lctrl_set_name(int fd, const std::array<std::uint8_t, kLcaNameSize>& name) {
  lib_control_area area;
  if (Result r = lctrl_read(fd, area); !r.is_ok()) return r;
  area.name = name;
  return lctrl_write(fd, area);
}

}  // namespace vurn
