// Reading and writing the stored structures of an element file through its
// host descriptor: the file control area behind the last whole track (data
// and library variants), the head of track 0, and the header lock (bytes
// 0-1) under which the control area is read and changed. Layouts are in
// element_format.h, the values in element_codec.h.
//
// Failures are results: a short read of the control area or the head is
// VURN error 3, a write the host refuses for want of space status 3, other
// host errors status -1 with errno.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "vurn/engine/result.h"
#include "vurn/format/element_codec.h"

namespace vurn {

// ---- Data variant -----------------------------------------------------------

// Writes a fresh valid control area (the three control bytes, the track
// count and its complement, bytes 7-19 zero) at tracks * 8192.
Result dctrl_create(int fd, std::uint8_t byte0, std::uint8_t byte1, std::uint8_t byte2,
                    std::uint16_t tracks);
// Reads the 20 bytes at whole tracks * 8192 of the file's present size;
// file_size (when given) receives that size.
Result dctrl_read(int fd, file_control_area& area, std::uint64_t* file_size = nullptr);
// The same under a shared header lock, waited for. A caller whose channel
// protects the file already holds that lock and passes protects = true.
Result dctrl_read_locked(int fd, bool protects, file_control_area& area,
                         std::uint64_t* file_size = nullptr);
// The tracks of a keyed file of `file_size` bytes that exist for its
// records: its whole tracks less a last one that is unfinished (see
// element_format.h, UNFINISHED TRACK); `unfinished` says whether there is
// one. Read under the header lock, shared or exclusive, so that no
// extension is under way.
Result dctrl_tracks_in_use(int fd, std::uint64_t file_size, std::uint32_t& tracks, bool* unfinished = nullptr);
// Writes the area at whole tracks * 8192 of the file's present size.
Result dctrl_write(int fd, const file_control_area& area);
// An invalid area is not written as it is: it is rebuilt from bytes 0-2 and
// previous_tracks (the whole-track count before the change), written, and
// read back into `area`. A valid one is written unchanged.
Result dctrl_write_checked(int fd, file_control_area& area, std::uint16_t previous_tracks);
// Track count of a keyed file: bytes 3-4 of a valid area, else whole tracks.
constexpr std::uint32_t extend_dctrl_track_count(const file_control_area& area,
                                                 std::uint64_t whole_track_count) {
  return area.track_count(whole_track_count);
}

// The 7 bytes at file byte 0 (the head of track 0).
Result dctrl_head_read(int fd, std::span<std::byte, kTrackHeadSize> out);
Result dctrl_head_write(int fd, std::span<const std::byte, kTrackHeadSize> head);

// ---- Header lock ------------------------------------------------------------

// Waiting lock of bytes 0-1, shared or exclusive; status -1 on failure.
Result dctrl_hdr_lock(int fd, bool exclusive);
// Gives the header lock up. While the file is protected through this
// descriptor (keep_shared) a shared lock stays, as protection requires.
Result dctrl_hdr_unlock(int fd, bool keep_shared);

// The header lock for one scope: taken by the constructor (check ok()),
// given up by the destructor as dctrl_hdr_unlock says. A failure to take or
// give it up is written, as the latest failure, into `failure`, which the
// caller reads (a command engine reports it) after the lock's scope has
// ended.
class HeaderLock {
 public:
  HeaderLock(Result& failure, int fd, bool exclusive, bool keep_shared)
      : failure_(failure), fd_(fd), keep_shared_(keep_shared) {
    const Result taken = dctrl_hdr_lock(fd, exclusive);
    held_ = taken.is_ok();
    if (!held_) failure_ = taken;
  }
  ~HeaderLock() {
    if (!held_) return;
    if (const Result given_up = dctrl_hdr_unlock(fd_, keep_shared_); !given_up.is_ok()) failure_ = given_up;
  }
  HeaderLock(const HeaderLock&) = delete;
  HeaderLock& operator=(const HeaderLock&) = delete;
  bool ok() const { return held_; }

 private:
  Result& failure_;  // lives in the caller's frame, which outlives the lock
  int fd_;
  bool keep_shared_;
  bool held_ = false;
};

// ---- Library variant --------------------------------------------------------

// Writes a fresh library control area: control bytes, the 8-byte name field
// (a high-bit name), everything else zero.
Result lctrl_create(int fd, const std::array<std::uint8_t, 3>& control,
                    const std::array<std::uint8_t, kLcaNameSize>& name);
// Reads the first 20 bytes of any element's control area.
Result lctrl_read(int fd, lib_control_area& area);
// The same, for a file whose size the caller has just read.
Result lctrl_read(int fd, std::uint64_t file_size, lib_control_area& area);
Result lctrl_write(int fd, const lib_control_area& area);
// Replaces bytes 5-12 as a whole.
Result lctrl_set_name(int fd, const std::array<std::uint8_t, kLcaNameSize>& name);

}  // namespace vurn
