#include "vurn/lib/lib_inplace.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "vurn/element/element_ctrl.h"
#include "vurn/engine/engine_error.h"
#include "vurn/l_vurnif.h"
#include "vurn/element/packet_io.h"
#include "vurn/host/sys_fs.h"
#include "vurn/host/sys_io.h"
#include "vurn/chan/vurn_fcb.h"
#include "vurn/engine/vurn_work.h"

namespace vurn {
namespace {

bool write_at(vurn_packet& pk, int fd, const void* data, std::size_t size, std::int64_t offset) {
  if (sys_pwrite_all(fd, data, size, offset)) return true;
  err_errno(pk);
  return false;
}

void set_channel_tracks(int fd, std::uint16_t tracks) {
  for (vurn_fcb& ch : vurn_work.fcb)
    if (ch.in_use && ch.fd == fd) ch.tracks = tracks;
}

}  // namespace

bool libhdr_read(vurn_packet& pk, int fd, LibraryHeader& header) {
  return ok_or_report(pk, read_exact(fd, header.bytes().data(), header.bytes().size(), 0));
}

bool libhdr_write_field(vurn_packet& pk, int fd, const LibraryHeader& header, std::size_t offset,
                        std::size_t length) {
  return write_at(pk, fd, header.bytes().data() + offset, length, static_cast<std::int64_t>(offset));
}

bool libhdr_write_entry(vurn_packet& pk, int fd, const LibraryHeader& header, int prog) {
  return libhdr_write_field(pk, fd, header, LibraryHeader::entry_offset(prog), 2);
}

bool lib_copy_sectors(vurn_packet& pk, int fd, std::uint32_t from, std::uint32_t to, std::uint32_t count) {
  std::array<std::byte, kTrackSize> piece;
  while (count > 0) {
    const std::uint32_t n = std::min(count, kSectorsPerTrack);
    const std::size_t bytes = static_cast<std::size_t>(n) * kSectorSize;
    if (!ok_or_report(pk, read_exact(fd, piece.data(), bytes, static_cast<std::uint64_t>(sector_offset(0, from)))))
      return false;
    if (!write_at(pk, fd, piece.data(), bytes, sector_offset(0, to))) return false;
    from += n;
    to += n;
    count -= n;
  }
  return true;
}

std::int64_t lib_file_tracks(vurn_packet& pk, int fd) {
  struct stat st {};
  if (!sys_fstat(fd, st)) {
    err_errno(pk);
    return -1;
  }
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(whole_tracks(static_cast<std::uint64_t>(st.st_size)), kMaxTracks));
}

bool lib_set_tracks(vurn_packet& pk, int fd, LibraryHeader& header, std::uint16_t tracks) {
  lib_control_area area;
  if (!ok_or_report(pk, lctrl_read(fd, area))) return false;
  std::array<std::byte, kControlAreaSize> control{};
  area.encode(control);
  const std::int64_t now = lib_file_tracks(pk, fd);
  if (now < 0) return false;
  const std::int64_t control_at = track_offset(tracks);
  const std::int64_t new_size = control_at + static_cast<std::int64_t>(control.size());
  header.set_tracks(tracks);
  if (tracks > now) {
    // Growing: the one write places the area and lengthens the file.
    if (!write_at(pk, fd, control.data(), control.size(), control_at) ||
        !libhdr_write_field(pk, fd, header, LibraryHeader::kTracksOffset, 2))
      return false;
  } else {
    // Shrinking, or the same count: whatever lies behind the new end goes.
    if (!libhdr_write_field(pk, fd, header, LibraryHeader::kTracksOffset, 2) ||
        !write_at(pk, fd, control.data(), control.size(), control_at))
      return false;
    if (!sys_resize(fd, new_size)) {
      err_errno(pk);
      return false;
    }
  }
  set_channel_tracks(fd, tracks);
  return true;
}

}  // namespace vurn
