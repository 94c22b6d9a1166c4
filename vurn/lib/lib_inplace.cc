/*
 * Positioned reads and writes on an open library descriptor, kept free of any packet or channel
 * argument. Header changes are made in the caller's LibraryHeader first and then sent from it to
 * the same offset on disk, so the caller's copy must be current before a write. Changing the track
 * count builds on the other routines here and finally refreshes the counts held in the shared
 * channel table.
 */
#include "vurn/lib/lib_inplace.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "vurn/element/element_ctrl.h"
#include "vurn/element/packet_io.h"
#include "vurn/engine/vurn_fcb.h"
#include "vurn/engine/vurn_work.h"
#include "vurn/host/sys_fs.h"
#include "vurn/host/sys_io.h"
#include "vurn/l_vurnif.h"

namespace vurn {
namespace {

// Writes the library's own bytes: any failure, no room included, is status
// -1 with errno.
Result write_at(int fd, const void* data, std::size_t size, std::int64_t offset) {
  if (sys_pwrite_all(fd, data, size, offset)) return Result::ok();
  return Result::host_now();
}

// Matches by descriptor, so every open channel sharing it is updated, not just the caller's.
void set_channel_tracks(int fd, std::uint16_t tracks) {
  for (vurn_fcb& ch : vurn_work.fcb)
    if (ch.in_use && ch.fd == fd) ch.tracks = tracks;
}

}  // namespace

Result libhdr_read(int fd, LibraryHeader& header) {
  return read_exact(fd, header.bytes().data(), header.bytes().size(), 0);
}

// The range must lie inside the header's 1024 bytes; it isn't checked here.
Result libhdr_write_field(int fd, const LibraryHeader& header, std::size_t offset, std::size_t length) {
  return write_at(fd, header.bytes().data() + offset, length, static_cast<std::int64_t>(offset));
}

Result libhdr_write_entry(int fd, const LibraryHeader& header, int prog) {
  return libhdr_write_field(fd, header, LibraryHeader::entry_offset(prog), 2);
}

Result lib_copy_sectors(int fd, std::uint32_t from, std::uint32_t to, std::uint32_t count) {
  // One track of buffer bounds each piece: 70 sectors go as 32, 32 and 6.
  std::array<std::byte, kTrackSize> piece;
  while (count > 0) {
    const std::uint32_t n = std::min(count, kSectorsPerTrack);
    const std::size_t bytes = static_cast<std::size_t>(n) * kSectorSize;
    if (Result r = read_exact(fd, piece.data(), bytes, static_cast<std::uint64_t>(sector_offset(0, from)));
        !r.is_ok())
      return r;
    if (Result r = write_at(fd, piece.data(), bytes, sector_offset(0, to)); !r.is_ok()) return r;
    // Moving upwards is what allows an overlap with `to` below `from`: copying 10 to 4, the first
    // piece fills 4-35 and the next reads from 42, still untouched.
    from += n;
    to += n;
    count -= n;
  }
  return Result::ok();
}

Result lib_file_tracks(int fd, std::int64_t& tracks) {
  struct stat st {};
  if (!sys_fstat(fd, st)) return Result::host_now();
  tracks = static_cast<std::int64_t>(
      std::min<std::uint64_t>(whole_tracks(static_cast<std::uint64_t>(st.st_size)), kMaxTracks));
  return Result::ok();
}

Result lib_set_tracks(int fd, LibraryHeader& header, std::uint16_t tracks) {
  lib_control_area area;
  // Read before anything is written, so a failure here leaves file and header unchanged.
  if (Result r = lctrl_read(fd, area); !r.is_ok()) return r;
  std::array<std::byte, kControlAreaSize> control{};
  area.encode(control);
  std::int64_t now = 0;
  if (Result r = lib_file_tracks(fd, now); !r.is_ok()) return r;
  const std::int64_t control_at = track_offset(tracks);
  const std::int64_t new_size = control_at + static_cast<std::int64_t>(control.size());
  // Set before the field writes, which take their bytes from `header`; if a later step fails,
  // `header` keeps the new count.
  header.set_tracks(tracks);
  // Compared with the file's real length, not the header's old count, which may differ after an
  // interrupted change.
  if (tracks > now) {
    // Growing: the one write places the area and lengthens the file.
    if (Result r = write_at(fd, control.data(), control.size(), control_at); !r.is_ok()) return r;
    if (Result r = libhdr_write_field(fd, header, LibraryHeader::kTracksOffset, 2); !r.is_ok()) return r;
  } else {
    // Shrinking, or the same count: whatever lies behind the new end goes.
    if (Result r = libhdr_write_field(fd, header, LibraryHeader::kTracksOffset, 2); !r.is_ok()) return r;
    if (Result r = write_at(fd, control.data(), control.size(), control_at); !r.is_ok()) return r;
    // Going from 12 tracks to 10 puts the area at byte 81920 and cuts at 81940.
    if (!sys_resize(fd, new_size)) return Result::host_now();
  }
  // Reached only when every disk step succeeded; after an error the channels keep their old count.
  set_channel_tracks(fd, tracks);
  return Result::ok();
}

}  // namespace vurn
